#include "desktop/pairing/pairing_service.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <charconv>

#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/x25519.hpp"
#include "core/error/core_error.hpp"
#include "core/json/record.hpp"
#include "core/lan/joiner_sightings.hpp"
#include "core/mesh/device_id.hpp"
#include "core/pairing/pair_exchange.hpp"
#include "core/pairing/pairing_version.hpp"
#include "desktop/commands/pairing_errors.hpp"
#include "desktop/pairing/address_order.hpp"
#include "desktop/pairing/device_fingerprint.hpp"
#include "desktop/pairing/lan_preferred_address.hpp"
#include "desktop/pairing/pair_names.hpp"
#include "desktop/pairing/pairing_commands.hpp"
#include "desktop/pairing/pairing_outcome.hpp"
#include "desktop/pairing/waiting_list.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_service.hpp"
#include "desktop/settings/settings_store.hpp"

namespace kst::desktop::pairing {

using commands::CmdError;
using commands::CmdResult;
using commands::CmdStatus;

namespace {

constexpr std::string_view kNoDialAddress = "That device has no address this computer can dial.";
constexpr std::string_view kNoAnswerAtAddress =
    "The other device did not answer at that address. Check the address shown on it and that Kestralon is open "
    "there.";
// Past the connect's own time-outs (each batch of addresses has its own).
constexpr std::chrono::seconds kDialConnectWait{60};
constexpr std::string_view kTypeAnAddress = "Type the address shown on the other computer.";
constexpr std::string_view kNotAnAddress = "That is not an address and port, like 192.168.1.20:51000.";
constexpr std::string_view kNoLongerWaiting = "That device is no longer waiting. Ask it to try again.";
constexpr std::string_view kRequestExpired =
    "That device's request expired. On the new device, choose this computer again.";

bool is_ip(std::string_view text) {
  in6_addr v6{};
  in_addr v4{};
  const std::string s(text);
  return inet_pton(AF_INET, s.c_str(), &v4) == 1 || inet_pton(AF_INET6, s.c_str(), &v6) == 1;
}

// The joiner's own addresses for a peer that cannot discover it, best first.
std::vector<std::string> join_hosts(const platform::NetworkInterfaces& interfaces) {
  return kst::pairing::lan_dial_hosts(lan_preferred_address(interfaces));
}

// Nothing was exchanged yet: the user may simply try again.
PairingFailure setup_failed(std::string message) { return {"setup_failed", std::move(message), true}; }

// The devices paired but this one could not finish: the code is spent, so the attempt is over.
PairingFailure save_failed(std::string message) { return {"save_failed_after_pairing", std::move(message), false}; }

// A failed delivery (the vault made ready, the exchange, or the joiner's admission). A pairing
// outcome (a wrong code, an expired one, the network) is its pairing record, said in the log; any
// other failure (a vault that cannot be read, a refused key, a vault write another device won)
// reads as the vault's sentence, not as a lost connection the user would try again in vain.
CmdError deliver_failed(const Error& err) {
  constexpr std::string_view kContext = "lan_approve_deliver_cmd";
  // Something in between changed what the devices offered each other: the sentence says so, and a
  // new code is no help.
  if (kst::pairing::pair_error_is_downgrade(err))
    return commands::command_error_with_kind(kContext, ErrorKind::kNetwork, kst::pairing::kPairDowngradeText);
  const auto category = commands::error_category(err, commands::PairCode::kConnectionLost);
  if (!category) return commands::command_error_vault(kContext, err);
  log_at(LogLevel::kInfo, "pair",
         fmt::format("lan pairing: an attempt ended as {}", commands::pair_code_word(category->code)));
  return commands::command_error_pairing(kContext, commands::command_error_kind(err), *category);
}

std::string code_digits(const SecretBytes& code) {
  std::string out;
  for (std::size_t i = 0; i < code.size(); ++i)
    if (code[i] >= '0' && code[i] <= '9') out.push_back(static_cast<char>(code[i]));
  return out;
}

}  // namespace

Result<platform::TcpAddress> parse_dial_address(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return Error(std::string(kTypeAnAddress));
  std::string_view host, port_text;
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return Error(std::string(kNotAnAddress));
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || text.find(':') != colon) return Error(std::string(kNotAnAddress));
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535 || !is_ip(host))
    return Error(std::string(kNotAnAddress));
  return platform::TcpAddress{std::string(host), static_cast<std::uint16_t>(port)};
}

namespace {

// Where a paired device's LAN mesh listens: the IP its end of the pairing connection had (an IPv4
// peer of a dual-stack socket as its IPv4 address, as the peer book keeps it), and the port the
// exchange bound in (none when either is missing).
std::optional<kst::mesh::SocketAddress> paired_lan_address(std::string_view ip, std::uint16_t port) {
  if (port == 0) return std::nullopt;
  auto parsed = kst::mesh::parse_ip_address(ipv4_unmap(ip));
  if (!parsed) return std::nullopt;
  return kst::mesh::SocketAddress{*parsed, port};
}

// Trust for the paired device on the LAN, when the exchange named a usable mesh id.
Status grant_lan_trust(PairingTrust* trust, const std::optional<std::string>& mesh_id, std::string_view name,
                       const crypto::Bytes32& key, const std::optional<kst::mesh::SocketAddress>& reach) {
  if (!mesh_id) {
    log_line("joined over the v3 pairing protocol: no mesh id, LAN trust must still be granted by hand");
    return {};
  }
  if (!kst::mesh::is_mesh_device_id(*mesh_id)) {
    log_line("warn: pairing returned an unusable mesh device id; not granting LAN trust");
    return {};
  }
  if (!trust)
    return Error(
        "The devices paired, but this device could not trust the other on the local network: its LAN service is not "
        "running.");
  return trust->pairing_trust_grant(*mesh_id, name, key, reach);
}

}  // namespace

