#include "desktop/app/named_threads.hpp"

#include "core/base/log.hpp"
#include "desktop/app/panic.hpp"

namespace kst::desktop::app {

void run_guarded_thread(std::string_view label, const std::function<void()>& body) {
  try {
    body();
    return;
  } catch (const PanicUnwind&) {
    // The hook already ran on this thread, before the unwinding got here.
  } catch (const std::exception& e) {
    run_panic_hook(PanicInfo{e.what(), __FILE__, static_cast<std::uint32_t>(__LINE__)});
  } catch (...) {
    run_panic_hook(PanicInfo{"panic", __FILE__, static_cast<std::uint32_t>(__LINE__)});
  }
  log_line("thread " + std::string(label) + " panicked; see crash marker");
}

Result<std::unique_ptr<platform::ThreadHandle>> spawn_named_thread(platform::ThreadLauncher& launcher,
                                                                   std::string_view name, std::function<void()> body) {
  return launcher.start(platform::ThreadSpec{std::string(name), 0}, [body = std::move(body)] {
    // No guard line, but a failure still ends only this thread: an exception that left a thread
    // would end the whole process.
    try {
      body();
    } catch (const PanicUnwind&) {
    } catch (const std::exception& e) {
      run_panic_hook(PanicInfo{e.what(), __FILE__, static_cast<std::uint32_t>(__LINE__)});
    } catch (...) {
      run_panic_hook(PanicInfo{"panic", __FILE__, static_cast<std::uint32_t>(__LINE__)});
    }
  });
}

Result<std::unique_ptr<platform::ThreadHandle>> GuardedThreadLauncher::start(const platform::ThreadSpec& spec,
                                                                             std::function<void()> body) {
  return inner_.start(spec, [label = spec.name, body = std::move(body)] { run_guarded_thread(label, body); });
}

}  // namespace kst::desktop::app
