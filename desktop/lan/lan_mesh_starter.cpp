#include "desktop/lan/lan_mesh_starter.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/history/pending_deletes.hpp"
#include "core/mesh/mesh_state.hpp"
#include "core/vault/key_wrap.hpp"
#include "desktop/lan/lan_commands.hpp"
#include "desktop/lan/lan_mesh_service.hpp"
#include "desktop/lan/membership_link.hpp"
#include "desktop/lan/pair_request_kind.hpp"
#include "desktop/lan/paired_key_confirm.hpp"
#include "desktop/peerbook/peer_book.hpp"
#include "desktop/settings/device_name.hpp"

namespace kst::desktop::lan {

namespace km = kst::mesh;

namespace {

// history.db's pending deletes as the mesh records and clears them.
class HistoryDeletesLedger final : public km::DeletesLedger {
 public:
  explicit HistoryDeletesLedger(std::shared_ptr<kst::history::PendingDeletesDb> db) : db_(std::move(db)) {}
  void record(const std::vector<std::string>& peers, std::string_view name, std::uint64_t ts_ms) override {
    kst::history::pending_deletes_record(*db_, peers, name, ts_ms);
  }
  void clear_peer(std::string_view peer) override { kst::history::pending_deletes_clear_peer(*db_, peer); }
  std::vector<km::OwedDelete> page(std::string_view peer, std::uint64_t limit) override {
    std::vector<km::OwedDelete> out;
    for (auto& row : kst::history::pending_deletes_page(*db_, peer, limit))
      out.push_back({std::move(row.name), row.ts_ms});
    return out;
  }
  void remove(std::string_view peer, const std::vector<std::string>& names) override {
    kst::history::pending_deletes_remove(*db_, peer, names);
  }

 private:
  std::shared_ptr<kst::history::PendingDeletesDb> db_;
};

commands::PeerReach peer_reach_of(std::string_view word) {
  if (word == "two_way") return commands::PeerReach::kTwoWay;
  if (word == "inbound_only") return commands::PeerReach::kInboundOnly;
  if (word == "outbound_only") return commands::PeerReach::kOutboundOnly;
  if (word == "unreachable") return commands::PeerReach::kUnreachable;
  return commands::PeerReach::kUnknown;
}

class ServiceRuntime final : public sync::LanRuntime, public MeshCommandTarget {
 public:
  explicit ServiceRuntime(std::unique_ptr<LanMeshService> service) : service_(std::move(service)) {}
  std::uint16_t port() const override { return service_->port(); }
  std::vector<commands::PeerView> peer_status_list() override {
    std::vector<commands::PeerView> out;
    for (auto& e : km::mesh_peer_status_list(service_->state())) {
      commands::PeerView v;
      v.device_id = std::move(e.device_id);
      v.name = std::move(e.name);
      v.online = e.online;
      v.trusted = e.trusted;
      v.pending = e.pending;
      v.last_seen_secs = e.last_seen_secs;
      v.identity_confirmed = std::move(e.identity_confirmed);
      v.reach = peer_reach_of(e.reach);
      v.last_inbound_secs = e.last_inbound_secs;
      v.last_dial_ok_secs = e.last_dial_ok_secs;
      v.addresses = std::move(e.addresses);
      v.peer_proto = e.peer_proto;
      out.push_back(std::move(v));
    }
    return out;
  }
  void publish_mode(const sync::ModeEvent& event) override {
    km::mesh_publish_mode(service_->node().channel.get(),
                          km::ModeEvent{event.mode, event.switch_time_ms, event.sealed_webdav});
  }
  bool discovery_available() const override { return service_->discovery_available(); }
  void pass_peer_changes_to(std::weak_ptr<ChangeBell> bell) override {
    service_->state().peer_table_changed->pass_on_to(std::move(bell));
  }
  // Every write of the peer table counts too, so the kept peer list is made again after whatever
  // rang the open page's watch (which reads the peers only after a ring).
  std::uint64_t peer_changes() const override {
    return service_->peer_changes() + service_->state().peer_table_changed->load();
  }
  void publish_clip(std::string name, Bytes sealed) override {
    km::mesh_publish_clip(service_->node().channel.get(), std::move(name), std::move(sealed));
  }
  void publish_marker(const km::MarkerEvent& event) override {
    km::mesh_publish_marker(service_->node().channel.get(), event);
  }
  void seed_markers(std::vector<km::MarkerEvent> events) override {
    km::mesh_seed_markers(service_->node().channel.get(), std::move(events));
  }
  void publish_markers(std::vector<km::MarkerEvent> events) override {
    km::mesh_publish_markers(service_->node().channel.get(), std::move(events));
  }
  void request_sync() override { km::mesh_request_sync(service_->node().channel.get()); }
  void fetch_clip_copy(std::string name, std::function<void(std::optional<Bytes>)> done) override {
    service_->fetch_clip_copy(std::move(name), std::move(done));
  }
  std::optional<std::size_t> relay_joiner_seen(const km::JoinerSeen& seen) override {
    std::size_t peers = 0;
    for (const auto& e : km::mesh_peer_status_list(service_->state())) peers += e.online && e.trusted ? 1 : 0;
    km::mesh_send_event(service_->node().channel.get(), km::RelayJoinerSeen{seen});
    return peers;
  }
  void shutdown() override { service_->shutdown(); }
  Result<std::unique_ptr<sync::LanMemberSession>> dial_member(std::string_view id) override {
    return service_->dial_member(id);
  }
  km::MeshNode& mesh_node() override { return service_->node(); }

