#pragma once
// What the program's stop order reaches of the parts that are started later or built elsewhere:
// the desktop shell itself (event loop, windows, tray), shared files and web access. Each is a small interface its
// owner implements; the state only holds them.

#include "desktop/shell/app_handle.hpp"

namespace kst::desktop::app {

// The shell's handle, as the program's parts name it.
using shell::AppHandle;
using shell::kMainWindowLabel;
using shell::WindowNativeHealth;

// The running Shared files service.
class SharedFilesRuntime {
 public:
  virtual ~SharedFilesRuntime() = default;
  // Marks it stopped, ends its listener, withdraws its advertisement and drops its keep-awake hold.
  virtual void stop() = 0;
};

// The web-access manager, created stopped at start-up.
class WebAccess {
 public:
  virtual ~WebAccess() = default;
  virtual bool running() const = 0;
  // Does nothing when not running; the caller ignores the outcome.
  virtual void stop() = 0;
};

// Web access before its subsystem exists: never runs.
class StoppedWebAccess final : public WebAccess {
 public:
  bool running() const override { return false; }
  void stop() override {}
};

}  // namespace kst::desktop::app
