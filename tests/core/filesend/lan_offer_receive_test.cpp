#include "core/filesend/lan_offer_receive.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <map>
#include <optional>
#include <thread>

#include "core/crypto/blake3.hpp"
#include "core/error/core_error_of.hpp"
#include "core/filesend/partial_receipts.hpp"
#include "platform/tcp.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::filesend {
namespace {

using namespace std::chrono_literals;

const crypto::Key32 kSpoolTestKey{Bytes(32, 0x42)};
constexpr std::uint32_t kTestChunk = 1024;

// A sender's stream that breaks after `budget` bytes (the peer then reads the end of the stream),
// counts what it wrote, and may change one byte in the middle of its write number `flip_write`.
class BreakingStream final : public ByteStream {
 public:
  // `stall`: past the budget the link goes quiet instead, as a pulled cable leaves it: the peer
  // reads nothing more and hears no end.
  BreakingStream(platform::TcpStream& inner, std::size_t budget, std::optional<std::size_t> flip_write = {},
                 bool stall = false)
      : inner_(inner), budget_(budget), flip_write_(flip_write), stall_(stall) {}
  Result<std::size_t> read_some(std::span<std::uint8_t> out) override { return inner_.read_some(out); }
  Status write_all(ByteView data) override {
    if (data.size() > budget_) {
      if (!stall_) inner_.shutdown();
      return Error("link dropped");
    }
    budget_ -= data.size();
    written_ += data.size();
    if (flip_write_ && writes_++ == *flip_write_) {
      Bytes changed(data.begin(), data.end());
      changed[changed.size() / 2] ^= 1;
      return inner_.write_all(changed);
    }
    return inner_.write_all(data);
  }
  std::size_t written() const { return written_; }

 private:
  platform::TcpStream& inner_;
  std::size_t budget_;
  std::optional<std::size_t> flip_write_;
  bool stall_;
  std::size_t writes_ = 0;
  std::size_t written_ = 0;
};

struct Link {
  std::unique_ptr<platform::TcpStream> a, b;
  Link() {
    auto p = platform::linux_stream_pair();
    a = std::move(p->first);
    b = std::move(p->second);
    for (auto* s : {a.get(), b.get()}) (void)s->set_timeouts(std::chrono::seconds(20), std::chrono::seconds(20));
  }
};

lan::PeerHello hello(std::uint32_t protocol) { return {"dev", "Dev", protocol, std::nullopt}; }

// The two ends' keys of a session sealed as from protocol 20, or none for a plain one.
std::optional<lan::SessionKeys> sealed_keys(bool sealed, bool sender) {
  if (!sealed) return std::nullopt;
  lan::SessionKeys k;
  k.send.bytes[0] = sender ? 1 : 2;
  k.receive.bytes[0] = sender ? 2 : 1;
  return k;
}

struct AttemptOptions {
  std::size_t budget = SIZE_MAX;
  bool sealed = false;
  std::optional<std::size_t> flip_write;
};

struct SpoolFixture {
  test::TempDir dir;
  LanOfferTable table;
  std::filesystem::path file = dir / "source.bin";
  Bytes content;
  std::vector<std::uint64_t> progress;
  SpoolReceiveOptions options;

  explicit SpoolFixture(std::size_t size) : content(size) {
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<std::uint8_t>(i * 7 + 3);
    test::write_file(file, std::string(content.begin(), content.end()));
    options.spool_folder = dir / "spool";
    options.on_progress = [this](std::uint64_t done, std::uint64_t) { progress.push_back(done); };
  }

  // One attempt: the sender writes at most `budget` bytes, the receiver spools what arrives.
  LanOfferReceipt attempt(ChunkedOfferState& state, std::uint32_t protocol, std::size_t budget,
                          Status* sent = nullptr) {
    return attempt(state, protocol, AttemptOptions{budget}, sent);
  }
  LanOfferReceipt attempt(ChunkedOfferState& state, std::uint32_t protocol, const AttemptOptions& how,
                          Status* sent = nullptr, std::size_t* wire_bytes = nullptr) {
    Link link;
    BreakingStream cut(*link.a, how.budget, how.flip_write);
    lan::Session out(cut, hello(protocol), sealed_keys(how.sealed, true));
    lan::Session in(*link.b, hello(protocol), sealed_keys(how.sealed, false));
    Status result;
    std::thread sender([&] {
      result = lan_offer_send_chunked(out, crypto::key_view(kSpoolTestKey), protocol, state, file, {});
      link.a->shutdown();
    });
    LanOfferReceipt r = lan_offer_receive_spooled(in, crypto::key_view(kSpoolTestKey), protocol, table, options);
    sender.join();
    if (sent) *sent = result;
    if (wire_bytes) *wire_bytes = cut.written();
    return r;
  }

  std::size_t spool_files() const {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(options.spool_folder, ec))
      n += spool_file_name_parse(e.path().filename().string());
    return n;
  }
};

Result<ChunkedOfferState> small_chunks(std::uint64_t size) {
  KST_TRY(ChunkedOfferState s, chunked_offer_state_new("f.bin", "application/octet-stream", "Laptop", size));
  s.chunk_size = kTestChunk;
  return s;
}

