#pragma once
// The link between the program and its window process: one connected stream socket, whole
// messages each way, read and written on the GLib main loop of each side. A message is a kind,
// an id that pairs a question with its answer, and a list of text fields, framed by their lengths
// so a page's answer of any size goes as it is, without escaping.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kst::desktop::shell {

enum class LinkKind : std::uint8_t {
  // To the window process.
  kOpen = 1,  // [label]: make the window, or show, un-minimise and focus it
  kHide,      // [label]
  kClose,     // [label]
  kEmit,      // [event, payload as JSON]: an event to every page
  kReply,     // id of the kInvoke; [ok "1" or "0", the answer as JSON]
  kEvaluate,  // id; [label, script]
  kSnapshot,  // id; [label, path of the PNG file]
  kQuit,      // []: close every window and end
  // From the window process.
  kInvoke,          // id; [window, command, argument text, "1" when the text is there]
  kPageLoad,        // [label, "1" finished or "0" started]
  kWindow,          // [label, open, visible, minimised, width, height]: a window changed
  kMainWindowMade,  // []: the main window was made anew
  kCloseRequested,  // [label]: the user asked a window to close (it closes)
  kFocus,           // [label, "1" in or "0" out]
  kOpenUrl,         // [uri]: a link of a page, for the desktop's browser or mail program
  kEvaluated,       // id of the kEvaluate; [ok, the value's text or why not]
  kSnapshotted,     // id of the kSnapshot; [ok, why not]
  kLog,             // [line]: a line for the program's log
};

struct LinkMessage {
  LinkKind kind = LinkKind::kQuit;
  std::uint64_t id = 0;
  std::vector<std::string> fields;
  friend bool operator==(const LinkMessage&, const LinkMessage&) = default;
};

// The field at `i`, or empty when the message has fewer.
const std::string& link_field(const LinkMessage& m, std::size_t i);

// One message as it goes on the socket.
std::string link_message_encode(const LinkMessage& m);

// Moves the whole messages at the front of `buffer` to `out`, leaving a partial one in place.
// False when the buffer holds a frame no sender of ours writes (too large, fields past its end).
bool link_messages_take(std::string& buffer, std::vector<LinkMessage>& out);

// The link's end in this process. It takes `fd` (a connected stream socket, made non-blocking
// here) and watches it on the default main context: `on_message` gets each message in order and
// `on_closed` runs once when the other end goes, or sends a malformed frame, and never after the
// link is destroyed. Loop thread only; either callback may destroy the link.
class WindowLink {
 public:
  WindowLink(int fd, std::function<void(LinkMessage)> on_message, std::function<void()> on_closed);
  ~WindowLink();
  WindowLink(const WindowLink&) = delete;
  WindowLink& operator=(const WindowLink&) = delete;

  // Queues `m` behind what is already queued; dropped once the link is closed.
  void send(const LinkMessage& m);
  bool is_open() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kst::desktop::shell
