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
  EXPECT_EQ(*a, (std::vector<std::string>{"12-0123abcd-00ff.kst", "12-0123abcd-00ff.kst.del", "notes.txt"}));
  const std::string plain =
      "<multistatus xmlns=\"DAV:\"><response><href>/d/a%2Bb</href></response>"
      "<response><href>\n  /d/x  \n</href></response><response><href>/d/q&amp;r</href></response></multistatus>";
  auto b = propfind_member_names(plain);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, (std::vector<std::string>{"a+b", "x  \n", "q&r"})) << "white space is kept, entities decoded";
}

TEST(PropfindListing, RefusesBrokenXmlAndDocumentTypes) {
  for (const char* body :
       {"<D:multistatus xmlns:D=\"DAV:\"><D:response>", "not xml",
        "<!DOCTYPE m [<!ENTITY a \"aaaa\">]><m xmlns=\"DAV:\"><response><href>&a;</href></response></m>"}) {
    EXPECT_FALSE(propfind_member_names(body).ok()) << body;
  }
}

TEST(PropfindListing, LastSegment) {
  EXPECT_EQ(href_last_segment("/a/b//"), "b");
  EXPECT_EQ(href_last_segment("name"), "name");
  EXPECT_EQ(href_last_segment("/a/%zz%4"), "%zz%4");
  EXPECT_EQ(href_last_segment("/a/..%2Fv"), "../v");
}

}  // namespace
}  // namespace kst::storage
