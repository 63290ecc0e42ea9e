#pragma once
// Pairing on the LAN as one of the program's services: the joiner's listener, announcement and
// dial, the approver's codes, browse and delivery, the join requests the LAN mesh hands it, the
// set-up screens' looks at the network, and their commands. What belongs to other features is
// found at start by the small interfaces below, which those features' services implement: this
// device's identity and vault (`PairingVault`, the vault service), the engine's vault made ready,
// whether it syncs over the LAN and its mesh (`PairingEngine`, the sync service), and LAN trust
// for a paired device (`PairingTrust`, the LAN commands), so this module depends on none of them;
// it reads the settings. The set-up screens browse through its responder on a device that can
// pair, and find nothing elsewhere.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/base/change_bell.hpp"
#include "core/base/stop_token.hpp"
#include "core/mesh/socket_address.hpp"
#include "core/pairing/pairing_registry.hpp"
#include "core/vault/sync_folder.hpp"
#include "desktop/pairing/approver_attempt.hpp"
#include "desktop/pairing/approver_browse.hpp"
#include "desktop/pairing/facility_retry.hpp"
#include "desktop/pairing/join_discovery.hpp"
#include "desktop/pairing/joiner_dial.hpp"
#include "desktop/pairing/joiner_listener.hpp"
#include "desktop/pairing/lan_setup_mdns.hpp"
#include "desktop/pairing/lan_setup_probes.hpp"
#include "desktop/pairing/pair_accept.hpp"
#include "desktop/pairing/pair_adoption.hpp"
#include "desktop/pairing/pair_advert.hpp"
#include "desktop/pairing/pair_requests.hpp"
#include "desktop/pairing/pair_watch.hpp"
#include "desktop/pairing/relayed_sightings.hpp"
#include "desktop/service/service.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/mdns.hpp"
#include "platform/name_resolver.hpp"
#include "platform/net_interfaces.hpp"
#include "platform/tcp.hpp"

