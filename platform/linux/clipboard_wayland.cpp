// The Wayland clipboard through the compositor's data-control protocol, served by one thread that
// owns the connection. Other threads hand it tasks through a queue and an eventfd and wait for the
// answer; the thread polls the display, the eventfd and every transfer pipe, so a paste of what
// this program owns and a read of another owner's content never block it.
//
// The change counter follows the device's selection events, so every new owner counts, this
// program's own writes included: a write returns only once the compositor has answered a sync
// sent after it, by which time the selection event has come.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "core/base/unique_fd.hpp"
#include "core/clip/file_list.hpp"
#include "core/clip/png.hpp"
#include "ext-data-control-v1-client-protocol.h"
#include "platform/clipboard.hpp"
#include "platform/clipboard_formats.hpp"
#include "platform/display_probe.hpp"
#include "platform/host_name.hpp"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace kst::platform {

namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// The owner must send something at least this often while we read its content; one that stalls
// is given up, and a new selection gives up every read of the old one at once.
constexpr auto kWaylandReadStepTimeout = 2s;
// A whole read, however steadily the owner writes.
constexpr auto kWaylandReadTimeout = 60s;
// A pasting client that stops taking our data is dropped after this.
constexpr auto kWaylandSendIdleTimeout = 10s;
// What a caller waits for the thread at most (a read is bounded by its deadlines already).
constexpr auto kWaylandCallerTimeout = 120s;
// A selection within this of the clipboard losing its owner keeps that owner's content.
constexpr auto kWaylandKeptWindow = 3s;
// How much of a transfer is moved before the thread looks at its other work again.
constexpr std::size_t kWaylandChunk = std::size_t{64} << 10;
constexpr std::size_t kWaylandChunksPerTurn = 16;

constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT", "STRING"};

std::chrono::milliseconds until(SteadyTime t) {
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(t - std::chrono::steady_clock::now());
  return d.count() < 0 ? 0ms : d;
}

std::string wayland_display_label(const std::optional<std::string>& display) {
  if (display && !display->empty()) return *display;
  const char* env = std::getenv("WAYLAND_DISPLAY");
  return env && *env ? env : "wayland-0";
}

// --- the two protocols ------------------------------------------------------------------------------
// ext-data-control and wlr-data-control have the same requests and events in the same order; each
// traits type names one of them for the clipboard below.

struct WlrDataControl {
  using Manager = zwlr_data_control_manager_v1;
  using Device = zwlr_data_control_device_v1;
  using Source = zwlr_data_control_source_v1;
  using Offer = zwlr_data_control_offer_v1;
  using DeviceListener = zwlr_data_control_device_v1_listener;
  using SourceListener = zwlr_data_control_source_v1_listener;
  using OfferListener = zwlr_data_control_offer_v1_listener;
  static constexpr const char* kName = "wlr-data-control";
  static const wl_interface* manager_interface() { return &zwlr_data_control_manager_v1_interface; }
  static Source* create_source(Manager* m) { return zwlr_data_control_manager_v1_create_data_source(m); }
  static Device* get_device(Manager* m, wl_seat* s) { return zwlr_data_control_manager_v1_get_data_device(m, s); }
  static void set_selection(Device* d, Source* s) { zwlr_data_control_device_v1_set_selection(d, s); }
  static void offer(Source* s, const char* type) { zwlr_data_control_source_v1_offer(s, type); }
  static void receive(Offer* o, const char* type, int fd) { zwlr_data_control_offer_v1_receive(o, type, fd); }
  static void listen(Device* d, const DeviceListener* l, void* data) {
    zwlr_data_control_device_v1_add_listener(d, l, data);
  }
  static void listen(Source* s, const SourceListener* l, void* data) {
    zwlr_data_control_source_v1_add_listener(s, l, data);
  }
  static void listen(Offer* o, const OfferListener* l, void* data) {
    zwlr_data_control_offer_v1_add_listener(o, l, data);
  }
  static void destroy(Manager* m) { zwlr_data_control_manager_v1_destroy(m); }
  static void destroy(Device* d) { zwlr_data_control_device_v1_destroy(d); }
  static void destroy(Source* s) { zwlr_data_control_source_v1_destroy(s); }
  static void destroy(Offer* o) { zwlr_data_control_offer_v1_destroy(o); }
};

