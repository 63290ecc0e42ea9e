#pragma once
// Building the front end's error record from a failure, and the outcome type of command bodies.
// The builders only build: the command registry logs each record a command answers, once, and
// hands it to the recent-problems list.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/base/error_kind.hpp"
#include "core/base/result.hpp"
#include "core/error/core_error.hpp"
#include "desktop/commands/cmd_error.hpp"

namespace kst::desktop::commands {

// A command body's answer: its value, or the error record the page receives.
template <class T>
class CmdResult {
 public:
  using value_type = T;
  CmdResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}     // NOLINT: implicit by design
  CmdResult(CmdError err) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT: implicit by design
  bool ok() const { return v_.index() == 0; }
  const T& value() const { return std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const CmdError& error() const { return std::get<1>(v_); }
  CmdError& error() { return std::get<1>(v_); }

 private:
  std::variant<T, CmdError> v_;
};
// The answer of a command that answers null.
using CmdStatus = CmdResult<std::monostate>;
inline CmdStatus cmd_ok() { return std::monostate{}; }

// A failure's display text: its outermost context, or its message when it has none.
std::string error_display_text(const Error& err);

// The text a record is logged and listed with: its detail, or its message when the detail is empty.
std::string_view command_error_shown_text(const CmdError& err);

// From a failure chain: the display text, the whole chain as detail, kind internal; a core error
// in the chain gives its kind, its sentence and its retry answer instead.
CmdError command_error(std::string_view context, const Error& err);
// A record of the given kind with an empty detail; retryable for network and server kinds.
CmdError command_error_with_kind(std::string_view context, ErrorKind kind, std::string_view message);
// Context "command", kind internal, the text as message and detail.
CmdError command_error_from_message(std::string_view message);
// The given context, kind internal, not retryable, the text as message and detail.
CmdError command_error_internal(std::string_view context, std::string_view message);
// A core error on its own: its kind, its sentence as message and detail, its retry answer.
CmdError command_error_with_context(std::string_view context, const CoreError& err);

// An operating-system I/O failure: its kind is `io_error_kind` of the I/O kind (core/error),
// retryable when that is `network`; its text is the message and the detail.
CmdError command_error_from_io(std::string_view context, const IoFailure& io);

// A failure of another component (the server client, the updater, the web-access server, the
// opener, the native dialogs, the JSON writer, the shell): kind internal, not retryable, its text
// as message and detail.
CmdError command_error_from_component(std::string_view context, std::string_view text);
inline CmdError command_error_from_api(std::string_view context, std::string_view text) {
  return command_error_from_component(context, text);
}
inline CmdError command_error_from_updater(std::string_view context, std::string_view text) {
  return command_error_from_component(context, text);
}
inline CmdError command_error_from_web(std::string_view context, std::string_view text) {
  return command_error_from_component(context, text);
}
inline CmdError command_error_from_opener(std::string_view context, std::string_view text) {
  return command_error_from_component(context, text);
}
inline CmdError command_error_from_dialog(std::string_view context, std::string_view text) {
  return command_error_from_component(context, text);
}
inline CmdError command_error_from_value(std::string_view context, std::string_view text) {
  return command_error_from_component(context, text);
}
inline CmdError command_error_from_shell(std::string_view context, std::string_view text) {
  return command_error_from_component(context, text);
}
// A blocking job that did not run to its end (it failed or was cancelled), or a failure of the
// run time around it: kind internal, not retryable, its display text as message and detail.
CmdError command_error_from_host_error(std::string_view context, const Error& err);

// The core kind of the chain's core error, or internal when it holds none.
ErrorKind command_error_kind(const Error& err);
// The sentence a user reads for a vault or set-up failure: a fixed one for the vault's own core
// errors (wrong passphrase, no vault, not trusted, a lost write...), else the failure's text.
std::string vault_error_user_text(const Error& err);
// The vault sentence as message, an empty detail, the chain's kind; retryable for network and server.
CmdError command_error_vault(std::string_view context, const Error& err);

}  // namespace kst::desktop::commands
