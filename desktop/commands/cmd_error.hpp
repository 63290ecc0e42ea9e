#pragma once
// The front end's error record: what every failing command hands the page instead of a result.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/codec_fwd.hpp"
#include "core/json/error_kind_json.hpp"

namespace kst::desktop::commands {

// The codes a LAN pairing failure carries in `pairing`.
inline constexpr std::string_view kPairWrongCode = "pair_wrong_code";
inline constexpr std::string_view kPairCodeBurned = "pair_code_burned";
inline constexpr std::string_view kPairCodeExpired = "pair_code_expired";
inline constexpr std::string_view kPairCodeRejected = "pair_code_rejected";
inline constexpr std::string_view kPairUnconfirmed = "pair_unconfirmed";
inline constexpr std::string_view kPairConnectionLost = "pair_connection_lost";
inline constexpr std::string_view kPairNotAccepted = "pair_not_accepted";

struct CmdError {
  ErrorKind kind = ErrorKind::kInternal;
  std::string message;  // the sentence shown to the user
  std::string detail;   // technical detail; empty when there is none, never absent
  bool retryable = false;
  std::string context;                 // what was being done ("command")
  std::optional<std::string> pairing;  // a pairing failure code, else null

  friend bool operator==(const CmdError&, const CmdError&) = default;
};

// The page receives the record as an object with all six keys (`pairing` null outside pairing
// failures), in ascending byte order; the fields are described in that same order so that every
// writer puts them alike. The command registry writes it for every failed call.
json::RecordSpec kst_record(const CmdError*);

}  // namespace kst::desktop::commands
