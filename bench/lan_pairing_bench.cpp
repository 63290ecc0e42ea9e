// A LAN pairing over loopback between two pairing services in one process, from the approver's
// Connect (the code already known to the joiner, typed as soon as its screen asks) to "joined"
// (the joiner's confirm returns with the vault key adopted), so the connect race is inside; the
// part from the typed code to "joined" (the exchange, the key's delivery and the adoption) is the
// counter `typed_to_joined_ms`, with `typed_dead_over_live` its ratio to the reference's:
// - BM_LanPairingJoin/1 announces only the joiner's live address;
// - BM_LanPairingJoin/4 puts three dead addresses before it (an unscoped link-local address and two
//   of 0.0.0.0/8: refused by this computer's own stack, nothing leaves it), so what the connect
//   race costs shows against the same pairing in the same run: `dead_over_live` is the ratio of
//   the mean times. An address that never answers (a stale one from another network) is bounded
//   by the connect race's 6 s per batch and is not measured here.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "core/crypto/x25519.hpp"
#include "core/vault/sync_folder.hpp"
#include "desktop/pairing/pairing_service.hpp"
#include "platform/memory/mdns_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace kst;
using namespace kst::desktop::pairing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct BenchDevices {
  test::TempDir dir;
  std::shared_ptr<platform::MemoryMdnsNetwork> mdns = platform::memory_mdns_network();
  crypto::X25519KeyPair desk_keys = *crypto::x25519_generate();
  crypto::X25519KeyPair laptop_keys = *crypto::x25519_generate();
  desktop::service::ServiceContext context;
  std::unique_ptr<PairingService> desk, laptop;
  int round = 0;

  BenchDevices() {
    context.clock = &system_clock();
    context.threads = &platform::linux_thread_launcher();
    ApproverVault vault;
    vault.self = {desk_keys.public_key, "Desk", "0a1b2c3d"};
    vault.vault_id = "5b0c1c7e-0000-4000-8000-000000000004";
    vault.vault_key.bytes[5] = 5;
    PairingServiceParts d = parts("Desk", "0a1b2c3d", desk_keys);
    d.approver_vault = [vault]() -> Result<ApproverVault> { return vault; };
    d.admit_joiner = [](const kst::pairing::ApproverResult& r, const ApproverVault&) -> Result<std::string> {
      return r.name_b;
    };
    desk = std::make_unique<PairingService>(std::move(d));
    PairingServiceParts l = parts("Laptop", "9f8e7d6c", laptop_keys);
    // Every round joins into a folder of its own (the vault file is written create-only).
    l.join_target = [this](std::string_view) -> Result<JoinTarget> {
      KST_TRY(auto f, kst::vault::sync_folder_open(dir.path() / std::to_string(round)));
      return JoinTarget{f, JoinStorage::kLanOnly};
    };
    l.finish_join = [](const JoinedPairing&) -> Status { return {}; };
    laptop = std::make_unique<PairingService>(std::move(l));
    if (!desk->start(context).ok() || !laptop->start(context).ok()) std::abort();
  }
  ~BenchDevices() {
    desk->stop();
    laptop->stop();
  }
  PairingServiceParts parts(std::string name, std::string mesh_id, const crypto::X25519KeyPair& keys) {
    PairingServiceParts p;
    p.network = &platform::linux_tcp_network();
    p.resolver = &platform::linux_name_resolver();
    p.mdns = [this, name]() -> Result<std::shared_ptr<platform::MdnsResponder>> {
      return std::shared_ptr<platform::MdnsResponder>(mdns->responder(name, {"127.0.0.1"}));
    };
    p.identity = [name, mesh_id, secret = keys.secret]() -> Result<PairingIdentity> {
      return PairingIdentity{name, mesh_id, secret};
    };
    return p;
  }

  struct Timings {
    double connect_to_joined = 0;  // seconds
    double typed_to_joined = 0;
  };

  // One pairing; the times from Connect and from the typed code to joined.
  Timings join_seconds(const std::vector<std::string>& hosts) {
    ++round;
    auto port = laptop->join_start();
    auto code = desk->code_create();
    if (!port.ok() || !code.ok()) std::abort();
    NearbyJoiner joiner;
    joiner.hosts = hosts;
    joiner.port = port.value();
    const auto connect = Clock::now();
    auto approving = std::async(std::launch::async, [&] { return desk->approve_deliver(joiner, code.value().id); });
    std::vector<PendingJoinSession> pending;
    const auto give_up = Clock::now() + 20s;
    while ((pending = laptop->join_pending()).empty()) {
      if (Clock::now() > give_up) std::abort();
      std::this_thread::sleep_for(200us);
    }
    const auto typed = Clock::now();
    auto joined = laptop->join_confirm(pending.front().id, code.value().code, "");
    const auto done = Clock::now();
    if (!joined.ok() || !approving.get().ok()) std::abort();
    return {std::chrono::duration<double>(done - connect).count(), std::chrono::duration<double>(done - typed).count()};
  }
};

void BM_LanPairingJoin(benchmark::State& st) {
  BenchDevices devices;
  std::vector<std::string> hosts;
  if (st.range(0) == 4) hosts = {"fe80::1", "0.0.0.1", "0.0.0.2"};
  hosts.push_back("127.0.0.1");
  const std::vector<std::string> live = {"127.0.0.1"};
  BenchDevices::Timings ours, ref;
  for (auto _ : st) {
    const auto one = devices.join_seconds(hosts);
    st.PauseTiming();
    const auto reference = devices.join_seconds(live);
    st.ResumeTiming();
    ours.connect_to_joined += one.connect_to_joined;
    ours.typed_to_joined += one.typed_to_joined;
    ref.connect_to_joined += reference.connect_to_joined;
    ref.typed_to_joined += reference.typed_to_joined;
  }
  st.counters["dead_over_live"] = ours.connect_to_joined / ref.connect_to_joined;
  st.counters["typed_to_joined_ms"] = 1000 * ours.typed_to_joined / static_cast<double>(st.iterations());
  st.counters["typed_dead_over_live"] = ours.typed_to_joined / ref.typed_to_joined;
}
BENCHMARK(BM_LanPairingJoin)->Arg(1)->Arg(4)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
