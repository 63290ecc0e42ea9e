#pragma once
// What this device knows of its link to an account on the account server, and the operations on
// it: the device credentials (memory and keyring), the account status, the sign-up that waits for
// its e-mail verification and the task that then links the device, the device link and unlink.
//
// The account server is an outside service named by a setting (`account_server`) whose default
// the build gives (empty unless the build names one); with none, every server command answers
// "No account server is configured." and the status says the server is not configured.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/api_client.hpp"
#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/filesend/usage_records.hpp"
#include "desktop/account/account_keyring.hpp"
#include "desktop/account/account_payloads.hpp"
#include "desktop/commands/command_errors.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/credential_store.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::account {

inline constexpr std::string_view kNoServerSentence = "No account server is configured.";
inline constexpr std::string_view kStatusEvent = "account-status-update";
inline constexpr std::string_view kLinkPlatform = "linux";

// The server base the build names (CMake cache value KST_ACCOUNT_SERVER, empty by default).
std::string account_server_from_build();
// The base for sign-up, sign-in and the link after it: the setting, else the build's.
std::string account_builtin_base(const settings::AppConfig& config, std::string_view build_base);
// The linked account's base without trailing "/"; for no account, or one stored without a base,
// the setting's (else the build's).
std::string account_api_base(const settings::AppConfig& config, std::string_view build_base);

// The bearer token and key of this device, wiped when replaced or dropped.
struct DeviceCredentials {
  std::string token;
  DeviceKey key;
  DeviceCredentials() = default;
  DeviceCredentials(std::string t, const DeviceKey& k) : token(std::move(t)), key(k) {}
  DeviceCredentials(const DeviceCredentials&) = delete;
  DeviceCredentials& operator=(const DeviceCredentials&) = delete;
  ~DeviceCredentials() { secure_wipe(token); }
};

struct AccountParts {
  std::shared_ptr<settings::SettingsStore> settings;
  platform::CredentialStore* keyring = nullptr;  // none: no Secret Service on this desktop
  platform::ThreadLauncher* threads = nullptr;   // the verification poll's; none: a sign-up cannot poll
  const Clock* clock = nullptr;                  // required
  std::function<void(std::string_view line)> log;
  std::function<void(std::string_view label, const std::function<void()>& body)> guard;
  std::function<void(std::string_view event, std::string_view payload_json)> emit;
  storage::HttpOptions http;  // trust anchors (the tests' CA); the deadline is the client's own
  std::string build_base = account_server_from_build();
  // Told of this device's credentials whenever they change (null once unlinked); the program's
  // readers ask the account service instead (`credentials()`), so only tests watch this.
  std::function<void(const DeviceCredentials* now)> credentials_changed;
  // How long a sign-up waits for its verification before its task gives up.
  std::chrono::milliseconds verify_window{std::chrono::hours(24)};
};

struct AccountCredentials {
  std::string api_base;
  std::string token;
  ~AccountCredentials() { secure_wipe(token); }
};

class AccountRuntime {
 public:
  explicit AccountRuntime(AccountParts parts);
  ~AccountRuntime();
  AccountRuntime(const AccountRuntime&) = delete;
  AccountRuntime& operator=(const AccountRuntime&) = delete;

  // Fills the credentials from the keyring when the settings hold an account (start-up).
  void load_credentials();
  // Ends every verification task and waits for it.
  void stop();

  // The linked account's base (as stored) and this device's token.
  Result<AccountCredentials> credentials() const;
  Result<DeviceKey> device_key() const;
  // A client for `base` with this program's trust anchors.
  kst::account::ApiClient client(std::string_view base) const;
  std::string builtin_base() const;

  AccountStatus status() const;
  void cancel_pending();
  // This device's token and key leave memory (a reset, which deletes their keyring entries
  // itself); a sign-up waiting for its verification goes too.
  void forget_credentials();

  commands::CmdResult<AccountStatus> create_account(std::string email, std::string password);
  commands::CmdResult<AccountStatus> sign_in(std::string email, std::string password);
  commands::CmdResult<std::string> verify_code(const std::string& code);
  commands::CmdResult<std::string> resend_verification();
  commands::CmdResult<AccountStatus> account_link(const std::string& code);
  commands::CmdStatus account_unlink();
  // The account's relay usage and transfer totals as the server counts them.
  commands::CmdResult<::kst::filesend::Usage> filesend_usage();
  // The account's devices for the send tiles: this computer's own entry, and every other one seen
  // within 30 days, each marked online when seen within 30 seconds.
  commands::CmdResult<std::vector<OwnDeviceDto>> own_devices();

  Result<AccountStatus> link_device(std::string_view code);
  Result<AccountStatus> link_after_login(std::string_view session_token);

  // How many verification tasks are still running (tests).
  std::size_t running_polls() const;

 private:
  struct Pending {
    std::string email;
    std::shared_ptr<std::atomic<bool>> verified;
  };
  struct Poll;

  AccountStatus status_of(const settings::AppConfig& config) const;
  // Replaces the credentials (null: none) and tells `credentials_changed`.
  void credentials_set(std::unique_ptr<DeviceCredentials> next);
  void log(std::string_view line) const;
  void emit_status() const;
  std::optional<std::string> pending_email() const;
  void pending_clear(std::uint64_t generation);
  // True while the slot holds the sign-up of `generation`; takes its verified flag when asked.
  bool pending_is(std::uint64_t generation, bool* verified_now);
  void poll_start(std::string email, std::string password, std::uint64_t generation);
  void poll_run(std::string email, std::string password, std::uint64_t generation);
  enum class PollWait : std::uint8_t { kSignIn, kEnd, kExpired };
  // Waits up to `d` in steps of 0.5 s, ending early on the verified flag; kEnd when the sign-up is
  // no longer ours or the program stops, kExpired once the verification window has passed.
  PollWait poll_wait(std::chrono::milliseconds d, std::uint64_t generation,
                     std::chrono::steady_clock::time_point deadline);
  std::chrono::steady_clock::time_point poll_now() const;

  AccountParts parts_;
  mutable std::mutex credentials_lock_;
  std::unique_ptr<DeviceCredentials> credentials_;
  mutable std::mutex pending_lock_;
  std::optional<Pending> pending_;
  std::uint64_t generation_ = 0;
  mutable std::mutex polls_lock_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Poll>> polls_;
};

}  // namespace kst::desktop::account