// Reads a spool file back through its key: the plaintext, or an error.
Bytes spool_plaintext(const PendingLanOffer& offer) {
  const auto& body = std::get<SpooledBody>(offer.body);
  const std::string raw = test::read_file(body.file->path());
  ChunkCipher c(body.file->key(), body.spool_prefix);
  const std::uint64_t n = offer_chunk_count(offer.size, body.chunk_size);
  Bytes out;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::size_t len = std::min<std::uint64_t>(body.chunk_size, offer.size - out.size()) + 16;
    auto plain = c.open(i, i + 1 == n, as_bytes(std::string_view(raw).substr(at, len)));
    EXPECT_TRUE(plain.ok());
    if (!plain.ok()) return {};
    out.insert(out.end(), plain->begin(), plain->end());
    at += len;
  }
  return out;
}

TEST(LanOfferSpool, SpoolHoldsSizePlusSixteenPerChunkAndNoPlaintext) {
  SpoolFixture f(10 * kTestChunk + 100);  // 11 chunks
  auto state = small_chunks(f.content.size());
  ASSERT_TRUE(state.ok());
  LanOfferReceipt r = f.attempt(*state, 11, SIZE_MAX);
  ASSERT_TRUE(std::holds_alternative<LanOfferReceived>(r));
  const PendingLanOffer& offer = std::get<LanOfferReceived>(r).offer;
  const auto& path = std::get<SpooledBody>(offer.body).file->path();
  EXPECT_EQ(std::filesystem::file_size(path), f.content.size() + 16 * 11);
  const std::string raw = test::read_file(path);
  EXPECT_EQ(raw.find(std::string(f.content.begin() + 2000, f.content.begin() + 2032)), std::string::npos);
  EXPECT_EQ(spool_plaintext(offer), f.content);
  EXPECT_EQ(f.progress.back(), f.content.size());

  // The same transfer offered again: the sender is told every chunk is here.
  LanOfferReceipt again = f.attempt(*state, 11, SIZE_MAX);
  EXPECT_TRUE(std::holds_alternative<LanOfferAlreadyHave>(again));
}

TEST(LanOfferSpool, BrokenTransferResumesFromTheConfirmedChunk) {
  SpoolFixture f(10 * kTestChunk);
  auto state = small_chunks(f.content.size());
  ASSERT_TRUE(state.ok());
  // Header frame and three chunk frames get through, then the link drops.
  const std::size_t header = 4 + 600;  // generous: the header frame is well under this
  Status sent;
  LanOfferReceipt first = f.attempt(*state, 11, header + 3 * (4 + kTestChunk + 16) + 10, &sent);
  ASSERT_TRUE(std::holds_alternative<LanOfferInterrupted>(first)) << first.index();
  EXPECT_FALSE(sent.ok());
  auto& broken = std::get<LanOfferInterrupted>(first);
  EXPECT_EQ(broken.parked.stored, 3u);
  {
    std::lock_guard hold(f.table.lock);
    lan_pending_table_accept(f.table, std::move(broken.parked), f.options.now());
  }
  const std::uint64_t sent_before = state->sent;
  LanOfferReceipt second = f.attempt(*state, 11, SIZE_MAX, &sent);
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  ASSERT_TRUE(std::holds_alternative<LanOfferReceived>(second));
  EXPECT_EQ(state->confirmed, 3u);
  EXPECT_GE(sent_before, 3u);
  const PendingLanOffer& offer = std::get<LanOfferReceived>(second).offer;
  EXPECT_EQ(spool_plaintext(offer), f.content);
  EXPECT_EQ(f.spool_files(), 1u);
}

// A sender started again (or a send its transfers list began anew) offers the same transfer under
// fresh keys. From protocol 22, whose closing digest catches a source changed in between, it goes
// on from the chunks already stored, and only the rest crosses the link; an older sender's starts
// again from zero.
TEST(LanOfferSpool, AnOfferUnderFreshKeysGoesOnFromTheStoredChunksWhereTheDigestChecksTheWhole) {
  for (const std::uint32_t protocol : {22u, 11u}) {
    SCOPED_TRACE(protocol);
    SpoolFixture f(10 * kTestChunk);
    auto state = small_chunks(f.content.size());
    ASSERT_TRUE(state.ok());
    LanOfferReceipt first = f.attempt(*state, protocol, 4 + 600 + 4 * (4 + kTestChunk + 16) + 10);
    ASSERT_TRUE(std::holds_alternative<LanOfferInterrupted>(first)) << first.index();
    {
      std::lock_guard hold(f.table.lock);
      lan_pending_table_accept(f.table, std::move(std::get<LanOfferInterrupted>(first).parked), f.options.now());
    }
    auto again = small_chunks(f.content.size());
    ASSERT_TRUE(again.ok());
    again->transfer_id = state->transfer_id;
    ASSERT_NE(again->nonce_prefix, state->nonce_prefix);
    Status sent;
    std::size_t wire = 0;
    LanOfferReceipt second = f.attempt(*again, protocol, AttemptOptions{}, &sent, &wire);
    ASSERT_TRUE(sent.ok()) << sent.error().message();
    ASSERT_TRUE(std::holds_alternative<LanOfferReceived>(second)) << second.index();
    EXPECT_EQ(spool_plaintext(std::get<LanOfferReceived>(second).offer), f.content);
    const std::uint64_t resumed_at = protocol >= kDigestOfferProtocol ? 4 : 0;
    EXPECT_EQ(again->confirmed, resumed_at);
    EXPECT_LT(wire, (10 - resumed_at) * (4 + kTestChunk + 16) + 600);
    EXPECT_GT(wire, (10 - resumed_at) * (kTestChunk + 16));
    EXPECT_EQ(f.spool_files(), 1u);
  }
}

