#pragma once
// What the program's stop order reaches of the parts that are started later or built elsewhere:
// the desktop shell itself (event loop, windows, tray), the LAN mesh service, shared files and web
// access. Each is a small interface its owner implements; the state only holds them.

#include "desktop/shell/app_handle.hpp"

namespace kst::desktop::app {

// The shell's handle, as the program's parts name it.
using shell::AppHandle;
using shell::kMainWindowLabel;
using shell::WindowNativeHealth;

// The LAN mesh service the engine start fills in (mesh node, its multicast-DNS daemon, its
// event sender).
class LanMeshService {
 public:
  virtual ~LanMeshService() = default;
  // Sets the stop flag, sends the stop event and joins the node's worker threads.
  virtual void mesh_shutdown() = 0;
  // Asks the multicast-DNS daemon to stop without waiting for its answer.
  virtual void mdns_shutdown() = 0;
  // Drops the event sender, which closes the channel for its receivers.
  virtual void close_events() = 0;
};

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