void PairingService::parts_from_services(service::ServiceContext& context) {
  if (!parts_.network) parts_.network = context.tcp;
  if (!parts_.resolver) parts_.resolver = context.resolver;
  if (!parts_.interfaces) parts_.interfaces = context.interfaces;
  if (!parts_.mdns && context.mdns) parts_.mdns = [mdns = context.mdns] { return mdns->get(); };
  if (!parts_.mdns_await && context.mdns && context.threads)
    parts_.mdns_await = [threads = context.threads](std::function<void()> appeared) {
      return platform::mdns_await_responder(*threads, std::move(appeared));
    };
  if (!parts_.notify) parts_.notify = context.notify;
  PairingVault* vault = nullptr;
  if (auto found = context.need<PairingVault>("pairing", "vault"); found.ok()) vault = *found;
  PairingEngine* engine = nullptr;
  if (auto found = context.need<PairingEngine>("pairing", "sync"); found.ok()) engine = *found;
  PairingTrust* trust = nullptr;
  if (auto found = context.need<PairingTrust>("pairing", "lan_commands"); found.ok()) trust = *found;
  settings::StatusSource* status = nullptr;
  if (auto found = context.need<settings::SettingsService>("pairing", "settings"); found.ok())
    status = (*found)->status_source();
  if (!vault) return;  // no identity: only the set-up screens' looks
  if (!parts_.identity) parts_.identity = [vault] { return vault->pairing_identity(); };
  if (!parts_.join_target)
    parts_.join_target = [vault](std::string_view folder) { return vault->pairing_join_target(folder); };
  if (!parts_.keep_vault_copy)
    parts_.keep_vault_copy = [vault](const kst::vault::VaultFileV3& adopted) {
      vault->pairing_keep_vault_copy(adopted);
    };
  if (!parts_.finish_join)
    parts_.finish_join = [vault, trust](const JoinedPairing& joined) -> Status {
      KST_TRY_STATUS(vault->pairing_join_finish(joined));
      return grant_lan_trust(trust, joined.approver_mesh_id, joined.approver_name, joined.approver_key,
                             joined.approver_lan);
    };
  if (!parts_.approver_vault)
    parts_.approver_vault = [engine]() -> Result<ApproverVault> {
      if (!engine) return Error("this device has no vault to share");
      return engine->pairing_approver_vault();
    };
  if (!parts_.admit_joiner)
    parts_.admit_joiner = [vault, trust](const kst::pairing::ApproverResult& joiner,
                                         const ApproverVault& approver) -> Result<std::string> {
      KST_TRY(std::string name, vault->pairing_joiner_add(joiner, approver));
      KST_TRY_STATUS(grant_lan_trust(trust, joiner.mesh_b, name, joiner.id_b,
                                     paired_lan_address(joiner.peer_ip, joiner.lan_port_b)));
      return name;
    };
  if (!parts_.set_up)
    parts_.set_up = [status] {
      if (!status) return false;
      const commands::StatusSnapshot s = status->build_status_snapshot();
      return s.vault_exists || s.key_stored || s.needs_migration || s.running;
    };
  if (!parts_.watch_facts && context.settings)
    parts_.watch_facts = [settings = context.settings, engine] {
      PairWatchFacts facts;
      const auto config = settings->snapshot();
      facts.device_id = config->device_id;
      facts.engine_lan = engine && engine->engine_running() && config->lan_enabled && !config->paused;
      return facts;
    };
  if (!parts_.relay_sighting)
    parts_.relay_sighting = [engine](const kst::mesh::JoinerSeen& seen) -> std::optional<std::size_t> {
      return engine ? engine->pairing_relay_sighting(seen) : std::nullopt;
    };
  if (!parts_.member_name)
    parts_.member_name = [engine](std::string_view id) {
      return engine ? engine->pairing_member_name(id) : std::string(id);
    };
  if (!parts_.member_of && context.settings)
    parts_.member_of = [settings = context.settings](std::string_view fingerprint) -> std::optional<std::string> {
      if (pair_fingerprint_key_text(fingerprint).empty()) return std::nullopt;
      const auto config = settings->snapshot();
      for (const auto& d : config->trusted_devices)
        if (d.device_pub && device_fingerprint_is_of(fingerprint, *d.device_pub))
          return d.name.find_first_not_of(" \t") != std::string::npos ? d.name : d.id;
      return std::nullopt;
    };
}

