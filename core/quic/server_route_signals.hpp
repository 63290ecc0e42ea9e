#pragma once
// The punch and helper rungs' server side, over the engine's one link to the account server:
// candidates travel as "candidates" messages of the mailbox, the public address is the one the
// server saw the last poll come from, and the helper ticket is asked for per transfer.

#include "core/account/filesend_server.hpp"
#include "core/quic/helper.hpp"
#include "core/quic/punch.hpp"

namespace kst::quic {

class ServerRouteSignals final : public PunchSignals, public HelperSignals {
 public:
  explicit ServerRouteSignals(account::FilesendServer& server) : server_(server) {}

  Result<std::optional<std::string>> poll_public_ip() override;
  Status publish_candidates(const std::string& transfer_id, const std::vector<Candidate>& candidates) override;
  Result<std::vector<Candidate>> poll_candidates(const std::string& transfer_id) override;
  // Api "bad helper role: <text>" for a role other than "initiator" and "responder".
  Result<std::optional<HelperTicket>> helper_ticket(const std::string& transfer_id) override;

 private:
  account::FilesendServer& server_;
};

}  // namespace kst::quic