// The partial receipts' records in `folder`.
std::size_t partial_records(const std::filesystem::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    n += e.path().filename().string().starts_with("kst-part-");
  return n;
}

// A receipt broken off part-way is kept by a sealed record beside its spool file, so that after a
// kill (nothing of it left in memory) the next start brings it back: an offer of the transfer under
// fresh keys from protocol 22 goes on from the stored chunks, and the record goes as the file ends
// whole. An older sender's receipt, which nothing could go on from, writes none. A record that does not open under this
// start's key stays with its spool file for the hour a sender is waited for; one past it, or whose spool file was cut
// short, goes with its spool file.
TEST(LanOfferSpool, ABrokenReceiptOutlivesAKillThroughItsRecord) {
  const crypto::Key32 key = partial_receipts_key(crypto::key_view(crypto::Key32(Bytes(32, 0x17))));
  const crypto::Key32 other_key = partial_receipts_key(crypto::key_view(crypto::Key32(Bytes(32, 0x18))));
  const std::size_t four_chunks = 4 + 600 + 4 * (4 + kTestChunk + 16) + 10;
  // The receipt of a fixture's file broken off after four chunks, then the program killed: its
  // files stay, what it held in memory is gone.
  const auto broken_then_killed = [&](SpoolFixture& f, ChunkedOfferState& state, std::uint32_t protocol) {
    f.options.record_key = key;
    LanOfferReceipt first = f.attempt(state, protocol, four_chunks);
    ASSERT_TRUE(std::holds_alternative<LanOfferInterrupted>(first)) << first.index();
    ParkedLanOffer lost = std::move(std::get<LanOfferInterrupted>(first).parked);
    EXPECT_EQ(lost.stored, 4u);
    lost.file->keep();
  };
  for (const std::uint32_t protocol : {22u, 11u}) {
    SCOPED_TRACE(protocol);
    SpoolFixture f(10 * kTestChunk);
    auto state = small_chunks(f.content.size());
    ASSERT_TRUE(state.ok());
    broken_then_killed(f, *state, protocol);
    if (protocol < kDigestOfferProtocol) {
      // Nothing could go on from it: no record is written.
      EXPECT_EQ(partial_records(f.options.spool_folder), 0u);
      EXPECT_TRUE(partial_receipts_load(f.options.spool_folder, crypto::key_view(key)).parked.empty());
      continue;
    }
    ASSERT_EQ(partial_records(f.options.spool_folder), 1u);

    PartialReceipts unopened = partial_receipts_load(f.options.spool_folder, crypto::key_view(other_key));
    EXPECT_TRUE(unopened.parked.empty());
    EXPECT_EQ(unopened.unopened, 1u);
    EXPECT_EQ(unopened.spared.size(), 1u);
    EXPECT_EQ(partial_records(f.options.spool_folder), 1u);

    PartialReceipts back = partial_receipts_load(f.options.spool_folder, crypto::key_view(key));
    ASSERT_EQ(back.parked.size(), 1u);
    EXPECT_EQ(back.spared, unopened.spared);
    EXPECT_EQ(back.parked[0].stored, 4u);
    EXPECT_EQ(back.parked[0].header.transfer_id, state->transfer_id);
    EXPECT_EQ(back.parked[0].peer, "dev");
    {
      std::lock_guard hold(f.table.lock);
      lan_pending_table_accept(f.table, std::move(back.parked[0]), f.options.now());
    }
    // The sender started again: the same transfer under fresh keys.
    auto again = small_chunks(f.content.size());
    ASSERT_TRUE(again.ok());
    again->transfer_id = state->transfer_id;
    Status sent;
    LanOfferReceipt second = f.attempt(*again, protocol, AttemptOptions{}, &sent);
    ASSERT_TRUE(sent.ok()) << sent.error().message();
    ASSERT_TRUE(std::holds_alternative<LanOfferReceived>(second)) << second.index();
    EXPECT_EQ(spool_plaintext(std::get<LanOfferReceived>(second).offer), f.content);
    EXPECT_EQ(again->confirmed, 4u);
    EXPECT_EQ(f.spool_files(), 1u);
    EXPECT_EQ(partial_records(f.options.spool_folder), 0u);
  }
  {
    SCOPED_TRACE("past the hour, or cut short");
    SpoolFixture f(10 * kTestChunk);
    auto state = small_chunks(f.content.size());
    ASSERT_TRUE(state.ok());
    broken_then_killed(f, *state, 22);
    const auto later = std::filesystem::file_time_type::clock::now() + kParkedOfferLife + 1s;
    PartialReceipts stale = partial_receipts_load(f.options.spool_folder, crypto::key_view(other_key), later);
    EXPECT_EQ(stale.removed, 1u);
    EXPECT_TRUE(stale.spared.empty());
    EXPECT_EQ(f.spool_files(), 0u);
    EXPECT_EQ(partial_records(f.options.spool_folder), 0u);

    auto next = small_chunks(f.content.size());
    ASSERT_TRUE(next.ok());
    broken_then_killed(f, *next, 22);
    for (const auto& e : std::filesystem::directory_iterator(f.options.spool_folder))
      if (spool_file_name_parse(e.path().filename().string()))
        std::filesystem::resize_file(e.path(), 3 * (kTestChunk + 16));
    PartialReceipts cut = partial_receipts_load(f.options.spool_folder, crypto::key_view(key));
    EXPECT_TRUE(cut.parked.empty());
    EXPECT_EQ(cut.removed, 1u);
    EXPECT_EQ(f.spool_files(), 0u);
    EXPECT_EQ(partial_records(f.options.spool_folder), 0u);
  }
}

