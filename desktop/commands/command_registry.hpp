#pragma once
// The table of the pages' commands and the one way a call of one runs: find the command by its
// exact name, decode its argument record, run its body, and answer once, with the result as JSON, the error record, or
// a plain text. A body's error record is handed to the recent-problems observer once per failed call and logged here
// ("error: <context>: <detail or message>") once per change: a command that fails again the same way, with no
// success between, is not logged again (the pages repeat their reads every few seconds while a window is open).
// Argument failures are answered as plain text and neither logged nor listed.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_errors.hpp"

namespace kst::desktop::commands {

// Synchronous commands run to their end on the thread that delivered the call (the window
// thread); asynchronous ones run as a task on the async run time.
enum class CommandDispatch : std::uint8_t { kSync, kAsync };

// One call of a command, as the shell delivers it.
struct CommandCall {
  std::string name;
  std::optional<json::Value> args;  // the argument object; none when the call carried raw bytes
  std::string window;               // "main", "picker" or "dedupe"
  // The argument object's text as the page sent it, when the shell has it: a member given twice,
  // which the parsed object no longer shows, is refused from here.
  std::optional<std::string> args_text;
};

// The one answer of a call: `json` is what the reply channel carries.
struct CommandReply {
  enum class Kind : std::uint8_t {
    kResult,  // resolved with the result (null for none)
    kError,   // rejected with the error record's object
    kText,    // rejected with a plain text, as a JSON string
    // Rejected with a value of the command's own (the joiner's confirm answers its failure so):
    // `json` as the body wrote it, neither logged nor listed.
    kRejected,
  };
  Kind kind = Kind::kResult;
  std::string json;
  bool resolved() const { return kind == Kind::kResult; }
};

// A result already in its JSON form (another device's answer, passed on as it came).
struct JsonText {
  std::string text;
};

// What a handler hands back before the registry finishes the answer.
struct CommandOutcome {
  CommandReply::Kind kind = CommandReply::Kind::kResult;
  std::string text;  // the result's JSON, the plain text, or the rejection's JSON
  CmdError error;    // for kError
};

// Gets each failed command's {context, shown text} besides the log: the recent-problems list.
using RecentProblemObserver = std::function<void(std::string_view context, std::string_view text)>;

struct CommandEntry {
  std::string name;  // exact, unique in the table
  CommandDispatch dispatch = CommandDispatch::kSync;
  const json::Codec* args = nullptr;    // the argument record
  const json::Codec* result = nullptr;  // the result's JSON form; null when the command answers null
  std::function<CommandOutcome(const CommandCall&)> handler;
  // The handler's first step alone: the page arguments decoded and dropped, touching nothing the
  // row captured (the argument fuzz target reaches every decoder through it).
  std::function<Status(const CommandCall&)> decode_args;
};

namespace command_detail {

// What a row captures it holds itself; the one value a body may take from the call is the call,
// for the one body that reads the calling window.
template <class T>
const CommandCall* injected(const CommandCall& call) {
  static_assert(std::is_same_v<T, const CommandCall>, "a row captures what it needs; only the call is handed in");
  return &call;
}

inline CommandOutcome plain_text(std::string text) {
  CommandOutcome out;
  out.kind = CommandReply::Kind::kText;
  out.text = std::move(text);
  return out;
}

// A value's answer: null for none, a result in its JSON form as it is, any other value encoded;
// a value the writer refuses answers the writer's message as plain text.
template <class R>
CommandOutcome answer_value(R&& value) {
  CommandOutcome out;
  if constexpr (std::is_same_v<R, std::monostate>) {
    out.text = "null";
  } else if constexpr (std::is_same_v<R, JsonText>) {
    out.text = std::move(value.text);
  } else {
    auto text = json::record_encode_checked(value);
    if (!text) return plain_text(text.error().message());
    out.text = std::move(text).value();
  }
  return out;
}

// A body's error record is answered as it is; a plain failure, which has no record, answers its
// message as plain text.
template <class R>
CommandOutcome answer_result(CmdResult<R>&& r) {
  if (r.ok()) return answer_value<R>(std::move(r.value()));
  CommandOutcome out;
  out.kind = CommandReply::Kind::kError;
  out.error = std::move(r.error());
  return out;
}
template <class R>
CommandOutcome answer_result(Result<R>&& r) {
  if (r.ok()) return answer_value<R>(std::move(r).value());
  return plain_text(r.error().message());
}

template <class R>
struct BodyResult;
template <class R>
struct BodyResult<CmdResult<R>> {
  using type = R;
};
template <class R>
struct BodyResult<Result<R>> {
  using type = R;
};

}  // namespace command_detail

// A table entry whose body `CommandOutcome body(const Args&, const CommandCall&)` shapes its own
// answer (a failure that is its own payload, a plain sentence): the page arguments are decoded
// first, and arguments that do not decode answer their message as plain text.
template <class Args, class Body>
CommandEntry command_entry_outcome(std::string_view name, CommandDispatch dispatch, Body body) {
  CommandEntry e;
  e.name = std::string(name);
  e.dispatch = dispatch;
  e.args = &json::codec_of<Args>();
  e.decode_args = [](const CommandCall& call) -> Status {
    Args out{};
    return command_args_decode(call.name, call.args, json::codec_of<Args>(), &out, call.args_text);
  };
  e.handler = [body = std::move(body)](const CommandCall& call) -> CommandOutcome {
    auto args = command_args<Args>(call.name, call.args, call.args_text);
    if (!args) return command_detail::plain_text(args.error().message());
    return body(args.value(), call);
  };
  return e;
}

struct CommandEntryOptions {
  // What a body that throws answers, as plain text, in place of the shell's error record (a
  // feature whose failures are all sentences of its own); none: the shell's record.
  std::optional<std::string> thrown_text;
};

// A table entry for a body `CmdResult<R> body(const Args&)`, or `body(const Args&, const
// CommandCall&)` for the one body that reads its calling window: the page arguments are decoded
// first. What else the body needs its lambda captures. A body may answer `Result<R>` instead: its
// failure is then answered as plain text, never as an error record, and is neither logged nor
// listed.
template <class Args, class... Injected, class Body>
CommandEntry command_entry(std::string_view name, CommandDispatch dispatch, Body body,
                           CommandEntryOptions options = {}) {
  using Answer = std::invoke_result_t<Body&, const Args&, Injected&...>;
  using R = typename command_detail::BodyResult<Answer>::type;
  CommandEntry e = command_entry_outcome<Args>(
      name, dispatch,
      [body = std::move(body), thrown = std::move(options.thrown_text)](const Args& args,
                                                                        const CommandCall& call) -> CommandOutcome {
        if (!thrown) return command_detail::answer_result<R>(body(args, *command_detail::injected<Injected>(call)...));
        try {
          return command_detail::answer_result<R>(body(args, *command_detail::injected<Injected>(call)...));
        } catch (...) {
          return command_detail::plain_text(*thrown);
        }
      });
  if constexpr (!std::is_same_v<R, std::monostate> && !std::is_same_v<R, JsonText>) e.result = &json::codec_of<R>();
  return e;
}

// A failed command's log line "error: <context>: <detail, or the message without one>", and its
// entry in the recent-problems list.
void command_error_log(const CmdError& err, const RecentProblemObserver& problems);

class CommandRegistry {
 public:
  CommandRegistry(CommandRegistry&&) = default;
  CommandRegistry& operator=(CommandRegistry&&) = default;
  CommandRegistry(const CommandRegistry&) = delete;  // the name index points into the table
  CommandRegistry& operator=(const CommandRegistry&) = delete;

