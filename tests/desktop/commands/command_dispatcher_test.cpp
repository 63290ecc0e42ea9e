/*
 * Runs a real CommandDispatcher on its own threads, with a fake shell that makes the calls and
 * collects the replies by id. A gate holds one synchronous command in its body for as long as a
 * test needs, which makes the order of the other calls observable. The tests check that
 * asynchronous commands pass a held one, that synchronous ones keep their order on a single
 * thread, that a call gets its answer even when it fails, and that stopping finishes the queue.
 * The gate has to be opened before the dispatcher is destroyed, since destruction waits for the
 * held body.
 */
#include "desktop/commands/command_dispatcher.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "core/base/log.hpp"
#include "core/json/codec.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/commands/command_registrar.hpp"
#include "tests/desktop/commands/fake_shell.hpp"

namespace kst::desktop::commands {
namespace {

using test_support::FakeShell;

// Shared between the test's thread and the command thread, and captured by reference in the
// handlers, so it must outlive the dispatcher.
struct DispatchGate {
  std::promise<void> open;
  // Initialised from open, which therefore has to be declared above it.
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<int> held{0};
  // Guards ran and sync_threads.
  std::mutex m;
  std::vector<std::string> ran;  // sync bodies, in the order they ran
  std::set<std::thread::id> sync_threads;
};

struct DispatchLabelArgs {
  std::string label;
};
json::RecordSpec kst_record(const DispatchLabelArgs*) {
  return json::record("DispatchLabelArgs", json::field("label", &DispatchLabelArgs::label));
}

// copy_history_item blocks until the gate opens (a slow sync command); get_history records its
// label; the async sign_in answers at once.
std::vector<CommandEntry> dispatch_family(DispatchGate& gate) {
  std::vector<CommandEntry> t;
  t.push_back(
      command_entry<CommandNoArgs>("copy_history_item", CommandDispatch::kSync, [&g = gate](const CommandNoArgs&) {
        // Counted before the wait, so a nonzero held tells a test that the body has started and is
        // at the gate or past it.
        ++g.held;
        g.opened.wait();
        {
          std::lock_guard l(g.m);
          g.ran.push_back("slow");
          g.sync_threads.insert(std::this_thread::get_id());
        }
        return cmd_ok();
      }));
  t.push_back(
      command_entry<DispatchLabelArgs>("get_history", CommandDispatch::kSync, [&g = gate](const DispatchLabelArgs& a) {
        std::lock_guard l(g.m);
        g.ran.push_back(a.label);
        g.sync_threads.insert(std::this_thread::get_id());
        return CmdResult<std::string>(a.label);
      }));
  t.push_back(command_entry<DispatchLabelArgs>("sign_in", CommandDispatch::kAsync, [](const DispatchLabelArgs& a) {
    // The label "boom" selects the throwing path; other labels are answered with themselves.
    if (a.label == "boom") throw std::runtime_error("task blew up");
    return CmdResult<std::string>(a.label);
  }));
  return t;
}

struct DispatcherFixture {
  DispatcherFixture() {
    previous = set_log_sink(log);
    auto reg = command_registry_from_families({dispatch_family(gate)}, nullptr);
    registry = std::make_shared<const CommandRegistry>(std::move(reg).value());
    DispatcherThreads threads{&platform::linux_thread_launcher(), nullptr, 2, 2};
    dispatcher = CommandDispatcher::start(registry, threads).value();
  }
  // The gate opens first, because resetting the dispatcher joins its threads and a body still
  // waiting would never return. The log sink goes back last, when those threads can no longer
  // write to it.
  ~DispatcherFixture() {
    release();
    dispatcher.reset();
    set_log_sink(previous);
  }
  void release() {
    // A promise throws when it is set a second time. The exchange lets a test release early and
    // the destructor release again.
    if (!released.exchange(true)) gate.open.set_value();
  }

  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous;
  DispatchGate gate;
  std::atomic<bool> released{false};
  std::shared_ptr<const CommandRegistry> registry;
  std::unique_ptr<CommandDispatcher> dispatcher;
  // The lambda reads dispatcher at the time of a call, not now: the pointer is still null here and
  // is filled in the constructor's body.
  FakeShell shell{
      [this](CommandCall c, std::function<void(CommandReply)> r) { dispatcher->invoke(std::move(c), std::move(r)); }};
};

TEST(CommandDispatcher, ASlowSyncCommandDelaysNoAsyncOneAndSyncCallsKeepTheirOrder) {
  DispatcherFixture f;
  const int slow = f.shell.call("copy_history_item");
  std::vector<int> queued;
  for (const char* label : {"a", "b", "c", "d"})
    queued.push_back(f.shell.call("get_history", fmt::format(R"({{"label":"{}"}})", label)));

  // While the command thread is held, an async command answers.
  const int async = f.shell.call("sign_in", R"({"label":"fast"})");
  auto a = f.shell.answer(async);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->json, R"("fast")");
  EXPECT_FALSE(f.shell.answered(slow));
  // These wait behind the held command on the same thread, so none can have an answer before the
  // release.
  for (int id : queued) EXPECT_FALSE(f.shell.answered(id));

