#pragma once
// The program's unrecoverable failure. `KST_PANIC(text)` runs the process-wide panic hook on the
// failing thread (log line, recent-errors entry, crash marker) and then unwinds that thread with
// `PanicUnwind`. A labelled thread's guard stops the unwinding and ends only that thread; on the
// main thread the process ends with exit code 101.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace kst::desktop::app {

inline constexpr int kExitPanic = 101;

struct PanicInfo {
  std::string payload;  // the panic's text; "panic" when it carried none
  std::string file;     // source file as compiled in
  std::uint32_t line = 0;
  // "<payload> at <file>:<line>".
  std::string whole_text() const;
};

// What unwinds a panicking thread; what() is the whole text.
class PanicUnwind final : public std::exception {
 public:
  explicit PanicUnwind(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Installs `hook` as the panic hook and returns the one it replaces. The first hook of the process
// prints "thread '<name>' panicked at <location>:\n<payload>" on standard error.
PanicHook set_panic_hook(PanicHook hook);
// Runs the installed hook (for failures that did not come through panic_at, such as an exception
// that left a thread body).
void run_panic_hook(const PanicInfo& info);

[[noreturn]] void panic_at(std::string payload, const char* file, std::uint32_t line);

// Set on every way out of a run and cleared only as app_main starts one; a panic after it writes
// no crash marker.
std::atomic<bool>& app_quitting();

}  // namespace kst::desktop::app

#define KST_PANIC(text) ::kst::desktop::app::panic_at((text), __FILE__, static_cast<std::uint32_t>(__LINE__))
