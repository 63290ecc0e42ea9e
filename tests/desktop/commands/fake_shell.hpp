#pragma once
// A stand-in for the shell's bridge: hands calls to an `invoke` function as a page would and
// records every answer by call, failing a call that is answered twice; waits with a deadline.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/json/parse.hpp"
#include "desktop/commands/command_registry.hpp"

namespace kst::desktop::commands::test_support {

class FakeShell {
 public:
  using Invoke = std::function<void(CommandCall, std::function<void(CommandReply)>)>;
  explicit FakeShell(Invoke invoke) : invoke_(std::move(invoke)) {}

  // Calls `name` with the argument object `args` (JSON text) from `window`; answers the call's id.
  int call(std::string name, std::string_view args = "{}", std::string window = "main") {
    int id;
    {
      std::lock_guard l(m_);
      id = next_++;
    }
    CommandCall c{std::move(name), json::parse(args).value(), std::move(window)};
    invoke_(std::move(c), [this, id](CommandReply r) {
      std::lock_guard l(m_);
      if (!answers_.emplace(id, std::move(r)).second) ADD_FAILURE() << "call " << id << " answered twice";
      order_.push_back(id);
      cv_.notify_all();
    });
    return id;
  }

  // The answer of call `id`, waiting up to `deadline` for it.
  std::optional<CommandReply> answer(int id, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    std::unique_lock l(m_);
    if (!cv_.wait_for(l, deadline, [&] { return answers_.count(id) > 0; })) return std::nullopt;
    return answers_.at(id);
  }
  bool answered(int id) {
    std::lock_guard l(m_);
    return answers_.count(id) > 0;
  }
  // The ids in the order their answers came.
  std::vector<int> order() {
    std::lock_guard l(m_);
    return order_;
  }

 private:
  Invoke invoke_;
  std::mutex m_;
  std::condition_variable cv_;
  int next_ = 0;
  std::map<int, CommandReply> answers_;
  std::vector<int> order_;
};

}  // namespace kst::desktop::commands::test_support
