#include "desktop/commands/command_errors.hpp"

#include <mutex>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"

namespace kst::desktop::commands {

namespace {

std::mutex& observer_mutex() {
  static std::mutex m;
  return m;
}
RecentProblemObserver& observer() {
  static RecentProblemObserver o;
  return o;
}

CmdError logged(CmdError err) {
  command_error_log(err);
  return err;
}

}  // namespace

std::string error_display_text(const Error& err) {
  return err.contexts().empty() ? err.message() : err.contexts().front();
}

void set_recent_problem_observer(RecentProblemObserver o) {
  std::lock_guard l(observer_mutex());
  observer() = std::move(o);
}

void command_error_log(const CmdError& err) {
  const std::string& text = err.detail.empty() ? err.message : err.detail;
  log_line("error: " + err.context + ": " + text);
  RecentProblemObserver o;
  {
    std::lock_guard l(observer_mutex());
    o = observer();
  }
  if (o) o(err.context, text);
}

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
  return logged(std::move(out));
}

CmdError command_error_with_kind(std::string_view context, ErrorKind kind, std::string_view message) {
  CmdError out;
  out.context = std::string(context);
  out.kind = kind;
  out.message = std::string(message);
  out.retryable = kind == ErrorKind::Network || kind == ErrorKind::Server;
  return logged(std::move(out));
}

CmdError command_error_from_message(std::string_view message) {
  CmdError out;
  out.context = "command";
  out.message = std::string(message);
  out.detail = std::string(message);
  return logged(std::move(out));
}

}  // namespace kst::desktop::commands
