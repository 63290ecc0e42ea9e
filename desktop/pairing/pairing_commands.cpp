/*
 * Binds the page's pairing commands to the service. The record functions name the JSON keys of the
 * arguments, and the table pairs a command name with a lambda that unpacks its decoded arguments
 * and calls one service method. Most rows hand the service's result straight back; the joiner's
 * confirm goes through its own wrapper because its failure has another shape. Typed approver
 * addresses are the one case handled here without the service.
 */
#include "desktop/pairing/pairing_commands.hpp"

#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/pairing/pairing_service.hpp"

namespace kst::desktop::pairing {

// The pointer is never read; its type alone selects the overload. The id means different things by
// command: a join session or dial to reject, a code to check or cancel, or a parked request to
// dismiss.
json::RecordSpec kst_record(const PairIdArgs*) {
  return json::record("PairIdArgs", json::field("id", &PairIdArgs::id));
}

json::RecordSpec kst_record(const JoinDialArgs*) {
  using A = JoinDialArgs;
  return json::record("JoinDialArgs", json::field("hosts", &A::hosts), json::field("port", &A::port),
                      json::field("name", &A::name));
}

// Shared by both sides: the joiner's typed address, which is dialled at once, and the approver's,
// which is only parsed.
json::RecordSpec kst_record(const JoinDialAddressArgs*) {
  return json::record("JoinDialAddressArgs", json::field("text", &JoinDialAddressArgs::text));
}

json::RecordSpec kst_record(const JoinConfirmArgs*) {
  using A = JoinConfirmArgs;
  return json::record("JoinConfirmArgs", json::field("id", &A::id), json::field("code", &A::code),
                      json::field("folder", &A::folder));
}

// The page's keys are camel case while the members are not, so renaming a key here breaks the
// page's call even though the C++ still compiles.
json::RecordSpec kst_record(const ApproveDeliverArgs*) {
  using A = ApproveDeliverArgs;
  return json::record("ApproveDeliverArgs", json::field("codeId", &A::code_id), json::field("hosts", &A::hosts),
                      json::field("port", &A::port), json::field("pv", &A::pv), json::field("name", &A::name));
}

json::RecordSpec kst_record(const ApproveAcceptArgs*) {
  return json::record("ApproveAcceptArgs", json::field("requestId", &ApproveAcceptArgs::request_id));
}

json::RecordSpec kst_record(const ApproveAcceptPollArgs*) {
  return json::record("ApproveAcceptPollArgs", json::field("codeId", &ApproveAcceptPollArgs::code_id));
}

namespace {

// An asynchronous row that answers null, or whose failure is the body's own payload: the page's
// call is rejected with it as JSON, in place of the error record (the joiner's confirm).
template <class Args, class Body>
commands::CommandEntry rejecting_row(std::string_view name, Body body) {
  return commands::command_entry_outcome<Args>(
      name, commands::CommandDispatch::kAsync,
      [body = std::move(body)](const Args& args, const commands::CommandCall&) -> commands::CommandOutcome {
        auto answer = body(args);
        commands::CommandOutcome out;
        // The reply text is raw JSON, so success is the literal null. A failure is encoded from
        // the error's own record, which gives the page code, message and retryable to read
        // directly.
        if (answer.ok()) {
          out.text = "null";
          return out;
        }
        out.kind = commands::CommandReply::Kind::kRejected;
        out.text = json::record_encode(answer.error());
        return out;
      });
}

}  // namespace

std::vector<commands::CommandEntry> pairing_command_entries(PairingService& service) {
  using commands::CmdResult;
  using commands::CmdStatus;
  using commands::command_entry;
  using commands::CommandNoArgs;
  // Bodies may block for a long time: a dial waits up to 60 s for a connection, and a confirm
  // waits for the other device's verdict. Run on the command thread, they would hold up other
  // commands.
  constexpr auto kAsync = commands::CommandDispatch::kAsync;
  // The lambdas keep this bare pointer, so the service must outlive the returned rows.
  PairingService* s = &service;
  std::vector<commands::CommandEntry> t;
  t.push_back(command_entry<CommandNoArgs>(
      "lan_join_start_cmd", kAsync, [s](const CommandNoArgs&) -> CmdResult<std::uint16_t> { return s->join_start(); }));
  t.push_back(command_entry<CommandNoArgs>(
      "lan_join_pending_cmd", kAsync,
      [s](const CommandNoArgs&) -> CmdResult<std::vector<PendingJoinSession>> { return s->join_pending(); }));
  // Polled by the screen. The first call starts the browse, and a later one replaces a browse that
  // has died, so an empty list may just mean nothing has been heard yet.
  t.push_back(command_entry<CommandNoArgs>(
      "lan_join_found_cmd", kAsync,
      [s](const CommandNoArgs&) -> CmdResult<std::vector<FoundDevice>> { return s->join_found(); }));
  t.push_back(command_entry<CommandNoArgs>(
      "lan_join_address_cmd", kAsync,
      [s](const CommandNoArgs&) -> CmdResult<JoinAddressInfo> { return s->join_address(); }));
  // Answers the dial's id, which the page passes back as the confirm's id; the service uses it to
  // tell a dial from a session waiting at the listener.
  t.push_back(command_entry<JoinDialArgs>(
      "lan_join_dial_cmd", kAsync,
      [s](const JoinDialArgs& a) -> CmdResult<std::string> { return s->join_dial(a.hosts, a.port, a.name); }));
  t.push_back(command_entry<JoinDialAddressArgs>(
      "lan_join_dial_address_cmd", kAsync,
      [s](const JoinDialAddressArgs& a) -> CmdResult<std::string> { return s->join_dial_address(a.text); }));
  // A folder left out or null becomes an empty string, which the service passes on to its join
  // target lookup.
  t.push_back(rejecting_row<JoinConfirmArgs>("lan_join_confirm_cmd", [s](const JoinConfirmArgs& a) {
    return s->join_confirm(a.id, a.code, a.folder.value_or(""));
  }));
  // Ends more than the named session: the service also stops its listener, browse, announcement
  // and current dial. It answers ok even if the id matches nothing.
  t.push_back(command_entry<PairIdArgs>("lan_join_reject_cmd", kAsync, [s](const PairIdArgs& a) -> CmdStatus {
    s->join_reject(a.id);
    return commands::cmd_ok();
  }));
  t.push_back(
      command_entry<CommandNoArgs>("lan_pair_code_create_cmd", kAsync,
                                   [s](const CommandNoArgs&) -> CmdResult<PairCodeInfo> { return s->code_create(); }));
  // An id the registry gives no status for answers null, not an error.
  t.push_back(command_entry<PairIdArgs>(
      "lan_pair_code_status_cmd", kAsync,
      [s](const PairIdArgs& a) -> CmdResult<std::optional<PairCodeStatus>> { return s->code_status(a.id); }));
  t.push_back(command_entry<PairIdArgs>("lan_pair_code_cancel_cmd", kAsync, [s](const PairIdArgs& a) -> CmdStatus {
    s->code_cancel(a.id);
    return commands::cmd_ok();
  }));
  // A failed start still leaves the browse marked as wanted, so polls can list parked requests and
  // later watch passes try the browse again.
  t.push_back(command_entry<CommandNoArgs>("lan_approve_browse_start_cmd", kAsync,
                                           [s](const CommandNoArgs&) -> CmdStatus { return s->browse_start(); }));
  t.push_back(command_entry<CommandNoArgs>(
      "lan_approve_browse_poll_cmd", kAsync,
      [s](const CommandNoArgs&) -> CmdResult<std::vector<NearbyJoiner>> { return s->browse_poll(); }));
  // Stopping withdraws the screen's wish only; the browse itself stays up while this device syncs
  // over the LAN, because the watch still needs it.
  t.push_back(
      command_entry<CommandNoArgs>("lan_approve_browse_stop_cmd", kAsync, [s](const CommandNoArgs&) -> CmdStatus {
        s->browse_stop();
        return commands::cmd_ok();
      }));
  t.push_back(command_entry<JoinDialAddressArgs>(
      "lan_approve_dial_address_cmd", kAsync, [](const JoinDialAddressArgs& a) -> CmdResult<NearbyJoiner> {
        auto address = parse_dial_address(a.text);
        if (!address.ok())
          return commands::command_error_with_kind("lan_approve_dial_address_cmd", ErrorKind::kValidation,
                                                   address.error().message());
        NearbyJoiner typed;
        typed.hosts = {address->ip};
        typed.port = address->port;
        typed.source = JoinerSource::kTyped;
        return typed;
      }));
  t.push_back(command_entry<ApproveDeliverArgs>("lan_approve_deliver_cmd", kAsync,
                                                [s](const ApproveDeliverArgs& a) -> CmdResult<std::string> {
                                                  // Only the fields that delivery reads are filled in;
                                                  // source keeps its default. An absent name becomes
                                                  // empty, and the answer is the name under which the
                                                  // joiner was admitted.
                                                  NearbyJoiner joiner;
                                                  joiner.hosts = a.hosts;
                                                  joiner.port = a.port;
                                                  joiner.pv = a.pv;
                                                  joiner.name = a.name.value_or("");
                                                  return s->approve_deliver(joiner, a.code_id);
                                                }));
  // Both talk to the multicast DNS responder, so neither holds the command thread.
  t.push_back(command_entry<CommandNoArgs>("setup_waiting_start", kAsync,
                                           [s](const CommandNoArgs&) -> CmdStatus { return s->waiting_start(); }));
  t.push_back(command_entry<CommandNoArgs>("setup_waiting_stop", kAsync, [s](const CommandNoArgs&) -> CmdStatus {
    s->waiting_stop();
    return commands::cmd_ok();
  }));
  // Expired requests are pruned before the lookup; null means there is no notice to show.
  t.push_back(command_entry<CommandNoArgs>(
      "lan_pair_request_notice_cmd", kAsync,
      [s](const CommandNoArgs&) -> CmdResult<std::optional<JoinRequestNotice>> { return s->request_notice(); }));
  t.push_back(command_entry<PairIdArgs>("lan_pair_request_dismiss_cmd", kAsync, [s](const PairIdArgs& a) -> CmdStatus {
    s->request_dismiss(a.id);
    return commands::cmd_ok();
  }));
  // Taking the request removes it from the queue, so a second accept of the same id fails. If its
  // connection has gone stale, the service tries a newer request from the same device before
  // giving up.
  t.push_back(command_entry<ApproveAcceptArgs>(
      "lan_approve_accept_cmd", kAsync,
      [s](const ApproveAcceptArgs& a) -> CmdResult<PairCodeInfo> { return s->approve_accept(a.request_id); }));
  // Null until the attempt ends, then the outcome exactly once: reading it clears the slot. A
  // newer accept replaces the slot, so polling the older code id then answers null.
  t.push_back(command_entry<ApproveAcceptPollArgs>(
      "lan_approve_accept_poll_cmd", kAsync,
      [s](const ApproveAcceptPollArgs& a) -> CmdResult<std::optional<PairAcceptOutcome>> {
        return s->approve_accept_poll(a.code_id);
      }));
  return t;
}

}  // namespace kst::desktop::pairing
