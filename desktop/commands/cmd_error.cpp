#include "desktop/commands/cmd_error.hpp"

#include <utility>

#include "core/json/record.hpp"

namespace kst::desktop::commands {

json::Value command_error_to_json(CmdError&& err) {
  const CmdError consumed = std::move(err);
  return json::record_to_value(consumed);
}

std::string command_error_to_text(CmdError&& err) {
  const CmdError consumed = std::move(err);
  return json::record_encode(consumed);
}

}  // namespace kst::desktop::commands
