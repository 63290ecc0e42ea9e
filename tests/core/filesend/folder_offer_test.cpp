/*
 * Exercises offers that travel as files through a shared folder, with both ends played in one
 * temporary directory. An offer lands in the receiver's outbox directory as a .kstfile: a JSON
 * header line, then a sealed payload holding the name and the bytes. A scan with the same key
 * opens what it finds, and taking an offer by its transfer id leaves a .del marker beside where
 * the file was. The refusal tests edit a genuine file, so the error codes also show in what order
 * the checks run.
 */
#include "core/filesend/folder_offer.hpp"

#include <gtest/gtest.h>

#include "core/error/core_error_of.hpp"
#include "core/json/record.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::filesend {
namespace {

namespace fs = std::filesystem;

const crypto::Key32 kFolderKey{Bytes(32, 0x19)};

// One receiver's outbox in its own temporary directory. dir must stay declared before sync, which
// is built from it, and write and scan must use the same device id and key for an offer to be
// found and opened.
struct Outbox {
  test::TempDir dir;
  fs::path sync = dir / "sync";
  Result<std::string> write(std::string_view name, const Bytes& bytes) {
    return write_folder_offer(sync, "dev-b", "dev-a", "application/octet-stream", "Laptop",
                              crypto::key_view(kFolderKey), name, bytes, system_clock());
  }
  Result<std::vector<OpenedFolderOffer>> scan() {
    return folder_offers_scan(sync, "dev-b", crypto::key_view(kFolderKey));
  }
  fs::path box() const { return sync / "outbox" / "dev-b"; }
  // Matches on the end of the name, so a .kstfile.del marker is not counted as a .kstfile. The
  // order is whatever the directory gives.
  std::vector<fs::path> files(std::string_view suffix) const {
    std::vector<fs::path> out;
    std::error_code ec;
    // With an error code passed in, a directory that does not exist yet gives an empty range
    // instead of throwing.
    for (const auto& e : fs::directory_iterator(box(), ec))
      if (e.path().filename().string().ends_with(suffix)) out.push_back(e.path());
    return out;
  }
};

CoreErrorCode folder_code(const Error& e) { return core_error_of(e).code; }

TEST(FolderOffer, OutboxIdsNameOneFolder) {
  for (const char* bad : {"", "a/b", "a\\b", "a..b", "C:x", ".."}) {
    auto r = outbox_dir_for_device("/s", bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "malformed clip: invalid outbox device id");
  }
  EXPECT_EQ(*outbox_dir_for_device("/s", "dev-1"), fs::path("/s/outbox/dev-1"));
}

TEST(FolderOffer, WritesScansAndTakesAway) {
  Outbox o;
  auto id = o.write("notes.txt", to_bytes("hello"));
  ASSERT_TRUE(id.ok()) << id.error().message();
  auto offers = o.scan();
  ASSERT_TRUE(offers.ok());
  ASSERT_EQ(offers->size(), 1u);
  EXPECT_EQ((*offers)[0].name, "notes.txt");
  EXPECT_EQ((*offers)[0].bytes, to_bytes("hello"));
  EXPECT_EQ((*offers)[0].header.transfer_id, *id);
  EXPECT_EQ((*offers)[0].header.from_name, "Laptop");

  const fs::path file = o.files(".kstfile").at(0);
  // A marker already there: taking away fails and keeps the offer.
  test::write_file(file.string() + ".del", "");
  EXPECT_FALSE(folder_offer_take(o.sync, "dev-b", *id).ok());
  EXPECT_TRUE(fs::exists(file));
  fs::remove(file.string() + ".del");
  ASSERT_TRUE(folder_offer_take(o.sync, "dev-b", *id).ok());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(file.string() + ".del"));
  EXPECT_TRUE(folder_offer_take(o.sync, "dev-b", *id).ok());  // nothing left: nothing to do

  // A marker whose offer is gone goes once the folder has had a day to carry it.
  EXPECT_TRUE(o.scan()->empty());
  EXPECT_TRUE(fs::exists(file.string() + ".del"));
  // Backdates the marker instead of waiting: its age is judged by the modification time, and 25
  // hours is past the day it is kept.
  fs::last_write_time(file.string() + ".del", fs::file_time_type::clock::now() - std::chrono::hours(25));
  EXPECT_TRUE(o.scan()->empty());
  EXPECT_FALSE(fs::exists(file.string() + ".del"));
}