Status PairingService::start(service::ServiceContext& context) {
  parts_from_services(context);
  reliability_ = context.reliability;
  if (!parts_.setup_waiting) parts_.setup_waiting = &own_setup_waiting_;
  // Without an identity this device cannot pair: only the set-up screens' looks run.
  const bool pairs = static_cast<bool>(parts_.identity);
  // The set-up screens browse through the same responder the pairing uses.
  *lan_setup_.lock() = pairs && parts_.mdns ? lan_setup_services_mdns(parts_.mdns) : lan_setup_services_unavailable();
  if (context.settings) probes_.emplace(LanProbeContext{*context.settings, lan_setup_, *parts_.setup_waiting, {}});
  if (!pairs) return {};
  if (!context.clock || !context.threads || !parts_.network || !parts_.resolver)
    return Error("pairing needs the clock, threads, the network and a resolver");
  clock_ = context.clock;
  launcher_ = context.threads;
  guard_ = context.guard;
  registry_ = std::make_unique<kst::pairing::PairingRegistry>(*clock_);
  if (!parts_.requests) parts_.requests = std::make_shared<PairRequestQueue>(*clock_);
  if (!parts_.sightings) parts_.sightings = std::make_shared<RelayedSightings>(*clock_);
  race_threads_ = std::make_unique<PairThreads>(*launcher_);
  listener_ = std::make_unique<JoinerListener>(*parts_.network, *launcher_, *clock_);
  watch_ = std::make_unique<PairWatch>(*clock_, parts_.relay_sighting, parts_.notify);
  stop_ = std::make_shared<StopToken>();
  if (!parts_.watch_changes) {
    parts_.watch_changes = std::make_shared<ChangeBell>();
    settings_ = context.settings;
    if (settings_)
      watch_settings_ = settings_->subscribe([bell = std::weak_ptr<ChangeBell>(parts_.watch_changes)](
                                                 const settings::AppConfig& before, const settings::AppConfig& after) {
        if (before.lan_enabled == after.lan_enabled && before.paused == after.paused &&
            before.device_id == after.device_id)
          return;
        if (auto b = bell.lock()) b->ring();
      });
    if (auto engine = context.need<PairingEngine>("pairing", "sync"); engine.ok())
      (*engine)->pairing_pass_engine_changes_to(parts_.watch_changes);
  }
  parts_.requests->pass_changes_to(parts_.watch_changes);
  parts_.requests->pass_changes_to(page_changes_);
  parts_.sightings->pass_changes_to(page_changes_);
  auto guard = context.guard;
  auto watch = launcher_->start({"pair-watch", 0}, [this, guard] {
    if (guard)
      guard("pair-watch", [this] { watch_run(); });
    else
      watch_run();
  });
  if (!watch.ok()) return std::move(watch).error().context("could not start the pairing watch");
  watch_thread_ = std::move(*watch);
  return {};
}

std::vector<service::LanPreAuthRoute> PairingService::lan_pre_auth_routes() {
  if (!registry_) return {};
  return {{std::string(kst::pairing::kPairRequestTag),
           [queue = parts_.requests, reliability = reliability_](::kst::lan::PreAuthRequest pre,
                                                                 std::shared_ptr<platform::TcpStream> connection,
                                                                 kst::mesh::MeshState& mesh) {
             // Received counts what reached the queue; every other one was refused.
             auto request = pair_request_of(pre.payload);
             if (!request.ok()) {
               reliability_add(reliability.get(), Reliability::kPairRequestsRefused);
               connection->shutdown();
               return;
             }
             reliability_add(reliability.get(), queue->offer(std::move(*request), std::move(connection), &mesh)
                                                    ? Reliability::kPairRequestsReceived
                                                    : Reliability::kPairRequestsRefused);
           }}};
}

std::vector<service::LanRoute> PairingService::lan_routes() {
  if (!registry_) return {};
  ::kst::lan::JoinerSeenSink keep;
  if (parts_.sightings)
    keep = [sightings = parts_.sightings](kst::mesh::JoinerSeen seen) { sightings->record(std::move(seen)); };
  return {{"pair_seen", [keep = std::move(keep)](::kst::lan::Session& session, kst::mesh::MeshState& mesh) {
             return ::kst::lan::lan_serve_pair_seen(session, mesh, keep);
           }}};
}

void PairingService::watch_run() {
  // Asleep before every pass, the first included; the stop wakes it at once. A change during a
  // pass that found nothing to look after ends the sleep after it at once.
  while (stop_->wait_for(parts_.watch_period)) {
    const std::uint64_t seen = parts_.watch_changes->load();
    if (watch_pass()) continue;
    if (parts_.watch_sleeping) parts_.watch_sleeping();
    std::optional<FacilityRetry::Instant> retry_at;
    {
      std::lock_guard retry(browse_retry_m_);
      retry_at = std::exchange(watch_retry_at_, std::nullopt);
    }
    // A browse waiting for the responder: asleep until its next try, not woken every period.
    const auto woken = retry_at
                           ? parts_.watch_changes->wait_past_for(
                                 seen, std::max(*retry_at - clock_->monotonic(), FacilityRetry::Instant::duration{}))
                           : parts_.watch_changes->wait_past(seen);
    if (!woken) return;  // closed by the stop
  }
}

void PairingService::responder_wait_start() {
  if (!parts_.mdns_await || responder_wait_) return;
  auto appeared = std::make_shared<std::atomic<bool>>(false);
  auto wait = parts_.mdns_await([appeared, bell = std::weak_ptr<ChangeBell>(parts_.watch_changes)] {
    appeared->store(true);
    if (auto b = bell.lock()) b->ring();
  });
  if (!wait.ok()) return;  // no system bus: the tries' pace alone
  responder_appeared_ = std::move(appeared);
  responder_wait_ = std::move(wait).value();
}

void PairingService::stop() {
  stop_->request_stop();
  if (parts_.watch_changes) parts_.watch_changes->close();
  if (watch_thread_) {
    watch_thread_->join();
    watch_thread_.reset();
  }
  {
    std::lock_guard retry(browse_retry_m_);
    responder_wait_.reset();
  }
  {
    std::lock_guard lock(dial_m_);
    dial_.reset();
  }
  {
    std::lock_guard lock(browse_m_);
    browse_.reset();
  }
  {
    std::lock_guard lock(setup_browse_m_);
    setup_browse_.reset();
    discovery_.reset();
  }
  {
    std::lock_guard lock(advert_m_);
    advert_.reset();
  }
  if (listener_) listener_->stop();
  {
    // An accepted request's joiner may sit in its code entry for minutes: its session ends now.
    std::lock_guard lock(accept_m_);
    for (auto& weak : accept_connections_)
      if (auto conn = weak.lock()) conn->shutdown();
    accept_connections_.clear();
  }
  if (race_threads_) race_threads_->join_all();
}