  // Fails on a repeated or empty name.
  static Result<CommandRegistry> build(std::vector<CommandEntry> table, RecentProblemObserver problems);

  // The command of exactly this name (bytes, case, spaces all count), or null.
  const CommandEntry* find(std::string_view name) const;
  std::size_t size() const { return table_.size(); }
  // Every command in registration order.
  const std::vector<CommandEntry>& entries() const { return table_; }

  // Runs the command to its answer on this thread. A body that throws (a panic) answers the
  // shell's error record with the exception's text.
  CommandReply run(const CommandEntry& entry, const CommandCall& call) const;

  // Finds the command and starts it: a synchronous one answers before this returns, an
  // asynchronous one is handed to `spawn` and answers when that task has run. False, with
  // `reply` never called, when no command has that name. The registry must outlive the tasks.
  bool dispatch(CommandCall call, std::function<void(CommandReply)> reply,
                const std::function<void(std::function<void()>)>& spawn) const;

 private:
  CommandRegistry() = default;
  std::vector<CommandEntry> table_;
  std::unordered_map<std::string_view, std::size_t> by_name_;  // views into table_'s names
  RecentProblemObserver problems_;
  // Each command's last logged failure, until it next succeeds.
  struct LoggedFailures {
    std::mutex m;
    std::unordered_map<std::string, std::string> last;
  };
  std::unique_ptr<LoggedFailures> logged_ = std::make_unique<LoggedFailures>();
  // Whether this failure differs from the command's last logged one; records it.
  bool failure_is_news(const std::string& name, const CmdError& err) const;
  void forget_failure(const std::string& name) const;
};

}  // namespace kst::desktop::commands
