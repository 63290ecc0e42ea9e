/*
 * Runs the quick-send task with scripted services and checks its order: pick files, ask, then
 * send. The task ends quietly when the pick is empty or fails, or when the question is declined or
 * fails; only an error from the send itself is logged.
 */
#include "desktop/shell/tray_send_files.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/testing/memory_log_sink.hpp"

namespace kst::desktop::shell {
namespace {

TEST(TraySendFiles, CancelConfirmAndFailure) {
  struct Case {
    const char* name;
    // What the three services return in this case. A value for a step that is not reached has no
    // effect.
    Result<std::vector<std::string>> picked;
    Result<bool> answer;
    Status sent;
    std::vector<std::string> expect;  // what happened, in order
    std::vector<std::string> lines;
  };
  const std::vector<std::string> three = {"/a", "/b", "/c"};
  const std::vector<Case> cases = {
      {"cancelled dialog", std::vector<std::string>{}, true, ok_status(), {}, {}},
      {"dialog failed", Error("no portal"), true, ok_status(), {}, {}},
      {"cancel", three, false, ok_status(), {"ask Send 3 file(s) to ann@example.com?"}, {}},
      {"confirm failed", three, Error("no dialog"), ok_status(), {"ask Send 3 file(s) to ann@example.com?"}, {}},
      {"ok", three, true, ok_status(), {"ask Send 3 file(s) to ann@example.com?", "send ann@example.com 3"}, {}},
      {"ok, worker fails",
       three,
       true,
       Status(Error("not signed in")),
       {"ask Send 3 file(s) to ann@example.com?", "send ann@example.com 3"},
       {"error: tray quick-send: not signed in"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<MemoryLogSink>();
    auto previous = set_log_sink(log);
    std::vector<std::string> happened;
    TraySendServices s;
    // Records nothing itself, so an empty expect means that the task ended before the question.
    s.pick_files = [&] { return c.picked; };
    s.confirm = [&](std::string_view q) {
      happened.push_back("ask " + std::string(q));
      return c.answer;
    };
    s.send = [&](std::string_view email, const std::vector<std::string>& paths) {
      happened.push_back("send " + std::string(email) + " " + std::to_string(paths.size()));
      return c.sent;
    };
    tray_send_files_task(s, "ann@example.com");
    // Put back before the checks, so the next case starts from the sink that was there at first.
    set_log_sink(previous);
    EXPECT_EQ(happened, c.expect);
    EXPECT_EQ(log->lines(), c.lines);
  }
}

}  // namespace
}  // namespace kst::desktop::shell