struct ExtDataControl {
  using Manager = ext_data_control_manager_v1;
  using Device = ext_data_control_device_v1;
  using Source = ext_data_control_source_v1;
  using Offer = ext_data_control_offer_v1;
  using DeviceListener = ext_data_control_device_v1_listener;
  using SourceListener = ext_data_control_source_v1_listener;
  using OfferListener = ext_data_control_offer_v1_listener;
  static constexpr const char* kName = "ext-data-control";
  static const wl_interface* manager_interface() { return &ext_data_control_manager_v1_interface; }
  static Source* create_source(Manager* m) { return ext_data_control_manager_v1_create_data_source(m); }
  static Device* get_device(Manager* m, wl_seat* s) { return ext_data_control_manager_v1_get_data_device(m, s); }
  static void set_selection(Device* d, Source* s) { ext_data_control_device_v1_set_selection(d, s); }
  static void offer(Source* s, const char* type) { ext_data_control_source_v1_offer(s, type); }
  static void receive(Offer* o, const char* type, int fd) { ext_data_control_offer_v1_receive(o, type, fd); }
  static void listen(Device* d, const DeviceListener* l, void* data) {
    ext_data_control_device_v1_add_listener(d, l, data);
  }
  static void listen(Source* s, const SourceListener* l, void* data) {
    ext_data_control_source_v1_add_listener(s, l, data);
  }
  static void listen(Offer* o, const OfferListener* l, void* data) {
    ext_data_control_offer_v1_add_listener(o, l, data);
  }
  static void destroy(Manager* m) { ext_data_control_manager_v1_destroy(m); }
  static void destroy(Device* d) { ext_data_control_device_v1_destroy(d); }
  static void destroy(Source* s) { ext_data_control_source_v1_destroy(s); }
  static void destroy(Offer* o) { ext_data_control_offer_v1_destroy(o); }
};

// Ends each Wayland object the way its interface says.
struct WlDestroy {
  void operator()(wl_display* d) const { wl_display_disconnect(d); }
  void operator()(wl_registry* r) const { wl_registry_destroy(r); }
  void operator()(wl_seat* s) const { wl_seat_destroy(s); }
  void operator()(wl_callback* c) const { wl_callback_destroy(c); }
  template <class T>
  void operator()(T* p) const {
    if constexpr (requires { WlrDataControl::destroy(p); }) {
      WlrDataControl::destroy(p);
    } else {
      ExtDataControl::destroy(p);
    }
  }
};
template <class T>
using WlPtr = std::unique_ptr<T, WlDestroy>;

// --- the connection and its globals --------------------------------------------------------------

struct WaylandGlobal {
  std::uint32_t name = 0;
  std::uint32_t version = 0;
};

// What the registry announced; lives on the heap since the registry's listener points at it.
struct WaylandGlobals {
  std::optional<WaylandGlobal> seat, wlr, ext;
};

void registry_global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto* g = static_cast<WaylandGlobals*>(data);
  const std::string_view i = interface;
  if (i == "wl_seat" && !g->seat) g->seat = WaylandGlobal{name, version};
  if (i == "zwlr_data_control_manager_v1") g->wlr = WaylandGlobal{name, version};
  if (i == "ext_data_control_manager_v1") g->ext = WaylandGlobal{name, version};
}
void registry_global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kRegistryListener = {&registry_global, &registry_global_remove};

struct WaylandConnection {
  std::string label;
  WlPtr<wl_display> display;
  std::unique_ptr<WaylandGlobals> globals;
  WlPtr<wl_registry> registry;
  std::string why;  // when `display` is null
};

WaylandConnection wayland_connect(const std::optional<std::string>& display) {
  WaylandConnection c;
  c.label = wayland_display_label(display);
  c.display.reset(wl_display_connect(c.label.c_str()));
  if (!c.display) {
    c.why = "no Wayland display: cannot connect to " + c.label;
    return c;
  }
  c.globals = std::make_unique<WaylandGlobals>();
  c.registry.reset(wl_display_get_registry(c.display.get()));
  wl_registry_add_listener(c.registry.get(), &kRegistryListener, c.globals.get());
  switch (wayland_roundtrip_within(c.display.get())) {
    case WaylandRoundtrip::kDone:
      return c;
    case WaylandRoundtrip::kFailed:
      c.why = "no Wayland clipboard: the connection to " + c.label + " failed at once";
      break;
    case WaylandRoundtrip::kTimedOut:
      c.why = "no Wayland clipboard: the compositor on " + c.label + " did not answer within " +
              display_answer_limit_text();
      break;
    case WaylandRoundtrip::kStopped:
      c.why = "no Wayland clipboard: " + std::string(kDisplayWaitStopped);
      break;
  }
  c.registry.reset();
  c.display.reset();
  return c;
}