CmdResult<std::uint16_t> PairingService::join_start() {
  auto id = parts_.identity();
  if (!id.ok()) return commands::command_error("lan_join_start_cmd", id.error());
  kst::pairing::PairSelf self{crypto::x25519_public_key(crypto::key_view(id->secret)), id->name, id->mesh_id};
  const auto fingerprint = device_fingerprint_compact(self.device_key);
  auto listening = listener_->listen(self, id->lan_port);
  if (!listening.ok()) {
    log_at(LogLevel::kError, "pair", "error: lan join start: " + listening.error().message());
    return commands::command_error_from_message(listening.error().message());
  }
  pair_port_.store(listening->port);
  const std::size_t addresses = parts_.interfaces ? join_hosts(*parts_.interfaces).size() : 0;
  if (parts_.mdns) {
    auto responder = parts_.mdns();
    // Without a responder on this computer the address route still reaches the listener.
    if (mdns_absence_first(!responder.ok()))
      log_at(LogLevel::kWarn, "pair",
             "pair: no multicast DNS responder (" + responder.error().message() +
                 "); this device can still be reached by its address");
    if (!responder.ok()) return listening->port;
    auto advert =
        PairAdvert::start(*responder, *launcher_, fingerprint, id->name, listening->port, listening->offered_version);
    if (!advert.ok()) return commands::command_error("lan_pair_advertise", advert.error());
    std::lock_guard lock(advert_m_);
    advert_ = std::move(*advert);
  }
  log_at(LogLevel::kInfo, "pair",
         fmt::format("pair: advertising {} port {} addrs {}", fingerprint, listening->port, addresses));
  return listening->port;
}

std::vector<PendingJoinSession> PairingService::join_pending() {
  std::vector<PendingJoinSession> out;
  for (auto& row : listener_->pending()) out.push_back({std::move(row.id), std::move(row.approver_name)});
  return out;
}

CmdResult<std::vector<FoundDevice>> PairingService::join_found() {
  std::vector<platform::MdnsResolved> seen;
  std::unique_ptr<ApproverBrowse> dead;  // joined once the lock is let go
  {
    std::lock_guard lock(setup_browse_m_);
    if (!discovery_) {
      discovery_ = std::make_unique<JoinDiscovery>();
      discovery_->began = clock_->monotonic();
    }
    // A browse its responder ended hears nothing more: the screen's next look starts a fresh one.
    if (setup_browse_ && !setup_browse_->alive()) {
      log_at(LogLevel::kWarn, "pair", "setup browse died; starting a fresh one");
      dead = std::move(setup_browse_);
    }
    if (!setup_browse_) {
      if (!parts_.mdns) return std::vector<FoundDevice>();
      // The screen asks every few seconds: a responder that is not there is tried again each
      // time (it may be started meanwhile), and said once per join screen, not at every poll.
      auto responder = parts_.mdns();
      if (responder.ok()) discovery_->listen(*responder);
      discovery_->no_responder_why = responder.ok() ? std::string() : responder.error().message();
      auto browse = responder.ok() ? ApproverBrowse::start(
                                         *responder, *launcher_, *clock_, mdns_type_without_domain(kLanMeshServiceType),
                                         BrowseRefresh{}, BrowseThread{std::string(kSetupBrowserThread), guard_})
                                   : Result<std::unique_ptr<ApproverBrowse>>(responder.error());
      const bool absence_first = mdns_absence_first(!responder.ok());
      if (!browse.ok()) {
        if (!std::exchange(setup_browse_said_, true) && (responder.ok() || absence_first))
          log_at(LogLevel::kWarn, "pair",
                 "pair: devices already set up are not listed (" + browse.error().message() +
                     "); they can still be asked by their address");
        return std::vector<FoundDevice>();
      }
      setup_browse_ = std::move(*browse);
    }
    seen = setup_browse_->resolved();
  }
  std::string own_id;
  if (auto id = parts_.identity(); id.ok()) own_id = id->mesh_id;
  std::vector<FoundDevice> out;
  std::vector<std::string> found_lines;
  {
    std::lock_guard lock(setup_browse_m_);
    for (const auto& s : seen) {
      const std::string id = platform::mdns_txt_find(s.txt, "id").value_or("");
      if (id.empty() || id == own_id || s.port == 0) continue;
      FoundDevice row{pair_device_name_clean(platform::mdns_txt_find(s.txt, "name").value_or("")), id,
                      ip_texts_sorted(s.addresses), s.port};
      // Said when a device is first found and whenever its addresses change, not at every poll.
      auto& known = setup_found_[s.full_name];
      if (known != row.hosts || !setup_found_said_.contains(s.full_name)) {
        setup_found_said_.insert(s.full_name);
        known = row.hosts;
        found_lines.push_back("pair: found existing device " + log_outside(row.name) + " (" + log_outside(id) +
                              ") at " + (row.hosts.empty() ? std::string() : row.hosts.front()));
      }
      out.push_back(std::move(row));
    }
  }
  if (!out.empty()) {
    // Another device answered: whatever else the responder says, discovery works here.
    std::lock_guard lock(setup_browse_m_);
    if (discovery_) discovery_->heard->store(true);
  }
  for (const auto& line : found_lines) log_at(LogLevel::kInfo, "pair", line);
  std::stable_sort(out.begin(), out.end(), [](const FoundDevice& a, const FoundDevice& b) {
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });
  return out;
}

JoinAddressInfo PairingService::join_address() {
  JoinAddressInfo info;
  info.port = pair_port_.load();
  {
    std::lock_guard lock(setup_browse_m_);
    if (discovery_) {
      info.no_discovery = lan_join_address_info(*discovery_, clock_->monotonic());
      if (discovery_->listening == JoinDiscovery::Listening::kNoResponder)
        info.discovery_off = discovery_->no_responder_why;
    }
  }
  if (parts_.interfaces) info.hosts = join_hosts(*parts_.interfaces);
  if (auto id = parts_.identity(); id.ok())
    info.fingerprint = device_fingerprint_text(crypto::x25519_public_key(crypto::key_view(id->secret)));
  return info;
}

