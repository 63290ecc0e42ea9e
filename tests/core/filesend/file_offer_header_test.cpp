/*
 * Tests the header that describes an offered file, both its JSON text and the receiver's checks on
 * it. These are separate steps: decoding settles the shape and number ranges of the fields and
 * lets an unknown format number through. file_offer_check then refuses unknown formats and, for
 * chunked offers, decodes the base64 fields and checks chunk size and lengths. A header that
 * decodes is therefore not yet fit for use.
 */
#include "core/filesend/file_offer_header.hpp"

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"
#include "core/error/core_error.hpp"
#include "tests/support/decode_table.hpp"

namespace kst::filesend {
namespace {

using test::kDecodes;

// Compared byte for byte, so it fixes the key order and the absence of spaces as well as the
// values.
constexpr std::string_view kWholeFile =
    R"({"v":1,"name":"a.txt","mime":"text/plain","size":3,"nonce":"bm9uY2U=","transfer_id":"t1","from_name":"Desk"})";

TEST(FileOfferHeader, WholeFileOfferWritesNoChunkedKeys) {
  // `v` is left alone: a new header starts as format 1.
  FileOfferHeader h;
  h.name = "a.txt";
  h.mime = "text/plain";
  h.size = 3;
  h.nonce = "bm9uY2U=";
  h.transfer_id = "t1";
  h.from_name = "Desk";
  EXPECT_EQ(file_offer_header_serialize(h), kWholeFile);
  auto back = file_offer_header_deserialize(kWholeFile);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, h);
}

TEST(FileOfferHeader, ChunkedOfferRoundTripsInKeyOrder) {
  FileOfferHeader h;
  h.v = 2;
  h.name = "big.bin";
  h.mime = "application/octet-stream";
  // 2 to the 30th, and 2 to the 20th for the chunk size; they appear below as 1073741824 and
  // 1048576.
  h.size = 1u << 30;
  h.nonce = "n";
  h.transfer_id = "t2";
  h.from_name = "Laptop";
  h.key_wrap = "kw";
  h.nonce_prefix = "np";
  h.chunk_size = 1 << 20;
  h.resume_of = "t2";
  const std::string text = file_offer_header_serialize(h);
  EXPECT_EQ(text, R"({"v":2,"name":"big.bin","mime":"application/octet-stream","size":1073741824,"nonce":"n",)"
                  R"("transfer_id":"t2","from_name":"Laptop","key_wrap":"kw","nonce_prefix":"np","chunk_size":1048576,)"
                  R"("resume_of":"t2"})");
  auto back = file_offer_header_deserialize(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, h);
}

TEST(FileOfferHeader, DefaultsOfMissingAndNullKeys) {
  // Only the six required keys: format 1, nothing chunked.
  auto h = file_offer_header_deserialize(
      R"({"name":"a","mime":"m","size":0,"nonce":"x","transfer_id":"t","from_name":"f","extra":{"k":[1,[2]]}})");
  ASSERT_TRUE(h.ok()) << h.error().message();
  EXPECT_EQ(h->v, 1u);
  // The unknown `extra` key, nested value included, was skipped without an error.
  EXPECT_FALSE(h->key_wrap || h->nonce_prefix || h->chunk_size || h->resume_of);

  // A chunked offer whose chunk size is null reads; the receiver refuses it later.
  auto n = file_offer_header_deserialize(
      R"({"v":2,"name":"a","mime":"m","size":0,"nonce":"x","transfer_id":"t","from_name":"f","chunk_size":null})");
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(n->v, 2u);
  EXPECT_FALSE(n->chunk_size);

  // The array form of the seven values from v to from_name.
  auto a = file_offer_header_deserialize(R"([3,"a","m",5,"x","t","f"])");
  ASSERT_TRUE(a.ok()) << a.error().message();
  // Format 3 is kept as read; refusing it is left to file_offer_check.
  EXPECT_EQ(a->v, 3u);
  EXPECT_EQ(a->from_name, "f");
  EXPECT_FALSE(a->chunk_size);
}

TEST(FileOfferHeader, DecodeErrors) {
  // `v` may be left out but not null. 4294967296 is one more than a u32 holds. `[]` is reported as
  // length 1, not 0, because position 0 is `v`, which has a default, so the first value truly
  // missing is `name` at position 1. An array may carry all eleven values; a twelfth counts as
  // trailing characters.
  const test::DecodeCase cases[] = {
      {R"({"v":3,"name":"a","mime":"m","size":1,"nonce":"x","transfer_id":"t","from_name":"f"})", kDecodes},
      {R"({"v":null,"name":"a","mime":"m","size":1,"nonce":"x","transfer_id":"t","from_name":"f"})",
       "invalid type: null, expected u32"},
      {R"({"name":"a","mime":"m","size":-1,"nonce":"x","transfer_id":"t","from_name":"f"})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"name":"a","mime":"m","size":1,"nonce":"x","transfer_id":"t","from_name":"f","chunk_size":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"a","mime":"m","size":1,"transfer_id":"t"})", "missing field `nonce`"},
      {R"({"name":"a","name":"a","mime":"m","size":1,"nonce":"x","transfer_id":"t","from_name":"f"})",
       "duplicate field `name`"},
      {"[]", "invalid length 1, expected struct FileOfferHeader with 11 elements"},
      {R"([1,"a","m",5,"x","t","f",null,null,null,null,"extra"])", "trailing characters"},
      {R"([1,"a","m",5,"x","t","f","kw","np",2048,"r"])", kDecodes},
      {"7", "invalid type: integer `7`, expected struct FileOfferHeader"},
  };
  test::expect_decode_texts<FileOfferHeader>(cases);
}

// `n` counts the bytes before encoding: 24 bytes become 32 characters.
std::string b64(std::size_t n) { return base64_encode(Bytes(n, 0xab)); }

// A chunked offer that passes the receiver's checks, with a 24-byte nonce, a 12-byte nonce prefix
// and a 48-byte key wrap. The tests below start from it and change just what they are about.
FileOfferHeader chunked_offer() {
  FileOfferHeader h;
  h.v = 2;
  h.nonce = b64(24);
  h.chunk_size = 4096;
  h.nonce_prefix = b64(12);
  h.key_wrap = b64(48);
  return h;
}

TEST(FileOfferHeader, ReceiverChecks) {
  struct Case {
    std::string_view what;
    void (*change)(FileOfferHeader&);
    std::string_view want;  // the core error's message, or "ok"
  };
  // Accepted chunk sizes run from 1024 to 2097152 inclusive. A missing field is a malformed clip,
  // one of the wrong length a malformed key. Format 1 passes with a chunk size of 1 and a key wrap
  // that is not base64, since the chunked fields are ignored there. The last case breaks two
  // fields to fix which one is reported first.
  const Case cases[] = {
      {"chunked", [](FileOfferHeader&) {}, "ok"},
      {"whole file ignores chunked keys",
       [](FileOfferHeader& h) {
         h.v = 1;
         h.chunk_size = 1;
         h.key_wrap = "!";
       },
       "ok"},
      {"format 3", [](FileOfferHeader& h) { h.v = 3; }, "unsupported protocol version 3"},
      {"no chunk size", [](FileOfferHeader& h) { h.chunk_size.reset(); },
       "malformed clip: chunked file offer has no chunk size"},
      {"chunk size 1023", [](FileOfferHeader& h) { h.chunk_size = 1023; },
       "malformed clip: chunked file offer declares an out-of-range chunk size"},
      {"chunk size 1024", [](FileOfferHeader& h) { h.chunk_size = 1024; }, "ok"},
      {"chunk size 2 MiB", [](FileOfferHeader& h) { h.chunk_size = 2097152; }, "ok"},
      {"chunk size 2 MiB + 1", [](FileOfferHeader& h) { h.chunk_size = 2097153; },
       "malformed clip: chunked file offer declares an out-of-range chunk size"},
      {"no nonce prefix", [](FileOfferHeader& h) { h.nonce_prefix.reset(); },
       "malformed clip: chunked file offer has no nonce prefix"},
      {"short nonce prefix", [](FileOfferHeader& h) { h.nonce_prefix = b64(11); },
       "malformed key: file offer nonce prefix is the wrong length"},
      {"no key wrap", [](FileOfferHeader& h) { h.key_wrap.reset(); },
       "malformed clip: chunked file offer has no key wrap"},
      {"key wrap of 32", [](FileOfferHeader& h) { h.key_wrap = b64(32); },
       "malformed key: file offer key wrap is the wrong length"},
      {"nonce of 12", [](FileOfferHeader& h) { h.nonce = b64(12); },
       "malformed key: file offer nonce is not NONCE_LEN bytes"},
      {"chunk size checked before nonce",
       [](FileOfferHeader& h) {
         h.chunk_size.reset();
         h.nonce = "";
       },
       "malformed clip: chunked file offer has no chunk size"},
  };
  for (const Case& c : cases) {
    // Built anew for each case so that changes do not pile up.
    FileOfferHeader h = chunked_offer();
    c.change(h);
    auto p = file_offer_check(h);
    const std::string got = p.ok() ? "ok" : core_error_fmt(*as_core_error(p.error()));
    EXPECT_EQ(got, c.want) << c.what;
  }
  auto p = file_offer_check(chunked_offer());
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->chunk_size, 4096u);
  // Index 47 is the last of the 48 decoded bytes.
  EXPECT_EQ(p->key_wrap[47], 0xab);
}

TEST(FileOfferHeader, ReceiverRefusesBase64ThatIsNotCanonical) {
  FileOfferHeader h = chunked_offer();
  // 23 bytes encode to 32 characters with one `=`, while the usual 24 would have no padding to
  // remove. 23 is also the wrong length, so the base64 error shows that decoding is checked before
  // length.
  h.nonce = b64(23);
  h.nonce.pop_back();  // the "=" padding left off
  auto p = file_offer_check(h);
  ASSERT_FALSE(p.ok());
  const CoreError* e = as_core_error(p.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, CoreErrorCode::Base64);
  EXPECT_TRUE(core_error_fmt(*e).starts_with("base64 error: ")) << core_error_fmt(*e);
}

}  // namespace
}  // namespace kst::filesend
