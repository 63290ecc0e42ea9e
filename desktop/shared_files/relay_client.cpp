/*
 * Sends the shared-files calls to the relay and turns what comes back into either a JSON value or
 * a sentence for the user. relay_credentials builds the client once, and both the posts and the
 * cancellations go through relay_send, which adds the token and the answer limit.
 * relay_size_bucket computes the size to announce for a relayed file.
 */
#include "desktop/shared_files/relay_client.hpp"

#include <algorithm>

#include "core/json/parse.hpp"
#include "core/shared_files/share_error.hpp"
#include "core/shared_files/share_transfer.hpp"

namespace kst::desktop::shared_files {

namespace api = ::kst::account;

namespace {

constexpr std::string_view kUnreachable = "The internet sharing service could not be reached or refused this request.";

Error relay_status_error(long status) {
  if (status == 404 || status == 503)
    return sf::share_message("Internet sharing needs the updated Kestralon server and shared-files migration.");
  if (status == 413)
    return sf::share_message(
        "The file exceeds the internet relay limit. Download it over LAN or choose a smaller file.");
  if (status == 429) return sf::share_message("Internet sharing is temporarily rate limited. Try again shortly.");
  return sf::share_message(kUnreachable);
}

api::ApiExchange relay_send(const RelayCredentials& relay, std::string_view path, const json::Value& body,
                            std::uint64_t cap) {
  api::ApiRequest r;
  r.path = path;
  r.bearer = relay.device_token;
  r.body = api::ApiBody::json(body);
  r.answer_cap = cap;
  return api::api_send(relay.client, r);
}

}  // namespace

RelayCredentials relay_credentials(std::string api_base, std::string device_token, storage::HttpOptions http) {
  // Both deadlines are overwritten, whatever `http` held; its other options are kept.
  http.deadline = kRelayDeadline;
  http.connect_deadline = kRelayDeadline;
  std::string base = api::api_base_trim(api_base);
  // The client gets a copy of the trimmed base, since the base itself is moved into the result
  // afterwards.
  api::ApiClient client{base, std::make_shared<storage::HttpAgent>(std::move(http))};
  return {std::move(base), std::move(device_token), std::move(client)};
}

Result<json::Value> shared_files_relay_post(const RelayCredentials& relay, json::Object body) {
  const api::ApiExchange ex = relay_send(relay, "/shared_files", json::Value(std::move(body)), kRelayAnswerMax);
  if (ex.transport_failed) return sf::share_message(kUnreachable);
  // The status is judged before the cut body, so a refusal with an oversized answer still gets the
  // sentence for its status. Anything below 400 goes on to be parsed.
  if (ex.status >= 400) return relay_status_error(ex.status);
  if (ex.body_cut) return sf::share_message("The sharing response is too large.");
  auto value = json::parse(ex.text());
  if (!value.ok()) return sf::share_message("The sharing service returned an invalid response.");
  return std::move(value).value();
}

json::Value envelope_json_value(const kst::shared_files::SharedFilesEnvelope& envelope) {
  // Parsed back from its own compact text, so the object's keys go out in ascending order.
  auto value = json::parse(kst::shared_files::envelope_serialize(envelope));
  // Text that does not parse back becomes a JSON null, so the caller gets a value and no error.
  return value.ok() ? std::move(value).value() : json::Value(nullptr);
}

void shared_files_relay_cancel_request(const RelayCredentials& relay, std::string_view id) {
  (void)shared_files_relay_post(relay, json::Object{{"action", "cancel"}, {"id", id}});
}

void shared_files_relay_transfer_cancel(const RelayCredentials& relay, std::string_view transfer_id) {
  (void)relay_send(relay, "/transfer_cancel", json::Value(json::Object{{"transfer_id", transfer_id}}), 1024);
}

std::uint64_t relay_size_bucket(std::uint64_t size) {
  // Rounds up to whole chunks, with one chunk even for an empty file. With 1 MiB chunks, 1,048,577
  // bytes make 2 chunks and 1,048,609 bytes with the extra 32, which round up to 1,114,112; an
  // empty file gives 16 bytes and so 65,536.
  const std::uint64_t chunks = std::max<std::uint64_t>(1, (size + sf::kShareChunkSize - 1) / sf::kShareChunkSize);
  return sf::share_size_bucket(size + 16 * chunks);
}

}  // namespace kst::desktop::shared_files