TEST(FolderOffer, OpenRefusals) {
  Outbox o;
  ASSERT_TRUE(o.write("a.bin", to_bytes("abc")).ok());
  const std::string good = test::read_file(o.files(".kstfile").at(0));
  const std::size_t nl = good.find('\n');
  // The sealed part keeps its leading line feed, so any header text put in front of it gives a
  // file of the right shape again.
  const std::string line = good.substr(0, nl), sealed = good.substr(nl);
  auto header = *json::record_decode<FolderOfferHeader>(line);

  const auto open = [](const std::string& content) {
    return folder_offer_open(crypto::key_view(kFolderKey), as_bytes(content));
  };
  FolderOfferHeader v2 = header;
  // The re-encoded header no longer matches the sealed one, so kUnsupportedVersion rather than
  // kDecrypt means the version is checked before the payload is opened.
  v2.v = 2;
  std::string changed = good;
  // Turns Laptop into Laptoq, which still parses, so it takes the seal over the header to catch
  // it.
  changed[changed.find("Laptop") + 5] = 'q';
  std::string without_from_name = line;
  without_from_name.replace(without_from_name.find(",\"from_name\""), std::string::npos, "}");
  std::string extra = line;
  extra.insert(extra.size() - 1, ",\"later\":1");
  struct Case {
    const char* what;
    std::string content;
    CoreErrorCode code;
  };
  const Case cases[] = {
      {"no line feed", line, CoreErrorCode::kMalformedClip},
      {"v 2", json::record_encode(v2) + sealed, CoreErrorCode::kUnsupportedVersion},
      {"no from_name", without_from_name + sealed, CoreErrorCode::kJson},
      {"a header byte changed", changed, CoreErrorCode::kDecrypt},
      {"an extra member", extra + sealed, CoreErrorCode::kDecrypt},  // read, but it is not the sealed header
  };
  for (const Case& c : cases) {
    auto r = open(c.content);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(folder_code(r.error()), c.code) << c.what << ": " << r.error().message();
  }
  EXPECT_EQ(json::record_decode<FolderOfferHeader>(extra)->transfer_id, header.transfer_id);

  struct Payload {
    Bytes bytes;
    const char* message;
  };
  // A payload is a four-byte little-endian name length, the name, then the file's bytes. Three
  // bytes cannot hold the length; a length of 10 with nine bytes after it runs past the end; 0xFF
  // can never occur in UTF-8.
  const Payload payloads[] = {
      {{1, 2, 3}, "malformed clip: folder offer payload truncated"},
      {{10, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'},
       "malformed clip: folder offer name length out of range"},
      {{1, 0, 0, 0, 0xFF}, "malformed clip: folder offer name is not valid utf-8"},
  };
  for (const Payload& p : payloads) EXPECT_EQ(folder_offer_payload_parse(p.bytes).error().message(), p.message);
}

TEST(FolderOffer, SizeBoundsOfWriterAndOpenerAgree) {
  Outbox o;
  const Bytes cap(kFolderOfferFileMax, 0x2E);
  // A full-size file with a long name still opens: the opener's bound covers the name.
  auto id = o.write(std::string(200, 'n') + ".bin", cap);
  ASSERT_TRUE(id.ok()) << id.error().message();
  auto offers = o.scan();
  ASSERT_EQ(offers->size(), 1u);
  EXPECT_EQ((*offers)[0].bytes.size(), kFolderOfferFileMax);

  const std::size_t before = o.files(".kstfile").size();
  const Bytes over(kFolderOfferFileMax + 1, 0x2E);
  auto refused = o.write("over.bin", over);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(folder_code(refused.error()), CoreErrorCode::kTooLarge);
  // The first write shows that content of this size is accepted, so here it is the 5000-byte name
  // that makes the offer too large.
  auto long_name = o.write(std::string(5000, 'n'), cap);
  ASSERT_FALSE(long_name.ok());
  EXPECT_EQ(folder_code(long_name.error()), CoreErrorCode::kTooLarge);
  EXPECT_EQ(o.files(".kstfile").size(), before);
}

TEST(FolderOffer, ScanLimitsAndSkippedNames) {
  Outbox o;
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(o.write("f" + std::to_string(i), to_bytes("x")).ok());
  const fs::path one = o.files(".kstfile").at(0);
  fs::copy_file(one, one.string() + ".tmp");
  fs::copy_file(one, o.box() / ".hidden.kstfile");
  EXPECT_EQ(o.scan()->size(), kFolderOffersPerScan);

  Outbox big;
  const Bytes fifty(50'000'000, 1);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(big.write("big" + std::to_string(i), fifty).ok());
  EXPECT_EQ(big.scan()->size(), 4u);  // the fifth would pass 209,715,200 bytes
}

}  // namespace
}  // namespace kst::filesend