// The link of a receipt breaks without a word (a pulled cable): its read would wait out the
// session's time-out (20 s here). The sender dials again at once, and the new offer cuts the
// stalled receipt, which parks its chunks, and goes on from them.
TEST(LanOfferSpool, AnOfferOfATransferWhoseReceiptStallsCutsItAndGoesOnFromItsChunks) {
  SpoolFixture f(10 * kTestChunk);
  std::atomic<std::uint64_t> stored_bytes = 0;
  f.options.on_progress = [&](std::uint64_t done, std::uint64_t) { stored_bytes = done; };
  auto state = small_chunks(f.content.size());
  ASSERT_TRUE(state.ok());
  Link quiet;
  BreakingStream stalls(*quiet.a, 4 + 600 + 3 * (4 + kTestChunk + 16) + 10, std::nullopt, /*stall=*/true);
  lan::Session out(stalls, hello(22), std::nullopt);
  lan::Session in(*quiet.b, hello(22), std::nullopt);
  std::optional<std::size_t> parked_with;
  std::thread first([&] {
    LanOfferReceipt r = lan_offer_receive_spooled(in, crypto::key_view(kSpoolTestKey), 22, f.table, f.options);
    // As the inbox does with an interrupted receipt.
    if (auto* broken = std::get_if<LanOfferInterrupted>(&r)) {
      parked_with = broken->parked.stored;
      std::lock_guard hold(f.table.lock);
      lan_pending_table_accept(f.table, std::move(broken->parked), f.options.now());
    }
  });
  EXPECT_FALSE(lan_offer_send_chunked(out, crypto::key_view(kSpoolTestKey), 22, *state, f.file, {}).ok());
  // The three chunks that crossed are stored, and the receipt still waits for more.
  ASSERT_TRUE(test::wait_until([&] { return stored_bytes == 3 * kTestChunk; }, 10s));
  const auto started = std::chrono::steady_clock::now();
  Status sent;
  LanOfferReceipt second = f.attempt(*state, 22, SIZE_MAX, &sent);
  const auto took = std::chrono::steady_clock::now() - started;
  first.join();
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  ASSERT_TRUE(std::holds_alternative<LanOfferReceived>(second)) << second.index();
  EXPECT_EQ(parked_with, 3u);
  EXPECT_EQ(state->confirmed, 3u);
  EXPECT_LT(took, 10s);
  EXPECT_EQ(spool_plaintext(std::get<LanOfferReceived>(second).offer), f.content);
  EXPECT_EQ(f.spool_files(), 1u);
}

// In a sealed session the header and the answers are sealed by the session; from protocol 21 the
// chunk frames go bare (each chunk is sealed already), at 20 they were sealed a second time.
TEST(LanOfferSpool, SealedSessionsCarryChunksBareFrom21AndSealedTwiceAt20) {
  SpoolFixture f(6 * kTestChunk + 7);  // 7 chunks
  std::map<std::uint32_t, std::size_t> wire;
  for (const std::uint32_t protocol : {20u, 21u}) {
    auto state = small_chunks(f.content.size());
    ASSERT_TRUE(state.ok());
    Status sent;
    LanOfferReceipt r = f.attempt(*state, protocol, {SIZE_MAX, true}, &sent, &wire[protocol]);
    ASSERT_TRUE(sent.ok()) << sent.error().message();
    ASSERT_TRUE(std::holds_alternative<LanOfferReceived>(r)) << protocol;
    EXPECT_EQ(spool_plaintext(std::get<LanOfferReceived>(r).offer), f.content) << protocol;
  }
  EXPECT_EQ(wire[20] - wire[21], 7u * 16);

  // At 21 a broken link parks what arrived, and the next session (counters anew) continues it.
  auto state = small_chunks(f.content.size());
  const std::size_t header = 4 + 16 + 600;
  LanOfferReceipt first = f.attempt(*state, 21, {header + 2 * (4 + kTestChunk + 16) + 10, true});
  ASSERT_TRUE(std::holds_alternative<LanOfferInterrupted>(first));
  EXPECT_EQ(std::get<LanOfferInterrupted>(first).parked.stored, 2u);
  {
    std::lock_guard hold(f.table.lock);
    lan_pending_table_accept(f.table, std::move(std::get<LanOfferInterrupted>(first).parked), f.options.now());
  }
  LanOfferReceipt second = f.attempt(*state, 21, {SIZE_MAX, true});
  ASSERT_TRUE(std::holds_alternative<LanOfferReceived>(second));
  EXPECT_EQ(state->confirmed, 2u);
  EXPECT_EQ(spool_plaintext(std::get<LanOfferReceived>(second).offer), f.content);

  // A bare chunk changed on the way fails its own seal; the chunks before it are kept.
  auto tampered = small_chunks(f.content.size());
  LanOfferReceipt changed = f.attempt(*tampered, 21, {SIZE_MAX, true, /*flip_write=*/3});  // header, chunks 0, 1, 2
  ASSERT_TRUE(std::holds_alternative<LanOfferInterrupted>(changed));
  EXPECT_EQ(core_error_of(std::get<LanOfferInterrupted>(changed).error).code, CoreErrorCode::kChunkAuth);
  EXPECT_EQ(std::get<LanOfferInterrupted>(changed).parked.stored, 2u);

  // The memory receiver reads bare chunks at 21 too.
  Link link;
  lan::Session out(*link.a, hello(21), sealed_keys(true, true)), in(*link.b, hello(21), sealed_keys(true, false));
  auto fresh = small_chunks(f.content.size());
  std::thread sender(
      [&] { (void)lan_offer_send_chunked(out, crypto::key_view(kSpoolTestKey), 21, *fresh, f.file, {}); });
  auto got = lan_offer_receive_memory(in, crypto::key_view(kSpoolTestKey), 21);
  sender.join();
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(std::get<Bytes>(got->body), f.content);
}

