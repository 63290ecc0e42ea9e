#include "desktop/commands/command_dispatcher.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/json/write.hpp"

namespace kst::desktop::commands {

namespace asio = boost::asio;

// The lanes are fields of the dispatcher's state, so they are of this namespace, not a file-local one.

using DispatchWork = asio::executor_work_guard<asio::io_context::executor_type>;

// One io_context and the threads that run it.
struct DispatchLane {
  DispatchLane() : work(asio::make_work_guard(ctx)) {}
  asio::io_context ctx;
  std::optional<DispatchWork> work;
  std::vector<std::unique_ptr<platform::ThreadHandle>> threads;

  Status start(const DispatcherThreads& t, const std::string& name, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string label = count == 1 ? name : name + "-" + std::to_string(i);
      auto body = [this, label, guard = t.guard] {
        if (guard)
          guard(label, [this] { ctx.run(); });
        else
          ctx.run();
      };
      auto th = t.launcher->start(platform::ThreadSpec{label, 0}, std::move(body));
      if (!th) return std::move(th).error().context("starting the " + label + " thread");
      threads.push_back(std::move(th).value());
    }
    return {};
  }
  // Lets the queued work finish, then joins.
  void finish() {
    work.reset();
    for (auto& th : threads) th->join();
    threads.clear();
  }
};

CommandReply command_not_found_reply(std::string_view name) {
  CommandReply r;
  r.kind = CommandReply::Kind::kText;
  json::append_string(r.json, "Command " + std::string(name) + " not found");
  return r;
}

struct CommandDispatcher::Impl {
  std::shared_ptr<const CommandRegistry> registry;
  DispatchLane commands;  // one thread: the sync commands in arrival order
  DispatchLane runtime;
  DispatchLane blocking;

  ~Impl() {
    // The command thread and the tasks may still hand work to the pool, so the pool goes last.
    commands.finish();
    runtime.finish();
    blocking.finish();
  }

  // An async command's task starts on the run time and hands its body, which does the disk,
  // credential-store and network work, to the blocking pool. (Plain handlers rather than
  // coroutines: clang 14 cannot build Asio's coroutines with the sanitizers on.)
  void spawn_task(std::function<void()> body) {
    asio::post(runtime.ctx, [this, body = std::move(body)]() mutable { asio::post(blocking.ctx, std::move(body)); });
  }
};

CommandDispatcher::CommandDispatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CommandDispatcher::~CommandDispatcher() = default;

Result<std::unique_ptr<CommandDispatcher>> CommandDispatcher::start(std::shared_ptr<const CommandRegistry> registry,
                                                                    DispatcherThreads threads) {
  if (!registry || !threads.launcher) return Error("command dispatcher: no registry or thread launcher");
  auto impl = std::make_unique<Impl>();
  impl->registry = std::move(registry);
  const std::size_t runtime_workers = threads.runtime_workers ? threads.runtime_workers : 1;
  const std::size_t blocking_workers = threads.blocking_workers ? threads.blocking_workers : 1;
  KST_TRY_STATUS(impl->blocking.start(threads, "cmd-blocking", blocking_workers));
  KST_TRY_STATUS(impl->runtime.start(threads, "async-rt", runtime_workers));
  KST_TRY_STATUS(impl->commands.start(threads, "commands", 1));
  return std::unique_ptr<CommandDispatcher>(new CommandDispatcher(std::move(impl)));
}

void CommandDispatcher::invoke(CommandCall call, std::function<void(CommandReply)> reply) {
  Impl& impl = *impl_;
  const CommandEntry* entry = impl.registry->find(call.name);
  if (!entry) {
    reply(command_not_found_reply(call.name));
    return;
  }
  if (entry->dispatch == CommandDispatch::kSync) {
    asio::post(impl.commands.ctx, [&impl, entry, call = std::move(call), reply = std::move(reply)] {
      reply(impl.registry->run(*entry, call));
    });
    return;
  }
  impl.spawn_task(
      [&impl, entry, call = std::move(call), reply = std::move(reply)] { reply(impl.registry->run(*entry, call)); });
}

asio::io_context& CommandDispatcher::runtime() { return impl_->runtime.ctx; }

}  // namespace kst::desktop::commands
