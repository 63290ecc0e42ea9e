#pragma once
// The shell's own handlers of the granted built-ins a page may call: the application's name and
// version (the context's), events between pages, the path helpers, and reads of the windows' and
// webviews' state. What needs the toolkit comes through `BridgeShellHost`; the rest is answered
// here. Any other name answers "not found" (the authority grants none: bridge_authority.cpp).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec_fwd.hpp"
#include "core/json/value.hpp"
#include "desktop/shell/web_bridge.hpp"

namespace kst::desktop::shell {

struct BridgePosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const BridgePosition&, const BridgePosition&) = default;
};
json::RecordSpec kst_record(const BridgePosition*);

struct BridgeSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const BridgeSize&, const BridgeSize&) = default;
};
json::RecordSpec kst_record(const BridgeSize*);

struct BridgeMonitor {
  std::optional<std::string> name;
  BridgePosition position;
  BridgeSize size;
  double scale_factor = 1;
  friend bool operator==(const BridgeMonitor&, const BridgeMonitor&) = default;
};
json::RecordSpec kst_record(const BridgeMonitor*);

// What one window reports of itself; positions and sizes in physical pixels, on the screen.
struct BridgeWindowState {
  double scale_factor = 1;
  BridgePosition inner_position;  // the client area's
  BridgePosition outer_position;  // the frame's, with what the window manager draws around it
  BridgeSize inner_size;
  BridgeSize outer_size;
  std::optional<BridgeSize> webview_size;  // none while the window's web view is not in yet
  bool fullscreen = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool decorated = true;
  bool resizable = true;  // the toolkit lets a window be maximised exactly when it can be resized
  bool closable = true;
  bool enabled = true;  // takes input
  bool visible = false;
  bool always_on_top = false;
  std::string title;
  std::string theme = "light";  // "light" or "dark"
  std::optional<BridgeMonitor> monitor;
};

class BridgeShellHost {
 public:
  virtual ~BridgeShellHost() = default;
  virtual std::vector<std::string> window_labels() = 0;
  // The windows whose web view is in (each window has at most one, named after it).
  virtual std::vector<std::string> webview_labels() = 0;
  // None when the window does not exist.
  virtual std::optional<BridgeWindowState> window_state(std::string_view label) = 0;
  virtual std::vector<BridgeMonitor> monitors() = 0;  // the primary one first
  virtual BridgePosition cursor_position() = 0;
  virtual void toggle_maximize(std::string_view label) = 0;
  // An event to the pages: every window's, or only `target`'s.
  virtual void emit(std::string_view event, std::string_view payload_json, std::optional<std::string_view> target) = 0;
  // A base folder by name ("home", "config", "data", "cache", "download", "temp"...); none when unknown.
  virtual std::optional<std::string> base_directory(std::string_view name) = 0;
  virtual std::string shell_version() = 0;
};

// What the application group reads, from the application context: its package's name and version,
// and its identifier.
struct BridgeAppFacts {
  std::string name;
  std::string version;
  std::string identifier;
};

// Answers one granted built-in from window `caller`; `args` is the call's argument object (or none).
BridgeAnswer web_bridge_shell_call(BridgeShellHost& host, const BridgeAppFacts& app, std::string_view name,
                                   const json::Value* args, std::string_view caller);

}  // namespace kst::desktop::shell
