#pragma once
// The system clipboard: a change counter, text, an RGBA image, a list of copied files and the
// marker that password managers put beside a secret. Every operation may be called from any
// thread; each implementation serialises them itself.
//
// Failures of the text and image operations carry a `ClipboardError` with one of five kinds whose
// texts the engine shows; the file-list operations fail with an operating-system error code
// (`ClipboardOsError`), from which the file-list layer (clipboard_files.hpp) builds its messages.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/change_bell.hpp"
#include "core/base/result.hpp"
#include "core/clip/png.hpp"

namespace kst::platform {

enum class ClipboardFailure {
  kContentNotAvailable,  // nothing in the requested form, or the clipboard is empty
  kNotSupported,         // no clipboard in this session (no X display)
  kOccupied,             // another party holds the clipboard
  kConversionFailure,    // the content could not be converted (a broken image, say)
  kOther,                // anything else; the detail says what
};

struct ClipboardError {
  ClipboardFailure failure = ClipboardFailure::kOther;
  std::string detail;
};

// The user-facing text of a failure; `detail` is used by kOther only.
std::string clipboard_failure_text(ClipboardFailure failure, std::string_view detail = {});
// An Error whose kind is a ClipboardError and whose message is its text.
Error clipboard_error(ClipboardFailure failure, std::string detail = {});
// The failure kind of an error made by clipboard_error; kOther for any other error.
ClipboardFailure clipboard_failure_of(const Error& error);

// An operating-system error of a file-list operation. `at_open` tells a clipboard that could not
// be opened at all from a write that failed.
struct ClipboardOsError {
  int code = 0;
  bool at_open = false;
};
// "OSError(<code>): <system text>".
std::string os_error_text(int code);
Error clipboard_os_error(int code, bool at_open);

// The marker formats of content that must not be recorded: the Windows registered format name,
// and the target that Linux password managers offer with the value "secret".
inline constexpr std::string_view kSensitiveMarkerFormat = "ExcludeClipboardContentFromMonitorProcessing";
inline constexpr std::string_view kPasswordManagerHintTarget = "x-kde-passwordManagerHint";
inline constexpr std::string_view kPasswordManagerHintSecret = "secret";

// A doorbell that one thread sleeps on and any thread rings. The clipboard rings it on every change
// of its sequence; the sync loop's request queue rings the same one on every request, so the loop
// sleeps until something happens or its next tick is due. A ring while no one waits is kept (one
// ring, however many came), so a change between two waits is never missed.
class ChangeWake {
 public:
  void ring();
  // Waits until rung or until `deadline`; true when it was rung (the ring is then used up).
  bool wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool rung_ = false;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Rings `wake` on every later change of sequence(), from whichever thread notices it (the X
  // thread on Linux); nullptr stops it. One wake at a time: a second call replaces the first.
  virtual void set_change_wake(std::shared_ptr<ChangeWake> wake);
  // Calls `lost` once, from the clipboard's own thread, when its connection is lost (available()
  // is false from then on); nullptr stops it. A clipboard with no connection never calls it.
  void set_loss_notice(std::function<void()> lost);
  // Rung whenever available() or status_text() may answer otherwise (a connection made or lost, a
  // retry's wait set), so what shows them can wait for it instead of asking again and again.
  const std::shared_ptr<ChangeBell>& availability_changes() const { return availability_; }

  // False when this session has no clipboard to reach (then every read fails with kNotSupported
  // and sequence() is 0); `status_text` says which clipboard is used, or why there is none.
  virtual bool available() const = 0;
  virtual std::string status_text() const = 0;

  // A counter that changes on every change of the clipboard's content, this program's own writes
  // included; it has changed by the time a write returns. Cheap (no round trip). 0 when no
  // clipboard is reachable; never 0 otherwise.
  virtual std::uint32_t sequence() = 0;

  // The clipboard's text as UTF-8 (invalid sequences replaced by U+FFFD); kContentNotAvailable
  // when it holds no text.
  virtual Result<std::string> read_text() = 0;
  // The clipboard's image as 8-bit RGBA, rows from the top; kContentNotAvailable when it holds
  // none, kConversionFailure when it cannot be decoded.
  virtual Result<clip::RgbaImage> read_image() = 0;
  // True when the current content carries a "do not record" marker.
  virtual bool has_sensitive_marker() = 0;
  // True when the current content offers a list of copied files. A file manager's copy offers the
  // paths as text too; such content is a copy of files, never text.
  virtual bool offers_file_list() = 0;
  // True when the current content was put there by someone keeping what its previous owner held
  // (the compositor or a clipboard manager taking over as that owner quit), not by a new copy.
  virtual bool kept_after_owner_quit() = 0;
  // The copied file paths in clipboard order, without any check of the files; an empty list when
  // the clipboard holds none.
  virtual Result<std::vector<std::string>> read_file_paths() = 0;

  // Replace the clipboard's content. A sensitive write offers the password-manager marker too.
  virtual Status write_text(std::string_view text, bool sensitive) = 0;
  virtual Status write_image(const clip::RgbaImage& image, bool sensitive) = 0;
  // Puts a file list on the clipboard: replacing everything, or (replace false) beside what this
  // program has just put there, in the same ownership. Fails with a ClipboardOsError.
  virtual Status set_clipboard_file_list(std::span<const std::string> paths, bool replace) = 0;

 protected:
  // Implementations call this right after their sequence changed.
  void ring_change_wake();
  // Implementations call this once their connection is lost for good; it rings
  // `availability_changes()` too.
  void notify_lost();
  void ring_availability() { availability_->ring(); }

 private:
  std::mutex wake_m_;
  std::shared_ptr<ChangeWake> wake_;
  std::function<void()> lost_;  // wake_m_
  const std::shared_ptr<ChangeBell> availability_ = std::make_shared<ChangeBell>();
};

// The X11 CLIPBOARD selection of `display` (DISPLAY when nullopt), served by a thread of its own.
// Without a reachable X server the clipboard reports itself unavailable; it never fails to build.
// A non-empty `status_note` is a sentence added to the status text. A connection set-up still
// waiting on its server ends at once when `stop_fd` turns readable (display_probe.hpp).
std::unique_ptr<Clipboard> make_x11_clipboard(std::optional<std::string> display = std::nullopt,
                                              std::string status_note = {}, int stop_fd = -1);

// The Wayland clipboard of `display` (WAYLAND_DISPLAY when nullopt; a name in XDG_RUNTIME_DIR or
// an absolute socket path) through the compositor's data-control protocol
// (ext_data_control_manager_v1, else zwlr_data_control_manager_v1), which sees and sets the
// selection without a window or focus. Served by a thread of its own; without a reachable
// compositor, a seat or data-control the clipboard reports itself unavailable.
std::unique_ptr<Clipboard> make_wayland_clipboard(std::optional<std::string> display = std::nullopt);
// True when `display` (as above) can be reached and offers either data-control global.
bool wayland_offers_data_control(std::optional<std::string> display = std::nullopt);

// When a reconnecting clipboard tries again: `first_retry` after a failed attempt, doubling up
// to `longest_retry`. A connected clipboard tells of its lost connection (set_loss_notice), and is
// looked at every `liveness_check` as well, for one that does not.
struct ClipboardRetry {
  std::chrono::milliseconds first_retry{1000};
  std::chrono::milliseconds longest_retry{60000};
  std::chrono::milliseconds liveness_check{60000};
};
// A clipboard that is built at once and connects on a thread of its own ("clipboard-connect"):
// `connect` is called there until it gives an available clipboard, which is then used, and again
// whenever that one loses its connection. Until then it reads as unavailable and its status says
// why and when it tries again. Its sequence keeps moving across connections. Dropping it ends a
// connection attempt still waiting on its server at once: `connect` gets a descriptor that turns
// readable then (the display waits' stop, display_probe.hpp).
class ThreadLauncher;
std::unique_ptr<Clipboard> make_reconnecting_clipboard(std::function<std::unique_ptr<Clipboard>(int stop_fd)> connect,
                                                       ThreadLauncher& threads, ClipboardRetry retry = {});
std::unique_ptr<Clipboard> make_reconnecting_clipboard(std::function<std::unique_ptr<Clipboard>()> connect,
                                                       ThreadLauncher& threads, ClipboardRetry retry = {});

// How the program's clipboard is chosen; tests replace the parts.
struct ClipboardChoice {
  std::optional<std::string> wayland_display;  // WAYLAND_DISPLAY when nullopt
  std::optional<std::string> x_display;        // DISPLAY when nullopt
  int stop_fd = -1;                            // ends a wait on a display server (display_probe.hpp)
  std::function<std::unique_ptr<Clipboard>(std::optional<std::string>)> make_wayland = [](auto d) {
    return make_wayland_clipboard(std::move(d));
  };
};
// The Wayland clipboard when a Wayland display is named and offers data-control, else the X11
// one. When the Wayland one should have been used but could not start, the X11 clipboard's status
// says that copies made in Wayland apps will be missed.
std::unique_ptr<Clipboard> make_system_clipboard(ClipboardChoice choice = {});

}  // namespace kst::platform
