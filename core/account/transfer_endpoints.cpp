/*
 * Carries out the transfer calls in two groups. The mailbox calls (offers, answers, candidates,
 * polling, cancelling) take a client and a token, and report failures mostly through
 * api_error_from_http. The relay calls take a RelayTransport, which holds client, token and
 * transfer id, report failures through relay_http_error, and record in it the highest sequence
 * number put and got. Except for the raw chunk upload, requests are JSON posts built by
 * transfer_post.
 */
#include "core/account/transfer_endpoints.hpp"

#include "core/json/codec.hpp"

namespace kst::account {

namespace {

ApiRequest transfer_post(std::string_view path, std::string_view token, json::Object body) {
  ApiRequest r;
  r.path = path;
  r.bearer = token;
  r.body = ApiBody::json(json::Value(std::move(body)));
  return r;
}

json::Value candidate_value(const Candidate& c) {
  return json::Object{{"ip", c.ip},
                      {"kind", c.kind == CandidateKind::kHost ? "host" : "srflx"},
                      {"port", static_cast<unsigned>(c.port)}};
}

// A failed transport never matches, so callers may test a status without checking for that first.
bool relay_status_is(const ApiExchange& ex, long status) { return !ex.transport_failed && ex.status == status; }

// Keeps a maximum, not the latest value: after 5, a repeated 3 leaves 5. The empty optional keeps
// "nothing yet" apart from sequence number 0.
void raise_to(std::optional<std::uint64_t>& highest, std::uint64_t seq) {
  if (!highest || *highest < seq) highest = seq;
}

// The JSON answer to a relay get. Both members are optional because the caller tells the cases
// apart by which one is set.
struct RelayGetAnswer {
  std::optional<std::string> error;
  std::optional<bool> done;
};

json::RecordSpec kst_record(const RelayGetAnswer*) {
  return json::record("RelayGetAnswer", json::field("error", &RelayGetAnswer::error),
                      json::field("done", &RelayGetAnswer::done));
}

}  // namespace

// Success needs more than a good status: the answer's form also decides. The statuses 409, 422 and
// 413 get their own errors before the general mapping takes the rest.
Status api_offer_send(const ApiClient& client, std::string_view token, const OfferSend& offer) {
  json::Array manifests;
  for (const auto& m : offer.manifests)
    manifests.emplace_back(json::Object{{"device_id", m.device_id}, {"sealed_manifest", m.sealed_manifest}});
  const ApiExchange ex = api_send(client, transfer_post("/offer_send", token,
                                                        {{"sealed_manifest", offer.sealed_manifest},
                                                         {"sealed_manifests", std::move(manifests)},
                                                         {"size", json::Number::from_u64(offer.size)},
                                                         {"to_email", offer.to_email},
                                                         {"transfer_id", offer.transfer_id}}));
  if (ex.ok()) {
    KST_TRY(auto answer, api_decode_direct<OfferSendResponse>(ex));
    // The request went through, but an answer holding only a status means the offer did not reach
    // a peer, so the caller gets kPeerNotAvailable.
    if (std::holds_alternative<StatusOnly>(answer.value))
      return core_error(CoreError::plain(CoreErrorCode::kPeerNotAvailable));
    return {};
  }
  if (relay_status_is(ex, 409)) return core_error(CoreError::plain(CoreErrorCode::kOfferDuplicate));
  if (relay_status_is(ex, 422)) {
    // The server's error text picks the result: "no_device" has its own code, other texts are
    // passed on, and a body without one becomes "http 422".
    const auto error = api_error_member(api_body_value(ex));
    if (!error) return core_error(CoreError::api("http 422"));
    if (*error == "no_device") return core_error(CoreError::plain(CoreErrorCode::kPeerNoDevice));
    return core_error(CoreError::api(*error));
  }
  if (relay_status_is(ex, 413)) return core_error(CoreError::offer_too_large(api_body_cap(ex)));
  return api_error_from_http(ex);
}

Status api_offer_respond(const ApiClient& client, std::string_view token, std::string_view transfer_id, bool accept) {
  const ApiExchange ex =
      api_send(client, transfer_post("/offer_respond", token, {{"accept", accept}, {"transfer_id", transfer_id}}));
  if (!ex.ok()) return api_error_from_http(ex);
  return {};
}

Status api_transfer_cancel(const ApiClient& client, std::string_view token, std::string_view transfer_id) {
  const ApiExchange ex = api_send(client, transfer_post("/transfer_cancel", token, {{"transfer_id", transfer_id}}));
  if (ex.ok() || relay_status_is(ex, 404)) return {};
  return api_error_from_http(ex);
}

Result<std::optional<HelperTicketResp>> api_helper_ticket(const ApiClient& client, std::string_view token,
                                                          std::string_view transfer_id) {
  const ApiExchange ex = api_send(client, transfer_post("/helper_ticket", token, {{"transfer_id", transfer_id}}));
  if (!ex.ok()) return api_error_from_http(ex);
  KST_TRY(auto answer, api_decode_text<HelperTicketBody>(ex));
  // The decoded body is a variant; any alternative but a ticket becomes an empty optional, which
  // is a success and not an error.
  if (auto* ticket = std::get_if<HelperTicketResp>(&answer.value)) return std::optional(std::move(*ticket));
  return std::optional<HelperTicketResp>();
}

Status api_signal_candidates(const ApiClient& client, std::string_view token, std::string_view transfer_id,
                             const std::vector<Candidate>& candidates) {
  json::Array list;
  for (const auto& c : candidates) list.push_back(candidate_value(c));
  const ApiExchange ex = api_send(
      client,
      transfer_post("/signal_candidates", token, {{"candidates", std::move(list)}, {"transfer_id", transfer_id}}));
  if (!ex.ok()) return api_error_from_http(ex);
  return {};
}

Result<PollResponse> api_poll(const ApiClient& client, std::string_view token) {
  const ApiExchange ex = api_send(client, transfer_post("/poll", token, {}));
  if (!ex.ok()) return api_error_from_http(ex);
  return api_decode_direct<PollResponse>(ex);
}

Error relay_http_error(const ApiExchange& ex) {
  // Checked before the status, since a failed transport has no HTTP answer to judge by.
  if (ex.transport_failed) return core_error(CoreError::transport(ex.transport_text));
  switch (ex.status) {
    case 404:
      return core_error(CoreError::plain(CoreErrorCode::kTransferNotFound));
    case 413:
      return core_error(CoreError::plain(CoreErrorCode::kTransferTooLarge));
    case 429:
      return core_error(CoreError::plain(CoreErrorCode::kQuotaExceeded));
    case 507:
      return core_error(CoreError::plain(CoreErrorCode::kRelayFull));
    default:
      break;
  }
  // The server's own text is preferred; without one, a status of 500 reads "http 500".
  if (auto text = api_error_member(api_body_value(ex))) return core_error(CoreError::transport(std::move(*text)));
  return core_error(CoreError::transport("http " + std::to_string(ex.status)));
}

Status api_relay_put(RelayTransport& relay, std::uint64_t seq, ByteView chunk) {
  // Refused before anything is sent: 4194304 bytes still pass, 4194305 do not.
  if (chunk.size() > kRelayChunkMax) return core_error(CoreError::plain(CoreErrorCode::kTransferTooLarge));
  ApiRequest r;
  r.path = "/relay_put";
  r.bearer = relay.token;
  r.body = ApiBody::raw(chunk);
  // The body is the bare chunk, so the transfer id and sequence number travel as headers.
  r.headers = {"X-Transfer-Id: " + relay.transfer_id, "X-Seq: " + std::to_string(seq)};
  const ApiExchange ex = api_send(relay.client, r);
  if (!ex.ok()) return relay_http_error(ex);
  // Reached only after the server took the chunk, so a failed put leaves the mark unchanged.
  raise_to(relay.highest_put, seq);
  return {};
}

// Yields a chunk, "not found" or "done". The content type separates chunk bytes from a JSON
// answer, and highest_got rises only when a chunk is returned.
Result<RelayGetOutcome> api_relay_get(RelayTransport& relay, std::uint64_t seq) {
  ApiRequest r = transfer_post("/relay_get", relay.token,
                               {{"seq", json::Number::from_u64(seq)}, {"transfer_id", relay.transfer_id}});
  // One byte above the largest chunk: a full chunk fits, and a larger one shows by its size or by
  // being cut.
  r.answer_cap = kRelayChunkMax + 1;
  const ApiExchange ex = api_send(relay.client, r);
  // This has to come before relay_http_error, which turns every 404 into kTransferNotFound. Here a
  // body naming "chunk_not_found" means only this chunk is absent, and the caller gets kNotFound
  // instead of an error.
  if (relay_status_is(ex, 404)) {
    auto answer = json::record_decode<RelayGetAnswer>(api_failure_text(ex));
    if (answer.ok() && answer->error == "chunk_not_found") return RelayGetOutcome{RelayGetKind::kNotFound, {}};
    return core_error(CoreError::plain(CoreErrorCode::kTransferNotFound));
  }
  if (!ex.ok()) return relay_http_error(ex);
  // Serves only to hand the headers to the lookup function; its other members stay unset.
  storage::HttpResponse headers;
  headers.headers = ex.headers;
  const auto type = storage::http_header_value(headers, "Content-Type");
  // A prefix test, so parameters after the media type, as in "application/octet-stream; x=y", are
  // accepted.
  if (type && type->starts_with("application/octet-stream")) {
    if (ex.body_cut || ex.body.size() > kRelayChunkMax)
      return core_error(CoreError::plain(CoreErrorCode::kTransferTooLarge));
    raise_to(relay.highest_got, seq);
    return RelayGetOutcome{RelayGetKind::kChunk, ex.body};
  }
  // The number in the text is answer_cap, kRelayChunkMax + 1, and must follow it if the chunk
  // limit changes.
  if (ex.body_cut) return core_error(CoreError::transport("bad response: the answer exceeds 4194305 bytes"));
  auto answer = json::record_decode<RelayGetAnswer>(ex.text());
  if (!answer.ok()) return core_error(CoreError::transport("bad response: " + answer.error().message()));
  // Tested before the error member, so done wins if both are present.
  if (answer->done == true) return RelayGetOutcome{RelayGetKind::kDone, {}};
  if (!answer->error) return core_error(CoreError::transport("relay_get: unrecognized response"));
  // The same outcome as in the 404 branch, for a server that reports the absent chunk with a
  // successful status.
  if (*answer->error == "chunk_not_found") return RelayGetOutcome{RelayGetKind::kNotFound, {}};
  return core_error(CoreError::transport(*answer->error));
}

Status api_transfer_complete(RelayTransport& relay) {
  const ApiExchange ex =
      api_send(relay.client, transfer_post("/transfer_complete", relay.token, {{"transfer_id", relay.transfer_id}}));
  if (!ex.ok()) return relay_http_error(ex);
  // A successful status alone is not enough: a body that does not decode as OkResponse fails the
  // call.
  auto answer = json::record_decode<OkResponse>(ex.text());
  if (!answer.ok()) return core_error(CoreError::transport("bad response: " + answer.error().message()));
  return {};
}

}  // namespace kst::account
