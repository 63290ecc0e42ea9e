#include "core/json/codec.hpp"

#include <gtest/gtest.h>

#include "core/json/path.hpp"
#include "core/json/record.hpp"

namespace kst::json::test {
namespace {

struct Hello {
  std::uint32_t v = 0;
  std::string device;
  std::string device_pub;
  std::optional<std::string> webdav;
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 16> salt{};
  std::map<std::string, std::uint64_t> counts;
  std::pair<std::uint32_t, std::uint32_t> range;
  Value raw;
  std::filesystem::path path;
};
RecordSpec kst_record(const Hello*) {
  return record("Hello", field("v", &Hello::v), field("device", &Hello::device),
                field("device_pub", &Hello::device_pub, kDefaulted), field("webdav", &Hello::webdav, kSkipIfNone),
                field("bytes", &Hello::bytes), field("salt", &Hello::salt), field("counts", &Hello::counts),
                field("range", &Hello::range), field("raw", &Hello::raw), field("path", &Hello::path));
}

enum class Mode { kCopy, kMirror };
EnumSpec kst_enum(const Mode*) { return enumeration("Mode", "copy", "mirror"); }

struct Clip {
  std::string name;
  std::uint64_t size = 0;
};
RecordSpec kst_record(const Clip*) {
  return struct_variant("SyncFrame::Clip", field("name", &Clip::name), field("size", &Clip::size));
}
struct Done {};
struct SyncFrame {
  std::variant<Clip, Done> value;
};
UnionSpec kst_union(const SyncFrame*) { return tagged_union(&SyncFrame::value, "SyncFrame", "t", "clip", "done"); }

TEST(JsonCodecApi, Compiles) {
  auto h = record_decode<Hello>("{}");
  EXPECT_FALSE(h.ok());
  (void)record_encode(Hello{});
  (void)record_encode_pretty(std::vector<Mode>{});
  (void)record_decode_value<SyncFrame>(Value{});
  (void)record_to_value(std::optional<Mode>{});
}

}  // namespace
}  // namespace kst::json::test
