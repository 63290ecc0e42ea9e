/*
 * Finds a command by name, runs its handler and shapes the outcome into one reply. dispatch either
 * calls run in place or wraps it in a task for spawn; run maps each outcome kind to the reply's
 * JSON. The last logged failure of each command is shared by all threads that run commands, so it
 * sits behind a mutex.
 */
#include "desktop/commands/command_registry.hpp"

#include <exception>
#include <memory>

#include "core/base/log.hpp"
#include "core/json/write.hpp"

namespace kst::desktop::commands {

Result<CommandRegistry> CommandRegistry::build(std::vector<CommandEntry> table, RecentProblemObserver problems) {
  CommandRegistry r;
  r.table_ = std::move(table);
  r.problems_ = std::move(problems);
  for (std::size_t i = 0; i < r.table_.size(); ++i) {
    const std::string& name = r.table_[i].name;
    if (name.empty() || !r.table_[i].handler) return Error("command table: an entry without a name or handler");
    // The key is a view of the name inside table_, so the table must be in its final place before
    // this loop and must not grow afterwards. Moving the registry hands over the vector's buffer,
    // which keeps the views valid.
    if (!r.by_name_.emplace(std::string_view(name), i).second) return Error("command table: repeated name " + name);
  }
  return r;
}

const CommandEntry* CommandRegistry::find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &table_[it->second];
}

CommandReply CommandRegistry::run(const CommandEntry& entry, const CommandCall& call) const {
  CommandOutcome outcome;
  try {
    outcome = entry.handler(call);
  } catch (const std::exception& e) {
    // A body that panicked (the panic hook has already reported it) still answers its call.
    outcome.kind = CommandReply::Kind::kError;
    outcome.error = command_error_from_shell(entry.name, e.what());
  }
  CommandReply reply;
  reply.kind = outcome.kind;
  switch (outcome.kind) {
    case CommandReply::Kind::kResult:
      // Success clears the memory, so the same failure is logged afresh if it returns. Rejected
      // and plain-text answers leave the memory as it was.
      forget_failure(entry.name);
      reply.json = std::move(outcome.text);
      break;
    case CommandReply::Kind::kRejected:
      reply.json = std::move(outcome.text);
      break;
    case CommandReply::Kind::kText:
      json::append_string(reply.json, outcome.text);
      break;
    case CommandReply::Kind::kError: {
      const CmdError& err = outcome.error;
      // command_error_log calls the observer itself; the other branch does so only for a repeat,
      // so either way it is told once.
      if (failure_is_news(entry.name, err))
        command_error_log(err, problems_);
      else if (problems_)
        problems_(err.context, command_error_shown_text(err));
      reply.json = json::record_encode(err);
      break;
    }
  }
  return reply;
}

bool CommandRegistry::failure_is_news(const std::string& name, const CmdError& err) const {
  std::string line = err.context + ": " + std::string(command_error_shown_text(err));
  std::lock_guard l(logged_->m);
  auto [it, added] = logged_->last.try_emplace(name, line);
  if (added) return true;
  // Only the latest line is remembered: failures A, A, B, A are logged at the first, third and
  // fourth.
  if (it->second == line) return false;
  it->second = std::move(line);
  return true;
}

void CommandRegistry::forget_failure(const std::string& name) const {
  std::lock_guard l(logged_->m);
  logged_->last.erase(name);
}

void command_error_log(const CmdError& err, const RecentProblemObserver& problems) {
  const std::string_view shown = command_error_shown_text(err);
  // A pairing code the user mistyped is theirs to try again, not a fault of this program.
  const bool users_mistake = err.pairing == kPairWrongCode;
  log_line((users_mistake ? "" : "error: ") + err.context + ": " + std::string(shown));
  if (problems) problems(err.context, shown);
}

bool CommandRegistry::dispatch(CommandCall call, std::function<void(CommandReply)> reply,
                               const std::function<void(std::function<void()>)>& spawn) const {
  const CommandEntry* entry = find(call.name);
  if (!entry) return false;
  if (entry->dispatch == CommandDispatch::kSync) {
    reply(run(*entry, call));
    return true;
  }
  // The task keeps raw pointers to this registry and to an entry in its table, so the registry
  // must stay at its address until the task has run. The call and reply are moved in because
  // dispatch returns before they are used.
  spawn([this, entry, call = std::move(call), reply = std::move(reply)] { reply(run(*entry, call)); });
  return true;
}

}  // namespace kst::desktop::commands