  f.release();
  for (int id : queued) ASSERT_TRUE(f.shell.answer(id));
  ASSERT_TRUE(f.shell.answer(slow));
  // Read without the lock: the five synchronous calls have been answered, so no body is left that
  // writes to it.
  EXPECT_EQ(f.gate.ran, (std::vector<std::string>{"slow", "a", "b", "c", "d"}));
  EXPECT_EQ(f.gate.sync_threads.size(), 1u);  // one command thread
  EXPECT_NE(*f.gate.sync_threads.begin(), std::this_thread::get_id());
  const std::vector<int> order = f.shell.order();
  EXPECT_EQ(order.front(), async);
  // The literal ids rely on the shell numbering calls in the order they were made, with the slow
  // call first and the four labels as 1 to 4.
  EXPECT_EQ(std::vector<int>(order.begin() + 1, order.end()), (std::vector<int>{slow, 1, 2, 3, 4}));
}

TEST(CommandDispatcher, EveryCallIsAnsweredOnce) {
  DispatcherFixture f;
  f.release();
  // Unknown names, mis-cased and padded ones, and names of the index whose family is not registered.
  for (const char* name : {"Get_History", " get_history", "get_history ", "", "save_all_settings", "get_peers"}) {
    const int id = f.shell.call(name, R"({"label":"x"})");
    auto r = f.shell.answer(id);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->kind, CommandReply::Kind::kText);
    // The name is repeated exactly as called, padding included: " get_history" gives "Command
    // get_history not found" with two spaces.
    EXPECT_EQ(r->json, "\"Command " + std::string(name) + " not found\"");
  }
  // An async command without its key is answered later, by its task, with the plain text.
  const int missing = f.shell.call("sign_in", "{}");
  auto m = f.shell.answer(missing);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->json, R"("invalid args `label` for command `sign_in`: command sign_in missing required key label")");
  // A body that throws still answers, with the shell's record.
  const int boom = f.shell.call("sign_in", R"({"label":"boom"})");
  auto b = f.shell.answer(boom);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->json, R"({"context":"sign_in","detail":"task blew up","kind":"internal","message":"task blew up",)"
                     R"("pairing":null,"retryable":false})");
  // Many async calls at once: each answered exactly once (the fake shell fails a second answer).
  std::vector<int> ids;
  for (int i = 0; i < 50; ++i) ids.push_back(f.shell.call("sign_in", fmt::format(R"({{"label":"{}"}})", i)));
  for (int i = 0; i < 50; ++i) {
    // Answers are looked up by id, so the fifty tasks may finish in whatever order they like.
    auto r = f.shell.answer(ids[i]);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->json, fmt::format(R"("{}")", i));
  }
}

TEST(CommandDispatcher, StoppingRunsWhatWasQueued) {
  DispatcherFixture f;
  const int slow = f.shell.call("copy_history_item");
  const int after = f.shell.call("get_history", R"({"label":"late"})");
  while (f.gate.held.load() == 0) std::this_thread::yield();  // the slow body is running
  // The reset below blocks until the held body returns, so the gate has to be opened from another
  // thread.
  std::thread opener([&] { f.release(); });
  f.dispatcher.reset();  // joins once the queue ran out
  opener.join();
  // Both answers must exist once the reset has returned: the call queued behind the slow one was
  // run, not dropped. The fixture's destructor then finds the gate released and the dispatcher
  // gone, and repeats neither step.
  EXPECT_TRUE(f.shell.answered(slow));
  EXPECT_TRUE(f.shell.answered(after));
}

}  // namespace
}  // namespace kst::desktop::commands