CmdResult<std::string> PairingService::join_dial(std::vector<std::string> hosts, std::uint16_t port,
                                                 std::optional<std::string> label) {
  auto id = parts_.identity();
  if (!id.ok()) return commands::command_error("lan_join_dial_cmd", id.error());
  std::erase_if(hosts, [](const std::string& h) { return !is_ip(h); });
  if (hosts.empty() || port == 0)
    return commands::command_error_with_kind("lan_join_dial_cmd", ErrorKind::kValidation, kNoDialAddress);
  const std::string shown = label && !label->empty() ? *label : std::string("the other computer");
  log_at(LogLevel::kInfo, "pair", fmt::format("pair: dialing {} at {}:{}", shown, hosts.front(), port));
  DialRequest request;
  request.self = {crypto::x25519_public_key(crypto::key_view(id->secret)), id->name, id->mesh_id};
  request.self.lan_port = id->lan_port;
  request.request = {std::string(kst::pairing::kPairRequestTag), kst::pairing::pair_request_version(id->mesh_id),
                     id->name, id->mesh_id, device_fingerprint_text(request.self.device_key)};
  request.hosts = std::move(hosts);
  request.port = port;
  request.label = shown;
  const std::string dial_id = fmt::format("dial-{}", clock_->wall_ms());
  auto session =
      DialSession::start({*parts_.network, *parts_.resolver, *race_threads_}, *launcher_, std::move(request));
  if (!session.ok()) return commands::command_error("lan_join_dial_cmd", session.error());
  // The code field is offered once the other device took the connection: a dial that nothing
  // answered (a refused port, no route) says so here, beside the address, before any code.
  if (!(*session)->wait_connected(kDialConnectWait))
    return commands::command_error_with_kind("lan_join_dial_cmd", ErrorKind::kNetwork, kNoAnswerAtAddress);
  std::unique_ptr<DialSession> old;
  {
    std::lock_guard lock(dial_m_);
    old = std::move(dial_);
    dial_ = std::move(*session);
    dial_id_ = dial_id;
  }
  return dial_id;  // `old` goes here, outside the lock: its connection is shut and its thread joined
}

CmdResult<std::string> PairingService::join_dial_address(std::string_view text) {
  auto address = parse_dial_address(text);
  if (!address.ok())
    return commands::command_error_with_kind("lan_join_dial_address_cmd", ErrorKind::kValidation,
                                             address.error().message());
  return join_dial({address->ip}, address->port, std::nullopt);
}

Result<kst::pairing::JoinerResult> PairingService::join_exchange(std::string_view id, std::string_view code,
                                                                 bool& dialled, bool& dial_ended) {
  std::unique_ptr<DialSession> dial;
  {
    std::lock_guard lock(dial_m_);
    if (dial_ && dial_id_ == id) {
      dial = std::move(dial_);
      dial_id_.clear();
    }
  }
  if (!dial) {
    auto joined = listener_->confirm(id, code);
    // No waiting session has that id (its invite was swept or turned away, or a newer dial replaced
    // the dial it named): no code can work there any more, so it reads as an expired one.
    const CoreError* core = joined.ok() ? nullptr : as_core_error(joined.error());
    if (core && core->code == CoreErrorCode::kNotFound)
      return core_error(CoreError::plain(CoreErrorCode::kPairingExpired));
    return joined;
  }
  dialled = true;
  if (!dial->submit_code(std::string(code))) {
    dial_ended = true;
    return core_error(CoreError::from_io(io_failure(IoKind::kConnectionReset, "the dial has ended")));
  }
  auto outcome = dial->wait_outcome(parts_.dial_outcome_wait);
  if (!outcome) return core_error(CoreError::lan_protocol("the other device did not accept the pairing in time"));
  return *std::move(outcome);
}

JoinConfirmAnswer PairingService::join_confirm(std::string_view id, std::string_view code, std::string_view folder) {
  auto ident = parts_.identity();
  if (!ident.ok()) return setup_failed(ident.error().message());
  if (!parts_.join_target || !parts_.finish_join) return setup_failed("this build cannot finish a LAN pairing");
  auto target = parts_.join_target(folder);
  if (!target.ok()) return setup_failed(target.error().message());

  bool dialled = false;
  bool dial_ended = false;
  auto joined = join_exchange(id, code, dialled, dial_ended);
  if (!joined.ok()) {
    // A dial whose thread had ended, or that never reached the other device, is a lost connection.
    // An approver that hangs up after the code (a wrong code: it dials again) gave no verdict, and
    // neither did one that did not answer in time: the code was not accepted.
    const CoreError* core = as_core_error(joined.error());
    const bool never_reached =
        core && core->code == CoreErrorCode::kIo &&
        (core->io.kind == IoKind::kConnectionRefused || core->io.kind == IoKind::kHostUnreachable ||
         core->io.kind == IoKind::kNetworkUnreachable);
    const auto fallback =
        dial_ended || never_reached ? commands::PairCode::kConnectionLost : commands::PairCode::kNotAccepted;
    const auto category =
        commands::error_category(joined.error(), fallback).value_or(commands::PairCategory{fallback, 0});
    if (!commands::pair_code_retryable(category.code)) {
      std::lock_guard lock(advert_m_);
      advert_.reset();
    }
    log_at(LogLevel::kInfo, "pair",
           fmt::format("lan join: the pairing attempt ended as {}", commands::pair_code_word(category.code)));
    if (kst::pairing::pair_error_is_downgrade(joined.error()))
      return PairingFailure{std::string(commands::pair_code_word(category.code)),
                            std::string(kst::pairing::kPairDowngradeText), true};
    return pair_outcome_to_error(category);
  }
  {
    std::lock_guard lock(advert_m_);
    advert_.reset();
  }

  JoinAdoption adoption;
  adoption.folder = target->folder;
  adoption.storage = target->storage;
  adoption.vault_id = joined->vault_id;
  adoption.vault_key = joined->vault_key;
  adoption.own_secret = ident->secret;
  adoption.own_public = crypto::x25519_public_key(crypto::key_view(ident->secret));
  adoption.own_name = ident->name;
  adoption.folder_wait = parts_.folder_wait;
  if (target->storage == JoinStorage::kLanOnly) {
    adoption.approver_key = joined->id_a;
    adoption.approver_name = joined->name_a;
  }
  // The shared folder's own sync is what is waited for; the service's stop gives up on it.
  const AdoptionPause pause = [stop = stop_](std::chrono::milliseconds d) { return stop->wait_for(d); };
  auto adopted = vault_adopt_lan_pairing(adoption, *clock_, pause);
  if (!adopted.ok()) {
    log_at(LogLevel::kError, "pair", "error: lan join confirm: " + adopted.error().message());
    return save_failed(
        fmt::format("The devices connected, but Kestralon could not save this setup: {} Start pairing "
                    "again after fixing the folder or permission problem.",
                    adopted.error().message()));
  }
  if (parts_.keep_vault_copy) parts_.keep_vault_copy(*adopted);
  JoinedPairing done{pair_device_name_clean(joined->name_a), joined->mesh_a, joined->id_a, joined->vault_key, *target};
  done.approver_lan = paired_lan_address(joined->peer_ip, joined->lan_port_a);
  if (!dialled) done.own_lan_port = pair_port_.load();
  // Each failure after the exchange carries the sentence for what failed (settings, setup, trust).
  if (auto s = parts_.finish_join(done); !s.ok()) return save_failed(s.error().message());
  log_at(LogLevel::kInfo, "pair", "setup complete (LAN pairing), engine running");
  return {};
}

