#include "core/lan/version_vector_wire.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/format/clip_file.hpp"
#include "tests/support/lan_session_fixture.hpp"

namespace kst::lan {
namespace {

using store::DeviceProgress;
using store::VersionVector;

// A session at `version` reading `input` (unsealed, as below 20).
struct VvReader {
  explicit VvReader(Bytes in, std::uint32_t version = 19) : input(std::move(in)), stream(input) {
    session.emplace(stream, PeerHello{"0a0b0c0d", "peer", version, std::nullopt}, std::nullopt);
  }
  Bytes input;
  BufferByteStream stream;
  std::optional<Session> session;
};

std::string vv_message(const Result<VersionVector>& r) { return r.ok() ? "ok" : r.error().message(); }
std::string vv_message(const Status& s) { return s.ok() ? "ok" : s.error().message(); }

std::string device_name(std::size_t i) { return fmt::format("{:08x}", i); }

TEST(LanVersionVectorWire, FrameLimitIsExact) {
  const std::string body = R"({"0a0b0c0d":{"contiguous":3,"gaps":[],"highest":3}})";
  // Padded with white space to the limit, the frame is read; one byte more is refused before its body.
  VvReader at(test::frame_bytes(body + std::string(kVersionVectorFrameMax - body.size(), ' ')));
  auto vv = lan_read_version_vector(*at.session);
  ASSERT_TRUE(vv.ok()) << vv_message(vv);
  EXPECT_EQ(store::version_vector_contiguous(*vv, "0a0b0c0d"), 3u);

  VvReader over(test::length_bytes(kVersionVectorFrameMax + 1));
  EXPECT_EQ(vv_message(lan_read_version_vector(*over.session)), "lan protocol error: oversized version vector frame");
  EXPECT_EQ(over.stream.consumed(), 4u);

  // The writer refuses a vector whose JSON exceeds the frame limit, writing nothing.
  VersionVector huge;
  for (std::size_t i = 0; i < 9000; ++i) huge[device_name(i)] = DeviceProgress{999'999, {}, 999'999};
  BufferByteStream out;
  Session w(out, PeerHello{"0a0b0c0d", "peer", 19, std::nullopt}, std::nullopt);
  EXPECT_EQ(vv_message(lan_write_version_vector(w, huge)), "lan protocol error: version vector frame too large");
  EXPECT_TRUE(out.written.empty());
}

TEST(LanVersionVectorWire, ShapeAndDefaults) {
  VvReader no_highest(test::frame_bytes(R"({"0a0b0c0d":{"gaps":[2],"contiguous":1,"x":true}})"));
  auto vv = lan_read_version_vector(*no_highest.session);
  ASSERT_TRUE(vv.ok()) << vv_message(vv);
  EXPECT_EQ(vv->at("0a0b0c0d"), (DeviceProgress{1, {2}, 0}));
  for (const char* bad : {R"({"0a0b0c0d":{"contiguous":1,"highest":1}})", "[]", "{\"a\":1}", "not json"}) {
    VvReader r(test::frame_bytes(bad));
    EXPECT_EQ(vv_message(lan_read_version_vector(*r.session)),
              "lan protocol error: peer sent an unrecognized version vector")
        << bad;
  }
}

TEST(LanVersionVectorWire, SanityBoundsAtTheirLimits) {
  VersionVector devices;
  for (std::size_t i = 0; i < kVersionVectorDevicesMax; ++i) devices[device_name(i)] = DeviceProgress{1, {}, 1};
  EXPECT_EQ(vv_message(vv_sanity_check(devices)), "ok");
  devices[device_name(64)] = DeviceProgress{1, {}, 1};
  EXPECT_EQ(vv_message(vv_sanity_check(devices)),
            "lan protocol error: peer version vector exceeds sanity bounds: devices=65 > 64");

  EXPECT_EQ(vv_message(vv_sanity_check({{"d", DeviceProgress{1'000'000, {}, 1'000'000}}})), "ok");
  EXPECT_EQ(vv_message(vv_sanity_check({{"d", DeviceProgress{1'000'001, {}, 0}}})),
            "lan protocol error: peer version vector exceeds sanity bounds: contiguous=1000001 > 1000000 for device d");
  EXPECT_EQ(vv_message(vv_sanity_check({{"d", DeviceProgress{5, {}, 1'000'001}}})),
            "lan protocol error: peer version vector exceeds sanity bounds: highest=1000001 > 1000000 for device d");

  // 45,541 gaps over 64 devices pass, one more is refused at the device where the running total
  // crosses; sent as a frame, so the whole path is what a peer meets.
  VersionVector gaps;
  std::size_t left = kVersionVectorGapsMax;
  for (std::size_t i = 0; i < kVersionVectorDevicesMax; ++i) {
    const std::size_t n = i + 1 == kVersionVectorDevicesMax ? left : kVersionVectorGapsMax / kVersionVectorDevicesMax;
    DeviceProgress p{0, {}, n + 1};
    for (std::uint64_t s = 1; s <= n; ++s) p.gaps.push_back(s);
    gaps[device_name(i)] = p;
    left -= n;
  }
  BufferByteStream out;
  Session w(out, PeerHello{"0a0b0c0d", "peer", 19, std::nullopt}, std::nullopt);
  ASSERT_TRUE(lan_write_version_vector(w, gaps).ok());
  VvReader pass(out.written);
  EXPECT_EQ(vv_message(lan_read_version_vector(*pass.session)), "ok");

  auto& last = gaps[device_name(63)];
  last.gaps.push_back(last.highest);
  last.highest += 1;
  EXPECT_EQ(vv_message(vv_sanity_check(gaps)),
            "lan protocol error: peer version vector exceeds sanity bounds: gaps=45542 > 45541 at device 0000003f");
}

TEST(LanVersionVectorWire, OldPeersGetTheLowestGaps) {
  DeviceProgress many{0, {}, 5001};
  for (std::uint64_t s = 1; s <= 5000; ++s) many.gaps.push_back(s);
  const VersionVector vv{{"a", many}, {"b", DeviceProgress{2, {4}, 5}}};
  const auto cut = vv_for_peer_version(vv, 16);
  ASSERT_EQ(cut.at("a").gaps.size(), kOldPeerGapsMax);
  EXPECT_EQ(cut.at("a").gaps.back(), 4096u);
  EXPECT_EQ(cut.at("a").highest, 5001u);
  EXPECT_EQ(cut.at("b"), vv.at("b"));
  EXPECT_EQ(vv_for_peer_version(vv, 17), vv);
}

TEST(LanVersionVectorWire, TrimKeepsTheNewest) {
  std::vector<std::string> names{"not-a-clip-name"};
  for (std::uint64_t t = 1; t <= 299; ++t)
    names.push_back(format::clip_file_name_build({1'700'000'000'000 + t, "0a0b0c0d", "abcd"}));
  std::reverse(names.begin(), names.end());
  const auto kept = vv_trim_recent(names);
  ASSERT_EQ(kept.size(), kVvClipsMax);
  EXPECT_EQ(kept.front(), format::clip_file_name_build({1'700'000'000'044, "0a0b0c0d", "abcd"}));
  EXPECT_EQ(kept.back(), format::clip_file_name_build({1'700'000'000'299, "0a0b0c0d", "abcd"}));
  EXPECT_EQ(vv_trim_recent({"z", "a"}), (std::vector<std::string>{"a", "z"}));
}

}  // namespace
}  // namespace kst::lan
