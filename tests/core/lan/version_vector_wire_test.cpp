#include "core/lan/version_vector_wire.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/format/clip_file.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/lan/frame.hpp"
#include "core/testing/buffer_byte_stream.hpp"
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

// How a peer of today's and older builds reads a vector: the listed form alone, "held" skipped.
struct ListedProgress {
  std::uint64_t contiguous = 0;
  std::vector<std::uint64_t> gaps;
  std::uint64_t highest = 0;
};
json::RecordSpec kst_record(const ListedProgress*) {
  using namespace json;
  return record("DeviceProgress", field("contiguous", &ListedProgress::contiguous),
                field("gaps", &ListedProgress::gaps), field("highest", &ListedProgress::highest, kDefaulted));
}
using ListedVector = std::map<std::string, ListedProgress>;

// What a frame says to a reader of the listed form, after the bounds that reader applies: 45,541
// listed holes in all, no number above a million.
Result<VersionVector> read_as_listed_peer(const Bytes& frame) {
  VvReader r(frame);
  KST_TRY(const Bytes body, r.session->receive(kVersionVectorFrameMax));
  KST_TRY(const ListedVector listed, json::record_decode<ListedVector>(to_string(body)));
  VersionVector vv;
  std::size_t total = 0;
  for (const auto& [device, p] : listed) {
    if (p.contiguous > kVersionVectorSeqMax || p.highest > kVersionVectorSeqMax)
      return lan_protocol_error("over an old peer's bounds at " + device);
    total += p.gaps.size();
    vv[device] = DeviceProgress{p.contiguous, p.gaps, p.highest};
  }
  if (total > kVersionVectorGapsMax) return lan_protocol_error("over an old peer's gap total");
  return vv;
}

Bytes written(const VersionVector& vv) {
  BufferByteStream out;
  Session w(out, PeerHello{"0a0b0c0d", "peer", 19, std::nullopt}, std::nullopt);
  EXPECT_EQ(vv_message(lan_write_version_vector(w, vv_for_peer_version(vv))), "ok");
  return out.written;
}

// A member's clip far ahead of the rest: every peer still takes the vector, a reader of the listed
// form sees only what is held (so it offers that clip again at worst, and the member's next clips
// too), and a reader of the runs sees it all. Numbers above a million, which no peer takes, are
// left out as not held.
TEST(LanVersionVectorWire, AFarAheadClipLeavesAVectorEveryPeerTakes) {
  VersionVector vv{{"b", DeviceProgress{3, {4}, 5}}};
  version_vector_set_floor(vv, "c", 20);
  ASSERT_TRUE(store::version_vector_record(vv, "c", 950'000).ok());
  ASSERT_TRUE(store::version_vector_record(vv, "d", 3).ok());
  ASSERT_TRUE(store::version_vector_record(vv, "d", 1'000'002).ok());
  const Bytes frame = written(vv);
  EXPECT_LT(frame.size(), 200u);

  auto listed = read_as_listed_peer(frame);
  ASSERT_TRUE(listed.ok()) << vv_message(listed);
  EXPECT_EQ(listed->at("b"), vv.at("b"));
  EXPECT_EQ(store::version_vector_highest_held(*listed, "c"), 20u);
  EXPECT_FALSE(store::version_vector_contains(*listed, "c", 950'000));
  EXPECT_TRUE(store::version_vector_missing(vv, *listed).empty());  // nothing claimed that is not held

  VvReader now(frame);
  auto read = lan_read_version_vector(*now.session);
  ASSERT_TRUE(read.ok()) << vv_message(read);
  EXPECT_TRUE(store::version_vector_contains(*read, "c", 950'000));
  EXPECT_FALSE(store::version_vector_contains(*read, "c", 21));
  EXPECT_TRUE(store::version_vector_contains(*read, "d", 3));
  EXPECT_FALSE(store::version_vector_contains(*read, "d", 1'000'002));
  // What each side lacks of the other is a run or two, whatever the numbers.
  const VersionVector peer{{"c", DeviceProgress{25, {}, 25}}};
  EXPECT_EQ(store::version_vector_missing(peer, *read),
            (std::vector<store::SeqRun>{{"b", 1, 3}, {"b", 5, 5}, {"c", 950'000, 950'000}, {"d", 3, 3}}));
  EXPECT_EQ(store::version_vector_missing(*read, peer), (std::vector<store::SeqRun>{{"c", 21, 25}}));
}

// The most a vector can hold (64 devices, each with its most holes and numbers near a million)
// still goes out as one frame within every reader's bounds, each device's share of holes kept.
TEST(LanVersionVectorWire, TheLargestVectorFitsEveryPeersBounds) {
  VersionVector vv;
  for (std::size_t i = 0; i < kVersionVectorDevicesMax; ++i) {
    std::vector<store::SeqSpan> spans{{1, 10}};
    for (std::uint64_t s = 990'000; spans.size() <= store::kGapRunsMax; s += 2) spans.emplace_back(s, s);
    vv[device_name(i)] = store::device_progress_from_spans(spans);
  }
  const Bytes frame = written(vv);
  EXPECT_LE(frame.size(), kVersionVectorFrameMax + 4);
  auto listed = read_as_listed_peer(frame);
  ASSERT_TRUE(listed.ok()) << vv_message(listed);
  EXPECT_TRUE(store::version_vector_missing(vv, *listed).empty());
  VvReader now(frame);
  auto read = lan_read_version_vector(*now.session);
  ASSERT_TRUE(read.ok()) << vv_message(read);
  for (const auto& [device, p] : *read) {
    const auto spans = store::device_progress_spans(p);
    EXPECT_EQ(spans.size(), 1 + kVersionVectorSentHolesMax / kVersionVectorDevicesMax) << device;
    EXPECT_FALSE(store::version_vector_contains(*read, device, 11)) << device;  // the big hole stays
  }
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