 private:
  std::unique_ptr<LanMeshService> service_;
};

// With the device secret this device proves its key (version 20); a secret that does not match the
// announced key is not used, so the handshake never announces a key it cannot prove.
std::shared_ptr<kst::lan::HandshakeCredentials> credentials_for(keyguard::DeviceKeys& keys,
                                                                const sync::LanHandshakeKeys& handshake) {
  auto c = std::make_shared<kst::lan::HandshakeCredentials>();
  c->peer_auth_key = handshake.peer_auth;
  if (!handshake.control_public) return c;
  auto secret = keys.load_vault_device_key();
  if (!secret.ok()) {
    log_line("warn: lan: the device key could not be read; proving membership only: " + secret.error().to_string());
    return c;
  }
  if (kst::vault::device_public_key(*secret) != *handshake.control_public) {
    log_line("warn: lan: the device key does not match the announced one; proving membership only");
    return c;
  }
  c->device_pub = handshake.control_public;
  c->device_secret = *secret;
  return c;
}

}  // namespace

Result<std::shared_ptr<sync::LanRuntime>> ProgramLanMeshStarter::start(const settings::AppConfig& settings,
                                                                       sync::LanStartRequest request) {
  LanMeshConfig config;
  config.port = request.lan_port;
  config.own_id = request.device_id;
  config.own_name = request.display_name;
  config.credentials = credentials_for(*env_.device_keys, request.keys);
  config.clock = env_.clock;
  config.mdns = env_.mdns;
  config.clip_link = request.link;
  if (request.link) config.deleted = [link = request.link](std::string_view name) { return link->deleted(name); };
  if (env_.peer_book) {
    auto slot = env_.peer_book->lock();
    if (!slot.was_poisoned()) config.peer_book = *slot;
  }
  config.journal = mesh::membership_journal_open(*env_.membership, *env_.folders, settings);
  if (config.journal) {
    config.link = std::make_shared<SettingsMembershipLink>(*env_.settings, config.journal, config.peer_book);
  } else {
    config.trusted = mesh::membership_seeds(settings);
  }
  if (auto data = env_.folders->data_dir()) {
    std::error_code ec;
    if (std::filesystem::exists(*data / "history.db", ec)) {
      auto ledger = kst::history::open_pending_deletes_ledger(*data / "history.db");
      if (ledger.ok())
        config.ledger = std::make_shared<HistoryDeletesLedger>(std::move(ledger).value());
      else
        log_line("warn: lan: the deletion ledger could not be opened: " + ledger.error().to_string());
    }
  }
  if (config.peer_book) config.peer_seen = [book = config.peer_book](std::string_view id) { book->touch(id); };
  config.mode.mode_time = [t = request.switch_time] { return t ? t->load() : 0; };
  config.mode.hand = env_.mode_switch;
  if (env_.pair_requests) config.pre_auth.push_back(pair_request_pre_auth_kind());
  config.on_pre_auth = env_.pair_requests;
  config.service_routes = env_.service_routes;
  config.usage = env_.usage;
  config.reliability = env_.reliability;
  if (env_.settings)
    config.confirm_paired_key = [settings = env_.settings](std::string_view id, const km::DeviceKey& key) {
      mesh_confirm_paired_key(*settings, id, key);
    };
  for (const auto& text : request.manual_peers) {
    if (auto addr = resolve_manual_address(*env_.resolver, text); addr.ok())
      config.manual_peers.push_back(*addr);
    else
      log_line(fmt::format("lan: manual peer {} is not an address; not probed", log_outside(text)));
  }
  std::set<std::string, std::less<>> members;
  if (config.journal)
    for (auto& id : config.journal->member_ids()) members.insert(std::move(id));
  else
    for (const auto& t : config.trusted) members.insert(t.id);
  // The program's peer cache is peers.json's one writer: a start that cut the file beside it would
  // be undone by the cache's next write of its own copy.
  const auto remembered = config.peer_book
                              ? config.peer_book->engine_start(members)
                              : peerbook::PeerCache(peerbook::peer_book_path(env_.folders->config_dir()), *env_.clock)
                                    .engine_start(members);
  KST_TRY(auto service, LanMeshService::start(std::move(config), *env_.network, *env_.threads));
  // The remembered addresses, so the sweep can reach a peer before multicast DNS finds it again;
  // each goes to the front in turn, so the most recently successful is given last.
  for (const auto& seed : remembered) {
    log_line(fmt::format("lan: re-seeding remembered peer {} ({} address(es))", log_outside(seed.id),
                         seed.addresses.size()));
    km::mesh_upsert_peer_forward(service->node(), seed.id, seed.name, {seed.addresses.rbegin(), seed.addresses.rend()});
    reliability_add(service->state().reliability, Reliability::kMeshReseeds);
  }
  return std::shared_ptr<sync::LanRuntime>(std::make_shared<ServiceRuntime>(std::move(service)));
}

std::unique_ptr<sync::LanMeshStarter> lan_mesh_starter_new(LanMeshStarterEnv env) {
  return std::make_unique<ProgramLanMeshStarter>(std::move(env));
}

}  // namespace kst::desktop::lan
