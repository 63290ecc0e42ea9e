/*
 * Checks how entry names are taken out of a WebDAV PROPFIND answer. propfind_member_names takes a
 * whole body, PropfindNameReader takes it in pieces through feed() and hands over the names at
 * finish(), and href_last_segment turns one href into a name. The names are not filtered for being
 * clips at this level, so callers have to check them.
 */
#include "core/storage/propfind_listing.hpp"

#include <gtest/gtest.h>

namespace kst::storage {
namespace {

TEST(PropfindListing, NamesFromPathsAndUrlsWithAnyPrefix) {
  const std::string prefixed =
      "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">"
      "<D:response><D:href>/dav/clips/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/>"
      "</D:resourcetype></D:prop></D:propstat></D:response>"
      "<D:response><D:href>/dav/clips/12-0123abcd-00ff.kst</D:href></D:response>"
      "<D:response><D:href>http://h/dav/clips/12-0123abcd-00ff.kst.del</D:href></D:response>"
      "<D:response><D:href>/dav/clips/notes.txt</D:href></D:response></D:multistatus>";
  auto a = propfind_member_names(prefixed);
  ASSERT_TRUE(a.ok());
  // The folder's own entry is left out, while notes.txt stays although it is no clip.
  EXPECT_EQ(*a, (std::vector<std::string>{"12-0123abcd-00ff.kst", "12-0123abcd-00ff.kst.del", "notes.txt"}));
  const std::string plain =
      "<multistatus xmlns=\"DAV:\"><response><href>/d/a%2Bb</href></response>"
      "<response><href>\n  /d/x  \n</href></response><response><href>/d/q&amp;r</href></response></multistatus>";
  auto b = propfind_member_names(plain);
  ASSERT_TRUE(b.ok());
  // The line break and spaces before /d/x vanish because they stand before the last slash; those
  // after it belong to the name.
  EXPECT_EQ(*b, (std::vector<std::string>{"a+b", "x  \n", "q&r"})) << "white space is kept, entities decoded";
}

TEST(PropfindListing, RefusesBrokenXmlAndDocumentTypes) {
  // In turn: elements left open, plain text, a document type that declares an entity, an entity
  // nobody declared, and an empty body.
  for (const char* body :
       {"<D:multistatus xmlns:D=\"DAV:\"><D:response>", "not xml",
        "<!DOCTYPE m [<!ENTITY a \"aaaa\">]><m xmlns=\"DAV:\"><response><href>&a;</href></response></m>",
        "<m xmlns=\"DAV:\"><response><href>&undefined;</href></response></m>", ""}) {
    EXPECT_FALSE(propfind_member_names(body).ok()) << body;
  }
}

// The answer is read as it arrives: any cut between pieces gives the same names, even inside a
// UTF-8 sequence; a listing of any size is read, up to the cap on names kept.
TEST(PropfindListing, PiecesOfAnySizeAndAHundredThousandEntries) {
  const std::string body =
      "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/d/caf\xc3\xa9-\xf0\x9f\x93\x8b"
      "</D:href></D:response><D:response><D:href>/d/a\xff"
      "b</D:href></D:response></D:multistatus>";
  // The lone byte 0xff is not valid UTF-8 and comes back as U+FFFD. The literals are split before
  // "b" because a hex escape would otherwise take that letter as another digit.
  const std::vector<std::string> want{"caf\xc3\xa9-\xf0\x9f\x93\x8b",
                                      "a\xef\xbf\xbd"
                                      "b"};
  // Both ends are included, so one of the two pieces is empty at the first and the last cut.
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    PropfindNameReader reader;
    ASSERT_TRUE(reader.feed(std::string_view(body).substr(0, cut)));
    ASSERT_TRUE(reader.feed(std::string_view(body).substr(cut)));
    auto names = reader.finish();
    ASSERT_TRUE(names.ok()) << cut;
    EXPECT_EQ(*names, want) << cut;
  }

  std::string big = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
  // The names repeat after 9000 entries, so the full count below also shows that duplicates are
  // kept.
  for (int i = 0; i < 100'000; ++i)
    big += "<D:response><D:href>/dav/clips/1700000000000-0123abcd-" + std::to_string(1000 + i % 9000) +
           ".kst</D:href><D:propstat><D:prop><D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
           "</D:propstat></D:response>";
  big += "</D:multistatus>";
  ASSERT_GT(big.size(), 14'000'000u);
  auto all = propfind_member_names(big);
  ASSERT_TRUE(all.ok()) << all.error().to_string();
  EXPECT_EQ(all->size(), 100'000u);
  // One entry over the cap fails the whole listing; a shortened list would look like a complete
  // one.
  auto capped = propfind_member_names(big, 99'999);
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error().message(), "the listing holds more than 99999 entries");
}

TEST(PropfindListing, LastSegment) {
  // Trailing slashes are dropped before the last segment is taken, and broken escapes such as %zz
  // stay as they are. Splitting comes before decoding, so ..%2Fv gives "../v": a result can itself
  // contain a slash.
  EXPECT_EQ(href_last_segment("/a/b//"), "b");
  EXPECT_EQ(href_last_segment("name"), "name");
  EXPECT_EQ(href_last_segment("/a/%zz%4"), "%zz%4");
  EXPECT_EQ(href_last_segment("/a/..%2Fv"), "../v");
}

}  // namespace
}  // namespace kst::storage