std::vector<commands::CommandEntry> PairingService::commands() {
  std::vector<commands::CommandEntry> rows;
  if (registry_) rows = pairing_command_entries(*this);
  if (probes_)
    for (auto& row : lan_probe_command_entries(*probes_)) rows.push_back(std::move(row));
  return rows;
}

void PairingService::join_reject(std::string_view id) {
  listener_->reject(id);
  listener_->stop();
  std::unique_ptr<ApproverBrowse> setup_browse;
  std::unique_ptr<JoinDiscovery> discovery;
  {
    std::lock_guard lock(setup_browse_m_);
    setup_browse = std::move(setup_browse_);
    discovery = std::move(discovery_);
    setup_browse_said_ = false;
    setup_found_.clear();
    setup_found_said_.clear();
  }
  std::unique_ptr<PairAdvert> advert;
  std::unique_ptr<DialSession> dial;
  {
    std::lock_guard lock(advert_m_);
    advert = std::move(advert_);
  }
  {
    std::lock_guard lock(dial_m_);
    dial = std::move(dial_);
    dial_id_.clear();
  }
}

CmdResult<PairCodeInfo> PairingService::code_create() {
  auto created = kst::pairing::lan_pair_code_create(*registry_);
  if (!created.ok()) return commands::command_error("lan_pair_code_create_cmd", created.error());
  return PairCodeInfo{created->id, code_digits(created->code), std::nullopt};
}

std::optional<PairCodeStatus> PairingService::code_status(std::string_view id) {
  auto s = kst::pairing::pair_code_status(*registry_, id);
  if (!s) return std::nullopt;
  return PairCodeStatus{s->attempts_left, s->seconds_left};
}

void PairingService::code_cancel(std::string_view id) { kst::pairing::pair_code_retire(*registry_, id); }

bool PairingService::mdns_absence_first(bool missing) {
  if (!missing) {
    mdns_absence_said_.store(false);
    return false;
  }
  return !mdns_absence_said_.exchange(true);
}

bool PairingService::browse_ensure(std::optional<Error>* error, bool* responder_missing) {
  std::unique_ptr<ApproverBrowse> dead;
  std::lock_guard lock(browse_m_);
  if (browse_ && browse_->alive()) return true;
  if (browse_) {
    log_at(LogLevel::kWarn, "pair", "lan pair browse died; starting a fresh one");
    dead = std::move(browse_);
  }
  if (!parts_.mdns) {
    *error = Error("no multicast DNS here");
    return false;
  }
  auto responder = parts_.mdns();
  if (responder_missing) *responder_missing = !responder.ok();
  if (responder.ok()) (void)mdns_absence_first(false);
  auto browse = responder.ok() ? ApproverBrowse::start(*responder, *launcher_, *clock_)
                               : Result<std::unique_ptr<ApproverBrowse>>(responder.error());
  if (!browse.ok()) {
    *error = std::move(browse).error();
    return false;
  }
  browse_ = std::move(*browse);
  if (parts_.watch_changes) browse_->pass_changes_to(parts_.watch_changes);  // the watch sleeps on it
  browse_->pass_changes_to(page_changes_);
  return true;
}

CmdStatus PairingService::browse_start() {
  parts_.requests->set_browse_wanted(true);
  std::optional<Error> error;
  if (!browse_ensure(&error)) return commands::command_error("lan_approve_browse_start_cmd", *error);
  return commands::cmd_ok();
}

std::vector<NearbyJoiner> PairingService::browse_poll() {
  std::vector<NearbyJoiner> found;
  {
    std::lock_guard lock(browse_m_);
    if (browse_) found = browse_->rows();
  }
  parts_.requests->prune();
  std::vector<NearbyJoiner> via;
  if (parts_.sightings) via = parts_.sightings->rows(parts_.member_name);
  auto rows = waiting_list_merge(parts_.requests->rows(), found, via);
  if (parts_.member_of)
    for (auto& row : rows)
      if (row.fingerprint) row.member = parts_.member_of(*row.fingerprint);
  return rows;
}