// From protocol 22 the last chunk is followed by the sender's digest of the whole file; older
// sessions carry none and read nothing more.
TEST(LanOfferSpool, From22TheSenderClosesWithTheWholeFilesDigest) {
  SpoolFixture f(4 * kTestChunk + 5);
  const crypto::Bytes32 whole = crypto::blake3(f.content);
  for (const std::uint32_t protocol : {21u, 22u}) {
    auto state = small_chunks(f.content.size());
    ASSERT_TRUE(state.ok());
    Status sent;
    LanOfferReceipt r = f.attempt(*state, protocol, {SIZE_MAX, true}, &sent);
    ASSERT_TRUE(sent.ok()) << sent.error().message();
    ASSERT_TRUE(std::holds_alternative<LanOfferReceived>(r)) << protocol;
    const auto& digest = std::get<LanOfferReceived>(r).offer.digest;
    EXPECT_EQ(digest, protocol == 22 ? std::optional(whole) : std::nullopt) << protocol;
  }

  // The memory receiver checks the digest itself.
  Link link;
  lan::Session out(*link.a, hello(22), sealed_keys(true, true)), in(*link.b, hello(22), sealed_keys(true, false));
  auto lying = small_chunks(f.content.size());
  lying->digest = [] { return Result<crypto::Bytes32>(crypto::Bytes32{}); };
  std::thread sender(
      [&] { (void)lan_offer_send_chunked(out, crypto::key_view(kSpoolTestKey), 22, *lying, f.file, {}); });
  auto got = lan_offer_receive_memory(in, crypto::key_view(kSpoolTestKey), 22);
  sender.join();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "io error: the received file does not match the digest its sender sent");

  // A source whose last-write time moved since the send began: the attempt fails before it writes
  // anything, and the keys are new, so no later attempt reuses a nonce for other bytes.
  auto stamped = small_chunks(f.content.size());
  stamped->stamp = *source_stamp_read(f.file);
  std::filesystem::last_write_time(f.file, stamped->stamp->written + std::chrono::seconds(2));
  const auto old_prefix = stamped->nonce_prefix;
  Link quiet;
  lan::Session to(*quiet.a, hello(22), std::nullopt);
  const Status moved = lan_offer_send_chunked(to, crypto::key_view(kSpoolTestKey), 22, *stamped, f.file, {});
  ASSERT_FALSE(moved.ok());
  EXPECT_TRUE(source_changed(moved.error())) << moved.error().message();
  EXPECT_NE(stamped->nonce_prefix, old_prefix);
}

// The disk fills mid-receipt (a file-size limit stands in for it): the chunks written are parked,
// and once there is room again the same transfer continues from them. The spool's cipher goes on
// from the chunks on disk, not from the one whose write failed.
TEST(LanOfferSpool, ASpoolWriteThatFailsParksTheChunksWrittenAndTheTransferContinues) {
  SpoolFixture f(8 * kTestChunk);
  auto state = small_chunks(f.content.size());
  ASSERT_TRUE(state.ok());
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
  rlimit small = before;
  small.rlim_cur = 3 * (kTestChunk + 16) + 100;  // three chunks fit, the fourth does not
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  LanOfferReceipt first = f.attempt(*state, 11, SIZE_MAX);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(std::holds_alternative<LanOfferInterrupted>(first)) << first.index();
  EXPECT_EQ(std::get<LanOfferInterrupted>(first).parked.stored, 3u);
  {
    std::lock_guard hold(f.table.lock);
    lan_pending_table_accept(f.table, std::move(std::get<LanOfferInterrupted>(first).parked), f.options.now());
  }
  Status sent;
  LanOfferReceipt second = f.attempt(*state, 11, SIZE_MAX, &sent);
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  ASSERT_TRUE(std::holds_alternative<LanOfferReceived>(second)) << second.index();
  EXPECT_EQ(state->confirmed, 3u);
  EXPECT_EQ(spool_plaintext(std::get<LanOfferReceived>(second).offer), f.content);
}

