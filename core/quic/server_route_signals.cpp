/*
 * Translates between the route code's candidate and ticket types and those of the account server
 * link. Each method makes one call on the server object, which is held by reference and must
 * outlive this one; errors from it pass through unchanged.
 */
#include "core/quic/server_route_signals.hpp"

#include "core/error/core_error.hpp"

namespace kst::quic {

Result<std::optional<std::string>> ServerRouteSignals::poll_public_ip() { return server_.poll_public_ip(); }

// The order of the candidates is kept. A kind other than kSrflx is sent as kHost, and
// poll_candidates maps the same way back.
Status ServerRouteSignals::publish_candidates(const std::string& transfer_id,
                                              const std::vector<Candidate>& candidates) {
  std::vector<account::Candidate> out;
  out.reserve(candidates.size());
  for (const Candidate& c : candidates)
    out.push_back({c.kind == CandidateKind::kSrflx ? account::CandidateKind::kSrflx : account::CandidateKind::kHost,
                   c.ip, c.port});
  return server_.publish_candidates(transfer_id, out);
}

Result<std::vector<Candidate>> ServerRouteSignals::poll_candidates(const std::string& transfer_id) {
  KST_TRY(const std::vector<account::Candidate> got, server_.poll_candidates(transfer_id));
  std::vector<Candidate> out;
  out.reserve(got.size());
  for (const account::Candidate& c : got)
    out.push_back(
        {c.kind == account::CandidateKind::kSrflx ? CandidateKind::kSrflx : CandidateKind::kHost, c.ip, c.port});
  return out;
}

Result<std::optional<HelperTicket>> ServerRouteSignals::helper_ticket(const std::string& transfer_id) {
  KST_TRY(const std::optional<account::HelperTicketResp> got, server_.helper_ticket(transfer_id));
  // No ticket is a normal answer and not an error.
  if (!got) return std::optional<HelperTicket>();
  // The initiator role set here is provisional: the checks below switch it for "responder" and
  // refuse text that is neither role, so an unknown role never passes as initiator.
  HelperTicket t{got->helper_host, got->helper_port, HelperRole::kInitiator, got->ticket};
  if (got->role == "responder")
    t.role = HelperRole::kResponder;
  else if (got->role != "initiator")
    return core_error(CoreError::api("bad helper role: " + got->role));
  return std::optional<HelperTicket>(std::move(t));
}

}  // namespace kst::quic
