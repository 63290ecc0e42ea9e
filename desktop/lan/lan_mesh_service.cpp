#include "desktop/lan/lan_mesh_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/lan/clip_handlers.hpp"
#include "core/lan/dial_schedule.hpp"
#include "core/lan/frame.hpp"
#include "core/lan/lan_dialer.hpp"
#include "core/lan/mesh_worker.hpp"
#include "core/lan/mode_exchange.hpp"
#include "core/lan/peer_addresses.hpp"
#include "core/mesh/membership_model.hpp"
#include "desktop/lan/joiner_seen_relay.hpp"
#include "desktop/lan/lan_clip_roads.hpp"
#include "desktop/lan/lan_dial.hpp"
#include "desktop/lan/mesh_dial.hpp"

namespace kst::desktop::lan {

namespace km = kst::mesh;
namespace kl = kst::lan;

// The LAN layer's version pins, kept in the mesh's record of the highest version each peer reached.
// A field of the service's parts, so of this namespace, not a file-local one.
class MeshVersionPins final : public kl::VersionPins {
 public:
  explicit MeshVersionPins(km::MeshState& m) : m_(m) {}
  bool pinned(std::string_view peer) const override {
    auto l = m_.session_versions.lock();
    if (l.was_poisoned()) return true;  // a broken table refuses the downgrade rather than allows it
    const auto it = l->find(std::string(peer));
    return it != l->end() && it->second >= km::kDeviceKeyVersion;
  }
  void pin(std::string_view peer) override { km::mesh_note_session_version(m_, peer, km::kDeviceKeyVersion); }

 private:
  km::MeshState& m_;
};

namespace {

// An authenticated session's frames as the membership exchange reads and writes them: sealed at 20,
// and never more than one snapshot's worth.
class SessionFrames final : public km::MeshSession {
 public:
  explicit SessionFrames(kl::Session& s) : s_(s) {}
  Result<Bytes> read_frame() override { return s_.receive(km::kSnapshotBytesMax); }
  Status write_frame(ByteView payload) override { return s_.send(payload); }

 private:
  kl::Session& s_;
};

// A key sent below 20 is only the peer's claim: the journal records keys a peer proved.
km::SessionPeer session_peer(const kl::PeerHello& p) {
  km::SessionPeer out{p.device, p.version, std::nullopt};
  if (p.version >= kl::kLanProvedKeyVersion) out.device_key = p.device_key;
  return out;
}

km::KeyBinding session_binding(km::MeshState& m, const kl::PeerHello& p) {
  return km::mesh_key_binding(m, p.device, session_peer(p).device_key);
}

// Which peer a refused session came from, for its closing line: one claiming a member's id
// without that member's key, a device removed from the mesh, or one never admitted here.
std::string refusal_of(km::MeshState& m, const kl::PeerHello& p) {
  const km::KeyBinding b = session_binding(m, p);
  if (b != km::KeyBinding::kNotMember && b != km::KeyBinding::kBound)
    return fmt::format("is not the device recorded under that id ({})", km::key_binding_text(b));
  if (auto journal = km::mesh_membership_handle(m))
    if (auto members = journal->copy(); members.ok())
      if (const auto it = members->entries.find(p.device); it != members->entries.end() && !it->second.removals.empty())
        return "was removed from this mesh";
  return "is not trusted yet";
}

// A dial that expected a member goes on only when the responder proved that member's recorded key.
Status bind_dialed(km::MeshState& m, const kl::PeerHello& p) {
  const km::KeyBinding b = session_binding(m, p);
  if (b == km::KeyBinding::kBound) return {};
  return Error(
      fmt::format("{} is not the device recorded under that id: {}", log_outside(p.device), km::key_binding_text(b)));
}

class WorkerThread final : public km::MeshThread {
 public:
  explicit WorkerThread(std::unique_ptr<platform::ThreadHandle> h) : h_(std::move(h)) {}
  void join() override { h_->join(); }

