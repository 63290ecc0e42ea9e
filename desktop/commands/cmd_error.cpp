#include "desktop/commands/cmd_error.hpp"

#include "core/json/codec.hpp"

namespace kst::desktop::commands {

json::RecordSpec kst_record(const CmdError*) {
  using namespace kst::json;
  return record("CmdError", field("context", &CmdError::context), field("detail", &CmdError::detail),
                field("kind", &CmdError::kind), field("message", &CmdError::message),
                field("pairing", &CmdError::pairing), field("retryable", &CmdError::retryable));
}

}  // namespace kst::desktop::commands
