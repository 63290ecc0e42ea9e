// The X11 CLIPBOARD selection, served by one thread that owns the X connection. Other threads
// hand it tasks through a queue and an eventfd and wait for the answer; the thread keeps serving
// paste requests for what this program owns (INCR for large data) while it waits on reads.
//
// The change counter follows XFixes selection-change events, so every new owner counts, this
// program's own writes included: a write returns only once the server has announced it.

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/clip/file_list.hpp"
#include "core/clip/png.hpp"
#include "platform/clipboard.hpp"
#include "platform/clipboard_formats.hpp"
#include "platform/display_probe.hpp"
#include "platform/host_name.hpp"

// Xlib defines Status, Bool, None and friends as macros: it comes last, and this file stays out of
// unity builds.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#undef Status

namespace kst::platform {

namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// One step of a conversion (the owner's answer, or the next INCR chunk) must come within this.
constexpr auto kX11ReadStepTimeout = 2s;
// A pasting client that stops taking INCR chunks is dropped after this.
constexpr auto kX11IncrIdleTimeout = 10s;
// The server announces our own ownership within a round trip; this only bounds a lost event.
constexpr auto kX11OwnEventTimeout = 2s;
// A new owner within this of the previous owner quitting keeps that owner's content.
constexpr auto kX11KeptAfterQuitWindow = 3s;
// What a caller waits for the thread at most (a read is bounded by its steps already).
constexpr auto kX11CallerTimeout = 120s;
constexpr std::size_t kX11MaxChunk = std::size_t{1} << 20;

std::chrono::milliseconds until(SteadyTime t) {
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(t - std::chrono::steady_clock::now());
  return d.count() < 0 ? 0ms : d;
}

// --- process-wide Xlib error handling ------------------------------------------------------------
// Xlib's error handler is process-wide. Errors on our connections (a pasting window that vanished
// mid-transfer) are expected and ignored; errors of any other connection go to the handler that
// was installed before ours.

// The I/O error handler is process-wide too, and Xlib's own prints "X connection to :0 broken"
// and ends the process with status 1: a lost connection of ours (the compositor that ran Xwayland
// ended) returns from it instead, and the connection's exit handler marks the clipboard dead, so
// the program goes on to quit in order. It is installed before the first connection is opened.

std::mutex g_x11_displays_mutex;
// A multiset: a display is unregistered after its close, by when another connection may have
// been given the same address and registered it.
std::multiset<Display*> g_x11_displays;
XErrorHandler g_x11_previous_handler = nullptr;
XIOErrorHandler g_x11_previous_io_handler = nullptr;

bool x11_display_is_ours(Display* dpy) {
  std::lock_guard lock(g_x11_displays_mutex);
  return g_x11_displays.count(dpy) != 0;
}

int x11_error_handler(Display* dpy, XErrorEvent* ev) {
  if (x11_display_is_ours(dpy)) return 0;
  return g_x11_previous_handler ? g_x11_previous_handler(dpy, ev) : 0;
}

int x11_io_error_handler(Display* dpy) {
  if (x11_display_is_ours(dpy)) return 0;
  return g_x11_previous_io_handler ? g_x11_previous_io_handler(dpy) : 0;
}

void x11_handlers_install() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_x11_previous_handler = XSetErrorHandler(x11_error_handler);
    g_x11_previous_io_handler = XSetIOErrorHandler(x11_io_error_handler);
  });
}

void x11_register_display(Display* dpy) {
  std::lock_guard lock(g_x11_displays_mutex);
  g_x11_displays.insert(dpy);
}

void x11_unregister_display(Display* dpy) {
  std::lock_guard lock(g_x11_displays_mutex);
  if (auto it = g_x11_displays.find(dpy); it != g_x11_displays.end()) g_x11_displays.erase(it);
}

// --- data ------------------------------------------------------------------------------------------

struct X11Atoms {
  Atom clipboard, targets, timestamp, incr, utf8_string, text_plain_utf8, png, uri_list, gnome_files, password_hint,
      exclude_marker, transfer_property;
};

// One target this program offers: the property type it is written with and its bytes.
struct X11OfferItem {
  Atom target;
  Atom type;
  std::shared_ptr<const std::string> data;
};
using X11Offer = std::vector<X11OfferItem>;

