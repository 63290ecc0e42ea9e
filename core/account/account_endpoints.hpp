#pragma once
// The account, link, device and contact calls of the account server. Each sends one request through
// the client (api_client.hpp) and turns its answer into a value or a CoreError.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/api_client.hpp"
#include "core/account/api_records.hpp"

namespace kst::account {

enum class LoginKind : std::uint8_t { kToken, kUnverified, kBadCredentials, kSuspended, kRateLimited };

struct LoginOutcome {
  LoginKind kind = LoginKind::kBadCredentials;
  std::string token;  // kToken only: the session token
};

enum class VerifyOutcome : std::uint8_t { kVerified, kInvalidCode, kTooManyAttempts };

enum class LookupKind : std::uint8_t { kDevices, kNoDevice, kUnavailable };

struct LookupOutcome {
  LookupKind kind = LookupKind::kUnavailable;
  std::vector<DirectoryDevice> devices;  // kDevices only
};

// The characters "0" to "9" of `text`, in order.
std::string keep_ascii_digits(std::string_view text);

Status api_register(const ApiClient& client, std::string_view email, std::string_view password);
Result<LoginOutcome> api_login(const ApiClient& client, std::string_view email, std::string_view password);
// Sends only the digits of the typed code.
Result<VerifyOutcome> api_verify_code(const ApiClient& client, std::string_view email, std::string_view code);
Status api_verify_resend(const ApiClient& client, std::string_view email);
// Sends the two characters "{}" without a Content-Type.
Status api_device_unlink(const ApiClient& client, std::string_view token);
Status api_contact_request(const ApiClient& client, std::string_view token, std::string_view email);
Status api_contact_respond(const ApiClient& client, std::string_view token, std::int64_t account_id, bool accept);

// The link code for this device, with the session token of a sign-in.
Result<LinkStartResponse> api_link_start(const ApiClient& client, std::string_view session_token);
Result<LinkedDevice> api_link_claim(const ApiClient& client, std::string_view code, std::string_view name,
                                    std::string_view platform, std::string_view pubkey);
// The account's devices; a row whose key is not standard base64 of 32 bytes fails the whole list.
Result<std::vector<OwnDeviceRaw>> api_devices(const ApiClient& client, std::string_view token);

Result<LookupOutcome> api_lookup(const ApiClient& client, std::string_view token, std::string_view email);
// The contact lists, as the answer's text (read with a 10 MiB cap).
Result<std::string> api_contact_list_text(const ApiClient& client, std::string_view token);

}  // namespace kst::account
