#include "desktop/commands/command_errors.hpp"

#include "core/error/core_error.hpp"

namespace kst::desktop::commands {

std::string error_display_text(const Error& err) {
  return err.contexts().empty() ? err.message() : err.contexts().front();
}

std::string_view command_error_shown_text(const CmdError& err) { return err.detail.empty() ? err.message : err.detail; }

CmdError command_error(std::string_view context, const Error& err) {
  CmdError out;
  out.context = std::string(context);
  out.detail = err.to_string();
  if (const CoreError* core = as_core_error(err)) {
    out.kind = core_error_category(*core);
    out.message = core_error_fmt(*core);
    out.retryable = core_error_is_transient(*core);
  } else {
    out.kind = ErrorKind::Internal;
    out.message = error_display_text(err);
  }
  return out;
}

CmdError command_error_with_kind(std::string_view context, ErrorKind kind, std::string_view message) {
  CmdError out;
  out.context = std::string(context);
  out.kind = kind;
  out.message = std::string(message);
  out.retryable = kind == ErrorKind::Network || kind == ErrorKind::Server;
  return out;
}

CmdError command_error_from_message(std::string_view message) { return command_error_internal("command", message); }

CmdError command_error_internal(std::string_view context, std::string_view message) {
  CmdError out;
  out.context = std::string(context);
  out.kind = ErrorKind::Internal;
  out.message = std::string(message);
  out.detail = std::string(message);
  return out;
}

}  // namespace kst::desktop::commands
