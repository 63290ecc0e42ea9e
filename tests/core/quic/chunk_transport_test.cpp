#include "core/quic/chunk_transport.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/error/core_error_of.hpp"
#include "core/testing/memory_log_sink.hpp"

namespace kst::quic {
namespace {

// A transport that only says which rung made it.
class TaggedTransport final : public ChunkTransport {
 public:
  explicit TaggedTransport(TransportRung r) : rung(r) {}
  Status send_chunk(std::uint64_t, bool, ByteView) override { return {}; }
  Result<std::optional<Bytes>> recv_chunk(std::uint64_t) override { return std::optional<Bytes>{}; }
  Status finish() override { return {}; }
  Status acknowledge() override { return {}; }
  TransportRung rung;
};

// A rung that connects or fails as told and counts its calls; the relay rung is one of these too.
class ScriptedRung final : public RungConnector {
 public:
  ScriptedRung(TransportRung r, std::optional<std::string> failure, std::vector<TransportRung>& tried)
      : rung_(r), failure_(std::move(failure)), tried_(tried) {}
  TransportRung rung() const override { return rung_; }
  Result<std::unique_ptr<ChunkTransport>> connect() override {
    tried_.push_back(rung_);
    if (failure_) return core_error(CoreError::transport(*failure_));
    return std::unique_ptr<ChunkTransport>(std::make_unique<TaggedTransport>(rung_));
  }

 private:
  TransportRung rung_;
  std::optional<std::string> failure_;
  std::vector<TransportRung>& tried_;
};

struct LadderCase {
  const char* name;
  std::vector<std::pair<TransportRung, bool>> rungs;  // rung, connects
  std::optional<TransportRung> winner;
  std::vector<TransportRung> tried;
  std::string error;  // when nobody wins
};

TEST(RouteLadder, TriesRungsInOrderUntilOneConnectsAndReportsTheLastFailure) {
  using R = TransportRung;
  const std::vector<LadderCase> cases = {
      {"relay only", {{R::kRelay, true}}, R::kRelay, {R::kRelay}, ""},
      {"lan fails, punch wins",
       {{R::kLan, false}, {R::kPunch, true}, {R::kHelper, true}, {R::kRelay, true}},
       R::kPunch,
       {R::kLan, R::kPunch},
       ""},
      {"helper after punch",
       {{R::kLan, false}, {R::kPunch, false}, {R::kHelper, true}, {R::kRelay, true}},
       R::kHelper,
       {R::kLan, R::kPunch, R::kHelper},
       ""},
      {"every rung fails", {{R::kLan, false}, {R::kPunch, false}}, std::nullopt, {R::kLan, R::kPunch}, "Punch failed"},
      {"empty ladder", {}, std::nullopt, {}, "no connectors"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TransportRung> tried;
    std::vector<std::unique_ptr<RungConnector>> ladder;
    for (const auto& [r, ok] : c.rungs)
      ladder.push_back(std::make_unique<ScriptedRung>(
          r, ok ? std::nullopt : std::optional<std::string>(std::string(transport_rung_name(r)) + " failed"), tried));
    auto log = std::make_shared<MemoryLogSink>();
    const auto before = set_log_sink(log);
    std::atomic<std::uint8_t> used{kNoRung};
    auto got = try_send_rungs(std::move(ladder), used);
    set_log_sink(before);
    EXPECT_EQ(tried, c.tried);
    if (c.winner) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(dynamic_cast<TaggedTransport&>(**got).rung, *c.winner);
      EXPECT_EQ(used.load(), static_cast<std::uint8_t>(*c.winner));
      EXPECT_TRUE(log->contains("filesend send rung: " + std::string(transport_rung_name(*c.winner))));
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(core_error_of(got.error()).code, CoreErrorCode::kTransport);
      EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
      EXPECT_EQ(used.load(), kNoRung);
      EXPECT_TRUE(log->lines().empty());
    }
  }
}

}  // namespace
}  // namespace kst::quic