 private:
  std::unique_ptr<platform::ThreadHandle> h_;
};

}  // namespace

constexpr std::chrono::milliseconds kProbeRetryMax{30'000};

struct LanMeshService::Parts final : kl::MeshJobs, DialWatch {
  Parts(LanMeshConfig c, platform::TcpNetwork& net, platform::ThreadLauncher& launcher)
      : config(std::move(c)),
        network(net),
        threads(launcher),
        state(std::make_shared<km::MeshState>(*config.clock, kl::system_random_fill(), config.own_id)),
        pins(std::make_shared<MeshVersionPins>(*state)),
        ctx{*config.credentials, config.own_id,
            config.own_name,     kl::system_random_fill(),
            pins.get(),          [m = state](const kl::PeerHello& p) { return bind_dialed(*m, p); }},
        schedule(*config.clock, kl::system_random_fill()) {
    state->reliability = config.reliability.get();
  }

  LanMeshConfig config;
  platform::TcpNetwork& network;
  platform::ThreadLauncher& threads;
  std::shared_ptr<km::MeshState> state;
  std::shared_ptr<MeshVersionPins> pins;
  const kl::HandshakeContext ctx;
  std::shared_ptr<km::MeshNode> node;
  std::unique_ptr<LanListener> listener;
  std::optional<kl::MeshWorkerContext> worker_ctx;
  kl::DialSchedule schedule;  // per address: a false announcement backs off only its own address
  std::unique_ptr<MeshDiscovery> discovery;
  std::optional<LanClipRoads> roads;
  kl::PeerAddressBook book;
  std::atomic<std::uint64_t> peer_changes{0};

  struct PeerThread {
    std::unique_ptr<platform::ThreadHandle> handle;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // A peer's pushes, in turn, on a thread that waits kKeptSessionIdle for the next after each (as
  // the session the push leaves open does): a copy then goes out on a thread already running
  // instead of one that must first be started and given a processor, which on a busy machine
  // took 2 ms and more of the clip's way to the other clipboard.
  struct PushLane {
    std::string peer;
    std::deque<std::function<void()>> pushes;
    std::condition_variable wake;
    bool running = false;
  };
  std::mutex m;  // guards the seven below; never held while a thread is joined that is still running
  std::vector<PeerThread> peer_threads;
  std::map<std::string, std::shared_ptr<PushLane>, std::less<>> push_lanes;
  std::set<platform::TcpStream*> open_streams;
  std::vector<km::SocketAddress> probing;  // manual addresses with a probe running
  // Per peer, the journal digest its last completed sweep exchange of the membership left here.
  std::map<std::string, std::array<std::uint8_t, 32>, std::less<>> members_agreed;
  // Per peer, the mode event its last completed sweep exchange carried: the peer holds it or a newer one.
  std::map<std::string, std::string, std::less<>> mode_agreed;
  bool stopping = false;
  std::once_flag shut;
  std::mutex told_m;                        // guards the one below
  std::set<std::string, std::less<>> told;  // members whose key state was logged this run

  // True the first time `key` is seen this run: what is said of a member is said once, not at
  // every session or sweep.
  bool first_time(std::string_view key) {
    std::lock_guard l(told_m);
    return told.emplace(key).second;
  }

  // A member without a device key on record is believed in neither direction until it is paired
  // again (a key a session shows is not taken on trust); the Devices page names it.
  bool unbound(std::string_view id) {
    if (km::mesh_key_binding(*state, id, km::DeviceKey{}) != km::KeyBinding::kNoKeyOnRecord) return false;
    if (first_time(fmt::format("unbound {}", id)))
      log_line(
          fmt::format("lan: {} has no device key on record here; it syncs again once it is paired again "
                      "(Devices)",
                      log_outside(id)));
    return true;
  }

  // ---- connections and threads ----

  void opened(platform::TcpStream& s) override {
    std::lock_guard l(m);
    if (stopping) s.shutdown();  // a dial that raced the shutdown ends at once
    open_streams.insert(&s);
  }
  void closed(platform::TcpStream& s) override {
    std::lock_guard l(m);
    open_streams.erase(&s);
  }

  // Starts `body` on a named thread kept until it ends; false (nothing runs) when stopping or refused.
  bool spawn(const char* name, std::function<void()> body) {
    std::lock_guard l(m);
    std::erase_if(peer_threads, [](PeerThread& t) {
      if (!t.done->load()) return false;
      t.handle->join();  // its body has returned
      return true;
    });
    if (stopping) return false;
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto started = threads.start({name, 0}, [body = std::move(body), done] {
      body();
      done->store(true);
    });
    if (!started.ok()) {
      log_line(fmt::format("lan: could not start a {} thread: {}", name, started.error().message()));
      return false;
    }
    peer_threads.push_back({std::move(*started), std::move(done)});
    return true;
  }

  void stop_peer_threads() {
    std::vector<PeerThread> running;
    {
      std::lock_guard l(m);
      stopping = true;
      for (auto& [id, lane] : push_lanes) lane->wake.notify_all();
      for (platform::TcpStream* s : open_streams) s->shutdown();
      running = std::exchange(peer_threads, {});
    }
    for (auto& t : running) t.handle->join();
  }

  void peers_changed() { peer_changes.fetch_add(1, std::memory_order_relaxed); }

  // A completed session at `a`: the peer table, the back-off and the peer book learn that it works.
  void reached(std::string_view id, const km::SocketAddress& a) {
    kl::lan_peer_reached(*state, id, a, book);
    peers_changed();
  }

  // Every outgoing session of the mesh starts here (the clip roads' too), so each completed hello
  // is remembered and an address that proves another device moves to it. The back-off ends only
  // when the exchange after the hello completes too (the caller's `reached` or mesh_note_dial_ok).
  Result<std::unique_ptr<DialedSession>> dial(const km::SocketAddress& a, std::optional<std::string_view> expected) {
    const platform::TcpAddress to{km::ip_address_text(a.ip), a.port};
    auto dialed = lan_dial_session(network, {&to, 1}, ctx, expected, this);
    if (dialed.ok()) {
      const kl::PeerHello& peer = (*dialed)->session.peer();
      kl::lan_peer_verified(*state, peer.device, a, book);
      // What an approval of this device binds it to (the peer list shows it as proved).
      if (auto key = session_peer(peer).device_key) (void)km::mesh_set_peer_device_key(*state, peer.device, *key);
      peers_changed();
    } else if (expected)
      kl::lan_note_peer_address(*state, *expected, a, dialed.error(), book);
    return dialed;
  }

  // Remembers in the peer book; the name and how the address was learnt come from the peer table.
  void remember_success(std::string_view id, const km::SocketAddress& a) {
    const auto peer = km::mesh_peer_copy(*state, id);
    config.peer_book->record_success(
        id, peer ? peer->name : std::string(), a,
        peer && peer->manual ? peerbook::AddressSource::kManual : peerbook::AddressSource::kMdns);
  }

  Status members_on(DialedSession& d) {
    SessionFrames frames(d.session);
    return km::lan_members_exchange_on(frames, *state, session_peer(d.session.peer()), config.link.get());
  }

  // The membership exchange with a peer: its addresses dialled at once, the first that authenticates
  // carries it. True when it completed.
  bool members_with(const km::PeerAddresses& peer, std::string_view failure_line) {
    if (unbound(peer.id)) return false;
    std::vector<platform::TcpAddress> to;
    std::string where;
    for (const auto& a : peer.addrs) {
      to.push_back({km::ip_address_text(a.ip), a.port});
      where += (where.empty() ? "" : ", ") + km::socket_address_text(a);
    }
    auto dialed = lan_dial_first(network, to, ctx, peer.id, this, [this](std::function<void()> attempt) {
      return spawn("lan-dial", std::move(attempt));
    });
    const Status done = dialed.ok() ? members_on(**dialed) : Status(std::move(dialed).error());
    if (!done.ok()) {
      for (const auto& a : peer.addrs) schedule.failed(a);
      log_line(fmt::format("lan: {} {} at {} failed: {}", failure_line, log_outside(peer.id), where,
                           done.error().message()));
      return false;
    }
    if (auto answered = km::parse_socket_address(platform::tcp_address_text((*dialed)->address))) {
      schedule.reached(*answered);
      reached(peer.id, *answered);
    }
    return true;
  }

  // ---- what the worker starts ----

  // One probe per address: adding an address that does not answer again starts no second loop.
  void manual_probe(km::SocketAddress addr) override {
    {
      std::lock_guard l(m);
      if (std::find(probing.begin(), probing.end(), addr) != probing.end()) return;
      probing.push_back(addr);
    }
    const bool started = spawn("lan-probe", [this, addr] {
      struct Done {
        Parts& p;
        km::SocketAddress addr;
        ~Done() {
          std::lock_guard l(p.m);
          std::erase(p.probing, addr);
        }
      } done{*this, addr};
      const std::string where = km::socket_address_text(addr);
      auto dialed = dial(addr, std::nullopt);
      // A manual peer not up yet is tried again, less often each time, until it answers: it has no
      // announcement that would bring it back to the dialer.
      for (auto wait = std::chrono::milliseconds(1000); !dialed.ok(); wait = std::min(2 * wait, kProbeRetryMax)) {
        if (wait == std::chrono::milliseconds(1000))
          log_line(fmt::format("lan: manual peer probe {} failed: {}", where, dialed.error().message()));
        if (!node->stop->wait_for(wait)) return;
        dialed = dial(addr, std::nullopt);
      }
      const kl::PeerHello peer = (*dialed)->session.peer();
      km::mesh_record_manual_peer(*state, peer.device, peer.name, addr);
      km::mesh_note_verified(*state, peer.device, addr);
      log_line(fmt::format("lan: manual peer {} ({}) verified at {}", log_outside(peer.device), log_outside(peer.name),
                           where));
      // The connection carries one request: a member catches up on the membership with it.
      if (session_binding(*state, peer) != km::KeyBinding::kBound) return;
      if (Status st = members_on(**dialed); !st.ok())
        log_line(fmt::format("lan: membership push to {} at {} failed: {}", log_outside(peer.device), where,
                             st.error().message()));
      else
        km::mesh_note_dial_ok(*state, peer.device, addr);
      dialed->reset();
      // A device that was away catches up with each peer it finds again.
      if (roads && km::mesh_dial_claim(*state, peer.device)) {
        const km::PeerAddresses found{peer.device, {addr}};
        (void)roads->catch_up(found);
        roads->release(found);
      }
    });
    if (!started) {
      std::lock_guard l(m);
      std::erase(probing, addr);
    }
  }

  std::shared_future<bool> membership_push(km::PeerAddresses peer) override {
    auto result = std::make_shared<std::promise<bool>>();
    auto answer = result->get_future().share();
    // A thread that never started drops the promise: its future then reports a broken promise.
    (void)spawn("lan-members", [this, peer = std::move(peer), result] {
      result->set_value(members_with(peer, "membership push to"));
    });
    return answer;
  }

  void answer_when_done(std::vector<std::shared_future<bool>> pushes, std::promise<std::uint64_t> reply) override {
    auto out = std::make_shared<std::promise<std::uint64_t>>(std::move(reply));
    (void)spawn("lan-members-ok", [pushes = std::move(pushes), out] {
      std::uint64_t ok = 0;
      for (const auto& p : pushes) {
        try {
          ok += p.get() ? 1 : 0;
        } catch (const std::future_error&) {  // its thread could not start
        }
      }
      out->set_value(ok);
    });
  }

  // A sweep asked for (sync now, a membership change): every peer caught up at once.
  void sweep() override { sweep_peers(SweepKind::kNow); }

  enum class SweepKind : std::uint8_t {
    kNow,       // every peer, catch-up included
    kPeriodic,  // every peer; the catch-up where it is due or this device has news for the peer
    kDue,       // only the peers whose catch-up is due, and only that
  };

  // One claimed thread per peer, over the peer's addresses that are not backing off. The catch-up
  // is symmetric, so a peer that caught up with this device lately is not caught up again; what
  // only this side can tell (its markers, usage rows, membership, sync mode) still goes.
  void sweep_peers(SweepKind kind) {
    if (!roads && !km::mesh_membership_handle(*state)) return;
    const auto wanted = [this, kind](std::string_view id) {
      return kind != SweepKind::kDue || kl::lan_catch_up_due(*state, id);
    };
    (void)kl::lan_sweep_pass(
        *state, schedule,
        [this, kind](km::PeerAddresses peer) {
          return spawn("lan-sweep", [this, kind, peer = std::move(peer)] {
            if (unbound(peer.id)) return release(peer);
            const bool due = kind == SweepKind::kNow || kl::lan_catch_up_due(*state, peer.id);
            // Clips first (a member that was away catches up), then the membership where it is exchanged.
            if (roads && (due || (kind == SweepKind::kPeriodic && roads->has_news(peer.id)))) {
              kl::lan_caught_up(*state, peer.id);  // tried: a peer that does not answer waits its interval too
              (void)roads->catch_up(peer);
            }
            if (kind != SweepKind::kDue) {
              members_sweep(peer);
              mode_sweep(peer);
            }
            release(peer);
          });
        },
        wanted);
  }

  // The membership in a sweep: exchanged only when this device's journal is not the one the last
  // completed exchange with the peer left. A change made elsewhere reaches this device through the
  // sweep of the device that has it, so an idle pair does not open a connection each sweep to
  // compare journals that are the same.
  void members_sweep(const km::PeerAddresses& peer) {
    const auto journal = km::mesh_membership_handle(*state);
    if (!journal) return;
    const auto now = journal->digest();
    {
      std::lock_guard l(m);
      const auto it = members_agreed.find(peer.id);
      if (now.ok() && it != members_agreed.end() && it->second == *now) return;
    }
    if (members_with(peer, "sweep of")) members_agree(peer.id);
  }

  // A completed membership exchange with the peer leaves both journals the same: a sweep has
  // nothing to compare until this device's changes.
  void members_agree(const std::string& id) {
    const auto journal = km::mesh_membership_handle(*state);
    if (!journal) return;
    if (const auto after = journal->digest(); after.ok()) {
      std::lock_guard l(m);
      members_agreed.insert_or_assign(id, *after);
    }
  }

  // A member that was away when the sync mode was switched learns of it here, and tells its own
  // newer switch. With nothing to tell, or once it took this event, it is left alone: the member
  // that switched tells it in its own sweep, so an idle pair does not open a connection each sweep
  // to say nothing.
  void mode_sweep(const km::PeerAddresses& peer) {
    std::string encoded;
    if (auto current = km::mesh_mode_current(*state))
      if (auto e = kl::mode_event_serialize(*current); e.ok()) encoded = std::move(*e);
    if (encoded.empty()) return;
    {
      std::lock_guard l(m);
      if (const auto it = mode_agreed.find(peer.id); it != mode_agreed.end() && it->second == encoded) return;
    }
    Status done = Error("no address to dial");
    for (const auto& a : peer.addrs) {
      auto dialed = dial(a, peer.id);
      if (!dialed.ok()) {
        done = std::move(dialed).error();
        continue;
      }
      done = kl::lan_mode_exchange_on((*dialed)->session, *state, encoded, config.mode);
      break;
    }
    if (!done.ok()) {
      log_line(fmt::format("lan: mode sweep to {} failed: {}", log_outside(peer.id), done.error().message()));
      return;
    }
    std::lock_guard l(m);
    mode_agreed.insert_or_assign(peer.id, std::move(encoded));
  }

  // A claim taken for a dial or a sweep goes back through the clip roads, which first serve what was
  // published for the peer while it was held.
  void release(const km::PeerAddresses& peer) {
    if (roads)
      roads->release(peer);
    else
      km::mesh_dial_release(*state, peer.id);
  }

  // The dialer's retry: the due addresses in order, one session each, until one completes. What a
  // session catches up on in this build is the membership. Its success is the address's, not the
  // clips': the peer's push back-off ends only when a push or a catch-up goes through, so a peer
  // that takes the membership and refuses the clips is dialled as that back-off allows.
  bool dial_retry(km::PeerAddresses peer) {
    return spawn("lan-dial-retry", [this, peer = std::move(peer)] {
      for (const auto& a : peer.addrs) {
        auto dialed = dial(a, peer.id);
        const Status done = dialed.ok() ? members_on(**dialed) : Status(std::move(dialed).error());
        if (done.ok()) {
          schedule.reached(a);
          km::mesh_note_verified(*state, peer.id, a);
          members_agree(peer.id);
          break;
        }
        schedule.failed(a);
      }
      release(peer);
    });
  }

  // The dialer and the periodic sweep, joined by the mesh shutdown.
  Status start_timers() {
    for (const char* name : {"lan-dialer", "lan-sweep-timer"}) {
      const bool dialer = std::string_view(name) == "lan-dialer";
      auto t = threads.start({name, 0}, [this, dialer] {
        if (dialer)
          kl::lan_dialer(*node->stop, *state, schedule,
                         [this](km::PeerAddresses p) { return dial_retry(std::move(p)); });
        else
          kl::lan_periodic_sweep(*node->stop, *state, [this](bool periodic) {
            sweep_peers(periodic ? SweepKind::kPeriodic : SweepKind::kDue);
          });
      });
      if (!t.ok()) return std::move(t).error().context(fmt::format("could not start the {} thread", name));
      node->threads.lock()->push_back(std::make_unique<WorkerThread>(std::move(*t)));
    }
    return {};
  }

  // Each peer's pushes run on its push lane; a push that cannot start gives its claim back.
  void clip_push(km::PeerAddresses peer, std::string name, Bytes bytes) override {
    const std::string id = peer.id;
    if (!roads ||
        !push_on_lane(id, [this, peer = std::move(peer), name = std::move(name), bytes = std::move(bytes)]() mutable {
          roads->push(std::move(peer), std::move(name), std::move(bytes));
        }))
      km::mesh_dial_release(*state, id);
  }

  // Hands `push` to the peer's lane, starting one when none is running.
  bool push_on_lane(const std::string& id, std::function<void()> push) {
    std::shared_ptr<PushLane> lane;
    {
      std::unique_lock l(m);
      if (stopping) return false;
      auto& slot = push_lanes[id];
      if (slot && slot->running) {
        slot->pushes.push_back(std::move(push));
        // Rung after the lock is given back: woken under it, the lane would first wait for it.
        const std::shared_ptr<PushLane> running = slot;
        l.unlock();
        running->wake.notify_one();
        return true;
      }
      slot = std::make_shared<PushLane>();
      slot->peer = id;
      slot->running = true;
      slot->pushes.push_back(std::move(push));
      lane = slot;
    }
    if (spawn("lan-push", [this, lane] { run_lane(*lane); })) return true;
    std::lock_guard l(m);
    lane->running = false;
    lane->pushes.clear();
    return false;
  }

  // A lane's thread: its pushes as they come, until one idle wait or the shutdown ends it. A push
  // still waiting at the shutdown gives its claim back.
  void run_lane(PushLane& lane) {
    std::unique_lock l(m);
    for (;;) {
      lane.wake.wait_for(l, kKeptSessionIdle, [&] { return !lane.pushes.empty() || stopping; });
      if (stopping || lane.pushes.empty()) {
        const bool claimed = !lane.pushes.empty();
        lane.pushes.clear();
        lane.running = false;
        if (const auto it = push_lanes.find(lane.peer); it != push_lanes.end() && it->second.get() == &lane)
          push_lanes.erase(it);
        l.unlock();
        if (claimed) km::mesh_dial_release(*state, lane.peer);
        return;
      }
      std::function<void()> push = std::move(lane.pushes.front());
      lane.pushes.pop_front();
      l.unlock();
      push();
      l.lock();
    }
  }
  void flush(km::PeerAddresses peer) override {
    if (roads) (void)spawn("lan-flush", [this, peer = std::move(peer)]() mutable { roads->flush(std::move(peer)); });
  }
  // A marker broadcast takes no claim: it may run beside a push or a sweep of the same peer.
  void marker_push(km::PeerAddresses peer, std::string payload) override {
    if (roads)
      (void)spawn("lan-marker", [this, peer = std::move(peer), payload = std::move(payload)] {
        (void)roads->marker_push(peer, payload);
      });
  }
  // A mode switch made here goes to each member on a connection of its own, the peer's addresses in
  // order until one completes; the peer answers with its own newest event.
  void mode_push(km::PeerAddresses peer, std::string encoded) override {
    (void)spawn("lan-mode", [this, peer = std::move(peer), encoded = std::move(encoded)] {
      for (const auto& a : peer.addrs) {
        auto dialed = dial(a, peer.id);
        const Status done = dialed.ok() ? kl::lan_mode_exchange_on((*dialed)->session, *state, encoded, config.mode)
                                        : Status(std::move(dialed).error());
        if (done.ok()) return;
        log_line(fmt::format("lan: mode push to {} at {} failed: {}", log_outside(peer.id), km::socket_address_text(a),
                             done.error().message()));
      }
    });
  }
  // A sighting goes to each member the worker allowed, addresses in order until one takes it; a
  // peer reached at none is held back a minute with one line, which counts the relays skipped.
  void joiner_seen_push(km::PeerAddresses peer, km::JoinerSeen seen) override {
    (void)spawn("lan-joiner-seen", [this, peer = std::move(peer), seen = std::move(seen)] {
      std::string last_address, last_error;
      for (const auto& a : peer.addrs) {
        auto dialed = dial(a, peer.id);
        const Status done =
            dialed.ok() ? lan_send_joiner_seen((*dialed)->session, seen) : Status(std::move(dialed).error());
        if (done.ok()) {
          km::mesh_joiner_seen_sent(*state, peer.id);
          return;
        }
        last_address = km::socket_address_text(a);
        last_error = done.error().message();
      }
      const auto [due, skipped] = km::mesh_joiner_seen_hold(*state, peer.id);
      if (due && !last_address.empty()) log_line(joiner_seen_failure_line(peer.id, last_address, last_error, skipped));
    });
  }

  void shutdown() {
    std::call_once(shut, [this] {
      discovery.reset();                   // withdrawn first, so the peers see this device leave
      if (node) km::mesh_shutdown(*node);  // the stop flag, then the worker joined
      if (listener) listener->stop();
      stop_peer_threads();
      if (roads) roads->kept->clear();  // their streams are watched by this object
    });
  }
};

LanMeshService::LanMeshService(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

LanMeshService::~LanMeshService() { shutdown(); }

void LanMeshService::shutdown() { parts_->shutdown(); }

namespace {

struct MemberSession final : sync::LanMemberSession {
  MemberSession(std::unique_ptr<DialedSession> d, std::string at) : dialed(std::move(d)), at(std::move(at)) {}
  kl::Session& session() override { return dialed->session; }
  void abort() override { dialed->stream->shutdown(); }
  std::string address() const override { return at; }
  std::unique_ptr<DialedSession> dialed;
  std::string at;
};

}  // namespace

// A member none of whose addresses takes a connection is not on this network now; a hello that
// fails is that member's answer and comes back as it is.
Result<std::unique_ptr<sync::LanMemberSession>> LanMeshService::dial_member(std::string_view id) {
  const auto absent = [] { return core_error(CoreError::plain(CoreErrorCode::kPeerNotAvailable)); };
  const auto peer = km::mesh_peer_copy(*parts_->state, id);
  if (!peer || !km::mesh_is_trusted(*parts_->state, id)) return absent();
  const std::vector<km::SocketAddress> addrs = km::mesh_peer_socket_addrs(*peer);
  std::optional<Error> last;
  for (std::size_t i = 0; i < addrs.size() && i < kDialAddressesMax; ++i) {
    auto dialed = parts_->dial(addrs[i], id);
    if (dialed.ok())
      return std::unique_ptr<sync::LanMemberSession>(
          std::make_unique<MemberSession>(std::move(*dialed), km::socket_address_text(addrs[i])));
    const CoreError* why = as_core_error(dialed.error());
    if (!why || why->code != CoreErrorCode::kIo) last = std::move(dialed).error();
  }
  if (last) return std::move(*last);
  return absent();
}

// Joined with the mesh's other peer threads: a shutdown ends the dials it has open.
void LanMeshService::fetch_clip_copy(std::string name, std::function<void(std::optional<Bytes>)> done) {
  Parts& p = *parts_;
  (void)p.spawn("lan-copy-fetch", [&p, name = std::move(name), done = std::move(done)] {
    done(km::mesh_fetch_clip_copy(*p.node, name));
  });
}

std::uint16_t LanMeshService::port() const { return parts_->listener ? parts_->listener->port() : 0; }

km::MeshNode& LanMeshService::node() { return *parts_->node; }

km::MeshState& LanMeshService::state() { return *parts_->state; }

bool LanMeshService::discovery_available() const { return parts_->discovery != nullptr; }

std::uint64_t LanMeshService::peer_changes() const { return parts_->peer_changes.load(std::memory_order_relaxed); }

std::map<std::string, kl::LanSighting> LanMeshService::sightings() const {
  if (!parts_->discovery) return {};
  auto l = parts_->discovery->sightings().lock();
  if (l.was_poisoned()) return {};
  return *l;
}

Result<std::unique_ptr<LanMeshService>> LanMeshService::start(LanMeshConfig config, platform::TcpNetwork& network,
                                                              platform::ThreadLauncher& threads) {
  if (!config.credentials) return Error("the LAN mesh needs the handshake credentials");
  if (!config.clock) return Error("the LAN mesh needs the clock");
  auto parts = std::make_unique<Parts>(std::move(config), network, threads);
  Parts& p = *parts;
  km::MeshState& state = *p.state;
  if (p.config.journal) km::mesh_attach_membership(state, p.config.journal);
  for (const auto& t : p.config.trusted) {
    if (p.config.journal) break;
    if (t.key)
      km::mesh_set_trusted_key(state, t.id, *t.key);
    else
      km::mesh_set_trust(state, t.id, true);
  }
  if (p.config.ledger) km::mesh_attach_ledger(state, p.config.ledger);
  p.node =
      km::mesh_node_new(p.state, km::HelloIdentity{p.config.own_id, p.config.own_name,
                                                   SecretBytes(ByteView(p.config.credentials->peer_auth_key.bytes))});
  // A second copy of a clip that failed to open is fetched from the peers with one "get" each.
  p.node->dial_get = [&p](const km::SocketAddress& addr, std::string_view expected, std::string_view name) {
    return mesh_dial_get(p.network, addr, p.ctx, expected, name, &p);
  };
  std::unique_ptr<LanMeshService> service(new LanMeshService(std::move(parts)));

  auto handlers = std::make_shared<kl::RequestHandlers>();
  KST_TRY_STATUS(handlers->add("members", [&p](kl::Session& s) {
    SessionFrames frames(s);
    return km::lan_serve_members(frames, *p.state, session_peer(s.peer()), p.config.link.get());
  }));
  if (p.config.peer_book) {
    p.book.success = [&p](std::string_view id, const km::SocketAddress& a) { p.remember_success(id, a); };
    p.book.forget = [book = p.config.peer_book](std::string_view id, const km::SocketAddress& a) {
      book->forget_address(id, a);
    };
  }
  if (p.config.clip_link) {
    KST_TRY_STATUS(kl::lan_clip_handlers_add(*handlers, state, p.config.clip_link, p.config.reliability.get()));
    p.roads.emplace(LanClipRoads{[&p](const km::SocketAddress& a, std::string_view id) { return p.dial(a, id); }, state,
                                 p.config.clip_link, p.node->dial_get});
    p.roads->usage = p.config.usage;
    p.roads->reliability = p.config.reliability.get();
    p.roads->clock = p.config.clock;
  }
  if (p.config.service_routes) KST_TRY_STATUS(p.config.service_routes(*handlers, state));
  LanListenerConfig listen;
  listen.port = p.config.port;
  listen.own_id = p.config.own_id;
  listen.own_name = p.config.own_name;
  listen.credentials = p.config.credentials;
  listen.pins = p.pins;
  listen.handlers = std::move(handlers);
  listen.pre_auth = p.config.pre_auth;
  if (p.config.on_pre_auth)
    listen.on_pre_auth = [&p](kl::PreAuthRequest pre, std::shared_ptr<platform::TcpStream> stream) {
      p.config.on_pre_auth(std::move(pre), std::move(stream), *p.state);
    };
  // A member is served only once its session proved the key recorded for it.
  listen.books.is_trusted = [&p, &state](const kl::PeerHello& peer) {
    const km::KeyBinding b = session_binding(state, peer);
    if (b == km::KeyBinding::kBound) {
      // A member that only ever dials in is as present as one this device reaches: online, named
      // and proved in the peer list. It is up, so a back-off from dials that failed while it was
      // away no longer holds back the next push (a clip copied then waited for the next sweep).
      (void)km::mesh_peer_announce(state, peer.device, peer.name);
      km::mesh_backoff_clear(state, peer.device);
      if (peer.device_key) {
        (void)km::mesh_set_peer_device_key(state, peer.device, *peer.device_key);
        if (p.config.confirm_paired_key && p.first_time(fmt::format("bound {}", peer.device)))
          p.config.confirm_paired_key(peer.device, *peer.device_key);
      }
      return true;
    }
    if (b == km::KeyBinding::kDifferentKey)
      log_line(
          "warn: lan: an authenticated peer's device key differs from the key already bound to its mesh id; leaving "
          "the stored key untouched");
    else if (b == km::KeyBinding::kNoKeyOnRecord)
      (void)p.unbound(peer.device);
    else if (b == km::KeyBinding::kNoKeyProved && p.first_time(fmt::format("unproved {}", peer.device)))
      log_line(
          fmt::format("warn: lan: {} proved no device key (an older version); its sessions are refused until it "
                      "is updated",
                      log_outside(peer.device)));
    return false;
  };
  listen.books.refusal = [&state](const kl::PeerHello& peer) { return refusal_of(state, peer); };
  listen.books.record = [&p](const kl::PeerHello& peer) -> Status {
    km::mesh_note_inbound(*p.state, peer.device, peer.version);
    p.peers_changed();
    return {};
  };
  // Only a member's session is evidence worth remembering: a stranger that completes the hello
  // touches nothing in the peer book.
  if (p.config.peer_seen) listen.books.trusted = [&p](const kl::PeerHello& peer) { p.config.peer_seen(peer.device); };
  p.listener = std::make_unique<LanListener>(network, threads);
  KST_TRY_STATUS(p.listener->start(std::move(listen)));
  // A device that left the mesh keeps no session open here, in either direction.
  p.node->end_sessions = [&p](const std::vector<std::string>& ids) {
    p.listener->end_sessions(ids);
    if (!p.roads) return;
    for (const auto& id : ids) {
      km::SocketAddress addr;
      p.roads->kept->take(id, addr);  // dropping it closes it
    }
  };

  p.worker_ctx.emplace(kl::MeshWorkerContext{*p.node->channel, state, p, p.config.deleted});
  auto worker = threads.start({"lan-mesh", 0}, [&p] { kl::mesh_worker(*p.worker_ctx); });
  if (!worker.ok()) return std::move(worker).error();  // the destructor stops the listener
  p.node->threads.lock()->push_back(std::make_unique<WorkerThread>(std::move(*worker)));
  KST_TRY_STATUS(p.start_timers());

  if (p.config.mdns) {
    auto responder = p.config.mdns();
    if (!responder.ok()) {
      // Nearby devices are not found; the listener, manual peers and hints carry on.
      log_line(std::string(kMdnsUnavailableLine));
      log_at(LogLevel::kDebug, "lan", "lan: multicast DNS responder: " + responder.error().to_string());
    } else {
      MeshDiscoveryConfig d{p.config.own_id, p.config.own_name, p.listener->port(), p.config.peer_seen,
                            [&p] { p.peers_changed(); }};
      KST_TRY(p.discovery, MeshDiscovery::start(std::move(*responder), std::move(d), state, threads));
    }
  }

  for (const auto& addr : p.config.manual_peers) km::mesh_add_peer_address(p.node->channel.get(), addr);
  return service;
}

}  // namespace kst::desktop::lan
