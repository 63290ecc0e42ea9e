#include "core/filesend/waiting_offers.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/filesend/lan_offer_inbox.hpp"
#include "platform/tcp.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::filesend {
namespace {

namespace fs = std::filesystem;

const crypto::Key32 kSessionKey{Bytes(32, 0x42)};
const crypto::Key32 kVaultKey{Bytes(32, 0x17)};
const crypto::Key32 kNewVaultKey{Bytes(32, 0x18)};

// A file received whole into the spool folder `spool`, as the inbox takes one.
PendingLanOffer received_spooled(const fs::path& spool, const fs::path& source, const std::string& content) {
  test::write_file(source, content);
  LanOfferInbox::Parts parts;
  parts.session_key = [] { return std::optional<crypto::Key32>(kSessionKey); };
  parts.spool_folder = spool;
  parts.log = [](std::string_view) {};
  LanOfferInbox inbox(std::move(parts));
  auto state = chunked_offer_state_new(source.filename().string(), "text/plain", "Desk", content.size());
  state->chunk_size = 1024;
  auto pair = platform::linux_stream_pair();
  lan::Session out(*pair->first, {"dev-b", "B", kDigestOfferProtocol, std::nullopt}, std::nullopt);
  lan::Session in(*pair->second, {"dev-a", "A", kDigestOfferProtocol, std::nullopt}, std::nullopt);
  std::thread sender([&] {
    (void)lan_offer_send_chunked(out, crypto::key_view(kSessionKey), kDigestOfferProtocol, *state, source, {});
  });
  EXPECT_TRUE(inbox.serve(in).ok());
  sender.join();
  auto got = inbox.take_pending();
  EXPECT_EQ(got.size(), 1u);
  return std::move(got.at(0));
}

std::size_t files_in(const fs::path& dir) {
  std::error_code ec;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir, ec), fs::directory_iterator()));
}

// Kept files come back whole and in their order, a spooled one owning its spool file again (its
// drop removes it, as the record's drop removes the record); a record under another key, or whose
// spool file was cut short, goes; a rekey carries the records to the new key.
TEST(WaitingOffers, RecordsBringTheWaitingFilesBackInTheirOrderAndOnlyWhole) {
  test::TempDir dir;
  const fs::path spool = dir / "spool";
  const auto key = waiting_offers_key(crypto::key_view(kVaultKey));
  PendingLanOffer spooled = received_spooled(spool, dir / "big.txt", std::string(3000, 's'));
  ASSERT_TRUE(std::holds_alternative<SpooledBody>(spooled.body));
  ASSERT_TRUE(spooled.digest.has_value());
  PendingLanOffer memory;
  memory.transfer_id = "mem-1";
  memory.name = "note\n.txt";
  memory.from_name = "Desk";
  memory.peer = "0a000000";
  memory.size = 5;
  memory.body = to_bytes("hello");

  auto second = waiting_offer_keep(spool, crypto::key_view(key), memory, 20);
  auto first = waiting_offer_keep(spool, crypto::key_view(key), spooled, 10);
  ASSERT_TRUE(first.ok() && second.ok());
  const fs::path spool_path = std::get<SpooledBody>(spooled.body).file->path();
  std::get<SpooledBody>(spooled.body).file->keep();  // the program quits
  (*first)->keep();
  (*second)->keep();
  first->reset();
  second->reset();
  spooled = {};
  ASSERT_TRUE(fs::exists(spool_path));
  ASSERT_EQ(files_in(spool), 3u);

  // Nothing opens under another key, and nothing is taken.
  EXPECT_EQ(waiting_offers_load(dir / "elsewhere", crypto::key_view(key)).offers.size(), 0u);
  ASSERT_TRUE(waiting_offers_reseal(spool, crypto::key_view(key),
                                    crypto::key_view(waiting_offers_key(crypto::key_view(kNewVaultKey))))
                  .ok());
  {
    KeptOffers back = waiting_offers_load(spool, crypto::key_view(waiting_offers_key(crypto::key_view(kNewVaultKey))));
    ASSERT_EQ(back.offers.size(), 2u);
    EXPECT_EQ(back.removed, 0u);
    const PendingLanOffer& a = back.offers[0].offer;
    EXPECT_EQ(a.name, "big.txt");
    EXPECT_EQ(a.size, 3000u);
    EXPECT_EQ(a.peer, "dev-a");
    EXPECT_TRUE(a.digest.has_value());
    ASSERT_TRUE(std::holds_alternative<SpooledBody>(a.body));
    EXPECT_EQ(std::get<SpooledBody>(a.body).file->path(), spool_path);
    EXPECT_EQ(std::get<SpooledBody>(a.body).chunk_size, 1024u);
    const PendingLanOffer& b = back.offers[1].offer;
    EXPECT_EQ(b.name, "note\n.txt");
    EXPECT_EQ(std::get<Bytes>(b.body), to_bytes("hello"));
    // The program quits once more.
    for (auto& kept : back.offers) kept.record->keep();
    std::get<SpooledBody>(back.offers[0].offer.body).file->keep();
  }
  ASSERT_EQ(files_in(spool), 3u);

  // Under another key nothing opens: fresh records stay in place for a later heal to reach; once
  // past their keep they go, and the spool file is no one's.
  const fs::path copy = dir / "copy";
  fs::copy(spool, copy);
  KeptOffers fresh = waiting_offers_load(copy, crypto::key_view(key));
  EXPECT_EQ(fresh.unopened, 2u);
  EXPECT_EQ(fresh.removed, 0u);
  EXPECT_EQ(files_in(copy), 3u);
  const auto later = fs::file_time_type::clock::now() + kWaitingRecordUnopenedKeep + std::chrono::hours(1);
  KeptOffers aged = waiting_offers_load(copy, crypto::key_view(key), later);
  EXPECT_EQ(aged.unopened, 0u);
  EXPECT_EQ(aged.removed, 2u);

  // A spool file cut short: its record goes; the file in memory stays.
  fs::resize_file(spool_path, 2000);
  KeptOffers cut = waiting_offers_load(spool, crypto::key_view(waiting_offers_key(crypto::key_view(kNewVaultKey))));
  EXPECT_EQ(cut.removed, 1u);
  ASSERT_EQ(cut.offers.size(), 1u);
  EXPECT_EQ(cut.offers[0].offer.transfer_id, "mem-1");
  cut.offers.clear();              // declined: its record goes
  EXPECT_EQ(files_in(spool), 1u);  // the cut spool file, for the sweep
  EXPECT_TRUE(fs::exists(spool_path));
}

}  // namespace
}  // namespace kst::filesend
