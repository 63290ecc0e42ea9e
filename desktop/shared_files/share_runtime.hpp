#pragma once
// The shared-folder runtime: one per process while Shared files is in use. It holds this device's
// share (the chosen folder, its cached catalog, whether it is on), answers paired devices' requests
// on its TCP listener and through the relay, finds paired devices that share (multicast DNS and the
// relay's directory), carries this device's own requests and downloads, and records every transfer
// in both directions in the transfer list.
//
// Its threads (the listener, one per LAN connection, the browse, the relay poll, one per relayed
// request, one per download, the stream watcher) are its own: stop() ends and joins every one of
// them, so nothing of the runtime outlives it. A stopped runtime stays stopped; the service makes a
// new one for the next command.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/shared_files/share_messages.hpp"
#include "core/shared_files/shared_catalog.hpp"
#include "core/vault/vault_records.hpp"
#include "desktop/service/thread_bin.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/shared_files/host_requests.hpp"
#include "desktop/shared_files/lan_serve.hpp"
#include "desktop/shared_files/peer_routes.hpp"
#include "desktop/shared_files/relay_client.hpp"
#include "desktop/shared_files/share_trust.hpp"
#include "desktop/shared_files/shared_files_records.hpp"
#include "desktop/shared_files/stream_watch.hpp"
#include "desktop/transfers/transfers_service.hpp"
#include "platform/mdns.hpp"
#include "platform/tcp.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::shared_files {

inline constexpr std::uint16_t kSharedFilesPort = 41955;
inline constexpr std::string_view kShareServiceType = "_kestralon-share._tcp";
inline constexpr std::string_view kStatusChangedEvent = "shared-files-status-changed";
inline constexpr std::string_view kTransferEvent = "shared-files-transfer";
inline constexpr std::string_view kTransferPeer = "Shared files";
inline constexpr std::string_view kKeepAwakeReason = "Kestralon shared files";
inline constexpr std::string_view kStoppedText = "Shared files has stopped. Open it again after Kestralon restarts.";
inline constexpr std::size_t kLanConnectionsMax = 16;
inline constexpr std::size_t kRequestsInProgressMax = 16;

struct ShareRuntimeParts {
  std::shared_ptr<settings::SettingsStore> settings;
  transfers::TransferBook* book = nullptr;  // the transfer list both directions are recorded in
  platform::ThreadLauncher* threads = nullptr;
  platform::TcpNetwork* tcp = nullptr;
  std::shared_ptr<platform::MdnsResponder> mdns;  // none: nothing is advertised or browsed
  const Clock* clock = nullptr;
  std::function<void(std::string_view event, std::string_view payload)> emit;
  // A keep-awake hold with this reason while the returned value lives; none: never held.
  std::function<std::shared_ptr<void>(std::string_view reason)> keep_awake;
  // This device's copy of the last good vault file, which lists the trusted devices and wraps the
  // vault key for this device, and the mark that changes when it is rewritten (share_trust).
  std::function<std::optional<std::string>()> vault_mark;
  std::function<std::optional<kst::vault::VaultFileV3>()> vault_backup;
  // The linked account's relay credentials, or why there are none.
  std::function<Result<RelayCredentials>()> relay;
  std::optional<std::filesystem::path> downloads_dir;  // the user's Downloads folder
  std::vector<std::string> private_roots;              // never shared: the program's own folders
  std::uint16_t port = kSharedFilesPort;
  // The owner has turned sharing on from this device since the program started.
  std::shared_ptr<std::atomic<bool>> enabled_locally = std::make_shared<std::atomic<bool>>(false);
  std::chrono::milliseconds connect_timeout{2000};
};

class ShareRuntime final : public HostShare {
 public:
  // Opens the configured root (a missing or replaced one is kept as the share's error), starts the
  // browse, the relay poll, the stream watcher and, when wanted, the listener.
  static std::shared_ptr<ShareRuntime> create(ShareRuntimeParts parts, HostKeys keys);
  ~ShareRuntime() override;
  ShareRuntime(const ShareRuntime&) = delete;
  ShareRuntime& operator=(const ShareRuntime&) = delete;

  // Ends everything, once: downloads cancelled, relayed uploads cancelled, the listener and the
  // advertisement withdrawn, every thread joined.
  void stop();
  bool running() const { return running_.load(); }

  // --- this device's share ------------------------------------------------------------------
  SharedFilesStatus owner_status();
  Result<SharedFilesStatus> set_enabled(bool enabled);
  Result<SharedFilesStatus> configure(const Configure& settings);
  Result<SharedFilesStatus> rescan();
  std::uint16_t listener_port();

  // --- other devices' shares ----------------------------------------------------------------
  std::vector<SharedFolderPeer> peers();
  // One request (status, catalog, set_enabled) to the device `key`; its answer as sent.
  Result<sf::Response> remote_call(const std::string& key, const sf::Request& request);
  // Starts a download into the download folder: its transfer id.
  Result<std::string> download_start(const Fetch& file);

  // The key other devices know this one by.
  const std::string& own_key() const { return own_key_; }