TEST(LanOfferSpool, ParkedEntriesOfOtherContentExpireOrOverflowAreDropped) {
  SpoolFixture f(4 * kTestChunk);
  const std::size_t budget = 4 + 600 + 2 * (4 + kTestChunk + 16);
  std::vector<ChunkedOfferState> states;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    states.push_back(*small_chunks(f.content.size()));
    LanOfferReceipt r = f.attempt(states.back(), 11, budget);
    ASSERT_TRUE(std::holds_alternative<LanOfferInterrupted>(r));
    std::lock_guard hold(f.table.lock);
    lan_pending_table_accept(f.table, std::move(std::get<LanOfferInterrupted>(r).parked), t0 + std::chrono::seconds(i));
  }
  EXPECT_EQ(f.table.parked.size(), kParkedOffersMax);
  EXPECT_FALSE(f.table.parked.contains(states[0].transfer_id));  // the earliest went, with its file
  EXPECT_EQ(f.spool_files(), kParkedOffersMax);

  // A reconnecting offer that names another type starts afresh.
  states[1].mime = "text/plain";
  Status sent;
  LanOfferReceipt other = f.attempt(states[1], 11, SIZE_MAX, &sent);
  ASSERT_TRUE(std::holds_alternative<LanOfferReceived>(other));
  EXPECT_EQ(states[1].confirmed, 0u);

  std::lock_guard hold(f.table.lock);
  lan_offer_prune_expired(f.table, t0 + std::chrono::seconds(3604));
  EXPECT_TRUE(f.table.parked.empty());
}

TEST(LanOfferSpool, AWithdrawnTransferGoesWithItsSpoolFileAndIsRefusedAfter) {
  SpoolFixture f(6 * kTestChunk);
  auto state = small_chunks(f.content.size());
  ASSERT_TRUE(state.ok());
  LanOfferReceipt first = f.attempt(*state, 11, 4 + 600 + 3 * (4 + kTestChunk + 16) + 10);
  ASSERT_TRUE(std::holds_alternative<LanOfferInterrupted>(first));
  {
    std::lock_guard hold(f.table.lock);
    lan_pending_table_accept(f.table, std::move(std::get<LanOfferInterrupted>(first).parked), f.options.now());
    // Only the device that sent it may withdraw it.
    EXPECT_EQ(lan_offer_withdraw(f.table, state->transfer_id, "someone-else"), WithdrawOutcome::kNothing);
    EXPECT_FALSE(lan_offer_was_withdrawn(f.table, state->transfer_id));
    EXPECT_EQ(lan_offer_withdraw(f.table, state->transfer_id, "dev"), WithdrawOutcome::kDropped);
  }
  EXPECT_EQ(f.spool_files(), 0u);
  LanOfferReceipt again = f.attempt(*state, 11, SIZE_MAX);
  ASSERT_TRUE(std::holds_alternative<LanOfferFailed>(again));
  EXPECT_EQ(as_core_error(std::get<LanOfferFailed>(again).error)->code, CoreErrorCode::kCancelled);
  EXPECT_EQ(f.spool_files(), 0u);
}

TEST(LanOfferSpool, AReceiptWithdrawnWhileItRunsStopsAndKeepsNothing) {
  SpoolFixture f(8 * kTestChunk);
  auto state = small_chunks(f.content.size());
  ASSERT_TRUE(state.ok());
  std::optional<WithdrawOutcome> outcome;
  // This device's own cancel, from another thread of the program while chunks arrive.
  f.options.on_progress = [&](std::uint64_t done, std::uint64_t) {
    if (outcome || done < 2 * kTestChunk) return;
    std::lock_guard hold(f.table.lock);
    outcome = lan_offer_withdraw(f.table, state->transfer_id, std::nullopt);
  };
  LanOfferReceipt r = f.attempt(*state, 11, SIZE_MAX);
  EXPECT_EQ(outcome, WithdrawOutcome::kStopping);
  ASSERT_TRUE(std::holds_alternative<LanOfferFailed>(r));
  EXPECT_EQ(f.spool_files(), 0u);
  std::lock_guard hold(f.table.lock);
  EXPECT_TRUE(f.table.running.empty());
  EXPECT_TRUE(f.table.parked.empty());
}

// The user's Save, given while the file arrives, as the desktop builds it: a temporary in `folder`
// renamed to "saved.bin" when published; `saves` counts the saved reports.
struct SaveFolder {
  std::filesystem::path folder;
  int saves = 0;

  LiveSaveMaker maker() {
    return [this](const LanOfferSummary&) -> Result<std::unique_ptr<LiveSave>> {
      std::filesystem::create_directories(folder);
      const auto temp = folder / ".receiving.part";
      const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return Error("temp");
      return std::make_unique<LiveSave>(
          fd, temp,
          [this](const std::filesystem::path& t) -> Result<std::filesystem::path> {
            std::filesystem::rename(t, folder / "saved.bin");
            return folder / "saved.bin";
          },
          [this](const std::filesystem::path&, std::string_view, std::uint64_t) { ++saves; });
    };
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    return out;
  }
};