namespace kst::desktop::pairing {

// This device as pairing presents it.
struct PairingIdentity {
  std::string name;
  std::string mesh_id;         // the settings' device id; may be unusable (then version 3)
  crypto::Key32 secret;        // the vault device secret
  std::uint16_t lan_port = 0;  // the port its LAN mesh is set to listen on (0: none set)
};

// Where a joining device keeps its vault: a shared folder the user chose, or its own LAN-only one.
struct JoinTarget {
  kst::vault::SyncFolder folder;
  JoinStorage storage = JoinStorage::kLanOnly;
};

// What a finished join hands the program.
struct JoinedPairing {
  std::string approver_name;  // cleaned
  std::optional<std::string> approver_mesh_id;
  crypto::Bytes32 approver_key{};
  crypto::Key32 vault_key;
  JoinTarget target;
  // Where the approver's LAN mesh listens, as the exchange told it (none: not told).
  std::optional<kst::mesh::SocketAddress> approver_lan;
  // The port this device told the approver its own mesh listens on, kept as its LAN port (0: the
  // setting stays).
  std::uint16_t own_lan_port = 0;
};

// What the watch reads each pass.
struct PairWatchFacts {
  // A sync engine runs with LAN sync on and not paused: the pairing browse stays up without the
  // add-a-device screen, for the banner, the notification and the relay.
  bool engine_lan = false;
  std::string device_id;  // the sightings' `seen_by`
};

// This device's vault as pairing needs it (the vault service).
class PairingVault {
 public:
  virtual ~PairingVault() = default;
  // The device's name, its mesh id and its vault device secret.
  virtual Result<PairingIdentity> pairing_identity() = 0;
  // The storage target of a join ("folder" as the page sent it, blank for LAN-only).
  virtual Result<JoinTarget> pairing_join_target(std::string_view folder) = 0;
  // Keeps this device's local copy of an adopted vault; best effort.
  virtual void pairing_keep_vault_copy(const kst::vault::VaultFileV3& adopted) = 0;
  // Records the joined vault: a LAN-only location saved, the key stored, the engine started.
  virtual Status pairing_join_finish(const JoinedPairing& joined) = 0;
  // Adds the paired joiner to the vault; answers its cleaned name.
  virtual Result<std::string> pairing_joiner_add(const kst::pairing::ApproverResult& joiner,
                                                 const ApproverVault& vault) = 0;
};

// The sync engine as pairing needs it (the sync service).
class PairingEngine {
 public:
  virtual ~PairingEngine() = default;
  // The engine runs (the vault is set up and unlocked in this process).
  virtual bool engine_running() = 0;
  // Every later start and stop of the engine also rings `bell`.
  virtual void pairing_pass_engine_changes_to(std::weak_ptr<ChangeBell> bell) = 0;
  // The approver's vault made ready for a pairing (repaired when it must be).
  virtual Result<ApproverVault> pairing_approver_vault() = 0;
  // Hands a sighting to the running mesh's members: how many it went to, none without a mesh.
  virtual std::optional<std::size_t> pairing_relay_sighting(const kst::mesh::JoinerSeen& seen) = 0;
  // A member's name by its id, as the mesh knows it; the id itself otherwise.
  virtual std::string pairing_member_name(std::string_view id) = 0;
};

// LAN trust for a device just paired (the LAN commands).
class PairingTrust {
 public:
  virtual ~PairingTrust() = default;
  // Records `mesh_id` (a valid mesh id) as a trusted LAN peer, or asks the user first when the
  // mesh removed it earlier; the failure is the sentence shown. `reach` is where the pairing said
  // its LAN mesh listens: the mesh dials it, so a pair made without multicast DNS syncs at once.
  virtual Status pairing_trust_grant(std::string_view mesh_id, std::string_view name, const crypto::Bytes32& key,
                                     const std::optional<kst::mesh::SocketAddress>& reach) = 0;
};

// What a test sets; the program leaves them empty, and the start fills each from the context and
// the services above.
struct PairingServiceParts {
  platform::TcpNetwork* network = nullptr;
  const platform::NameResolver* resolver = nullptr;
  const platform::NetworkInterfaces* interfaces = nullptr;  // none: no addresses shown
  // A responder for an announcement or a browse; a failure leaves that one step out.
  std::function<Result<std::shared_ptr<platform::MdnsResponder>>()> mdns;
  // Calls its argument once the responder appears (platform::mdns_await_responder); none: the
  // browse is only tried again now and then.
  std::function<Result<std::unique_ptr<platform::MdnsHandle>>(std::function<void()>)> mdns_await;
  // None and no vault service: the service answers only the set-up screens' looks.
  std::function<Result<PairingIdentity>()> identity;
  // The storage target of a join ("folder" as the page sent it, blank for LAN-only).
  std::function<Result<JoinTarget>(std::string_view folder)> join_target;
  // Records the joined vault and starts syncing: key stored, settings, engine, LAN trust. The
  // error's text is shown as the reason the set-up could not be finished.
  std::function<Status(const JoinedPairing&)> finish_join;
  // Keeps this device's local copy of the vault it adopted, right after the adoption and before the
  // set-up is finished; best effort (a failure is only logged there).
  std::function<void(const kst::vault::VaultFileV3&)> keep_vault_copy;
  // The approver's vault made ready for a pairing (repaired when it must be).
  std::function<Result<ApproverVault>()> approver_vault;
  // Adds the paired joiner to the vault and grants it LAN trust; answers its cleaned name.
  std::function<Result<std::string>(const kst::pairing::ApproverResult&, const ApproverVault&)> admit_joiner;
  // How long a shared folder may take to list this device after a join.
  std::chrono::milliseconds folder_wait{std::chrono::seconds(120)};
  // The join requests the LAN listener parks here; none: the service keeps its own.
  std::shared_ptr<PairRequestQueue> requests;
  std::chrono::nanoseconds accept_show_window = kAcceptShowWindow;
  // This device's "waiting for set-up" announcement (the set-up screens read it); none: its own.
  Guarded<std::optional<SetupWaitingAnnouncement>>* setup_waiting = nullptr;
  // Whether this device is set up (a vault, a stored key, a migration due, or a running engine):
  // then it announces no wait. None: never.
  std::function<bool()> set_up;
  std::chrono::nanoseconds dial_outcome_wait = std::chrono::seconds(150);
  // The watch: its facts (none: the browse runs only while the screen is open), the relay of
  // what it hears to the mesh, the notification (shown only when the user has them on), and the
  // pause between its passes.
  std::function<PairWatchFacts()> watch_facts;
  // Rung when the facts may have changed; none: the start makes one that the settings and the
  // engine ring. With nothing to look after the watch sleeps until it rings (or a request is
  // parked, the screen opens or closes, the browse hears something or ends), and its passes
  // resume from there.
  std::shared_ptr<ChangeBell> watch_changes;
  std::function<void()> watch_sleeping;  // told on the watch's thread before each such sleep (tests)
  SightingRelay relay_sighting;
  JoinNotifier notify;
  std::chrono::milliseconds watch_period = kPairWatchPeriod;
  // Joiners the other members saw (the "via" rows; none: its own), and the name of a member by its id.
  std::shared_ptr<RelayedSightings> sightings;
  std::function<std::string(std::string_view id)> member_name;
  // The member of the vault a joiner's fingerprint is of (none: the start reads the LAN-trusted
  // devices the settings keep with their keys).
  PairMemberOf member_of;
};

// A confirm's answer: nothing when the device has joined, else the {code, message, retryable}
// payload the page's call is rejected with (in place of the error record).
class JoinConfirmAnswer {
 public:
  JoinConfirmAnswer() = default;
  JoinConfirmAnswer(PairingFailure failure) : failure_(std::move(failure)) {}  // NOLINT: implicit by design
  bool ok() const { return !failure_; }
  const PairingFailure& error() const { return *failure_; }