// The clipboard of a session that has none: every read fails, and the status says why.
class UnavailableClipboard final : public Clipboard {
 public:
  explicit UnavailableClipboard(std::string why) : why_(std::move(why)) {}
  bool available() const override { return false; }
  std::string status_text() const override { return why_; }
  std::uint32_t sequence() override { return 0; }
  Result<std::string> read_text() override { return clipboard_error(ClipboardFailure::kNotSupported); }
  Result<clip::RgbaImage> read_image() override { return clipboard_error(ClipboardFailure::kNotSupported); }
  bool has_sensitive_marker() override { return false; }
  bool offers_file_list() override { return false; }
  bool kept_after_owner_quit() override { return false; }
  Result<std::vector<std::string>> read_file_paths() override { return clipboard_os_error(ENXIO, true); }
  kst::Status write_text(std::string_view, bool) override { return clipboard_error(ClipboardFailure::kNotSupported); }
  kst::Status write_image(const clip::RgbaImage&, bool) override {
    return clipboard_error(ClipboardFailure::kNotSupported);
  }
  kst::Status set_clipboard_file_list(std::span<const std::string>, bool) override {
    return clipboard_os_error(ENXIO, true);
  }

 private:
  std::string why_;
};

// --- data ------------------------------------------------------------------------------------------

// One type this program offers and its bytes.
struct WaylandOfferItem {
  std::string type;
  std::shared_ptr<const std::string> data;
};
using WaylandOffer = std::vector<WaylandOfferItem>;
using WaylandReadResult = std::optional<std::string>;  // nullopt: not offered, refused, stalled or too large

// --- the clipboard --------------------------------------------------------------------------------