// A Save given at the offer, mid-file or after the last chunk: the receipt ends as the file at its
// final name, whole, with no temporary and no spool file left. A Save the digest refutes, or one
// given before the receipt is withdrawn, leaves nothing in the folder.
TEST(LanOfferSpool, ASaveGivenWhileTheFileArrivesEndsAsTheWholeFileAndNothingElse) {
  struct Case {
    const char* name;
    std::uint64_t save_at;  // bytes stored when the Save is given
    bool lying_digest = false;
    bool withdraw_after = false;
  };
  constexpr std::uint64_t kSize = 9 * kTestChunk + 300;
  for (const Case& c : {Case{"at the offer", 0}, Case{"mid-file", 3 * kTestChunk}, Case{"after the last", kSize},
                        Case{"digest refutes", 3 * kTestChunk, true}, Case{"withdrawn", 3 * kTestChunk, false, true}}) {
    SCOPED_TRACE(c.name);
    SpoolFixture f(kSize);
    SaveFolder save{f.dir / "Downloads"};
    auto state = small_chunks(kSize);
    ASSERT_TRUE(state.ok());
    if (c.lying_digest) state->digest = [] { return Result<crypto::Bytes32>(crypto::Bytes32{}); };
    std::optional<Result<bool>> handed;
    const auto give = [&] {
      if (handed) return;
      handed = lan_offer_save_while_receiving(f.table, state->transfer_id, save.maker());
      if (c.withdraw_after) {
        std::lock_guard hold(f.table.lock);
        (void)lan_offer_withdraw(f.table, state->transfer_id, std::nullopt);
      }
    };
    if (c.save_at == 0) f.options.on_start = [&](const LanOfferSummary&) { give(); };
    f.options.on_progress = [&](std::uint64_t done, std::uint64_t) {
      if (done >= c.save_at) give();
    };
    Status sent;
    LanOfferReceipt r = f.attempt(*state, 22, {SIZE_MAX, true}, &sent);
    ASSERT_TRUE(handed && handed->ok() && **handed);
    if (c.lying_digest || c.withdraw_after) {
      ASSERT_TRUE(std::holds_alternative<LanOfferFailed>(r)) << r.index();
      if (c.lying_digest) {
        EXPECT_EQ(std::get<LanOfferFailed>(r).error.message(),
                  "io error: the received file does not match the digest its sender sent");
      }
      EXPECT_EQ(save.names(), std::vector<std::string>{});
      EXPECT_EQ(save.saves, 0);
    } else {
      ASSERT_TRUE(sent.ok()) << sent.error().message();
      ASSERT_TRUE(std::holds_alternative<LanOfferSaved>(r)) << r.index();
      const auto& saved = std::get<LanOfferSaved>(r);
      EXPECT_EQ(saved.path, save.folder / "saved.bin");
      EXPECT_EQ(test::read_file(saved.path), std::string(f.content.begin(), f.content.end()));
      EXPECT_EQ(save.names(), std::vector<std::string>{"saved.bin"});
      saved.save->saved()(saved.path, "", kSize);
      EXPECT_EQ(save.saves, 1);
      EXPECT_TRUE(saved.save->settle().ok());
      // A second Save of the same transfer finds nothing under way.
      auto again = lan_offer_save_while_receiving(f.table, state->transfer_id, save.maker());
      EXPECT_TRUE(again.ok() && !*again);
    }
    EXPECT_EQ(f.spool_files(), 0u);
  }
}

// A link that breaks after the Save keeps the chunks in the save's temporary, and the sender's next
// attempt goes on there, also when the link broke before the chunks spooled ahead of the Save
// were all copied over beside the later ones; a Save given while a receipt waits for its sender
// takes the spooled chunks when it resumes. Either way the file ends whole.
TEST(LanOfferSpool, ASavedReceiptThatBreaksResumesIntoItsSave) {
  struct Case {
    const char* name;
    bool save_before_break;
    std::uint64_t save_at;  // chunks stored when the Save is given
    std::uint64_t sent;     // chunks the link carries before it breaks
  };
  for (const Case& c :
       {Case{"saved, then the link broke", true, 0, 4}, Case{"saved with six spooled, broken two later", true, 6, 8},
        Case{"saved while parked", false, 0, 4}}) {
    SCOPED_TRACE(c.name);
    const bool save_before_break = c.save_before_break;
    SpoolFixture f(10 * kTestChunk);
    SaveFolder save{f.dir / "Downloads"};
    auto state = small_chunks(f.content.size());
    ASSERT_TRUE(state.ok());
    bool given = false;
    const auto give = [&] {
      if (given) return;
      given = true;
      EXPECT_TRUE(*lan_offer_save_while_receiving(f.table, state->transfer_id, save.maker()));
    };
    if (save_before_break && c.save_at == 0) f.options.on_start = [&](const LanOfferSummary&) { give(); };
    if (save_before_break && c.save_at > 0)
      f.options.on_progress = [&](std::uint64_t done, std::uint64_t) {
        if (done >= c.save_at * kTestChunk) give();
      };
    LanOfferReceipt first = f.attempt(*state, 22, 4 + 600 + c.sent * (4 + kTestChunk + 16) + 10);
    ASSERT_TRUE(std::holds_alternative<LanOfferInterrupted>(first)) << first.index();
    auto& broken = std::get<LanOfferInterrupted>(first);
    EXPECT_EQ(broken.parked.live != nullptr, save_before_break);
    {
      std::lock_guard hold(f.table.lock);
      lan_pending_table_accept(f.table, std::move(broken.parked), f.options.now());
    }
    f.options.on_start = {};
    f.options.on_progress = {};
    if (!save_before_break) {
      ASSERT_TRUE(*lan_offer_save_while_receiving(f.table, state->transfer_id, save.maker()));
    }
    Status sent;
    LanOfferReceipt second = f.attempt(*state, 22, SIZE_MAX, &sent);
    ASSERT_TRUE(sent.ok()) << sent.error().message();
    ASSERT_TRUE(std::holds_alternative<LanOfferSaved>(second)) << second.index();
    EXPECT_GT(state->confirmed, 0u);
    EXPECT_EQ(test::read_file(save.folder / "saved.bin"), std::string(f.content.begin(), f.content.end()));
    EXPECT_EQ(save.names(), std::vector<std::string>{"saved.bin"});
    EXPECT_EQ(f.spool_files(), 0u);
  }
}