 private:
  std::optional<PairingFailure> failure_;
};

// The longest pause between the watch's tries of a browse while the responder is missing.
inline constexpr std::chrono::minutes kBrowseRetryMax{2};

class PairingService final : public service::Service {
 public:
  explicit PairingService(PairingServiceParts parts = {}) : parts_(std::move(parts)) {}
  ~PairingService() override { stop(); }
  std::string_view name() const override { return "pairing"; }
  // Without the vault (tests of other parts) it answers only the set-up screens' looks; without
  // the engine or the LAN commands it pairs, and says what is missing where they are asked.
  std::vector<std::string_view> needs() const override { return {"settings", "vault", "sync", "lan_commands"}; }
  Status start(service::ServiceContext& context) override;
  void stop() override;
  std::vector<commands::CommandEntry> commands() override;
  // "pair_seen": a member's sighting of a device waiting to be paired, for the approver's list.
  std::vector<service::LanRoute> lan_routes() override;
  // "pair_request": a joiner asks this device, parked for the add-a-device screen within the
  // limits of the mesh that heard it; anything else is closed. Each request counts as received,
  // a refused one as refused too.
  std::vector<service::LanPreAuthRoute> lan_pre_auth_routes() override;

  kst::pairing::PairingRegistry* registry() { return registry_.get(); }

  // The command bodies, for the rows and for tests.
  commands::CmdResult<std::uint16_t> join_start();
  std::vector<PendingJoinSession> join_pending();
  // The devices already set up that this computer's browse of the mesh service found (the
  // browse starts with the first call and ends with a reject), by name.
  commands::CmdResult<std::vector<FoundDevice>> join_found();
  // This computer's addresses, the listener's last port and this device's fingerprint.
  JoinAddressInfo join_address();
  commands::CmdResult<std::string> join_dial(std::vector<std::string> hosts, std::uint16_t port,
                                             std::optional<std::string> label);
  commands::CmdResult<std::string> join_dial_address(std::string_view text);
  JoinConfirmAnswer join_confirm(std::string_view id, std::string_view code, std::string_view folder);
  void join_reject(std::string_view id);
  commands::CmdResult<PairCodeInfo> code_create();
  std::optional<PairCodeStatus> code_status(std::string_view id);
  void code_cancel(std::string_view id);
  commands::CmdStatus browse_start();
  std::vector<NearbyJoiner> browse_poll();
  // Rung by what moves the request card and the waiting list (`request_notice`, `browse_poll`)
  // but their clocks: a request parked or gone, the screen opened or closed, the browse's events, a
  // member's sighting. Their ages expire only while something is shown.
  const std::shared_ptr<ChangeBell>& page_changes() const { return page_changes_; }
  void browse_stop();
  commands::CmdResult<std::string> approve_deliver(const NearbyJoiner& joiner, std::string_view code_id);
  std::optional<JoinRequestNotice> request_notice();
  void request_dismiss(std::string_view id);
  // Shows a code for a parked request (answered on its own connection); a request whose joiner
  // has gone is replaced by a newer one of the same device.
  commands::CmdResult<PairCodeInfo> approve_accept(std::string_view request_id);
  // The accepted request's outcome once, then none.
  std::optional<PairAcceptOutcome> approve_accept_poll(std::string_view code_id);
  PairRequestQueue& requests() { return *parts_.requests; }
  RelayedSightings& sightings() { return *parts_.sightings; }
  commands::CmdStatus waiting_start();
  void waiting_stop();
  // One pass of the watch (its thread runs one every `watch_period`); false when it left nothing
  // to look after: no request parked, and no browse needed or one running that hears no joiner,
  // or a browse that cannot start before its next try (the watch then sleeps until that try).
  bool watch_pass();
  // This device's "waiting for set-up" announcement, as the set-up screens read it.
  Guarded<std::optional<SetupWaitingAnnouncement>>& setup_waiting_slot() { return *parts_.setup_waiting; }

