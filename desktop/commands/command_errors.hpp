#pragma once
// Building the front end's error record from a failure, and the outcome type of command bodies.
// Every builder logs the record it builds ("error: <context>: <detail or message>") and hands it to
// the recent-problems observer.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/base/error_kind.hpp"
#include "core/base/result.hpp"
#include "desktop/commands/cmd_error.hpp"

namespace kst::desktop::commands {

// A command body's answer: its value, or the error record the page receives.
template <class T>
class CmdResult {
 public:
  CmdResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}     // NOLINT: implicit by design
  CmdResult(CmdError err) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT: implicit by design
  bool ok() const { return v_.index() == 0; }
  const T& value() const { return std::get<0>(v_); }
  const CmdError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, CmdError> v_;
};
// The answer of a command that answers null.
using CmdStatus = CmdResult<std::monostate>;
inline CmdStatus cmd_ok() { return std::monostate{}; }

// A failure's display text: its outermost context, or its message when it has none.
std::string error_display_text(const Error& err);

// Logs the record and hands {context, detail or message} to the recent-problems observer.
void command_error_log(const CmdError& err);

// Where logged command errors go besides the log (the recent-problems list); none by default.
using RecentProblemObserver = std::function<void(std::string_view context, std::string_view text)>;
void set_recent_problem_observer(RecentProblemObserver observer);

// From a failure chain: the display text, the whole chain as detail, kind internal; a core error
// in the chain gives its kind, its sentence and its retry answer instead.
CmdError command_error(std::string_view context, const Error& err);
// A record of the given kind with an empty detail; retryable for network and server kinds.
CmdError command_error_with_kind(std::string_view context, ErrorKind kind, std::string_view message);
// Context "command", kind internal, the text as message and detail.
CmdError command_error_from_message(std::string_view message);

}  // namespace kst::desktop::commands
