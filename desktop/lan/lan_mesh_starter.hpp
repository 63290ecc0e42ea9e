#pragma once
// The engine start's LAN mesh in the running program: the handshake credentials from the vault key
// and this device's key, the process's one membership journal, the pending-deletes ledger of
// history.db, the manual peers, and a LanMeshService behind the engine's LanRuntime.

#include <functional>
#include <memory>

#include "core/base/clock.hpp"
#include "core/base/guarded.hpp"
#include "core/base/reliability.hpp"
#include "core/lan/dispatch.hpp"
#include "core/lan/handshake.hpp"
#include "core/lan/mode_exchange.hpp"
#include "desktop/keyguard/device_keys.hpp"
#include "desktop/lan/lan_discovery.hpp"
#include "desktop/mesh/membership_desktop.hpp"
#include "desktop/peerbook/peer_cache.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/sync/lan_seam.hpp"
#include "desktop/usage/usage_db.hpp"
#include "platform/known_folders.hpp"
#include "platform/name_resolver.hpp"
#include "platform/tcp.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::lan {

struct LanMeshStarterEnv {
  settings::SettingsStore* settings = nullptr;
  const platform::KnownFolders* folders = nullptr;
  keyguard::DeviceKeys* device_keys = nullptr;
  std::shared_ptr<mesh::MembershipHandle> membership;
  platform::TcpNetwork* network = nullptr;
  platform::ThreadLauncher* threads = nullptr;
  const Clock* clock = nullptr;
  // The machine's responder; empty: nearby devices are not looked for.
  MdnsResponderFactory mdns;
  // The running program's peer book (the LAN commands' service fills the slot); none: not remembered.
  Guarded<std::shared_ptr<peerbook::PeerCache>>* peer_book = nullptr;
  // The mode-switch path that applies a member's accepted answer to this device's mode pushes and
  // sweeps; empty: they are dropped.
  std::function<void(kst::lan::PeerModeEvent)> mode_switch;
  // usage.db, where the clips pushed to members are counted and whose own rows a catch-up hands
  // them; none: nothing is counted or handed.
  std::shared_ptr<usage::UsageStore> usage;
  // The program's reliability counters the mesh raises; none: not counted.
  std::shared_ptr<ReliabilityCounters> reliability;
  // Takes a joiner's pairing request with its connection; empty: pairing requests are closed.
  std::function<void(kst::lan::PreAuthRequest, std::shared_ptr<platform::TcpStream>, kst::mesh::MeshState& mesh)>
      pair_requests;
  // The request kinds the program's services answer, added to every mesh it starts over that
  // mesh's state; empty: none.
  std::function<Status(kst::lan::RequestHandlers&, kst::mesh::MeshState& mesh)> service_routes;
  // Turns the manual peers' names into addresses; required, as are `network` and `threads`.
  const platform::NameResolver* resolver = nullptr;
};

class ProgramLanMeshStarter final : public sync::LanMeshStarter {
 public:
  explicit ProgramLanMeshStarter(LanMeshStarterEnv env) : env_(std::move(env)) {}
  Result<std::shared_ptr<sync::LanRuntime>> start(const settings::AppConfig& settings,
                                                  sync::LanStartRequest request) override;

 private:
  LanMeshStarterEnv env_;
};

// The program's starter over the environment's sockets, resolver and responder; its pointers outlive it.
std::unique_ptr<sync::LanMeshStarter> lan_mesh_starter_new(LanMeshStarterEnv env);

}  // namespace kst::desktop::lan
