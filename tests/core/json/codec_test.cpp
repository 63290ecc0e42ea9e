#include "core/json/codec.hpp"

#include <gtest/gtest.h>

#include "tests/core/json/test_records.hpp"

namespace kst::json::test {
namespace {

TEST(JsonCodec, RecordTablesCarryTheirTexts) {
  const auto& hello = *static_cast<const RecordInfo*>(codec_of<Hello>().info());
  EXPECT_EQ(hello.expecting, "struct Hello");
  EXPECT_EQ(hello.positional, "struct Hello with 5 elements");
  const auto& proof = *static_cast<const RecordInfo*>(codec_of<AuthProof>().info());
  EXPECT_EQ(proof.positional, "struct AuthProof with 1 element");
  const auto& clip = *static_cast<const RecordInfo*>(codec_of<ClipFrame>().info());
  EXPECT_EQ(clip.positional, "struct variant SyncFrame::Clip with 2 elements");
  const auto& frame = *static_cast<const UnionInfo*>(codec_of<SyncFrame>().info());
  EXPECT_EQ(frame.expecting, "internally tagged enum SyncFrame");
  EXPECT_EQ(frame.spec.alts[1].codec, nullptr);  // an empty struct is a unit alternative
  // Offsets come from the member pointers.
  EXPECT_EQ(hello.spec.fields[4].offset, offsetof(Hello, device_pub));
}

}  // namespace
}  // namespace kst::json::test

namespace kst::json::test {
namespace {

// Field types without == (a list of records without one) still describe and write; with
// kSkipIfDefault they are simply always written.
struct Acks {
  std::vector<Ack> acks;
  std::optional<std::vector<Ack>> more;
};
RecordSpec kst_record(const Acks*) {
  return record("Acks", field("acks", &Acks::acks, kDefaulted | kSkipIfDefault),
                field("more", &Acks::more, kSkipIfDefault));
}

TEST(JsonCodec, FieldsWithoutEqualityAreAlwaysWritten) {
  EXPECT_EQ(record_encode(Acks{}), "{\"acks\":[],\"more\":null}");
}

}  // namespace
}  // namespace kst::json::test
