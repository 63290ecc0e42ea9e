/*
 * Exercises LAN file offers at three levels: the bytes a header is bound to, the opening of a
 * chunked offer's content key, and a whole-file transfer between two live sessions. wrapped_header
 * builds a valid chunked header, and the opening test alters fresh copies of it to see which check
 * refuses them. The transfer test sends from a second thread while the main thread receives over
 * SessionPair.
 */
#include "core/filesend/lan_offer.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/encoding.hpp"
#include "core/crypto/aead.hpp"
#include "core/error/core_error_of.hpp"
#include "core/filesend/lan_offer_receive.hpp"
#include "platform/tcp.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::filesend {
namespace {

CoreErrorCode offer_code(const Error& e) { return core_error_of(e).code; }

const crypto::Key32 kSessionKey{Bytes(32, 0x21)};

// A chunked header whose wrap opens under kSessionKey.
FileOfferHeader wrapped_header(std::uint64_t size, std::uint32_t chunk_size) {
  FileOfferHeader h;
  h.v = kFileOfferChunked;
  h.name = "a.bin";
  h.mime = "application/octet-stream";
  h.size = size;
  h.transfer_id = "2f1c1f4e-3a53-4d9e-9a8c-1c1a5b3d9e10";
  h.from_name = "Laptop";
  h.nonce_prefix = base64_encode(Bytes(12, 4));
  h.chunk_size = chunk_size;
  const crypto::Nonce24 nonce{};
  h.nonce = base64_encode(nonce);
  // The wrap is made last because it authenticates the signing input built from h: a bound field
  // set after this point no longer matches, and opening fails. The sealed content key is 32 bytes
  // of 9, which the opening test expects back.
  h.key_wrap = base64_encode(
      crypto::crypto_aead_seal(crypto::key_view(kSessionKey), nonce, lan_offer_signing_input_v2(h), Bytes(32, 9)));
  return h;
}

TEST(LanOfferFormat, BindingsCoverTheNamedFieldsOnly) {
  FileOfferHeader h = wrapped_header(10, 1024);
  const Bytes v2 = lan_offer_signing_input_v2(h);
  EXPECT_EQ(std::string(v2.begin(), v2.begin() + 35), "kestralon/v2/lan-file-offer-chunked");
  // The last 24 bytes: size, chunk size and form, little-endian.
  EXPECT_EQ(Bytes(v2.end() - 24, v2.end()),
            (Bytes{10, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
  FileOfferHeader no_prefix = h;
  no_prefix.nonce_prefix.reset();
  const Bytes without = lan_offer_signing_input_v2(no_prefix);
  EXPECT_EQ(without.size(), v2.size() - 16);  // the 16 base64 characters gone, the zero length kept
  // The prefix's length field sits in the 8 bytes directly ahead of the three 8-byte numbers,
  // hence end - 32 to end - 24.
  EXPECT_EQ(Bytes(without.end() - 32, without.end() - 24), Bytes(8, 0));
  const Bytes v1 = lan_offer_signing_input_v1(h);
  EXPECT_EQ(std::string(v1.begin(), v1.begin() + 27), "kestralon/v1/lan-file-offer");
  // The count is size over chunk size, rounded up, except that an empty file still takes one
  // chunk. With 1,024-byte chunks, 1,025 bytes need a second.
  EXPECT_EQ(offer_chunk_count(0, 1024), 1u);
  EXPECT_EQ(offer_chunk_count(1024, 1024), 1u);
  EXPECT_EQ(offer_chunk_count(1025, 1024), 2u);
  EXPECT_EQ(offer_chunk_count(60'000'000, kOfferChunkSize), 58u);
}

TEST(LanOfferFormat, ChunkedOpenChecksInOrderAndRefusesChangedHeaders) {
  const crypto::KeyView key = crypto::key_view(kSessionKey);
  auto good = lan_chunked_offer_open(key, wrapped_header(10, 1024));
  ASSERT_TRUE(good.ok()) << good.error().message();
  EXPECT_EQ(good->content_key, crypto::Key32(Bytes(32, 9)));
  // Both ends of the accepted range, 1,024 above and 2,097,152 here, are inclusive; the table
  // below steps one past each.
  EXPECT_TRUE(lan_chunked_offer_open(key, wrapped_header(10, 2'097'152)).ok());

  struct Case {
    const char* what;
    std::function<void(FileOfferHeader&)> change;
    CoreErrorCode code;
    std::string message;
  };
  // These changes are made after the wrap, so a bound value such as the chunk size would break the
  // seal as well. The expected codes are not kDecrypt, which shows that the shape checks run
  // before the wrap is opened.
  const Case cases[] = {
      {"chunk size 1,023", [](FileOfferHeader& h) { h.chunk_size = 1023; }, CoreErrorCode::kMalformedClip,
       "malformed clip: chunked file offer declares an out-of-range chunk size"},
      {"chunk size 2,097,153", [](FileOfferHeader& h) { h.chunk_size = 2'097'153; }, CoreErrorCode::kMalformedClip,
       "malformed clip: chunked file offer declares an out-of-range chunk size"},
      {"no chunk size", [](FileOfferHeader& h) { h.chunk_size.reset(); }, CoreErrorCode::kMalformedClip,
       "malformed clip: chunked file offer has no chunk size"},
      {"11-byte prefix", [](FileOfferHeader& h) { h.nonce_prefix = base64_encode(Bytes(11, 4)); },
       CoreErrorCode::kMalformedKey, "malformed key: file offer nonce prefix is the wrong length"},
      {"prefix not base64", [](FileOfferHeader& h) { h.nonce_prefix = "***"; }, CoreErrorCode::kBase64, ""},
      {"no key wrap", [](FileOfferHeader& h) { h.key_wrap.reset(); }, CoreErrorCode::kMalformedClip,
       "malformed clip: chunked file offer has no key wrap"},
  };
  for (const Case& c : cases) {
    FileOfferHeader h = wrapped_header(10, 1024);
    c.change(h);
    auto r = lan_chunked_offer_open(key, h);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(offer_code(r.error()), c.code) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message) << c.what;
    }
  }
  // Every bound field, changed after the wrap was made, fails authentication.
  const std::function<void(FileOfferHeader&)> bound[] = {
      [](FileOfferHeader& h) { h.from_name = "Other"; }, [](FileOfferHeader& h) { h.name = "b.bin"; },
      [](FileOfferHeader& h) { h.mime = "text/plain"; }, [](FileOfferHeader& h) { h.transfer_id[0] = '3'; },
      [](FileOfferHeader& h) { h.size = 11; }};
  // Each change leaves the header well formed, so it gets past the shape checks and only the seal
  // can refuse it.
  for (const auto& change : bound) {
    FileOfferHeader h = wrapped_header(10, 1024);
    change(h);
    auto r = lan_chunked_offer_open(key, h);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(offer_code(r.error()), CoreErrorCode::kDecrypt);
  }
}

// Both ends of a LAN session over a kernel socket pair; the sender runs on its own thread.
struct SessionPair {
  // Declared ahead of the sessions built on them: members are destroyed in reverse order, so the
  // sessions go before their streams.
  std::unique_ptr<platform::TcpStream> a, b;
  std::optional<lan::Session> sender, receiver;
  SessionPair() {
    auto p = platform::linux_stream_pair();
    a = std::move(p->first);
    b = std::move(p->second);
    for (auto* s : {a.get(), b.get()}) (void)s->set_timeouts(std::chrono::seconds(20), std::chrono::seconds(20));
    // Each session is handed the other end's hello directly, so the sender sees dev-b and the
    // receiver dev-a.
    sender.emplace(*a, lan::PeerHello{"dev-b", "B", 20, std::nullopt}, std::nullopt);
    receiver.emplace(*b, lan::PeerHello{"dev-a", "A", 20, std::nullopt}, std::nullopt);
  }
};

TEST(LanOfferWhole, AtTheCapAndOneByteOver) {
  SessionPair p;
  const Bytes file(kWholeOfferMax, 0x61);
  Status sent;
  // A send can fill the socket buffer and wait for a reader, so it cannot share a thread with the
  // receive.
  std::thread t(
      [&] { sent = lan_offer_send_whole(*p.sender, crypto::key_view(kSessionKey), "big.bin", "x/y", "A", file); });
  auto got = lan_offer_receive_memory(*p.receiver, crypto::key_view(kSessionKey), 20);
  // Join before reading sent, which the thread writes, and before any ASSERT: a failed one returns
  // from the test, and destroying a joinable std::thread terminates the process.
  t.join();
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(std::get<Bytes>(got->body), file);
  EXPECT_EQ(got->name, "big.bin");

  const Bytes over(kWholeOfferMax + 1, 0x61);
  // No thread is receiving now, so the refusal has to come from the size itself. The error carries
  // the offered size in num and the limit in num2.
  const Status refused = lan_offer_send_whole(*p.sender, crypto::key_view(kSessionKey), "big.bin", "x/y", "A", over);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(core_error_of(refused.error()).num, kWholeOfferMax + 1);
  EXPECT_EQ(core_error_of(refused.error()).num2, kWholeOfferMax);
}

}  // namespace
}  // namespace kst::filesend
