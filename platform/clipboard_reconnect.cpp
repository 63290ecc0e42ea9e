// The program's clipboard, connected off the caller's thread. A display server that is slow to
// answer after a crash, a stale socket nobody serves or a compositor that went away must not hold
// up the start nor leave the program without a clipboard for good: the connection is made on a
// thread of its own, tried again with a back-off, and made again once a connection is lost.

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "core/base/log.hpp"
#include "platform/clipboard.hpp"
#include "platform/threads.hpp"

namespace kst::platform {

namespace {

std::string whole_seconds(std::chrono::milliseconds d) {
  const auto s = std::max<std::chrono::milliseconds::rep>(1, (d.count() + 999) / 1000);
  return std::to_string(s) + " s";
}

class ReconnectingClipboard final : public Clipboard {
 public:
  ReconnectingClipboard(std::function<std::unique_ptr<Clipboard>(int)> connect, ThreadLauncher& threads,
                        ClipboardRetry retry)
      : connect_(std::move(connect)), retry_(retry) {
    auto started = threads.start({"clipboard-connect"}, [this] { run(); });
    if (started) {
      thread_ = std::move(started).value();
    } else {
      std::lock_guard l(m_);
      why_ = "no clipboard: the thread that connects it did not start (" + started.error().to_string() + ")";
    }
  }

  ~ReconnectingClipboard() override {
    {
      std::lock_guard l(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    // An attempt still waiting on its display server ends at once.
    if (stop_fd_ >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(stop_fd_, &one, sizeof one);
    }
    if (thread_) thread_->join();
    if (stop_fd_ >= 0) ::close(stop_fd_);
  }

  void set_change_wake(std::shared_ptr<ChangeWake> wake) override {
    Clipboard::set_change_wake(wake);
    std::lock_guard l(m_);
    wake_ = std::move(wake);
    if (inner_) inner_->set_change_wake(wake_);
  }

  bool available() const override {
    auto c = current();
    return c && c->available();
  }

  std::string status_text() const override {
    std::lock_guard l(m_);
    if (inner_ && inner_->available()) return inner_->status_text();
    return why_;
  }

  std::uint32_t sequence() override {
    std::shared_ptr<Clipboard> c;
    std::uint32_t base = 0;
    {
      std::lock_guard l(m_);
      c = inner_;
      base = base_;
    }
    if (!c) return 0;
    const std::uint32_t s = c->sequence();
    if (s == 0) return 0;
    std::uint32_t v = base + s;
    if (v == 0) v = 1;
    last_.store(v);
    return v;
  }

  Result<std::string> read_text() override {
    auto c = current();
    return c ? c->read_text() : clipboard_error(ClipboardFailure::kNotSupported);
  }
  Result<clip::RgbaImage> read_image() override {
    auto c = current();
    return c ? c->read_image() : clipboard_error(ClipboardFailure::kNotSupported);
  }
  bool has_sensitive_marker() override {
    auto c = current();
    return c && c->has_sensitive_marker();
  }
  bool offers_file_list() override {
    auto c = current();
    return c && c->offers_file_list();
  }
  bool kept_after_owner_quit() override {
    auto c = current();
    return c && c->kept_after_owner_quit();
  }
  Result<std::vector<std::string>> read_file_paths() override {
    auto c = current();
    return c ? c->read_file_paths() : clipboard_os_error(ENXIO, true);
  }
  kst::Status write_text(std::string_view text, bool sensitive) override {
    auto c = current();
    return c ? c->write_text(text, sensitive) : clipboard_error(ClipboardFailure::kNotSupported);
  }
  kst::Status write_image(const clip::RgbaImage& image, bool sensitive) override {
    auto c = current();
    return c ? c->write_image(image, sensitive) : clipboard_error(ClipboardFailure::kNotSupported);
  }
  kst::Status set_clipboard_file_list(std::span<const std::string> paths, bool replace) override {
    auto c = current();
    return c ? c->set_clipboard_file_list(paths, replace) : clipboard_os_error(ENXIO, true);
  }

 private:
  std::shared_ptr<Clipboard> current() const {
    std::lock_guard l(m_);
    return inner_;
  }

  // Waits `d` or until the clipboard is dropped; false when it is. A lost connection's notice
  // ends the wait early.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock l(m_);
    const bool stopped = cv_.wait_for(l, d, [&] { return stopping_ || lost_; });
    lost_ = false;
    return !(stopped && stopping_);
  }

  void run() {
    auto wait = retry_.first_retry;
    std::string logged;
    for (;;) {
      {
        std::lock_guard l(m_);
        if (stopping_) return;
      }
      std::shared_ptr<Clipboard> c = connect_(stop_fd_);
      if (c && c->available()) {
        log_line("clipboard: " + c->status_text());
        logged.clear();
        {
          std::lock_guard l(m_);
          // The first value of the new connection is past every value read from the old one.
          base_ = last_.load();
          if (wake_) c->set_change_wake(wake_);
          inner_ = c;
          lost_ = false;
        }
        ring_availability();
        // The connection's own thread says when it is lost, so this one sleeps until then.
        c->set_loss_notice([this] {
          {
            std::lock_guard l(m_);
            lost_ = true;
          }
          ring_availability();
          cv_.notify_all();
        });
        ring_change_wake();
        wait = retry_.first_retry;
        while (c->available())
          if (!pause(retry_.liveness_check)) {
            c->set_loss_notice(nullptr);
            return;
          }
        c->set_loss_notice(nullptr);
        const std::string lost = c->status_text();
        {
          std::lock_guard l(m_);
          inner_.reset();
          why_ = lost + "; connecting again";
        }
        ring_availability();
        c->set_change_wake(nullptr);
        ring_change_wake();
        log_line("clipboard unavailable (" + lost + "); connecting again");
        logged = lost;
        c.reset();  // its thread has ended with the connection
        continue;
      }
      const std::string why = c ? c->status_text() : "no clipboard";
      {
        std::lock_guard l(m_);
        // A stop ended this attempt: there is no next one to tell of.
        if (stopping_) return;
        why_ = why + "; trying again in " + whole_seconds(wait);
      }
      ring_availability();
      // One line per reason, not one per attempt.
      if (why != logged) log_line("clipboard unavailable (" + why + "); trying again with a back-off");
      logged = why;
      if (!pause(wait)) return;
      wait = std::min(wait * 2, retry_.longest_retry);
    }
  }

  const std::function<std::unique_ptr<Clipboard>(int)> connect_;
  // Readable once the clipboard is dropped; handed to each attempt.
  const int stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const ClipboardRetry retry_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool lost_ = false;  // the connection told of its loss
  std::shared_ptr<Clipboard> inner_;
  std::shared_ptr<ChangeWake> wake_;
  std::uint32_t base_ = 0;
  std::atomic<std::uint32_t> last_{0};
  std::string why_ = "no clipboard yet: connecting to the display";
  std::unique_ptr<ThreadHandle> thread_;
};

}  // namespace

std::unique_ptr<Clipboard> make_reconnecting_clipboard(std::function<std::unique_ptr<Clipboard>(int)> connect,
                                                       ThreadLauncher& threads, ClipboardRetry retry) {
  return std::make_unique<ReconnectingClipboard>(std::move(connect), threads, retry);
}

std::unique_ptr<Clipboard> make_reconnecting_clipboard(std::function<std::unique_ptr<Clipboard>()> connect,
                                                       ThreadLauncher& threads, ClipboardRetry retry) {
  return make_reconnecting_clipboard([connect = std::move(connect)](int) { return connect(); }, threads, retry);
}

}  // namespace kst::platform