// What a conversion answered.
struct X11Converted {
  Atom type = 0;
  int format = 8;
  std::string bytes;                 // format 8
  std::vector<unsigned long> longs;  // format 32 (atoms)
};
using X11ConvertResult = std::optional<X11Converted>;  // nullopt: refused, timed out or too large

struct X11ReadJob {
  Atom target;
  Atom property = 0;  // where the owner is asked to put its answer
  std::shared_ptr<std::promise<X11ConvertResult>> done;
  bool started = false;
  bool incr = false;
  X11Converted got;
  SteadyTime deadline;
};

struct X11OutgoingIncr {
  Window requestor;
  Atom property;
  Atom type;
  std::shared_ptr<const std::string> data;
  std::size_t offset = 0;
  SteadyTime deadline;
};

struct X11PendingWrite {
  SteadyTime deadline;
  std::function<void()> complete;
};

std::string x11_display_label(const std::optional<std::string>& display) {
  if (display) return *display;
  const char* env = std::getenv("DISPLAY");
  return env ? env : "";
}

// --- the clipboard --------------------------------------------------------------------------------

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard(std::optional<std::string> display, std::string status_note, int stop_fd)
      : label_(x11_display_label(display)), note_(std::move(status_note)), stop_fd_(stop_fd) {
    if (label_.empty()) {
      const char* wayland = std::getenv("WAYLAND_DISPLAY");
      status_ = (wayland && *wayland) ? "no X display: a Wayland session without XWayland"
                                      : "no X display: DISPLAY is not set";
      return;
    }
    local_host_ = host_name().value_or("");
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
      status_ = "no X clipboard: " + os_error_text(errno);
      return;
    }
    std::promise<std::string> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, p = std::move(started)]() mutable { thread_main(std::move(p)); });
    // The probe is bounded on its own; the set-up after it is ended here once it outlasts the same
    // limit, since Xlib would wait for the server for ever, or at once when a stop comes.
    while (ready.wait_for(50ms) != std::future_status::ready) {
      const auto since = setup_since_.load();
      if (since == SteadyTime{}) continue;
      const bool stop = display_wait_stopped(stop_fd_);
      if (!stop && std::chrono::steady_clock::now() - since <= kDisplayAnswerLimit) continue;
      // Said before the wait ends: the thread reads it as soon as Xlib returns.
      (stop ? setup_stopped_ : setup_ended_).store(true);
      if (!end_display_wait(thread_id_.load())) (stop ? setup_stopped_ : setup_ended_).store(false);
    }
    std::string why = ready.get();
    if (!why.empty()) {
      thread_.join();
      status_ = std::move(why);
      return;
    }
    status_ = "X11 clipboard on display " + label_;
    available_.store(true);
  }

  ~X11Clipboard() override {
    if (thread_.joinable()) {
      post([this] { stop_ = true; });
      thread_.join();
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  bool available() const override { return available_.load() && !dead_.load(); }

  std::string status_text() const override {
    std::string text = dead_.load() ? "no X clipboard: the connection to display " + label_ + " was lost" : status_;
    if (!note_.empty()) text += ". " + note_;
    return text;
  }

  std::uint32_t sequence() override { return available() ? sequence_.load() : 0; }

  Result<std::string> read_text() override {
    if (!available()) return clipboard_error(ClipboardFailure::kNotSupported);
    const auto offered = current_targets();
    for (Atom t : {atoms_.utf8_string, atoms_.text_plain_utf8, Atom{XA_STRING}}) {
      if (offered && !contains(*offered, t)) continue;
      auto got = convert(t);
      if (!got) continue;
      if (t == XA_STRING) return utf8_from_latin1(got->bytes);
      return utf8_valid_or_lossy(std::move(got->bytes));
    }
    return clipboard_error(ClipboardFailure::kContentNotAvailable);
  }

  Result<clip::RgbaImage> read_image() override {
    if (!available()) return clipboard_error(ClipboardFailure::kNotSupported);
    const auto offered = current_targets();
    if (offered && !contains(*offered, atoms_.png)) return clipboard_error(ClipboardFailure::kContentNotAvailable);
    auto got = convert(atoms_.png);
    if (!got) return clipboard_error(ClipboardFailure::kContentNotAvailable);
    auto image = clip::png_decode_rgba(as_bytes(got->bytes));
    if (!image) return clipboard_error(ClipboardFailure::kConversionFailure);
    return std::move(*image);
  }

  bool has_sensitive_marker() override {
    if (!available()) return false;
    const auto offered = current_targets();
    if (!offered) return false;
    if (contains(*offered, atoms_.exclude_marker)) return true;
    if (!contains(*offered, atoms_.password_hint)) return false;
    auto got = convert(atoms_.password_hint);
    if (!got) return false;
    return password_hint_says_secret(got->bytes);
  }

  bool offers_file_list() override {
    if (!available()) return false;
    const auto offered = current_targets();
    return offered && (contains(*offered, atoms_.gnome_files) || contains(*offered, atoms_.uri_list));
  }

  bool kept_after_owner_quit() override {
    const std::uint32_t seq = sequence();
    if (seq == 0) return false;
    if (kept_seq_.load() == seq) return true;
    // The same owner offering again no target beyond what it offered before: what a compositor's
    // bridge shows on X as its Wayland app quits (mutter keeps the content under its own window
    // and offers a part of the app's targets), with no owner-None event to tell it by.
    std::vector<Atom> before;
    {
      std::lock_guard lock(targets_mutex_);
      if (reoffer_seq_ != seq || !reoffer_before_) return false;
      before = *reoffer_before_;
    }
    const auto now = current_targets();
    if (!now || now->empty()) return false;
    return std::all_of(now->begin(), now->end(), [&](Atom a) { return contains(before, a); });
  }

  Result<std::vector<std::string>> read_file_paths() override {
    if (!available()) return clipboard_os_error(ENXIO, true);
    const auto offered = current_targets();
    if (!offered || contains(*offered, atoms_.gnome_files)) {
      if (auto got = convert(atoms_.gnome_files)) return clip::gnome_copied_files_decode(got->bytes, local_host_);
    }
    if (!offered || contains(*offered, atoms_.uri_list)) {
      if (auto got = convert(atoms_.uri_list)) return clip::uri_list_decode(got->bytes, local_host_);
    }
    return std::vector<std::string>{};
  }

  kst::Status write_text(std::string_view text, bool sensitive) override {
    auto utf8 = std::make_shared<const std::string>(utf8_valid_or_lossy(std::string(text)));
    X11Offer offer{{atoms_.utf8_string, atoms_.utf8_string, utf8},
                   {atoms_.text_plain_utf8, atoms_.text_plain_utf8, utf8},
                   {XA_STRING, XA_STRING, std::make_shared<const std::string>(latin1_from_utf8(*utf8))}};
    return take_ownership(std::move(offer), sensitive, false);
  }

  kst::Status write_image(const clip::RgbaImage& image, bool sensitive) override {
    auto png = clip::png_encode(image);
    if (!png) return clipboard_error(ClipboardFailure::kConversionFailure);
    auto bytes = std::make_shared<const std::string>(as_text(*png));
    return take_ownership({{atoms_.png, atoms_.png, std::move(bytes)}}, sensitive, false);
  }

  kst::Status set_clipboard_file_list(std::span<const std::string> paths, bool replace) override {
    if (!available()) return clipboard_os_error(ENXIO, true);
    X11Offer offer{
        {atoms_.gnome_files, atoms_.gnome_files,
         std::make_shared<const std::string>(clip::gnome_copied_files_encode(paths))},
        {atoms_.uri_list, atoms_.uri_list, std::make_shared<const std::string>(clip::uri_list_encode(paths))}};
    auto s = take_ownership(std::move(offer), false, !replace);
    if (s) return s;
    return clipboard_failure_of(s.error()) == ClipboardFailure::kOccupied ? clipboard_os_error(EBUSY, false)
                                                                          : clipboard_os_error(EIO, false);
  }

 private:
  static bool contains(const std::vector<Atom>& v, Atom a) { return std::find(v.begin(), v.end(), a) != v.end(); }

  // --- caller side ---

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(tasks_mutex_);
      if (closed_) return;  // the task is dropped, and with it the caller's promise
      tasks_.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
    (void)ignored;
  }

  // Runs `fn` on the thread and waits for its answer; nullopt when the thread is gone.
  // `fn` gets the shared promise and answers it now or later.
  template <class T, class F>
  std::optional<T> call(F fn) {
    if (!available()) return std::nullopt;
    auto p = std::make_shared<std::promise<T>>();
    auto f = p->get_future();
    post([fn = std::move(fn), p]() mutable { fn(std::move(p)); });
    p.reset();
    if (f.wait_for(kX11CallerTimeout) != std::future_status::ready) return std::nullopt;
    try {
      return f.get();
    } catch (const std::future_error&) {
      return std::nullopt;  // the thread ended before answering
    }
  }

  X11ConvertResult convert(Atom target) {
    auto r = call<X11ConvertResult>([this, target](std::shared_ptr<std::promise<X11ConvertResult>> p) {
      X11ReadJob job;
      job.target = target;
      job.done = std::move(p);
      reads_.push_back(std::move(job));
      start_next_read();
    });
    return r ? std::move(*r) : std::nullopt;
  }

  // The targets the current owner offers, cached per sequence value; nullopt when the owner does
  // not answer TARGETS (then every form is tried). A clipboard that nobody owns offers nothing,
  // known from the thread's owner-change events without a round trip: an idle loop that keeps
  // looking at an empty clipboard then wakes neither the thread nor the server.
  std::optional<std::vector<Atom>> current_targets() {
    const std::uint32_t seq = sequence_.load();
    if (ownerless_seq_.load() == seq) return std::vector<Atom>{};
    {
      std::lock_guard lock(targets_mutex_);
      if (targets_seq_ == seq && targets_) return targets_;
    }
    auto got = convert(atoms_.targets);
    if (!got || got->format != 32) return std::nullopt;
    std::vector<Atom> list(got->longs.begin(), got->longs.end());
    if (sequence_.load() == seq) {
      std::lock_guard lock(targets_mutex_);
      targets_seq_ = seq;
      targets_ = list;
    }
    return list;
  }

  kst::Status take_ownership(X11Offer offer, bool sensitive, bool keep_current) {
    if (!available()) return clipboard_error(ClipboardFailure::kNotSupported);
    if (sensitive)
      offer.push_back({atoms_.password_hint, atoms_.password_hint,
                       std::make_shared<const std::string>(kPasswordManagerHintSecret)});
    enum class Outcome { kOk, kNotOwner, kRefused };
    auto r =
        call<Outcome>([this, offer = std::move(offer), keep_current](std::shared_ptr<std::promise<Outcome>> p) mutable {
          if (keep_current) {
            if (!owned_) {
              p->set_value(Outcome::kNotOwner);
              return;
            }
            // Keep what is offered already (the bitmap), replacing targets offered anew.
            for (const auto& item : offer_) {
              bool replaced = false;
              for (const auto& n : offer) replaced = replaced || n.target == item.target;
              if (!replaced) offer.push_back(item);
            }
          }
          XSetSelectionOwner(dpy_, atoms_.clipboard, window_, CurrentTime);
          if (XGetSelectionOwner(dpy_, atoms_.clipboard) != window_) {
            p->set_value(Outcome::kRefused);
            return;
          }
          owned_ = true;
          ownerless_seq_.store(0);
          offer_ = std::move(offer);
          // Answered when the server announces the new owner, so the sequence has moved on return.
          pending_writes_.push_back(
              {std::chrono::steady_clock::now() + kX11OwnEventTimeout, [p] { p->set_value(Outcome::kOk); }});
        });
    if (!r) return clipboard_error(ClipboardFailure::kNotSupported);
    switch (*r) {
      case Outcome::kOk:
        return {};
      case Outcome::kNotOwner:
        return clipboard_error(ClipboardFailure::kOccupied);
      case Outcome::kRefused:
        break;
    }
    return clipboard_error(ClipboardFailure::kOther, "the X server did not give this program the clipboard");
  }

  // --- the thread ---

  void thread_main(std::promise<std::string> started) {
    pthread_setname_np(pthread_self(), "x11-clipboard");
    thread_id_.store(static_cast<int>(::gettid()));
    // XOpenDisplay waits for the server's answer without a limit: ask on a socket of our own first.
    // A server can answer that and still leave the real set-up unanswered; the constructor ends
    // such a wait (setup_since_ tells it when the set-up began).
    x11_handlers_install();
    const auto open = [&] {
      setup_since_.store(std::chrono::steady_clock::now());
      dpy_ = XOpenDisplay(label_.c_str());
      // From here a lost connection, an ended wait included, marks the clipboard dead instead of
      // ending the program.
      if (dpy_) {
        x11_register_display(dpy_);
        XSetIOErrorExitHandler(
            dpy_, [](Display*, void* self) { static_cast<X11Clipboard*>(self)->dead_.store(true); }, this);
      }
    };
    const auto give_up = [&](std::string why) {
      if (dpy_) x11_unregister_display(dpy_);
      // A set-up that a stop ended says so: the server may well have been answering.
      if (setup_stopped_.load())
        why = "no X clipboard: " + std::string(kDisplayWaitStopped);
      else if (setup_ended_.load())
        why =
            "no X display: the X server on display " + label_ + " did not answer within " + display_answer_limit_text();
      started.set_value(std::move(why));
    };
    if (std::string why = x11_display_silence(label_, open, stop_fd_); !why.empty()) {
      started.set_value(std::move(why));
      return;
    }
    if (!dpy_) {
      give_up("no X display: cannot open display " + label_);
      return;
    }
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(dpy_, &event_base, &error_base)) {
      close_display();
      give_up("no X clipboard: display " + label_ + " has no XFixes extension");
      return;
    }
    fixes_event_base_ = event_base;
    auto atom = [&](const char* name) { return XInternAtom(dpy_, name, False); };
    atoms_ = {atom("CLIPBOARD"),
              atom("TARGETS"),
              atom("TIMESTAMP"),
              atom("INCR"),
              atom("UTF8_STRING"),
              atom(std::string(kClipboardUtf8Type).c_str()),
              atom(std::string(kClipboardPngType).c_str()),
              atom(std::string(kClipboardUriListType).c_str()),
              atom(std::string(kClipboardGnomeFilesType).c_str()),
              atom(std::string(kPasswordManagerHintTarget).c_str()),
              atom(std::string(kSensitiveMarkerFormat).c_str()),
              atom("KST_CLIPBOARD_TRANSFER")};
    transfer_properties_ = {atoms_.transfer_property, atom("KST_CLIPBOARD_TRANSFER_1"),
                            atom("KST_CLIPBOARD_TRANSFER_2"), atom("KST_CLIPBOARD_TRANSFER_3")};
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                            CWEventMask, &attrs);
    XFixesSelectSelectionInput(dpy_, window_, atoms_.clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    // Owner changes from here on are events; the owner before them is asked once.
    owner_window_ = XGetSelectionOwner(dpy_, atoms_.clipboard);
    if (owner_window_ == None) ownerless_seq_.store(sequence_.load());
    const long max_request = XExtendedMaxRequestSize(dpy_) ? XExtendedMaxRequestSize(dpy_) : XMaxRequestSize(dpy_);
    chunk_ = std::min(static_cast<std::size_t>(max_request) * 4 - 4096, kX11MaxChunk);
    XSync(dpy_, False);
    setup_since_.store(SteadyTime{});
    if (dead_.load()) {
      x11_unregister_display(dpy_);
      dpy_ = nullptr;
      give_up("no X clipboard: the connection to display " + label_ + " was lost");
      return;
    }
    started.set_value("");

    while (!stop_ && !dead_.load()) {
      XFlush(dpy_);
      while (!dead_.load() && XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        handle_event(ev);
      }
      if (dead_.load()) break;
      run_tasks();
      check_deadlines();
      XFlush(dpy_);
      if (stop_ || XQLength(dpy_) > 0) continue;
      pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      ::poll(fds, 2, poll_timeout_ms());
      if (fds[1].revents & POLLIN) {
        std::uint64_t n = 0;
        ssize_t ignored = ::read(wake_fd_, &n, sizeof n);
        (void)ignored;
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) dead_.store(true);
    }
    finish_all();
    const bool lost = dead_.load();
    if (!lost) XDestroyWindow(dpy_, window_);
    close_display();
    if (lost) notify_lost();
  }

  // Closes the connection, unless it was lost: Xlib's state is unusable then, and the handle is
  // left behind on purpose. The display stays ours to the process-wide handler until after the
  // close: a stop can come before this thread has seen the server go (the compositor's end seen
  // first on its Wayland connection), and the close's round trip then meets the dead connection
  // inside Xlib, whose own handler would end the process with status 1.
  void close_display() {
    if (!dead_.load()) XCloseDisplay(dpy_);
    x11_unregister_display(dpy_);
    dpy_ = nullptr;
  }

  void run_tasks() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(tasks_mutex_);
      batch.swap(tasks_);
    }
    for (auto& t : batch) t();
  }

  // The poll's time-out: the nearest deadline, or -1 (no time-out) when nothing has one, so an
  // idle clipboard costs no wake-ups; tasks, X events and a lost connection all wake the poll.
  int poll_timeout_ms() const {
    std::optional<std::chrono::milliseconds> t;
    const auto nearer = [&](std::chrono::milliseconds d) { t = t ? std::min(*t, d) : d; };
    if (!reads_.empty() && reads_.front().started) nearer(until(reads_.front().deadline));
    for (const auto& o : outgoing_) nearer(until(o.deadline));
    for (const auto& w : pending_writes_) nearer(until(w.deadline));
    if (!t) return -1;
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(t->count(), INT_MAX));
  }

  void check_deadlines() {
    const auto now = std::chrono::steady_clock::now();
    if (!reads_.empty() && reads_.front().started && reads_.front().deadline <= now) finish_read(std::nullopt);
    outgoing_.remove_if([&](const X11OutgoingIncr& o) { return o.deadline <= now; });
    // A lost announcement of our own ownership: count the change ourselves.
    while (!pending_writes_.empty() && pending_writes_.front().deadline <= now) {
      bump_sequence();
      complete_front_write();
    }
  }

  void finish_all() {
    while (!reads_.empty()) finish_read(std::nullopt);
    while (!pending_writes_.empty()) complete_front_write();
    // Tasks not run are dropped: their callers see a broken promise instead of waiting.
    std::lock_guard lock(tasks_mutex_);
    closed_ = true;
    tasks_.clear();
  }

  // `ownerless`: nobody owns the clipboard from this change on. Marked before the sequence moves,
  // so a reader never pairs the new value with the old owner's state.
  void bump_sequence(bool ownerless = false) {
    std::uint32_t next = sequence_.load() + 1;
    if (next == 0) next = 1;
    ownerless_seq_.store(ownerless ? next : 0);
    sequence_.store(next);
    ring_change_wake();
  }

  void complete_front_write() {
    auto w = std::move(pending_writes_.front());
    pending_writes_.pop_front();
    w.complete();
  }

  void handle_event(XEvent& ev) {
    if (ev.type == fixes_event_base_ + XFixesSelectionNotify) {
      const auto& e = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
      if (e.selection != atoms_.clipboard) return;
      // An owner taking over within a moment of the previous one quitting keeps what it held.
      const auto now = std::chrono::steady_clock::now();
      const bool kept = e.owner != None && e.owner != window_ && owner_quit_seq_ == sequence_.load() &&
                        now - owner_quit_at_ <= kX11KeptAfterQuitWindow;
      const std::uint32_t before_seq = sequence_.load();
      const bool same_owner = e.owner != None && e.owner != window_ && e.owner == owner_window_;
      owner_window_ = e.owner;
      bump_sequence(e.owner == None);
      kept_seq_.store(kept ? sequence_.load() : 0);
      {
        // The previous content's targets, when someone asked for them, for a re-offer by its owner.
        std::lock_guard lock(targets_mutex_);
        reoffer_seq_ = same_owner ? sequence_.load() : 0;
        reoffer_before_ = same_owner && targets_seq_ == before_seq ? targets_ : std::nullopt;
      }
      // A read of the previous owner is given up at once: an owner that hangs would otherwise hold
      // every read of the new content until its step runs out.
      if (!reads_.empty() && reads_.front().started) finish_read(std::nullopt);
      if (e.owner == None && e.subtype != XFixesSetSelectionOwnerNotify) {
        owner_quit_seq_ = sequence_.load();
        owner_quit_at_ = now;
      }
      if (e.owner == window_) {
        own_time_ = e.selection_timestamp;
        if (!pending_writes_.empty()) complete_front_write();
      } else {
        owned_ = false;
        offer_.clear();
      }
      return;
    }
    switch (ev.type) {
      case SelectionClear:
        if (ev.xselectionclear.selection == atoms_.clipboard) {
          owned_ = false;
          offer_.clear();
        }
        break;
      case SelectionRequest:
        serve(ev.xselectionrequest);
        break;
      case SelectionNotify:
        on_selection_notify(ev.xselection);
        break;
      case PropertyNotify:
        on_property(ev.xproperty);
        break;
      default:
        break;
    }
  }

  // --- serving what we own ---

  const X11OfferItem* offered(Atom target) const {
    for (const auto& item : offer_)
      if (item.target == target) return &item;
    return nullptr;
  }

  void serve(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = dpy_;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = None;
    // Obsolete clients name no property: the target is the property then.
    const Atom property = req.property == None ? req.target : req.property;
    if (req.selection == atoms_.clipboard && owned_) {
      if (req.target == atoms_.targets) {
        std::vector<Atom> list{atoms_.targets, atoms_.timestamp};
        for (const auto& item : offer_) list.push_back(item.target);
        XChangeProperty(dpy_, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        reply.property = property;
      } else if (req.target == atoms_.timestamp) {
        const long t = static_cast<long>(own_time_);
        XChangeProperty(dpy_, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&t), 1);
        reply.property = property;
      } else if (const auto* item = offered(req.target)) {
        if (item->data->size() > chunk_) {
          // INCR: announce the size, then hand out a chunk each time the requestor deletes the
          // property.
          XSelectInput(dpy_, req.requestor, PropertyChangeMask);
          const long size = static_cast<long>(item->data->size());
          XChangeProperty(dpy_, req.requestor, property, atoms_.incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          outgoing_.push_back({req.requestor, property, item->type, item->data, 0,
                               std::chrono::steady_clock::now() + kX11IncrIdleTimeout});
        } else {
          XChangeProperty(dpy_, req.requestor, property, item->type, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(item->data->data()),
                          static_cast<int>(item->data->size()));
        }
        reply.property = property;
      }
    }
    XSendEvent(dpy_, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  }

  void on_outgoing_delete(const XPropertyEvent& ev) {
    for (auto it = outgoing_.begin(); it != outgoing_.end(); ++it) {
      if (it->requestor != ev.window || it->property != ev.atom) continue;
      const std::size_t n = std::min(chunk_, it->data->size() - it->offset);
      XChangeProperty(dpy_, it->requestor, it->property, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data->data() + it->offset), static_cast<int>(n));
      it->offset += n;
      it->deadline = std::chrono::steady_clock::now() + kX11IncrIdleTimeout;
      if (n == 0) {
        // The zero-length chunk that ends the transfer has been written.
        const Window w = it->requestor;
        outgoing_.erase(it);
        bool more = false;
        for (const auto& o : outgoing_) more = more || o.requestor == w;
        if (!more) XSelectInput(dpy_, w, NoEventMask);
      }
      return;
    }
  }

  void on_property(const XPropertyEvent& ev) {
    if (ev.window != window_) {
      if (ev.state == PropertyDelete) on_outgoing_delete(ev);
      return;
    }
    if (ev.state != PropertyNewValue || reads_.empty() || !reads_.front().started || !reads_.front().incr) return;
    if (ev.atom != reads_.front().property) return;
    auto& job = reads_.front();
    X11Converted chunk;
    if (!take_property(job.property, chunk)) {
      finish_read(std::nullopt);
      return;
    }
    if (chunk.bytes.empty()) {
      finish_read(std::move(job.got));
      return;
    }
    if (job.got.bytes.size() + chunk.bytes.size() > kClipboardReadLimit) {
      finish_read(std::nullopt);
      return;
    }
    job.got.bytes += chunk.bytes;
    job.deadline = std::chrono::steady_clock::now() + kX11ReadStepTimeout;
  }

  // --- reading another owner's selection ---

  void start_next_read() {
    while (!reads_.empty() && !reads_.front().started) {
      auto& job = reads_.front();
      if (owned_) {
        // Our own content: answered from memory, no round trip through the server.
        finish_read(own_conversion(job.target));
        continue;
      }
      job.started = true;
      job.deadline = std::chrono::steady_clock::now() + kX11ReadStepTimeout;
      // Each read asks for its answer in the next of a few properties, so a late answer to a read
      // that was given up lands beside the current one, not in it.
      job.property = transfer_properties_[next_transfer_++ % transfer_properties_.size()];
      XDeleteProperty(dpy_, window_, job.property);
      XConvertSelection(dpy_, atoms_.clipboard, job.target, job.property, window_, CurrentTime);
      return;
    }
  }

  X11ConvertResult own_conversion(Atom target) const {
    X11Converted out;
    if (target == atoms_.targets) {
      out.type = XA_ATOM;
      out.format = 32;
      out.longs = {atoms_.targets, atoms_.timestamp};
      for (const auto& item : offer_) out.longs.push_back(item.target);
      return out;
    }
    const auto* item = offered(target);
    if (!item) return std::nullopt;
    out.type = item->type;
    out.bytes = *item->data;
    return out;
  }

  void finish_read(X11ConvertResult result) {
    auto job = std::move(reads_.front());
    reads_.pop_front();
    job.done->set_value(std::move(result));
    start_next_read();
  }

  // Reads and deletes a transfer property on our window.
  bool take_property(Atom property, X11Converted& out) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int rc = XGetWindowProperty(dpy_, window_, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                                      &items, &after, &data);
    if (rc != Success) return false;
    out.type = type;
    out.format = format;
    if (data) {
      if (format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        out.longs.assign(longs, longs + items);
      } else if (format == 8) {
        out.bytes.assign(reinterpret_cast<const char*>(data), items);
      } else if (format == 16) {
        const auto* shorts = reinterpret_cast<const short*>(data);
        for (unsigned long i = 0; i < items; ++i) {
          out.bytes.push_back(static_cast<char>(shorts[i] & 0xFF));
          out.bytes.push_back(static_cast<char>((shorts[i] >> 8) & 0xFF));
        }
      }
      XFree(data);
    }
    return true;
  }

  void on_selection_notify(const XSelectionEvent& ev) {
    if (ev.requestor != window_ || ev.selection != atoms_.clipboard) return;
    if (reads_.empty() || !reads_.front().started || reads_.front().incr) return;
    auto& job = reads_.front();
    // The answer to a read given up earlier.
    if (ev.property != None ? ev.property != job.property : ev.target != job.target) return;
    if (ev.property == None) {
      finish_read(std::nullopt);
      return;
    }
    X11Converted got;
    if (!take_property(job.property, got)) {
      finish_read(std::nullopt);
      return;
    }
    if (got.type == atoms_.incr) {
      // Deleting the INCR property (done above) asks the owner for the first chunk.
      job.incr = true;
      job.got.type = None;
      job.got.format = 8;
      job.deadline = std::chrono::steady_clock::now() + kX11ReadStepTimeout;
      return;
    }
    finish_read(std::move(got));
  }

  // --- state ---

  const std::string label_;
  const std::string note_;
  std::string status_;
  std::string local_host_;
  std::atomic<bool> available_{false};
  std::atomic<bool> dead_{false};
  std::atomic<std::uint32_t> sequence_{1};
  // The sequence value under which nobody owns the clipboard (0: none is known to be so).
  std::atomic<std::uint32_t> ownerless_seq_{0};
  // The sequence value of content kept by a new owner as the previous one quit (0: none).
  std::atomic<std::uint32_t> kept_seq_{0};
  int wake_fd_ = -1;
  std::thread thread_;
  // The thread's id, when its connection set-up began (zero outside it), and whether the
  // constructor ended a set-up that outlasted the limit.
  std::atomic<int> thread_id_{0};
  std::atomic<SteadyTime> setup_since_{};
  std::atomic<bool> setup_ended_{false};
  std::atomic<bool> setup_stopped_{false};  // ended by a stop, not by the limit
  const int stop_fd_;
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  bool closed_ = false;

  std::mutex targets_mutex_;
  std::uint32_t targets_seq_ = 0;
  std::optional<std::vector<Atom>> targets_;
  // The sequence value of a new ownership by the previous owner's window, with what that window
  // offered before it (targets_mutex_).
  std::uint32_t reoffer_seq_ = 0;
  std::optional<std::vector<Atom>> reoffer_before_;

  // Set once by the thread before `started` is answered, read-only afterwards.
  X11Atoms atoms_{};

  // Thread only.
  Display* dpy_ = nullptr;
  Window window_ = 0;
  std::array<Atom, 4> transfer_properties_{};
  std::size_t next_transfer_ = 0;
  int fixes_event_base_ = 0;
  std::size_t chunk_ = 256 * 1024;
  bool stop_ = false;
  bool owned_ = false;
  Time own_time_ = CurrentTime;
  std::uint32_t owner_quit_seq_ = 0;  // the sequence value at which the last owner quit
  Window owner_window_ = 0;           // the owner the last change named
  SteadyTime owner_quit_at_;
  X11Offer offer_;
  std::deque<X11ReadJob> reads_;
  std::list<X11OutgoingIncr> outgoing_;
  std::deque<X11PendingWrite> pending_writes_;
};

}  // namespace

std::unique_ptr<Clipboard> make_x11_clipboard(std::optional<std::string> display, std::string status_note,
                                              int stop_fd) {
  return std::make_unique<X11Clipboard>(std::move(display), std::move(status_note), stop_fd);
}

}  // namespace kst::platform
