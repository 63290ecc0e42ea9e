#pragma once
// The pairing commands' rows: their page arguments and the service body each calls.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec_fwd.hpp"
#include "desktop/commands/command_registry.hpp"

namespace kst::desktop::pairing {

class PairingService;

struct PairIdArgs {
  std::string id;
};
json::RecordSpec kst_record(const PairIdArgs*);

struct JoinDialArgs {
  std::vector<std::string> hosts;
  std::uint16_t port = 0;
  std::optional<std::string> name;
};
json::RecordSpec kst_record(const JoinDialArgs*);

struct JoinDialAddressArgs {
  std::string text;
};
json::RecordSpec kst_record(const JoinDialAddressArgs*);

struct JoinConfirmArgs {
  std::string id;
  std::string code;
  std::optional<std::string> folder;
};
json::RecordSpec kst_record(const JoinConfirmArgs*);

struct ApproveDeliverArgs {
  std::string code_id;
  std::vector<std::string> hosts;
  std::uint16_t port = 0;
  std::optional<std::uint32_t> pv;
  std::optional<std::string> name;  // left out or null for a typed address; the exchange names it
};
json::RecordSpec kst_record(const ApproveDeliverArgs*);

struct ApproveAcceptArgs {
  std::string request_id;
};
json::RecordSpec kst_record(const ApproveAcceptArgs*);

struct ApproveAcceptPollArgs {
  std::string code_id;
};
json::RecordSpec kst_record(const ApproveAcceptPollArgs*);

std::vector<commands::CommandEntry> pairing_command_entries(PairingService& service);

}  // namespace kst::desktop::pairing
