#include "core/filesend/file_offer_header.hpp"

#include <gtest/gtest.h>

#include "tests/support/decode_text.hpp"

namespace kst::filesend {
namespace {

using test::decode_text;
using test::kDecodes;

constexpr std::string_view kWholeFile =
    R"({"v":1,"name":"a.txt","mime":"text/plain","size":3,"nonce":"bm9uY2U=","transfer_id":"t1","from_name":"Desk"})";

TEST(FileOfferHeader, WholeFileOfferWritesNoChunkedKeys) {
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
  EXPECT_EQ(a->v, 3u);
  EXPECT_EQ(a->from_name, "f");
  EXPECT_FALSE(a->chunk_size);
}

TEST(FileOfferHeader, DecodeErrors) {
  struct Case {
    std::string_view json;
    std::string_view want;
  };
  const Case cases[] = {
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
  for (const Case& c : cases) EXPECT_EQ(decode_text<FileOfferHeader>(c.json), c.want) << c.json;
}

}  // namespace
}  // namespace kst::filesend