template <class P>
class WaylandClipboard final : public Clipboard {
 public:
  explicit WaylandClipboard(WaylandConnection c)
      : label_(std::move(c.label)),
        display_(std::move(c.display)),
        globals_(std::move(c.globals)),
        registry_(std::move(c.registry)) {
    local_host_ = host_name().value_or("");
    wake_fd_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake_fd_.get() < 0) {
      status_ = "no Wayland clipboard: " + os_error_text(errno);
      return;
    }
    std::promise<std::string> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, p = std::move(started)]() mutable { thread_main(std::move(p)); });
    std::string why = ready.get();
    if (!why.empty()) {
      thread_.join();
      status_ = std::move(why);
      return;
    }
    status_ = std::string("Wayland clipboard (") + P::kName + ") on display " + label_;
    available_.store(true);
  }

  ~WaylandClipboard() override {
    if (thread_.joinable()) {
      post([this] { stop_ = true; });
      thread_.join();
    }
  }

  bool available() const override { return available_.load() && !dead_.load(); }

  std::string status_text() const override {
    if (dead_.load()) return "no Wayland clipboard: " + dead_why();
    return status_;
  }

  std::uint32_t sequence() override { return available() ? sequence_.load() : 0; }

  Result<std::string> read_text() override {
    if (!available()) return clipboard_error(ClipboardFailure::kNotSupported);
    const auto offered = offered_types();
    for (const char* type : kTextTypes) {
      if (!contains(offered, type)) continue;
      auto got = receive(type);
      if (!got) continue;
      if (std::string_view(type) == "STRING") return utf8_from_latin1(*got);
      return utf8_valid_or_lossy(std::move(*got));
    }
    return clipboard_error(ClipboardFailure::kContentNotAvailable);
  }

  Result<clip::RgbaImage> read_image() override {
    if (!available()) return clipboard_error(ClipboardFailure::kNotSupported);
    if (!contains(offered_types(), kClipboardPngType)) return clipboard_error(ClipboardFailure::kContentNotAvailable);
    auto got = receive(std::string(kClipboardPngType));
    if (!got) return clipboard_error(ClipboardFailure::kContentNotAvailable);
    auto image = clip::png_decode_rgba(as_bytes(*got));
    if (!image) return clipboard_error(ClipboardFailure::kConversionFailure);
    return std::move(*image);
  }

  bool has_sensitive_marker() override {
    if (!available()) return false;
    const auto offered = offered_types();
    if (contains(offered, kSensitiveMarkerFormat)) return true;
    if (!contains(offered, kPasswordManagerHintTarget)) return false;
    auto got = receive(std::string(kPasswordManagerHintTarget));
    return got && password_hint_says_secret(*got);
  }

  bool offers_file_list() override {
    if (!available()) return false;
    const auto offered = offered_types();
    return contains(offered, kClipboardGnomeFilesType) || contains(offered, kClipboardUriListType);
  }

  bool kept_after_owner_quit() override {
    const std::uint32_t seq = sequence();
    return seq != 0 && kept_seq_.load() == seq;
  }

  Result<std::vector<std::string>> read_file_paths() override {
    if (!available()) return clipboard_os_error(ENXIO, true);
    const auto offered = offered_types();
    if (contains(offered, kClipboardGnomeFilesType)) {
      if (auto got = receive(std::string(kClipboardGnomeFilesType)))
        return clip::gnome_copied_files_decode(*got, local_host_);
    }
    if (contains(offered, kClipboardUriListType)) {
      if (auto got = receive(std::string(kClipboardUriListType))) return clip::uri_list_decode(*got, local_host_);
    }
    return std::vector<std::string>{};
  }

  kst::Status write_text(std::string_view text, bool sensitive) override {
    auto utf8 = std::make_shared<const std::string>(utf8_valid_or_lossy(std::string(text)));
    WaylandOffer offer;
    for (const char* type : kTextTypes) {
      if (std::string_view(type) == "STRING") {
        offer.push_back({type, std::make_shared<const std::string>(latin1_from_utf8(*utf8))});
      } else {
        offer.push_back({type, utf8});
      }
    }
    return take_ownership(std::move(offer), sensitive, false);
  }

  kst::Status write_image(const clip::RgbaImage& image, bool sensitive) override {
    auto png = clip::png_encode(image);
    if (!png) return clipboard_error(ClipboardFailure::kConversionFailure);
    return take_ownership({{std::string(kClipboardPngType), std::make_shared<const std::string>(as_text(*png))}},
                          sensitive, false);
  }

  kst::Status set_clipboard_file_list(std::span<const std::string> paths, bool replace) override {
    if (!available()) return clipboard_os_error(ENXIO, true);
    WaylandOffer offer{
        {std::string(kClipboardGnomeFilesType),
         std::make_shared<const std::string>(clip::gnome_copied_files_encode(paths))},
        {std::string(kClipboardUriListType), std::make_shared<const std::string>(clip::uri_list_encode(paths))}};
    auto s = take_ownership(std::move(offer), false, !replace);
    if (s) return s;
    return clipboard_failure_of(s.error()) == ClipboardFailure::kOccupied ? clipboard_os_error(EBUSY, false)
                                                                          : clipboard_os_error(EIO, false);
  }

 private:
  // Another client's offer: its proxy and the types it announced.
  struct OfferState {
    WlPtr<typename P::Offer> offer;
    std::vector<std::string> types;
  };
  // One of our sources: what it offers, until the compositor cancels it.
  struct SourceState {
    WaylandClipboard* self = nullptr;
    WlPtr<typename P::Source> source;
    WaylandOffer items;
  };
  struct ReadJob {
    const OfferState* from = nullptr;
    UniqueFd fd;
    std::string bytes;
    SteadyTime step_deadline;
    SteadyTime deadline;
    std::shared_ptr<std::promise<WaylandReadResult>> done;
  };
  struct SendJob {
    UniqueFd fd;
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    SteadyTime deadline;
  };
  enum class Outcome { kOk, kNotOwner, kRefused };
  struct PendingWrite {
    WaylandClipboard* self = nullptr;
    WlPtr<wl_callback> sync;
    std::uint32_t sequence_before = 0;
    std::shared_ptr<std::promise<Outcome>> done;
  };

  template <class Range, class T>
  static bool contains(const Range& v, const T& x) {
    return std::find(v.begin(), v.end(), std::string_view(x)) != v.end();
  }

  std::string dead_why() const {
    std::lock_guard lock(dead_mutex_);
    return dead_why_;
  }

  // --- caller side ---

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(tasks_mutex_);
      if (closed_) return;  // the task is dropped, and with it the caller's promise
      tasks_.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(wake_fd_.get(), &one, sizeof one);
    (void)ignored;
  }

  // Runs `fn` on the thread and waits for its answer; nullopt when the thread is gone.
  template <class T, class F>
  std::optional<T> call(F fn) {
    if (!available()) return std::nullopt;
    auto p = std::make_shared<std::promise<T>>();
    auto f = p->get_future();
    post([fn = std::move(fn), p]() mutable { fn(std::move(p)); });
    p.reset();
    if (f.wait_for(kWaylandCallerTimeout) != std::future_status::ready) return std::nullopt;
    try {
      return f.get();
    } catch (const std::future_error&) {
      return std::nullopt;  // the thread ended before answering
    }
  }

  // What the clipboard offers; a clipboard that nobody holds offers nothing, known from the
  // selection events without a round trip through the thread.
  std::vector<std::string> offered_types() {
    if (ownerless_seq_.load() == sequence_.load()) return {};
    auto r = call<std::vector<std::string>>([this](std::shared_ptr<std::promise<std::vector<std::string>>> p) {
      std::vector<std::string> types;
      if (own_) {
        for (const auto& item : own_->items) types.push_back(item.type);
      } else if (current_) {
        types = current_->types;
      }
      p->set_value(std::move(types));
    });
    return r ? std::move(*r) : std::vector<std::string>{};
  }

  WaylandReadResult receive(std::string type) {
    auto r =
        call<WaylandReadResult>([this, type = std::move(type)](std::shared_ptr<std::promise<WaylandReadResult>> p) {
          start_read(type, std::move(p));
        });
    return r ? std::move(*r) : std::nullopt;
  }

  kst::Status take_ownership(WaylandOffer offer, bool sensitive, bool keep_current) {
    if (!available()) return clipboard_error(ClipboardFailure::kNotSupported);
    if (sensitive)
      offer.push_back(
          {std::string(kPasswordManagerHintTarget), std::make_shared<const std::string>(kPasswordManagerHintSecret)});
    auto r =
        call<Outcome>([this, offer = std::move(offer), keep_current](std::shared_ptr<std::promise<Outcome>> p) mutable {
          own(std::move(offer), keep_current, std::move(p));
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
    return clipboard_error(ClipboardFailure::kOther, "the compositor did not take this program's clipboard content");
  }

  // --- the thread ---

  void thread_main(std::promise<std::string> started) {
    pthread_setname_np(pthread_self(), "wl-clipboard");
    // A paster that closes its end early must not end the process: the write fails with EPIPE
    // instead, and the signal it leaves pending on this thread is taken back.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    wl_display* dpy = display_.get();
    if (!globals_->seat) {
      started.set_value("no Wayland clipboard: the compositor on " + label_ + " has no seat");
      return;
    }
    const auto& control = std::is_same_v<P, ExtDataControl> ? globals_->ext : globals_->wlr;
    seat_.reset(static_cast<wl_seat*>(wl_registry_bind(registry_.get(), globals_->seat->name, &wl_seat_interface, 1)));
    manager_.reset(static_cast<typename P::Manager*>(wl_registry_bind(
        registry_.get(), control->name, P::manager_interface(),
        std::min<std::uint32_t>(control->version, static_cast<std::uint32_t>(P::manager_interface()->version)))));
    device_.reset(P::get_device(manager_.get(), seat_.get()));
    P::listen(device_.get(), &kDeviceListener, this);
    // The first selection event says what is on the clipboard now; it is no change.
    if (wayland_roundtrip_within(dpy) != WaylandRoundtrip::kDone || dead_.load()) {
      started.set_value("no Wayland clipboard: the compositor on " + label_ + " refused the data-control device");
      return;
    }
    started_ = true;
    if (!current_ && !own_) ownerless_seq_.store(sequence_.load());
    started.set_value("");

    while (!stop_ && !dead_.load()) {
      run_tasks();
      check_deadlines();
      if (stop_) break;
      if (wl_display_dispatch_pending(dpy) < 0) {
        lose_connection();
        break;
      }
      if (wl_display_prepare_read(dpy) != 0) continue;  // events queued meanwhile: dispatch them first
      bool want_out = false;
      if (wl_display_flush(dpy) < 0) {
        if (errno != EAGAIN) {
          wl_display_cancel_read(dpy);
          lose_connection();
          break;
        }
        want_out = true;
      }
      std::vector<pollfd> fds{{wl_display_get_fd(dpy), static_cast<short>(POLLIN | (want_out ? POLLOUT : 0)), 0},
                              {wake_fd_.get(), POLLIN, 0}};
      for (const auto& r : reads_) fds.push_back({r.fd.get(), POLLIN, 0});
      for (const auto& s : sends_) fds.push_back({s.fd.get(), POLLOUT, 0});
      ::poll(fds.data(), fds.size(), poll_timeout_ms());
      if (fds[0].revents & POLLIN) {
        if (wl_display_read_events(dpy) < 0) {
          lose_connection();
          break;
        }
      } else {
        wl_display_cancel_read(dpy);
        if (fds[0].revents & (POLLHUP | POLLERR)) {
          lose_connection();
          break;
        }
      }
      if (fds[1].revents & POLLIN) {
        std::uint64_t n = 0;
        ssize_t ignored = ::read(wake_fd_.get(), &n, sizeof n);
        (void)ignored;
      }
      std::size_t k = 2;
      for (auto it = reads_.begin(); it != reads_.end(); ++k) {
        auto next = std::next(it);
        if (fds[k].revents) pull(it);
        it = next;
      }
      for (auto it = sends_.begin(); it != sends_.end(); ++k) {
        auto next = std::next(it);
        if (fds[k].revents) push(it);
        it = next;
      }
    }
    finish_all();
    if (dead_.load()) notify_lost();
  }

  void lose_connection() {
    const int code = wl_display_get_error(display_.get());
    mark_dead("the connection to Wayland display " + label_ + " was lost" +
              (code ? " (" + os_error_text(code) + ")" : std::string()));
  }

  void mark_dead(std::string why) {
    {
      std::lock_guard lock(dead_mutex_);
      if (dead_why_.empty()) dead_why_ = std::move(why);
    }
    dead_.store(true);
  }

  void run_tasks() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(tasks_mutex_);
      batch.swap(tasks_);
    }
    for (auto& t : batch) t();
  }

  // The nearest deadline, or -1 (no time-out) when nothing has one, so an idle clipboard costs no
  // wake-ups; tasks, events, transfers and a lost connection all wake the poll.
  int poll_timeout_ms() const {
    std::optional<std::chrono::milliseconds> t;
    const auto nearer = [&](std::chrono::milliseconds d) { t = t ? std::min(*t, d) : d; };
    for (const auto& r : reads_) nearer(until(std::min(r.step_deadline, r.deadline)));
    for (const auto& s : sends_) nearer(until(s.deadline));
    if (!t) return -1;
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(t->count(), INT_MAX));
  }

  void check_deadlines() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = reads_.begin(); it != reads_.end();) {
      auto next = std::next(it);
      if (it->step_deadline <= now || it->deadline <= now) finish_read(it, std::nullopt);
      it = next;
    }
    sends_.remove_if([&](const SendJob& s) { return s.deadline <= now; });
  }

  void finish_all() {
    while (!reads_.empty()) finish_read(reads_.begin(), std::nullopt);
    for (auto& w : writes_) w.done->set_value(Outcome::kRefused);
    writes_.clear();
    std::lock_guard lock(tasks_mutex_);
    closed_ = true;
    tasks_.clear();
  }

  // `ownerless`: nobody holds the clipboard from this change on. Marked before the sequence
  // moves, so a reader never pairs the new value with the old owner's state.
  void bump_sequence(bool ownerless = false) {
    std::uint32_t next = sequence_.load() + 1;
    if (next == 0) next = 1;
    ownerless_seq_.store(ownerless ? next : 0);
    sequence_.store(next);
    ring_change_wake();
  }

  // --- reading another owner's content ---

  void start_read(const std::string& type, std::shared_ptr<std::promise<WaylandReadResult>> done) {
    if (own_) {
      // Our own content: answered from memory, without a pipe to ourselves.
      for (const auto& item : own_->items) {
        if (item.type == type) {
          done->set_value(*item.data);
          return;
        }
      }
      done->set_value(std::nullopt);
      return;
    }
    if (!current_ || !contains(current_->types, type)) {
      done->set_value(std::nullopt);
      return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
      done->set_value(std::nullopt);
      return;
    }
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    // libwayland duplicates the descriptor into the request; ours closes here, so the owner's is
    // the only write end and its close is our end of file.
    P::receive(current_->offer.get(), type.c_str(), write_end.get());
    write_end.reset();
    const auto now = std::chrono::steady_clock::now();
    reads_.push_back({current_.get(),
                      std::move(read_end),
                      {},
                      now + kWaylandReadStepTimeout,
                      now + kWaylandReadTimeout,
                      std::move(done)});
  }

  void pull(typename std::list<ReadJob>::iterator it) {
    char buf[kWaylandChunk];
    for (std::size_t turn = 0; turn < kWaylandChunksPerTurn; ++turn) {
      const ssize_t n = ::read(it->fd.get(), buf, sizeof buf);
      if (n > 0) {
        if (it->bytes.size() + static_cast<std::size_t>(n) > kClipboardReadLimit) {
          finish_read(it, std::nullopt);
          return;
        }
        it->bytes.append(buf, static_cast<std::size_t>(n));
        it->step_deadline = std::chrono::steady_clock::now() + kWaylandReadStepTimeout;
        continue;
      }
      if (n == 0) {
        finish_read(it, std::move(it->bytes));
        return;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) finish_read(it, std::nullopt);
      return;
    }
  }

  void finish_read(typename std::list<ReadJob>::iterator it, WaylandReadResult result) {
    it->done->set_value(std::move(result));
    reads_.erase(it);
  }

  // --- serving what we own ---

  void own(WaylandOffer offer, bool keep_current, std::shared_ptr<std::promise<Outcome>> done) {
    if (keep_current) {
      if (!own_) {
        done->set_value(Outcome::kNotOwner);
        return;
      }
      // Keep what is offered already (the bitmap), replacing types offered anew.
      for (const auto& item : own_->items) {
        bool replaced = false;
        for (const auto& n : offer) replaced = replaced || n.type == item.type;
        if (!replaced) offer.push_back(item);
      }
    }
    auto state = std::make_unique<SourceState>();
    state->self = this;
    state->source.reset(P::create_source(manager_.get()));
    state->items = std::move(offer);
    P::listen(state->source.get(), &kSourceListener, state.get());
    for (const auto& item : state->items) P::offer(state->source.get(), item.type.c_str());
    P::set_selection(device_.get(), state->source.get());
    own_ = state.get();
    ownerless_seq_.store(0);
    sources_.push_back(std::move(state));
    // Answered when the compositor has handled everything up to here, so the selection event
    // (and with it the sequence's move) has come by then.
    PendingWrite w{this, WlPtr<wl_callback>(wl_display_sync(display_.get())), sequence_.load(), std::move(done)};
    writes_.push_back(std::move(w));
    wl_callback_add_listener(writes_.back().sync.get(), &kSyncListener, &writes_.back());
  }

  void write_confirmed(PendingWrite* w) {
    // A compositor that sent no selection event for our source still changed the clipboard.
    if (sequence_.load() == w->sequence_before) bump_sequence();
    auto done = w->done;
    writes_.remove_if([&](const PendingWrite& p) { return &p == w; });
    done->set_value(Outcome::kOk);
  }

  const WaylandOfferItem* own_item(const SourceState& s, std::string_view type) const {
    for (const auto& item : s.items)
      if (item.type == type) return &item;
    return nullptr;
  }

  void serve(SourceState& s, const char* type, int fd) {
    UniqueFd out(fd);
    const auto* item = own_item(s, type);
    if (!item) return;  // closing it tells the paster there is nothing
    const int flags = ::fcntl(out.get(), F_GETFL);
    if (flags < 0 || ::fcntl(out.get(), F_SETFL, flags | O_NONBLOCK) != 0) return;
    sends_.push_back({std::move(out), item->data, 0, std::chrono::steady_clock::now() + kWaylandSendIdleTimeout});
  }

  void push(typename std::list<SendJob>::iterator it) {
    for (std::size_t turn = 0; turn < kWaylandChunksPerTurn && it->offset < it->data->size(); ++turn) {
      const std::size_t n = std::min(kWaylandChunk, it->data->size() - it->offset);
      const ssize_t w = ::write(it->fd.get(), it->data->data() + it->offset, n);
      if (w > 0) {
        it->offset += static_cast<std::size_t>(w);
        it->deadline = std::chrono::steady_clock::now() + kWaylandSendIdleTimeout;
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno == EAGAIN) return;
      if (w < 0 && errno == EPIPE) take_pipe_signal();
      sends_.erase(it);
      return;
    }
    if (it->offset >= it->data->size()) sends_.erase(it);
  }

  static void take_pipe_signal() {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    const timespec now{0, 0};
    while (::sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
    }
  }

  void cancelled(SourceState* s) {
    if (own_ == s) own_ = nullptr;
    sources_.remove_if([&](const std::unique_ptr<SourceState>& p) { return p.get() == s; });
  }

  // --- the device's events ---

  void introduced(typename P::Offer* offer) {
    auto state = std::make_unique<OfferState>();
    state->offer.reset(offer);
    P::listen(offer, &kOfferListener, state.get());
    introduced_.push_back(std::move(state));
  }

  std::unique_ptr<OfferState> take_introduced(typename P::Offer* offer) {
    for (auto it = introduced_.begin(); it != introduced_.end(); ++it) {
      if ((*it)->offer.get() != offer) continue;
      auto state = std::move(*it);
      introduced_.erase(it);
      return state;
    }
    return nullptr;
  }

  void selection(typename P::Offer* offer, bool primary) {
    auto state = offer ? take_introduced(offer) : nullptr;
    if (primary) return;  // the primary selection is not the clipboard; its offer ends here
    // Reads of the old content are given up: a stalled owner holds up nobody once it is replaced.
    for (auto it = reads_.begin(); it != reads_.end();) {
      auto next = std::next(it);
      if (it->from == current_.get()) finish_read(it, std::nullopt);
      it = next;
    }
    current_ = std::move(state);
    // With none of our writes on the way, a new selection is another client's, whatever order
    // the compositor sends our source's cancellation in.
    if (writes_.empty()) own_ = nullptr;
    if (!started_) return;
    // A selection within a moment of the clipboard losing its owner (not by a new copy) is the
    // compositor or a clipboard manager keeping what that owner held.
    const auto now = std::chrono::steady_clock::now();
    const bool kept = current_ && !own_ && emptied_seq_ == sequence_.load() && now - emptied_at_ <= kWaylandKeptWindow;
    bump_sequence(!current_ && !own_);
    kept_seq_.store(kept ? sequence_.load() : 0);
    if (!current_ && !own_) {
      emptied_seq_ = sequence_.load();
      emptied_at_ = now;
    }
  }

  static void on_data_offer(void* data, typename P::Device*, typename P::Offer* offer) {
    static_cast<WaylandClipboard*>(data)->introduced(offer);
  }
  static void on_selection(void* data, typename P::Device*, typename P::Offer* offer) {
    static_cast<WaylandClipboard*>(data)->selection(offer, false);
  }
  static void on_finished(void* data, typename P::Device*) {
    static_cast<WaylandClipboard*>(data)->mark_dead("the compositor ended the clipboard device");
  }
  static void on_primary_selection(void* data, typename P::Device*, typename P::Offer* offer) {
    static_cast<WaylandClipboard*>(data)->selection(offer, true);
  }
  static void on_offer_type(void* data, typename P::Offer*, const char* type) {
    static_cast<OfferState*>(data)->types.emplace_back(type);
  }
  static void on_send(void* data, typename P::Source*, const char* type, std::int32_t fd) {
    auto* s = static_cast<SourceState*>(data);
    s->self->serve(*s, type, fd);
  }
  static void on_cancelled(void* data, typename P::Source*) {
    auto* s = static_cast<SourceState*>(data);
    s->self->cancelled(s);
  }
  static void on_sync_done(void* data, wl_callback*, std::uint32_t) {
    auto* w = static_cast<PendingWrite*>(data);
    w->self->write_confirmed(w);
  }

  static constexpr
      typename P::DeviceListener kDeviceListener = {&on_data_offer, &on_selection, &on_finished, &on_primary_selection};
  static constexpr typename P::OfferListener kOfferListener = {&on_offer_type};
  static constexpr typename P::SourceListener kSourceListener = {&on_send, &on_cancelled};
  static constexpr wl_callback_listener kSyncListener = {&on_sync_done};

  // --- state ---

  const std::string label_;
  std::string status_;
  std::string local_host_;
  std::atomic<bool> available_{false};
  std::atomic<bool> dead_{false};
  mutable std::mutex dead_mutex_;
  std::string dead_why_;
  std::atomic<std::uint32_t> sequence_{1};
  // The sequence value under which nobody holds the clipboard (0: none is known to be so).
  std::atomic<std::uint32_t> ownerless_seq_{0};
  // The sequence value of content kept by someone as its owner went away (0: none).
  std::atomic<std::uint32_t> kept_seq_{0};
  UniqueFd wake_fd_;
  std::thread thread_;
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  bool closed_ = false;

  // Thread only. Declared in the order they are made, so the protocol objects go before the
  // connection they live on.
  WlPtr<wl_display> display_;
  std::unique_ptr<WaylandGlobals> globals_;
  WlPtr<wl_registry> registry_;
  WlPtr<wl_seat> seat_;
  WlPtr<typename P::Manager> manager_;
  WlPtr<typename P::Device> device_;
  bool stop_ = false;
  bool started_ = false;           // past the first selection event, which is no change
  std::uint32_t emptied_seq_ = 0;  // the sequence value at which the clipboard last lost its owner
  SteadyTime emptied_at_;
  std::list<std::unique_ptr<OfferState>> introduced_;
  std::unique_ptr<OfferState> current_;
  std::list<std::unique_ptr<SourceState>> sources_;
  SourceState* own_ = nullptr;  // the source that holds the clipboard, when we do
  std::list<ReadJob> reads_;
  std::list<SendJob> sends_;
  std::list<PendingWrite> writes_;
};

}  // namespace

std::unique_ptr<Clipboard> make_wayland_clipboard(std::optional<std::string> display) {
  auto c = wayland_connect(display);
  if (!c.display) return std::make_unique<UnavailableClipboard>(std::move(c.why));
  if (c.globals->ext) return std::make_unique<WaylandClipboard<ExtDataControl>>(std::move(c));
  if (c.globals->wlr) return std::make_unique<WaylandClipboard<WlrDataControl>>(std::move(c));
  return std::make_unique<UnavailableClipboard>("no Wayland clipboard: the compositor on " + c.label +
                                                " offers no data-control");
}

bool wayland_offers_data_control(std::optional<std::string> display) {
  auto c = wayland_connect(display);
  return c.display && (c.globals->ext || c.globals->wlr);
}

}  // namespace kst::platform
