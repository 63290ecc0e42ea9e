#include "desktop/shell/window_link.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kst::desktop::shell {
namespace {

// No message of ours comes near this; a length beyond it is a broken or foreign peer.
constexpr std::uint32_t kLinkFrameMax = 512u << 20;

void link_put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

std::uint32_t link_get_u32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace

const std::string& link_field(const LinkMessage& m, std::size_t i) {
  static const std::string kNone;
  return i < m.fields.size() ? m.fields[i] : kNone;
}

// A frame: its length (4 bytes, big-endian, not counting itself), the kind (1 byte), the id (8
// bytes), the number of fields (4 bytes), then each field as its length (4 bytes) and its bytes.
std::string link_message_encode(const LinkMessage& m) {
  std::size_t size = 1 + 8 + 4;
  for (const auto& f : m.fields) size += 4 + f.size();
  std::string out;
  out.reserve(4 + size);
  link_put_u32(out, static_cast<std::uint32_t>(size));
  out.push_back(static_cast<char>(m.kind));
  link_put_u32(out, static_cast<std::uint32_t>(m.id >> 32));
  link_put_u32(out, static_cast<std::uint32_t>(m.id & 0xffffffffu));
  link_put_u32(out, static_cast<std::uint32_t>(m.fields.size()));
  for (const auto& f : m.fields) {
    link_put_u32(out, static_cast<std::uint32_t>(f.size()));
    out += f;
  }
  return out;
}

bool link_messages_take(std::string& buffer, std::vector<LinkMessage>& out) {
  std::size_t at = 0;
  bool good = true;
  while (buffer.size() - at >= 4) {
    const std::uint32_t size = link_get_u32(buffer.data() + at);
    if (size > kLinkFrameMax || size < 13) {
      good = false;
      break;
    }
    if (buffer.size() - at - 4 < size) break;
    const char* p = buffer.data() + at + 4;
    const char* end = p + size;
    LinkMessage m;
    m.kind = static_cast<LinkKind>(static_cast<unsigned char>(p[0]));
    m.id = (static_cast<std::uint64_t>(link_get_u32(p + 1)) << 32) | link_get_u32(p + 5);
    const std::uint32_t count = link_get_u32(p + 9);
    p += 13;
    for (std::uint32_t i = 0; i < count && good; ++i) {
      if (end - p < 4) {
        good = false;
        break;
      }
      const std::uint32_t len = link_get_u32(p);
      p += 4;
      if (static_cast<std::uint32_t>(end - p) < len) {
        good = false;
        break;
      }
      m.fields.emplace_back(p, len);
      p += len;
    }
    if (!good || p != end) {
      good = false;
      break;
    }
    out.push_back(std::move(m));
    at += 4 + size;
  }
  buffer.erase(0, at);
  return good;
}

struct WindowLink::State {
  int fd = -1;
  guint in_watch = 0;
  guint out_watch = 0;
  bool open = true;
  std::string in;
  std::string out;
  std::function<void(LinkMessage)> on_message;
  std::function<void()> on_closed;

  void stop_watching() {
    if (in_watch) g_source_remove(std::exchange(in_watch, 0));
    if (out_watch) g_source_remove(std::exchange(out_watch, 0));
  }

  // The other end went: no more reads or writes, and the owner hears of it once.
  static void end(const std::shared_ptr<State>& s) {
    if (!s->open) return;
    s->open = false;
    s->stop_watching();
    s->out.clear();
    if (auto closed = std::move(s->on_closed)) closed();
  }

  static gboolean readable(gint, GIOCondition, gpointer p) {
    // A copy: a callback below may destroy the link, which only marks this state.
    const std::shared_ptr<State> s = static_cast<State*>(p)->self.lock();
    if (!s || !s->open) return G_SOURCE_REMOVE;
    char chunk[65536];
    bool ended = false;
    for (;;) {
      const ssize_t n = ::read(s->fd, chunk, sizeof chunk);
      if (n > 0) {
        s->in.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
    std::vector<LinkMessage> messages;
    const bool good = link_messages_take(s->in, messages);
    for (auto& m : messages) {
      if (!s->open || !s->on_message) break;
      s->on_message(std::move(m));
    }
    if (!s->open) return G_SOURCE_REMOVE;
    if (ended || !good) {
      s->in_watch = 0;  // removed by the return below
      end(s);
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean writable(gint, GIOCondition, gpointer p) {
    const std::shared_ptr<State> s = static_cast<State*>(p)->self.lock();
    if (!s || !s->open) return G_SOURCE_REMOVE;
    s->flush();
    if (!s->open) return G_SOURCE_REMOVE;
    if (s->out.empty()) {
      s->out_watch = 0;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  // Writes what the socket takes now; the rest waits for it to drain.
  void flush() {
    std::size_t done = 0;
    bool failed = false;
    while (done < out.size()) {
      const ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      failed = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
      break;
    }
    out.erase(0, done);
    if (failed) {
      // The reader sees the end too and tells the owner; writes stop here.
      out.clear();
      return;
    }
    if (!out.empty() && out_watch == 0)
      out_watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR | G_IO_HUP), &State::writable, this);
  }

  std::weak_ptr<State> self;
};

WindowLink::WindowLink(int fd, std::function<void(LinkMessage)> on_message, std::function<void()> on_closed)
    : state_(std::make_shared<State>()) {
  state_->self = state_;
  state_->fd = fd;
  state_->on_message = std::move(on_message);
  state_->on_closed = std::move(on_closed);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  state_->in_watch =
      g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &State::readable, state_.get());
}

WindowLink::~WindowLink() {
  state_->open = false;
  state_->stop_watching();
  state_->on_message = nullptr;
  state_->on_closed = nullptr;
  if (state_->fd >= 0) ::close(state_->fd);
  state_->fd = -1;
}

void WindowLink::send(const LinkMessage& m) {
  if (!state_->open) return;
  state_->out += link_message_encode(m);
  if (state_->out_watch == 0) state_->flush();
}

bool WindowLink::is_open() const { return state_->open; }

}  // namespace kst::desktop::shell