  // --- HostShare ------------------------------------------------------------------------------
  bool peer_allowed(std::string_view sender) const override;
  sf::Settings settings() const override;
  bool enabled() const override { return enabled_.load(); }
  std::uint64_t generation() const override { return generation_.load(); }
  bool enabled_locally() const override { return parts_.enabled_locally->load(); }
  Result<sf::ShareStatus> folder_status() override;
  Status apply_enabled(bool enabled) override;
  Result<Snapshot> catalog_snapshot() override;
  bool share_still_valid(std::uint64_t generation, std::string_view sender, const sf::SharedRoot& root) override;
  std::mutex& config_lock() override { return config_lock_; }
  std::uint64_t now_s() const override;
  std::shared_ptr<StopToken> served_register(const std::string& id) override;
  void served_release(const std::string& id) override;

 private:
  struct Listening;
  struct ShareSlot {
    std::optional<std::string> error;
    std::shared_ptr<const sf::SharedRoot> root;
    std::shared_ptr<const sf::SharedCatalog> catalog;
  };
  // A client's answer: the opened response, and the connection of a LAN answer.
  struct ClientReply {
    sf::Response response;
    std::shared_ptr<platform::TcpStream> connection;
  };
  struct RelayUpload {
    RelayCredentials relay;
    std::uint64_t expires_s = 0;
  };

  ShareRuntime(ShareRuntimeParts parts, HostKeys keys);

  // share_runtime.cpp: the share and the listener.
  Status service_start();
  void service_start_record();
  void service_end(std::unique_ptr<Listening> listening);
  void listen_loop(Listening& listening);
  void serve_connection(const std::shared_ptr<platform::TcpStream>& stream);
  Result<SharedFilesStatus> status_build(bool turn_on);
  Status local_hold_store(bool hold);
  void status_changed_emit();
  void relay_uploads_cancel_all();
  TrustedKeys trusted() const;
  HostKeys host_keys() const;
  // Waits `d` or until the stop; false once stopped.
  bool pause(std::chrono::milliseconds d);

  // share_runtime_peers.cpp: finding peers and carrying requests.
  void browse_loop(const std::shared_ptr<platform::MdnsEvents>& events);
  Status peer_list(bool register_first);
  Result<ClientReply> client_request(const std::string& key, const sf::Request& request, const std::string& id,
                                     const CancelFlagPtr& cancel);
  Result<sf::Response> relay_exchange(const PeerRoute& route, const sf::SharedFilesEnvelope& sealed,
                                      const sf::MessageKeys& keys, const CancelFlagPtr& cancel);
  // Refuses a cancelled request or a peer whose access was withdrawn meanwhile.
  bool request_goes_on(const std::string& key, const CancelFlagPtr& cancel) const;

  // share_runtime_relay.cpp: the host's side of the relay.
  void relay_poll_loop();
  void relay_serve(const RelayCredentials& relay, const sf::SharedFilesEnvelope& envelope);

  // share_runtime_downloads.cpp: this device's downloads and the transfer list.
  void download_thread(const Fetch& file, const std::string& id, const CancelFlagPtr& cancel,
                       const std::shared_ptr<DownloadSlots::Lease>& slot);
  Result<std::filesystem::path> download_run(const Fetch& file, const std::string& id, const CancelFlagPtr& cancel,
                                             std::string& route);
  void transfer_event(const std::string& id, const std::string& name, std::string_view direction,
                      std::string_view state, std::string_view route, std::uint64_t done, std::uint64_t total,
                      const std::optional<std::string>& path, const std::optional<std::string>& error);
  ServedReporter served_reporter(std::string route);

  ShareRuntimeParts parts_;
  HostKeys keys_;  // the group key there was at the start; trust_ holds the one in use
  std::string own_key_;
  mutable ShareTrust trust_;  // built again on its own when the vault copy changes
  RequestCache cache_;
  DownloadSlots slots_;
  HostContext host_{*this, [this] { return host_keys(); }, cache_, slots_};
  RequestsInProgress in_progress_;
  PeerRoutes routes_;
  StreamWatch watch_;
  service::ThreadBin workers_;

  mutable std::mutex share_m_;
  ShareSlot share_;
  std::mutex downloads_m_;
  std::set<std::string> downloads_;
  std::mutex relay_uploads_m_;
  std::map<std::pair<std::string, std::string>, RelayUpload> relay_uploads_;
  std::mutex keep_awake_m_;
  std::shared_ptr<void> keep_awake_;
  std::mutex service_m_;
  std::unique_ptr<Listening> listening_;
  std::mutex internet_error_m_;
  std::optional<std::string> internet_error_;
  std::mutex scan_lock_;
  std::mutex config_lock_;
  std::mutex lifecycle_lock_;

  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::size_t> lan_connections_{0};
  std::atomic<bool> enabled_{false};
  std::atomic<bool> running_{true};
  std::atomic<bool> stopped_{false};

  std::mutex wake_m_;
  std::condition_variable wake_;
  std::shared_ptr<platform::MdnsEvents> browse_events_;
  std::unique_ptr<platform::MdnsHandle> browse_;
  std::unique_ptr<platform::ThreadHandle> browse_thread_;
  std::unique_ptr<platform::ThreadHandle> relay_thread_;
};

}  // namespace kst::desktop::shared_files