bool PairingService::browse_needed(const PairWatchFacts& facts) const {
  return parts_.requests->browse_wanted() || facts.engine_lan;
}

void PairingService::browse_stop() {
  parts_.requests->set_browse_wanted(false);
  // The watch keeps the browse up for the banner while this device syncs over the LAN.
  if (browse_needed(parts_.watch_facts ? parts_.watch_facts() : PairWatchFacts{})) return;
  std::unique_ptr<ApproverBrowse> browse;
  std::lock_guard lock(browse_m_);
  browse = std::move(browse_);
}

bool PairingService::watch_pass() {
  parts_.requests->prune();
  const PairWatchFacts facts = parts_.watch_facts ? parts_.watch_facts() : PairWatchFacts{};
  const bool screen_open = parts_.requests->browse_wanted();
  if (!browse_needed(facts)) {
    const bool parked = parts_.requests->size() > 0;  // pruned by the next passes
    std::unique_ptr<ApproverBrowse> browse;
    std::lock_guard lock(browse_m_);
    browse = std::move(browse_);
    return parked;  // `browse` ends here, its thread joined outside the lock
  }
  {
    // A responder that is not there is tried again after a growing pause, and said once.
    std::lock_guard retry(browse_retry_m_);
    bool running = false;
    {
      std::lock_guard lock(browse_m_);
      running = browse_ && browse_->alive();
    }
    if (!running) {
      const auto now = clock_->monotonic();
      // Until the next try there is nothing to do but the parked requests' passes. While the
      // responder's appearance is awaited, the watch sleeps until it comes (or a change).
      const auto retry_later = [&] {
        if (parts_.requests->size() > 0) return true;
        if (responder_wait_ && !responder_appeared_->load())
          watch_retry_at_.reset();
        else
          watch_retry_at_ = browse_retry_.next_try();
        return false;
      };
      const bool appeared = responder_wait_ && responder_appeared_->load();
      if (appeared) responder_wait_.reset();  // one wait per outage; after it, the tries' pace
      if (!appeared && !browse_retry_.due(now)) return retry_later();
      std::optional<Error> error;
      bool missing = false;
      if (!browse_ensure(&error, &missing)) {
        if (browse_retry_.failed(now)) {
          if (!missing || mdns_absence_first(true))
            log_at(LogLevel::kWarn, "pair",
                   "pair: the pairing browse could not start: " + error->message() +
                       "; devices asking to join are not listed until it can (tried again now and then)");
          responder_wait_start();
        }
        return retry_later();
      }
      responder_wait_.reset();
      if (browse_retry_.succeeded()) log_at(LogLevel::kInfo, "pair", "pair: the pairing browse started");
    }
  }
  std::vector<platform::MdnsResolved> resolved;
  {
    std::lock_guard lock(browse_m_);
    if (!browse_) return true;
    resolved = browse_->resolved();
  }
  std::vector<WatchedJoiner> joiners;
  for (const auto& r : resolved)
    joiners.push_back({r.full_name, found_row(r), platform::mdns_txt_find(r.txt, "name").value_or("")});
  watch_->relay(joiners, facts.device_id);
  watch_->announce(joiners, screen_open);
  // A joiner heard is relayed again every 10 s; with none, the browse's next event wakes the watch.
  return !joiners.empty() || parts_.requests->size() > 0;
}

CmdResult<std::string> PairingService::approve_deliver(const NearbyJoiner& joiner, std::string_view code_id) {
  constexpr std::string_view kContext = "lan_approve_deliver_cmd";
  if (!parts_.approver_vault || !parts_.admit_joiner)
    return commands::command_error_internal(kContext, "this build cannot approve a LAN pairing");
  auto vault = parts_.approver_vault();
  if (!vault.ok()) return deliver_failed(vault.error());
  // A typed address gives no name: the exchange tells the joiner's own.
  const bool named = joiner.name.find_first_not_of(" \t") != std::string::npos;
  log_at(LogLevel::kInfo, "pair",
         fmt::format("pair: dialing joiner {} at {}:{}", named ? joiner.name : std::string("the new device"),
                     joiner.hosts.empty() ? "?" : joiner.hosts.front(), joiner.port));
  auto paired = lan_pair_deliver({*parts_.network, *parts_.resolver, *race_threads_}, *registry_,
                                 {std::string(code_id), joiner.hosts, joiner.port, joiner.pv}, *vault);
  if (!paired.ok()) return deliver_failed(paired.error());
  auto admitted = parts_.admit_joiner(*paired, *vault);
  if (!admitted.ok()) return deliver_failed(admitted.error());
  return *admitted;
}

// One outcome of an accepted request, written once by its accept thread; the thread keeps the
// slot alive after a newer accept or the page has let go of it.
struct PairingService::AcceptOutcomeSlot {
  std::mutex m;
  std::optional<PairAcceptOutcome> outcome;
};

CmdStatus PairingService::waiting_start() {
  // One start or stop at a time (they run on the blocking pool); the page stops again when a start
  // answers after it left the screen.
  std::lock_guard lock(waiting_m_);
  // A device that has been set up meanwhile waits for nobody: its announcement ends.
  if (parts_.set_up && parts_.set_up()) {
    setup_waiting_stop(*parts_.setup_waiting);
    return commands::cmd_ok();
  }
  if (auto running = parts_.setup_waiting->lock(); *running) return commands::cmd_ok();
  // A fresh random instance each time: two computers on their first-run screens find each other,
  // and each knows its own.
  auto instance = crypto::random_bytes16();
  if (!instance.ok()) return commands::command_error("setup_waiting_start", instance.error());
  // Without a responder on this computer (no avahi-daemon) the other device still reaches this one
  // by its address: that is said once, and the screen waits as usual.
  std::optional<Error> missing;
  MdnsFactory noting;
  if (parts_.mdns)
    noting = [&]() -> Result<std::shared_ptr<platform::MdnsResponder>> {
      auto responder = parts_.mdns();
      if (!responder.ok()) missing = responder.error();
      if (responder.ok()) (void)mdns_absence_first(false);
      return responder;
    };
  if (auto s = setup_waiting_start(noting, *parts_.setup_waiting, hex_encode(ByteView(*instance))); !s.ok()) {
    if (!parts_.mdns || missing) {
      if (!std::exchange(waiting_unannounced_said_, true) && (!missing || mdns_absence_first(true)))
        log_at(LogLevel::kWarn, "pair",
               "pair: this computer is not announced as waiting for set-up (" + s.error().message() +
                   "); the other device can still reach it by its address");
      return commands::cmd_ok();
    }
    return commands::command_error("setup_waiting_start", s.error());
  }
  return commands::cmd_ok();
}

