#include "core/mesh/membership_exchange.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/base/encoding.hpp"
#include "core/testing/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::mesh {
namespace {

// One direction of an in-memory connection.
class Pipe {
 public:
  void put(Bytes b) {
    {
      std::lock_guard l(m_);
      q_.push_back(std::move(b));
    }
    cv_.notify_all();
  }
  Result<Bytes> take() {
    std::unique_lock l(m_);
    if (!cv_.wait_for(l, std::chrono::seconds(30), [&] { return !q_.empty() || closed_; }) || q_.empty())
      return Error("connection closed");
    Bytes b = std::move(q_.front());
    q_.pop_front();
    return b;
  }
  void close() {
    {
      std::lock_guard l(m_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  std::vector<std::string> seen;  // what went through, for the tests' eyes only

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Bytes> q_;
  bool closed_ = false;
};

class PipeSession final : public MeshSession {
 public:
  PipeSession(Pipe& in, Pipe& out, std::vector<std::string>& log) : in_(in), out_(out), log_(log) {}
  ~PipeSession() override { out_.close(); }
  Result<Bytes> read_frame() override { return in_.take(); }
  Status write_frame(ByteView payload) override {
    log_.push_back(to_string(payload));
    out_.put(Bytes(payload.begin(), payload.end()));
    return {};
  }

 private:
  Pipe& in_;
  Pipe& out_;
  std::vector<std::string>& log_;
};

struct CountingLink final : MembershipLink {
  int persisted = 0;
  void membership_changed_persist(const std::vector<std::string>& ids) override {
    ++persisted;
    removed.insert(removed.end(), ids.begin(), ids.end());
  }
  std::vector<std::string> removed;
};

struct RecordingLedger final : DeletesLedger {
  std::vector<std::string> cleared;
  void record(const std::vector<std::string>&, std::string_view, std::uint64_t) override {}
  void clear_peer(std::string_view peer) override { cleared.emplace_back(peer); }
};

DeviceKey key_of(const std::string& id) {
  DeviceKey k{};
  k.fill(static_cast<std::uint8_t>(id[1]));
  return k;
}

// One device: its journal in a folder of its own, its mesh state, its ledger and link.
struct Device {
  Device(const std::string& id, const std::vector<JournalSeed>& seeds) : id(id) {
    auto opened = membership_journal_load_or_create(dir.path(), id, seeds);
    EXPECT_TRUE(opened.ok());
    journal = opened->journal;
    mesh_attach_membership(*state, journal);
    mesh_attach_ledger(*state, ledger);
    // Every member has an address here, so neither side asks for hints unless a test removes one.
    for (const auto& seed : seeds)
      mesh_upsert_peer(*state, seed.id, seed.name,
                       {*parse_socket_address("10.0.0." + std::to_string(seed.id[1]) + ":4000")});
  }
  std::string id;
  test::TempDir dir;
  ManualClock clock;
  std::shared_ptr<MeshState> state = std::make_shared<MeshState>(clock, nullptr, id);
  std::shared_ptr<MembershipJournal> journal;
  std::shared_ptr<RecordingLedger> ledger = std::make_shared<RecordingLedger>();
  CountingLink link;
};

struct Exchange {
  Status client, server;
  std::vector<std::string> client_frames, server_frames;
};

Exchange exchange(Device& client, Device& server) {
  Pipe to_server, to_client;
  Exchange out;
  std::thread t([&] {
    PipeSession s(to_server, to_client, out.server_frames);
    auto op = s.read_frame();  // the dispatcher's part: the op frame
    if (!op.ok()) return;
    out.server = lan_serve_members(s, *server.state, {client.id, kDeviceKeyVersion, key_of(client.id)}, &server.link);
  });
  {
    PipeSession c(to_client, to_server, out.client_frames);
    out.client =
        lan_members_exchange_on(c, *client.state, {server.id, kDeviceKeyVersion, key_of(server.id)}, &client.link);
  }
  t.join();
  return out;
}

const std::string kA = "0a000000", kB = "0b000000", kC = "0c000000", kX = "0f000000";

std::vector<JournalSeed> everyone_but(const std::string& self) {
  std::vector<JournalSeed> seeds;
  for (const auto& id : {kA, kB, kC, kX})
    if (id != self) seeds.push_back({id, "dev " + id, key_of(id)});
  return seeds;
}

TEST(MembershipExchange, ThreeJournalsConvergeAfterARemoval) {
  Device a(kA, everyone_but(kA)), b(kB, everyone_but(kB)), c(kC, everyone_but(kC));
  // Each journal admitted the others itself: merge them once so they agree before the removal.
  for (const auto& pair : {std::pair{&a, &b}, std::pair{&b, &c}, std::pair{&a, &b}}) {
    auto e = exchange(*pair.first, *pair.second);
    ASSERT_TRUE(e.client.ok()) << e.client.error().to_string();
    ASSERT_TRUE(e.server.ok()) << e.server.error().to_string();
  }
  EXPECT_EQ(*a.journal->digest(), *c.journal->digest());

  ASSERT_TRUE(a.journal->remove(kX).ok());
  auto ab = exchange(a, b);
  ASSERT_TRUE(ab.client.ok() && ab.server.ok());
  EXPECT_EQ(ab.client_frames.size(), 3u);  // op, request, snapshot
  auto cb = exchange(c, b);
  ASSERT_TRUE(cb.client.ok() && cb.server.ok());
  EXPECT_EQ(*a.journal->digest(), *b.journal->digest());
  EXPECT_EQ(*b.journal->digest(), *c.journal->digest());
  EXPECT_FALSE(c.journal->contains(kX));
  EXPECT_EQ(b.ledger->cleared, std::vector<std::string>{kX});
  EXPECT_EQ(c.ledger->cleared, std::vector<std::string>{kX});
  EXPECT_GE(b.link.persisted, 1);
  EXPECT_EQ(b.link.removed, std::vector<std::string>{kX});  // the desktop drops it from the peer book
  EXPECT_EQ(c.link.removed, std::vector<std::string>{kX});

  // Journals that agree: the request and the reply only.
  auto same = exchange(a, c);
  ASSERT_TRUE(same.client.ok() && same.server.ok());
  EXPECT_EQ(same.client_frames.size(), 2u);
  EXPECT_EQ(same.server_frames, std::vector<std::string>{R"({"same":true})"});
  EXPECT_GE(c.state->digest_matches.load(), 1u);
}

TEST(MembershipExchange, HintsForMembersWithoutAnAddress) {
  Device a(kA, everyone_but(kA)), b(kB, everyone_but(kB));
  a.state->peers.lock()->erase(kX);  // a knows no address of X; b has verified X recently
  ASSERT_TRUE(mesh_peer_announce(*b.state, kX, "x").ok());
  auto e = exchange(a, b);
  ASSERT_TRUE(e.client.ok() && e.server.ok());
  const auto x = mesh_peer_copy(*a.state, kX);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->addrs, std::vector<SocketAddress>{*parse_socket_address("10.0.0.102:4000")});
  EXPECT_EQ(x->name, "dev " + kX);
}

TEST(MembershipExchange, ARemovedOrUnknownPeerLearnsNothing) {
  Device a(kA, everyone_but(kA)), b(kB, everyone_but(kB));
  ASSERT_TRUE(b.journal->remove(kA).ok());
  const std::string before = *b.journal->snapshot();
  auto e = exchange(a, b);
  ASSERT_TRUE(e.client.ok());
  ASSERT_TRUE(e.server.ok());
  EXPECT_EQ(e.server_frames, std::vector<std::string>{R"({"same":true})"});
  EXPECT_EQ(*b.journal->snapshot(), before);
  EXPECT_TRUE(a.journal->contains(kB));  // nothing of b's journal reached a
}

TEST(MembershipExchange, AConflictingKeyIsRefused) {
  Device a(kA, everyone_but(kA)), b(kB, everyone_but(kB));
  Pipe to_server, to_client;
  std::vector<std::string> frames, server_frames;
  std::thread t([&] {
    PipeSession s(to_server, to_client, server_frames);
    (void)s.read_frame();
    DeviceKey other{};
    other.fill(0xee);
    EXPECT_TRUE(lan_serve_members(s, *b.state, {kA, kDeviceKeyVersion, other}, &b.link).ok());
  });
  {
    PipeSession c(to_client, to_server, frames);
    EXPECT_TRUE(lan_members_exchange_on(c, *a.state, {kB, kDeviceKeyVersion, key_of(kB)}, &a.link).ok());
  }
  t.join();
  EXPECT_EQ(server_frames, std::vector<std::string>{R"({"same":true})"});
}

// A member with no key on record is not bound by the first key it proves: it is refused, and
// its key is not written into the journal, so the real device is not the one refused later.
TEST(MembershipExchange, AMemberWithoutARecordedKeyIsRefusedAndNothingIsPinned) {
  auto seeds = everyone_but(kB);
  seeds.front().key.reset();  // kA
  Device a(kA, everyone_but(kA)), b(kB, seeds);
  ASSERT_TRUE(a.journal->remove(kX).ok());  // the journals differ: a served exchange would trade them
  for (int i = 0; i < 2; ++i) {
    auto e = exchange(a, b);
    ASSERT_TRUE(e.server.ok());
    EXPECT_EQ(e.server_frames, std::vector<std::string>{R"({"same":true})"});
    EXPECT_EQ(b.journal->member_key(kA), std::nullopt);
    EXPECT_TRUE(b.journal->contains(kX));
  }
}

TEST(MembershipExchange, MalformedRequestFailsTheSession) {
  Device b(kB, everyone_but(kB));
  Pipe to_server, to_client;
  std::vector<std::string> frames;
  PipeSession s(to_server, to_client, frames);
  to_server.put(to_bytes(R"({"d":")" + std::string(63, 'a') + R"("})"));
  auto r = lan_serve_members(s, *b.state, {kA, kDeviceKeyVersion, key_of(kA)}, &b.link);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "membership digest is malformed");
}

}  // namespace
}  // namespace kst::mesh
