#pragma once
// The GTK display of this process going away (the X server killed, the session ended). GTK's own
// handling ends the process at once, without a line in the log and with the history and stores
// left open. The loss is taken over instead, on X11 and on Wayland: it is logged once and the
// program takes the same quit path as on SIGTERM, so everything is closed in order.

namespace kst::desktop::shell {

// Call once, after GTK opened its display.
void quit_on_display_loss();

}  // namespace kst::desktop::shell