void PairingService::waiting_stop() {
  std::lock_guard lock(waiting_m_);
  setup_waiting_stop(*parts_.setup_waiting);
}

std::optional<JoinRequestNotice> PairingService::request_notice() {
  parts_.requests->prune();
  return parts_.requests->notice(parts_.member_of);
}

void PairingService::request_dismiss(std::string_view id) { parts_.requests->dismiss(id); }

// The code for one parked request once its session has started, none when the joiner had gone.
Result<std::optional<PairCodeInfo>> PairingService::accept_one(ParkedPairRequest& parked) {
  if (!pair_connection_open(*parked.connection)) return std::optional<PairCodeInfo>();
  const std::string name = pair_device_name_clean(parked.request.joiner_name);
  auto slot = std::make_shared<AcceptOutcomeSlot>();
  AcceptRequest accept;
  accept.connection = parked.connection;
  accept.request = parked.request;
  accept.prepare = parts_.approver_vault;
  accept.show_window = parts_.accept_show_window;
  accept.finished = [slot, name, admit = parts_.admit_joiner](Result<kst::pairing::ApproverResult> result,
                                                              const ApproverVault& vault) {
    Result<std::string> admitted = result.ok() ? admit(*result, vault) : Result<std::string>(result.error());
    PairAcceptOutcome out;
    if (admitted.ok()) {
      out.ok = true;
      out.name = *admitted;
    } else {
      const auto verdict = commands::pairing_failure_verdict(admitted.error());
      // A code the user mistyped is theirs to try again, not a fault of this program.
      if (verdict.code && verdict.code->code == commands::PairCode::kWrongCode)
        log_at(LogLevel::kInfo, "pair", fmt::format("pair accept for {}: {}", name, admitted.error().message()));
      else
        log_at(LogLevel::kError, "pair",
               fmt::format("error: pair accept for {}: {}", name, admitted.error().message()));
      out.error = kst::pairing::pair_error_is_downgrade(admitted.error())
                      ? std::string(kst::pairing::kPairDowngradeText)
                      : verdict.sentence;
      if (verdict.code && !kst::pairing::pair_error_is_downgrade(admitted.error())) {
        out.code = std::string(commands::pair_code_word(verdict.code->code));
        out.retryable = commands::pair_code_retryable(verdict.code->code);
      }
    }
    std::lock_guard lock(slot->m);
    slot->outcome = std::move(out);
  };
  {
    std::lock_guard lock(accept_m_);
    std::erase_if(accept_connections_, [](const auto& weak) { return weak.expired(); });
    accept_connections_.push_back(parked.connection);
  }
  KST_TRY(AcceptStarted started, pair_accept_start(*race_threads_, *registry_, std::move(accept)));
  if (started.seen != AcceptSeen::kShown) {
    kst::pairing::pair_code_retire(*registry_, started.code_id);
    return std::optional<PairCodeInfo>();
  }
  log_at(LogLevel::kInfo, "pair", "pair: showing code for " + name);
  {
    std::lock_guard lock(accept_m_);
    accept_code_id_ = started.code_id;
    accept_outcome_ = std::move(slot);
  }
  return std::optional<PairCodeInfo>(
      PairCodeInfo{started.code_id, code_digits(started.code), parked.request.fingerprint});
}

CmdResult<PairCodeInfo> PairingService::approve_accept(std::string_view request_id) {
  constexpr std::string_view kContext = "lan_approve_accept_cmd";
  auto parked = parts_.requests->take(request_id);
  if (!parked) return commands::command_error_internal(kContext, kNoLongerWaiting);
  if (!parts_.approver_vault || !parts_.admit_joiner) {
    parked->connection->shutdown();
    return commands::command_error_internal(kContext, "this build cannot approve a LAN pairing");
  }
  for (;;) {
    auto shown = accept_one(*parked);
    if (!shown.ok()) return commands::command_error(kContext, shown.error());
    if (*shown) return **shown;
    const std::string name = pair_device_name_clean(parked->request.joiner_name);
    log_at(LogLevel::kInfo, "pair", "pair: request from " + name + " went stale");
    parked->connection->shutdown();
    auto again = parts_.requests->take_same_device(parked->request.fingerprint, parked->ip);
    if (!again) return commands::command_error_internal(kContext, kRequestExpired);
    log_at(LogLevel::kInfo, "pair", "pair: " + name + " had asked again; accepting that request instead");
    parked = std::move(again);
  }
}

std::optional<PairAcceptOutcome> PairingService::approve_accept_poll(std::string_view code_id) {
  std::lock_guard lock(accept_m_);
  if (!accept_outcome_ || accept_code_id_ != code_id) return std::nullopt;
  std::optional<PairAcceptOutcome> out;
  {
    std::lock_guard slot_lock(accept_outcome_->m);
    out = std::exchange(accept_outcome_->outcome, std::nullopt);
  }
  if (out) {
    accept_outcome_.reset();
    accept_code_id_.clear();
  }
  return out;
}

}  // namespace kst::desktop::pairing
