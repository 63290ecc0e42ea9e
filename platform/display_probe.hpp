#pragma once
// Whether a display server answers, asked with a time limit. Xlib, libwayland's own round trip and
// GTK wait for a server's answer without any: a server that accepts connections and never answers
// (hung, or busy for minutes after a crash) would hold up whoever connects. Everything that
// connects to a display asks here first, or does its first round trip through
// `wayland_roundtrip_within`.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

struct wl_display;

namespace kst::platform {

// How long a display server has to answer a connection before it is taken as absent.
inline constexpr std::chrono::seconds kDisplayAnswerLimit{5};
// "5 s".
std::string display_answer_limit_text();

// A wait for a display server can be ended by a stop: `stop_fd` (-1 for none) is a descriptor
// that turns readable once the wait is no longer wanted (a quit signal pending, a clipboard being
// dropped). The waits poll it beside the server's socket and never read it.
// Whether `stop_fd` is readable now.
bool display_wait_stopped(int stop_fd);
// The reason a wait that a stop ended gives.
inline constexpr std::string_view kDisplayWaitStopped = "the wait for the display server was ended: stopping";

// Empty when the X server of `display` (":N", ":N.S", "unix:N") answers a connection set-up within
// the limit, or when it is not a local display (Xlib then reaches it over TCP and says what is
// wrong); else why not ("no X display: ..."). When it answered, `connect` runs while the asking
// connection is still open: an X server resets itself as its last client leaves, and would not
// take the real connection in the meantime.
std::string x11_display_silence(const std::string& display, const std::function<void()>& connect, int stop_fd = -1);

// Empty when the compositor of `display` (a name in XDG_RUNTIME_DIR or an absolute socket path)
// answers a round trip within the limit; else why not ("no Wayland display: ...").
std::string wayland_display_silence(const std::string& display, int stop_fd = -1);

// Ends the wait of thread `tid` of this process on a display connection, by shutting down the
// socket it polls: Xlib's connection set-up and its round trips wait for the server without a
// limit, and a server that answered the probe can still leave the connection after it unanswered.
// The waiter then sees a lost connection and returns. False when the thread is not waiting on a
// socket right now (a caller tries again a moment later).
bool end_display_wait(int tid);

enum class WaylandRoundtrip { kDone, kFailed, kTimedOut, kStopped };
// wl_display_roundtrip within the limit: dispatches the default queue until a sync sent now is
// answered (or `stop_fd` turns readable).
WaylandRoundtrip wayland_roundtrip_within(wl_display* dpy, int stop_fd = -1);

}  // namespace kst::platform
