#pragma once
// The client of the account server's shared-files relay: one POST to "/shared_files" per action,
// authenticated with this device's token, and the two fire-and-forget cancellations. Requests and
// answers between the two devices travel as sealed envelopes inside these bodies; the relay sees
// only the envelopes. Nothing here retries: every caller decides.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/account/api_client.hpp"
#include "core/base/result.hpp"
#include "core/json/value.hpp"
#include "core/shared_files/envelope.hpp"

namespace kst::desktop::shared_files {

namespace sf = ::kst::shared_files;

inline constexpr std::uint64_t kRelayAnswerMax = 2'097'152;
inline constexpr std::chrono::milliseconds kRelayDeadline{15'000};

// The linked account's base and this device's token, with a client of its own (15 s per call);
// copies share the client.
struct RelayCredentials {
  std::string api_base;
  std::string device_token;
  ::kst::account::ApiClient client;
};

// A client for `api_base` with the relay's deadline; `http` names the trust anchors (tests).
RelayCredentials relay_credentials(std::string api_base, std::string device_token, storage::HttpOptions http = {});

// Posts {"action": action, ...keys} (keys in ascending order). Refusals and failures are the
// sentences the pages show.
Result<json::Value> shared_files_relay_post(const RelayCredentials& relay, json::Object body);

// The envelope as the JSON object a relay body carries.
json::Value envelope_json_value(const kst::shared_files::SharedFilesEnvelope& envelope);

// "cancel" with the request id; answer and failure dropped.
void shared_files_relay_cancel_request(const RelayCredentials& relay, std::string_view id);
// POST "/transfer_cancel" {"transfer_id"}; answer and failure dropped.
void shared_files_relay_transfer_cancel(const RelayCredentials& relay, std::string_view transfer_id);

// The announced size of a relayed file: size + 16 bytes per 1 MiB chunk (at least one), rounded up
// to a multiple of 64 KiB.
std::uint64_t relay_size_bucket(std::uint64_t size);

}  // namespace kst::desktop::shared_files
