/*
 * Builds the request for a call, hands it to api_send and sorts the exchange into success, a named
 * outcome or an error. JSON posts go through account_post, while the GET and the calls with a
 * literal "{}" body fill an ApiRequest by hand. A status with a meaning of its own, such as 401 at
 * login, becomes an outcome value once a transport failure is ruled out; what remains goes to
 * api_error_from_http. No state is kept between calls, so the caller passes the token whenever a
 * call needs one.
 */
#include "core/account/account_endpoints.hpp"

#include "core/base/encoding.hpp"

namespace kst::account {

namespace {

// The path and the bearer stay views in the returned request, so the caller's strings must live
// until it is sent; the calls below send it within the same expression. The body is written out to
// bytes here and needs no such care. The method is left at the default POST.
ApiRequest account_post(std::string_view path, json::Object body,
                        std::optional<std::string_view> bearer = std::nullopt) {
  ApiRequest r;
  r.path = path;
  r.bearer = bearer;
  r.body = ApiBody::json(json::Value(std::move(body)));
  return r;
}

// A call whose success answer is not read.
Status send_ignored(const ApiClient& client, const ApiRequest& request) {
  const ApiExchange ex = api_send(client, request);
  // ok() covers statuses below 400, so the answer's body plays no part in the success case.
  if (!ex.ok()) return api_error_from_http(ex);
  return {};
}

}  // namespace

// Compares against the range directly, so the locale has no say and bytes of non-ASCII characters
// are dropped. "123 456" and "123-456" both give "123456"; text without digits gives an empty
// string.
std::string keep_ascii_digits(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

Status api_register(const ApiClient& client, std::string_view email, std::string_view password) {
  const ApiExchange ex = api_send(client, account_post("/register", {{"email", email}, {"password", password}}));
  if (ex.ok()) return {};
  // Just the 4xx answers are read for a reason and a message. A transport failure or a 5xx takes
  // the general error rule.
  if (ex.transport_failed || ex.status < 400 || ex.status > 499) return api_error_from_http(ex);
  const auto value = api_body_value(ex);
  if (!value) return core_error(CoreError::api("http " + std::to_string(ex.status)));
  const auto error = api_error_member(value);
  const json::Value* message = value->find("message");
  // With both strings present the server's code and its readable message are kept together. An
  // "error" alone gives a plain Api error, and a "message" without an "error" is dropped in favour
  // of the status text, for example "http 422".
  if (error && message != nullptr && message->if_string() != nullptr)
    return core_error(CoreError::api_rejected(*error, *message->if_string()));
  if (error) return core_error(CoreError::api(*error));
  return core_error(CoreError::api("http " + std::to_string(ex.status)));
}

Result<LoginOutcome> api_login(const ApiClient& client, std::string_view email, std::string_view password) {
  const ApiExchange ex = api_send(client, account_post("/login", {{"email", email}, {"password", password}}));
  if (ex.ok()) {
    // A success status with a body that does not decode is an error, not a login outcome.
    KST_TRY(auto answer, api_decode_direct<LoginResponse>(ex));
    return LoginOutcome{LoginKind::kToken, std::move(answer.token)};
  }
  if (!ex.transport_failed && ex.status == 401) return LoginOutcome{LoginKind::kBadCredentials, {}};
  if (!ex.transport_failed && ex.status == 429) return LoginOutcome{LoginKind::kRateLimited, {}};
  // Two different account states share status 403, so the body's "error" word decides. The match
  // is exact: another word becomes an Api error with that word, and a body without one becomes
  // "http 403".
  if (!ex.transport_failed && ex.status == 403) {
    const auto error = api_error_member(api_body_value(ex));
    if (!error) return core_error(CoreError::api("http 403"));
    if (*error == "unverified") return LoginOutcome{LoginKind::kUnverified, {}};
    if (*error == "suspended") return LoginOutcome{LoginKind::kSuspended, {}};
    return core_error(CoreError::api(*error));
  }
  return api_error_from_http(ex);
}

Result<VerifyOutcome> api_verify_code(const ApiClient& client, std::string_view email, std::string_view code) {
  const ApiExchange ex =
      api_send(client, account_post("/verify_code", {{"code", keep_ascii_digits(code)}, {"email", email}}));
  if (ex.ok()) return VerifyOutcome::kVerified;
  // Here 400 is read as a wrong code whatever the body says, so the user can simply type it again.
  if (!ex.transport_failed && ex.status == 400) return VerifyOutcome::kInvalidCode;
  if (!ex.transport_failed && ex.status == 429) return VerifyOutcome::kTooManyAttempts;
  return api_error_from_http(ex);
}

Status api_verify_resend(const ApiClient& client, std::string_view email) {
  return send_ignored(client, account_post("/verify_resend", {{"email", email}}));
}

Status api_device_unlink(const ApiClient& client, std::string_view token) {
  ApiRequest r;
  r.path = "/device_unlink";
  r.bearer = token;
  r.body = ApiBody::text("{}");
  return send_ignored(client, r);
}

Status api_contact_request(const ApiClient& client, std::string_view token, std::string_view email) {
  return send_ignored(client, account_post("/contact_request", {{"email", email}}, token));
}

Status api_contact_respond(const ApiClient& client, std::string_view token, std::int64_t account_id, bool accept) {
  // The account id goes out as a JSON number, not as a string.
  return send_ignored(
      client, account_post("/contact_respond", {{"accept", accept}, {"account_id", json::Number::from_i64(account_id)}},
                           token));
}

Result<LinkStartResponse> api_link_start(const ApiClient& client, std::string_view session_token) {
  ApiRequest r;
  r.path = "/link_start";
  r.bearer = session_token;
  // Raw text as in api_device_unlink: account_post would add the JSON Content-Type header.
  r.body = ApiBody::text("{}");
  const ApiExchange ex = api_send(client, r);
  if (!ex.ok()) return api_error_from_http(ex);
  return api_decode_direct<LinkStartResponse>(ex);
}

// Sends no bearer, because the device has no token yet: the link code goes in the body and the
// answer brings the device_token.
Result<LinkedDevice> api_link_claim(const ApiClient& client, std::string_view code, std::string_view name,
                                    std::string_view platform, std::string_view pubkey) {
  const ApiExchange ex = api_send(
      client,
      account_post("/link_claim", {{"code", code}, {"name", name}, {"platform", platform}, {"pubkey", pubkey}}));
  if (!ex.ok()) return api_error_from_http(ex);
  return api_decode_direct<LinkedDevice>(ex);
}

Result<std::vector<OwnDeviceRaw>> api_devices(const ApiClient& client, std::string_view token) {
  ApiRequest r;
  // The body stays kNone, so api_send adds neither bytes nor a Content-Type.
  r.method = "GET";
  r.path = "/devices";
  r.bearer = token;
  const ApiExchange ex = api_send(client, r);
  if (!ex.ok()) return api_error_from_http(ex);
  KST_TRY(auto answer, api_decode_text<OwnDevicesResponse>(ex));
  // Revoked rows are checked too. The decoded key serves the check alone, and the rows are
  // returned with their base64 text; an empty list passes.
  for (const OwnDeviceRaw& d : answer.devices) {
    auto key = base64_decode(d.pubkey);
    if (!key.ok()) return core_error(CoreError::malformed_key("device public key is not valid base64"));
    if (key->size() != 32) return core_error(CoreError::malformed_key("device public key must be 32 bytes"));
  }
  // A member of a local is not moved implicitly on return, so without std::move the whole vector
  // would be copied.
  return std::move(answer.devices);
}

Result<LookupOutcome> api_lookup(const ApiClient& client, std::string_view token, std::string_view email) {
  const ApiExchange ex = api_send(client, account_post("/lookup", {{"email", email}}, token));
  if (!ex.ok()) return api_error_from_http(ex);
  KST_TRY(auto answer, api_decode_direct<LookupResponse>(ex));
  if (auto* available = std::get_if<LookupAvailable>(&answer.value))
    return LookupOutcome{LookupKind::kDevices, std::move(available->devices)};
  // The variant has two alternatives, so once LookupAvailable is ruled out std::get finds the
  // StatusOnly.
  const auto& status = std::get<StatusOnly>(answer.value).status;
  // A status word other than "no_device" counts as kUnavailable, so a new word from the server
  // does not fail the call.
  return LookupOutcome{status == "no_device" ? LookupKind::kNoDevice : LookupKind::kUnavailable, {}};
}

Result<std::string> api_contact_list_text(const ApiClient& client, std::string_view token) {
  // Unlike api_link_start, this sends its empty object as JSON with a Content-Type.
  const ApiExchange ex = api_send(client, account_post("/contact_list", {}, token));
  if (!ex.ok()) return api_error_from_http(ex);
  return api_success_text(ex);
}

}  // namespace kst::account