TEST(LanOfferSpool, OlderProtocolsAndTheMemoryReceiver) {
  SpoolFixture f(3 * kTestChunk);
  auto state = small_chunks(f.content.size());
  ASSERT_TRUE(state.ok());
  // Protocol 10: no resume answer, nothing parked, the spool file gone with the failure.
  LanOfferReceipt broken = f.attempt(*state, 10, 4 + 600 + (4 + kTestChunk + 16));
  ASSERT_TRUE(std::holds_alternative<LanOfferFailed>(broken));
  EXPECT_EQ(f.spool_files(), 0u);
  // The retry starts over under new keys and arrives whole, counted as a restart from zero.
  const auto old_prefix = state->nonce_prefix;
  ReliabilityCounters counters;
  state->reliability = &counters;
  LanOfferReceipt whole = f.attempt(*state, 10, SIZE_MAX);
  ASSERT_TRUE(std::holds_alternative<LanOfferReceived>(whole));
  EXPECT_NE(state->nonce_prefix, old_prefix);
  EXPECT_EQ(counters.get(Reliability::kXferRestartFromZero), 1u);
  EXPECT_EQ(spool_plaintext(std::get<LanOfferReceived>(whole).offer), f.content);

  // The memory receiver answers "have 0" and takes the whole file.
  Link link;
  lan::Session out(*link.a, hello(11), std::nullopt), in(*link.b, hello(11), std::nullopt);
  auto fresh = small_chunks(f.content.size());
  Status sent;
  std::thread sender(
      [&] { sent = lan_offer_send_chunked(out, crypto::key_view(kSpoolTestKey), 11, *fresh, f.file, {}); });
  auto got = lan_offer_receive_memory(in, crypto::key_view(kSpoolTestKey), 11);
  sender.join();
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(std::get<Bytes>(got->body), f.content);
  EXPECT_EQ(fresh->confirmed, 0u);
}

TEST(LanOfferSpool, EmptyFileIsOneSixteenByteChunkAndOversizedWholeOffersAreRefused) {
  SpoolFixture f(0);
  auto state = small_chunks(0);
  LanOfferReceipt r = f.attempt(*state, 9, SIZE_MAX);
  ASSERT_TRUE(std::holds_alternative<LanOfferReceived>(r));
  const auto& body = std::get<SpooledBody>(std::get<LanOfferReceived>(r).offer.body);
  EXPECT_EQ(std::filesystem::file_size(body.file->path()), 16u);

  FileOfferHeader h;
  h.name = "x";
  h.mime = "y";
  h.size = kWholeOfferMax + 1;
  h.nonce = std::string(32, 'A');
  h.transfer_id = "t";
  h.from_name = "z";
  for (const bool spooled : {false, true}) {
    Link link;
    lan::Session out(*link.a, hello(11), std::nullopt), in(*link.b, hello(11), std::nullopt);
    ASSERT_TRUE(lan_offer_write_header(out, h).ok());
    Error e = spooled ? std::get<LanOfferFailed>(
                            lan_offer_receive_spooled(in, crypto::key_view(kSpoolTestKey), 11, f.table, f.options))
                            .error
                      : lan_offer_receive_memory(in, crypto::key_view(kSpoolTestKey), 11).error();
    EXPECT_EQ(core_error_of(e).code, CoreErrorCode::kTooLarge) << spooled;
  }
  EXPECT_TRUE(spool_file_name_parse("kst-spool-2f1c1f4e-3a53-4d9e-9a8c-1c1a5b3d9e10.spool"));
  EXPECT_FALSE(spool_file_name_parse("kst-spool-12345678901234567890123456789012345.spool"));
  EXPECT_FALSE(spool_file_name_parse("kst-spool-.spool"));
}

}  // namespace
}  // namespace kst::filesend