 private:
  // What the program's services answer of the parts a test left empty.
  void parts_from_services(service::ServiceContext& context);
  bool browse_needed(const PairWatchFacts& facts) const;
  // The pairing browse, started again when it died; false when none could start (`error` says why).
  bool browse_ensure(std::optional<Error>* error, bool* responder_missing = nullptr);
  // Whether a missing responder is to be said now: once an outage, by whichever pairing path meets
  // it first (the waiting screen's announcement, the join screen's browse, a join's start, the
  // approver's browse); a responder that answers ends the outage.
  bool mdns_absence_first(bool missing);
  void watch_run();
  // Starts the wait for the responder to appear, which rings the watch (under browse_retry_m_).
  void responder_wait_start();
  // `dialled`: set when the code went to this device's own dial, not to the listener;
  // `dial_ended`: set when the dial had ended before the code could be handed to it.
  Result<kst::pairing::JoinerResult> join_exchange(std::string_view id, std::string_view code, bool& dialled,
                                                   bool& dial_ended);
  struct AcceptOutcomeSlot;
  Result<std::optional<PairCodeInfo>> accept_one(ParkedPairRequest& parked);

  PairingServiceParts parts_;
  Guarded<std::optional<SetupWaitingAnnouncement>> own_setup_waiting_;
  Guarded<std::shared_ptr<LanSetupServices>> lan_setup_;
  std::optional<LanProbeContext> probes_;
  std::shared_ptr<ReliabilityCounters> reliability_;
  const Clock* clock_ = nullptr;
  platform::ThreadLauncher* launcher_ = nullptr;
  std::function<void(std::string_view label, const std::function<void()>& body)> guard_;  // the thread guard
  std::unique_ptr<kst::pairing::PairingRegistry> registry_;
  std::unique_ptr<PairThreads> race_threads_;
  std::unique_ptr<JoinerListener> listener_;
  std::atomic<std::uint16_t> pair_port_{0};
  std::mutex advert_m_;
  std::unique_ptr<PairAdvert> advert_;
  std::mutex browse_m_;
  std::unique_ptr<ApproverBrowse> browse_;
  const std::shared_ptr<ChangeBell> page_changes_ = std::make_shared<ChangeBell>();
  // The watch's tries of a browse without a responder (under browse_retry_m_).
  std::mutex browse_retry_m_;
  FacilityRetry browse_retry_{kPairWatchPeriod, kBrowseRetryMax};
  std::optional<FacilityRetry::Instant> watch_retry_at_;  // the try a sleeping watch wakes for
  // While a browse waits for the responder to appear: the wait, and whether it was told.
  std::unique_ptr<platform::MdnsHandle> responder_wait_;
  std::shared_ptr<std::atomic<bool>> responder_appeared_;
  std::mutex setup_browse_m_;
  std::unique_ptr<ApproverBrowse> setup_browse_;
  // Whether the join screen hears anyone, from its first look until it is left (under the lock).
  std::unique_ptr<JoinDiscovery> discovery_;
  bool setup_browse_said_ = false;  // its failure was logged for this join screen (under the lock)
  // What the join screen's browse last found of each device: its addresses (under the lock).
  std::map<std::string, std::vector<std::string>> setup_found_;
  std::set<std::string> setup_found_said_;
  std::mutex dial_m_;
  std::string dial_id_;
  std::unique_ptr<DialSession> dial_;
  std::mutex accept_m_;
  std::string accept_code_id_;
  std::shared_ptr<AcceptOutcomeSlot> accept_outcome_;
  std::vector<std::weak_ptr<platform::TcpStream>> accept_connections_;  // shut at stop
  std::mutex waiting_m_;                        // the waiting-for-set-up announcement's start and stop
  bool waiting_unannounced_said_ = false;       // no responder for it was logged (under waiting_m_)
  std::atomic<bool> mdns_absence_said_{false};  // the responder's absence was logged this outage
  std::unique_ptr<PairWatch> watch_;
  // Requested at stop: the watch and an adoption's wait for the shared folder end at once.
  std::shared_ptr<StopToken> stop_ = std::make_shared<StopToken>();
  std::unique_ptr<platform::ThreadHandle> watch_thread_;
  std::shared_ptr<settings::SettingsStore> settings_;     // outlives its subscription below
  settings::SettingsStore::Subscription watch_settings_;  // rings `watch_changes` when a fact's setting changes
};

// "host:port" or "[v6]:port" as typed: the address and its port (never 0), or the sentence shown.
Result<platform::TcpAddress> parse_dial_address(std::string_view text);

}  // namespace kst::desktop::pairing
