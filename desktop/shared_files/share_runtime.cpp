/*
 * Runs the sharing of one folder: it owns the listener, the background threads, the on/off state
 * and the cached catalog. create opens the stored root and starts the threads and, if wanted, the
 * listener; accepted connections go to workers that serve one request each. status_build is the
 * single path for turning sharing on or off, and it raises generation_, which share_still_valid
 * compares to end work begun under an earlier state. Slow steps such as joins, scans and network
 * calls run outside the locks on the fields they concern. stop ends everything in a fixed order,
 * and the destructor calls it.
 */
#include "desktop/shared_files/share_runtime.hpp"

#include "core/base/accept_backoff.hpp"
#include "core/base/encoding.hpp"
#include "core/base/utf8.hpp"
#include "core/crypto/sha256.hpp"
#include "core/crypto/x25519.hpp"
#include "core/shared_files/share_error.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/device_name.hpp"

namespace kst::desktop::shared_files {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kRootMissingText =
    "The selected folder or drive is missing or has been replaced. Select it again.";
constexpr std::string_view kRootMissingStatusText = "The selected folder or drive is missing or has been replaced.";
constexpr std::string_view kListenerText = "The Shared files listener could not start.";
constexpr std::chrono::seconds kRequestFrameDeadline{15};
constexpr std::chrono::seconds kWriteTimeout{30};
constexpr std::size_t kShareNameMaxChars = 80;

// The request frame of a connection has 15 s to arrive whole, however it trickles in; after the
// reply starts, reads get the plain time-out again.
class RequestDeadlineStream final : public ByteStream {
 public:
  RequestDeadlineStream(platform::TcpStream& s, const Clock& clock)
      : s_(s), clock_(clock), deadline_(clock.monotonic() + kRequestFrameDeadline) {}
  Result<std::size_t> read_some(std::span<std::uint8_t> out) override {
    if (armed_) {
      // Each read gets only what is left of the 15 seconds. If the first bytes take 10 seconds,
      // the next read may wait 5, so a sender cannot extend the limit by sending a byte at a time.
      const auto left = deadline_ - clock_.monotonic();
      if (left <= std::chrono::nanoseconds::zero()) return Error("the request did not arrive within 15 seconds");
      KST_TRY_STATUS(s_.set_timeouts(left, kWriteTimeout));
    }
    return s_.read_some(out);
  }
  Status write_all(ByteView data) override {
    if (armed_) {
      // The first write means that the request has been read. Without disarming, a later read on a
      // long exchange would fail against a deadline that has long passed.
      armed_ = false;
      KST_TRY_STATUS(s_.set_timeouts(kRequestFrameDeadline, kWriteTimeout));
    }
    return s_.write_all(data);
  }

 private:
  platform::TcpStream& s_;
  const Clock& clock_;
  std::chrono::steady_clock::time_point deadline_;
  bool armed_ = true;
};

// Covers the control characters below the space, the delete character and the range 0x80 to 0x9F.
bool is_name_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The name without surrounding white space, or none when it breaks the rule.
std::optional<std::string> share_name_checked(std::string_view typed) {
  const std::u32string cps = utf8::code_points(typed);
  // The limit counts code points, not bytes, and is applied before trimming: 80 letters with one
  // space in front are 81 and are refused.
  if (cps.size() > kShareNameMaxChars) return std::nullopt;
  for (const char32_t c : cps)
    if (is_name_control(c)) return std::nullopt;
  // Trimming works on code points, so white space outside ASCII goes too. A name of nothing but
  // white space ends with first == last and is refused.
  std::size_t first = 0, last = cps.size();
  while (first < last && utf8::is_white_space(cps[first])) ++first;
  while (last > first && utf8::is_white_space(cps[last - 1])) --last;
  if (first == last) return std::nullopt;
  std::string out;
  for (std::size_t i = first; i < last; ++i) utf8::append(out, cps[i]);
  return out;
}

}  // namespace

// One run of the listener. Its thread holds a plain pointer to this object, so the object must
// outlive the thread; service_end joins before it is freed.
struct ShareRuntime::Listening {
  std::unique_ptr<platform::TcpListener> listener;
  std::unique_ptr<platform::MdnsHandle> advert;
  std::uint16_t port = 0;
  std::atomic<bool> stop{false};
  std::unique_ptr<platform::ThreadHandle> thread;
};

// Members are initialised in the order of their declaration, whatever the order here: keys_ must
// come before own_key_, and both before trust_, which reads them.
ShareRuntime::ShareRuntime(ShareRuntimeParts parts, HostKeys keys)
    : parts_(std::move(parts)),
      keys_(std::move(keys)),
      own_key_(base64_encode(crypto::x25519_public_key(crypto::key_view(keys_.device_secret)))),
      trust_({parts_.settings, parts_.vault_mark, parts_.vault_backup}, keys_.device_secret, keys_.group_key, own_key_),
      workers_(*parts_.threads) {}

std::shared_ptr<ShareRuntime> ShareRuntime::create(ShareRuntimeParts parts, HostKeys keys) {
  std::shared_ptr<ShareRuntime> rt(new ShareRuntime(std::move(parts), std::move(keys)));
  const sf::Settings settings = rt->settings();
  // A root that cannot be opened does not stop the runtime from starting. The text goes into
  // share_.error and reaches the owner through owner_status.
  if (settings.root) {
    auto opened = sf::shared_root_open(*settings.root, rt->parts_.private_roots);
    if (opened.ok())
      rt->share_.root = std::make_shared<const sf::SharedRoot>(std::move(opened).value());
    else
      rt->share_.error = std::string(kRootMissingText);
  }
  platform::ThreadLauncher& threads = *rt->parts_.threads;
  // A part that cannot start leaves the feature without it (no cancel of a blocked read, no
  // discovery, no relay), never without the rest.
  (void)rt->watch_.start(threads);
  if (rt->parts_.mdns) {
    rt->browse_events_ = std::make_shared<platform::MdnsEvents>();
    auto browse = rt->parts_.mdns->browse(kShareServiceType, rt->browse_events_);
    if (browse.ok()) {
      rt->browse_ = std::move(browse).value();
      // The threads get a plain pointer, not a shared one: a shared one would keep the runtime
      // alive for as long as its own loops run. In return, stop must join them before the object
      // goes away.
      ShareRuntime* self = rt.get();
      auto started =
          threads.start({"share-browse", 0}, [self, events = rt->browse_events_] { self->browse_loop(events); });
      if (started.ok()) rt->browse_thread_ = std::move(started).value();
    }
  }
  {
    ShareRuntime* self = rt.get();
    auto started = threads.start({"share-relay", 0}, [self] { self->relay_poll_loop(); });
    if (started.ok()) rt->relay_thread_ = std::move(started).value();
  }
  rt->service_start_record();
  return rt;
}

ShareRuntime::~ShareRuntime() { stop(); }

void ShareRuntime::stop() {
  // The first call does the work; a later one, such as the destructor's after an explicit stop,
  // returns at once.
  if (stopped_.exchange(true)) return;
  enabled_.store(false);
  {
    // The flag changes under wake_m_ so that pause cannot test it, miss the notification and then
    // sleep its full time.
    const std::lock_guard wake(wake_m_);
    running_.store(false);
  }
  wake_.notify_all();
  std::shared_ptr<void> hold;
  {
    const std::lock_guard lifecycle(lifecycle_lock_);
    std::vector<std::string> ids;
    {
      const std::lock_guard lock(downloads_m_);
      // The ids are copied so that the cancels below run without downloads_m_ held.
      ids.assign(downloads_.begin(), downloads_.end());
    }
    if (parts_.book != nullptr)
      for (const auto& id : ids) parts_.book->raise_cancel(id);
    // Streams that compare their generation in share_still_valid now see a different one and end.
    generation_.fetch_add(1);
    {
      const std::lock_guard lock(keep_awake_m_);
      hold = std::move(keep_awake_);
    }
    relay_uploads_cancel_all();
    std::unique_ptr<Listening> listening;
    {
      const std::lock_guard lock(service_m_);
      listening = std::move(listening_);
    }
    if (listening) service_end(std::move(listening));
    browse_.reset();
    if (browse_events_) browse_events_->close();
  }
  // The keep-awake hold is released only here, after the lifecycle lock is gone.
  hold.reset();
  watch_.shut_all();
  if (browse_thread_) std::exchange(browse_thread_, nullptr)->join();
  if (relay_thread_) std::exchange(relay_thread_, nullptr)->join();
  // service_end has already joined the listener thread, so no accepted connection can be handed to
  // the workers after this point.
  workers_.close_and_join();
  watch_.stop();
}

bool ShareRuntime::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(wake_m_);
  // True when the time has passed and the runtime still runs, false as soon as stop begins. The
  // predicate keeps a spurious wake-up from ending the wait early.
  wake_.wait_for(lock, d, [this] { return !running_.load(); });
  return running_.load();
}

// --- the listener ---------------------------------------------------------------------------------

Status ShareRuntime::service_start() {
  const bool running = running_.load();
  const bool enabled = enabled_.load();
  const sf::Settings s = settings();
  std::unique_lock lock(service_m_);
  // Remote management alone is enough to keep the listener: with sharing off it must still take
  // requests.
  const bool wanted = running && (enabled || s.remote_management);
  if (!wanted) {
    std::unique_ptr<Listening> listening = std::move(listening_);
    // service_end waits for the listener thread, so the lock is released first; otherwise
    // listener_port would block for as long as the join takes.
    lock.unlock();
    if (listening) service_end(std::move(listening));
    return ok_status();
  }
  if (listening_) return ok_status();
  auto listener = parts_.tcp->listen_dual_stack(parts_.port);
  // If the configured port cannot be used, port 0 lets the system choose a free one. The real port
  // is therefore read back from the listener and is the one advertised.
  if (!listener.ok()) listener = parts_.tcp->listen_dual_stack(0);
  if (!listener.ok()) return sf::share_message(kListenerText);
  auto listening = std::make_unique<Listening>();
  listening->listener = std::move(listener).value();
  listening->port = listening->listener->port();
  // Moving the unique_ptr into listening_ later does not move the object, so this pointer stays
  // valid for the thread.
  Listening* raw = listening.get();
  auto thread = parts_.threads->start({"share-listen", 0}, [this, raw] { listen_loop(*raw); });
  if (!thread.ok()) return sf::share_message(kListenerText);
  listening->thread = std::move(thread).value();
  if (parts_.mdns) {
    // The first 16 hex digits, 8 bytes of the digest, give the same instance name for the same key
    // at each start.
    const std::string tag = hex_encode(crypto::core_sha256(as_bytes(own_key_))).substr(0, 16);
    platform::MdnsService advert;
    advert.type = std::string(kShareServiceType);
    advert.instance = "share-" + tag;
    advert.port = listening->port;
    advert.txt = {{"pub", own_key_}, {"name", settings::device_display_name(*parts_.settings->snapshot())}, {"v", "1"}};
    // Unadvertised, the share still answers devices that know its address, and the relay.
    auto registered = parts_.mdns->register_service(advert);
    if (registered.ok()) listening->advert = std::move(registered).value();
  }
  // Stored only once the thread runs. On the failures above, listening_ stays empty and a later
  // call tries again.
  listening_ = std::move(listening);
  return ok_status();
}

// For callers that go on without a listener: the failure is kept for the status instead of being
// returned.
void ShareRuntime::service_start_record() {
  const Status started = service_start();
  if (started.ok()) return;
  const std::lock_guard lock(share_m_);
  share_.error = started.error().message();
}

void ShareRuntime::service_end(std::unique_ptr<Listening> listening) {
  // The flag goes first, so that when the shutdown makes accept fail, listen_loop sees a wanted
  // end and not an error to back off from. The join comes last, and only then is the object freed.
  listening->stop.store(true);
  listening->listener->shutdown();
  listening->advert.reset();
  if (listening->thread) listening->thread->join();
}

std::uint16_t ShareRuntime::listener_port() {
  const std::lock_guard lock(service_m_);
  return listening_ ? listening_->port : 0;
}

void ShareRuntime::listen_loop(Listening& listening) {
  AcceptBackoff backoff("shared files", "shared_files");
  while (!listening.stop.load()) {
    auto accepted = listening.listener->accept(kWatchInterval);
    if (!accepted.ok()) {
      // The listener ends only with the share; out of descriptors it waits for one to free.
      if (listening.stop.load() || !running_.load()) return;
      listening.listener->pause(backoff.failed(accepted.error().message()));
      continue;
    }
    // No stream means that the wait ran out with nobody connecting. These regular returns are what
    // let the loop notice a stop.
    if (!*accepted) {
      if (!running_.load()) return;
      continue;
    }
    backoff.succeeded();
    std::shared_ptr<platform::TcpStream> stream = std::move(accepted).value();
    if (!running_.load()) return;
    // At most 16 at once: the 17th is closed at once.
    if (lan_connections_.fetch_add(1) >= kLanConnectionsMax) {
      // fetch_add returned the count before this connection, so the 17th sees 16 and gives its
      // place back. Its stream closes when the last pointer to it goes out of scope here.
      lan_connections_.fetch_sub(1);
      continue;
    }
    const Status started = workers_.start("share-conn", [this, stream] {
      serve_connection(stream);
      lan_connections_.fetch_sub(1);
    });
    // The worker that would have given the place back did not start, so it is returned here;
    // otherwise each failure would lower the limit by one.
    if (!started.ok()) lan_connections_.fetch_sub(1);
  }
}

void ShareRuntime::serve_connection(const std::shared_ptr<platform::TcpStream>& stream) {
  // Lives to the end of the function, so the stream stays watched while the request and any
  // download are served.
  StreamWatch::Watching watching = watch_.watch(stream, nullptr);
  RequestDeadlineStream deadline(*stream, *parts_.clock);
  // A failure is the requester's to notice: the connection closes without an answer.
  (void)shared_files_lan_serve(host_, in_progress_, deadline, served_reporter("lan"));
  stream->shutdown();
}

// --- the share --------------------------------------------------------------------------------------

sf::Settings ShareRuntime::settings() const { return parts_.settings->snapshot()->shared_files; }

std::uint64_t ShareRuntime::now_s() const {
  // Whole seconds, rounded down: 5,999 ms gives 5. A clock before 1970 gives 0 instead of wrapping
  // to a huge unsigned number.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, parts_.clock->wall_ms() / 1000));
}

TrustedKeys ShareRuntime::trusted() const { return trust_.current()->trusted; }

// The device secret is the one from the start, but the group key is read from the current trust
// view, so a changed one is used without a restart.
HostKeys ShareRuntime::host_keys() const { return {keys_.device_secret, trust_.current()->group_key}; }

bool ShareRuntime::peer_allowed(std::string_view sender) const {
  if (!running_.load()) return false;
  const std::shared_ptr<const ShareTrustView> view = trust_.current();
  return view->trusted.find(sender) != view->trusted.end();
}

std::shared_ptr<StopToken> ShareRuntime::served_register(const std::string& id) {
  // Without a book nothing can cancel by id, but the caller still gets a token, because
  // stream_served_download reads it without a null check.
  if (parts_.book == nullptr) return std::make_shared<StopToken>();
  return parts_.book->register_cancel(id);
}

void ShareRuntime::served_release(const std::string& id) {
  if (parts_.book != nullptr) parts_.book->unregister_cancel(id);
}

SharedFilesStatus ShareRuntime::owner_status() {
  const sf::Settings s = settings();
  SharedFilesStatus out;
  out.share_id = s.root ? s.root->share_id : std::string();
  out.name = s.name;
  out.enabled = enabled_.load() && running_.load();
  out.internet = s.internet;
  out.remote_management = s.remote_management;
  std::optional<std::string> slot_error;
  {
    const std::lock_guard lock(share_m_);
    out.available = share_.root && sf::shared_root_verify(*share_.root).ok();
    if (share_.catalog) {
      out.revision = share_.catalog->revision;
      out.entries = share_.catalog->entries.size();
      out.skipped = share_.catalog->skipped;
      out.scanned_at = share_.catalog->scanned_at;
    }
    slot_error = share_.error;
  }
  // A configured root that is missing outranks an error kept in the slot. The slot's error shows
  // when the root is available or none is configured.
  out.error = s.root && !out.available ? std::optional<std::string>(kRootMissingStatusText) : slot_error;
  if (s.root) out.path = utf8::lossy(s.root->path);
  out.hidden = s.hidden;
  out.keep_awake = s.keep_awake;
  out.remote_after_restart = s.remote_after_restart;
  out.active_downloads = slots_.in_use();
  out.listener_port = listener_port();
  {
    const std::lock_guard lock(internet_error_m_);
    out.internet_error = internet_error_;
  }
  return out;
}

Result<sf::ShareStatus> ShareRuntime::folder_status() { return static_cast<sf::ShareStatus>(owner_status()); }

void ShareRuntime::status_changed_emit() {
  if (parts_.emit) parts_.emit(kStatusChangedEvent, "null");
}

void ShareRuntime::relay_uploads_cancel_all() {
  std::map<std::pair<std::string, std::string>, RelayUpload> uploads;
  {
    const std::lock_guard lock(relay_uploads_m_);
    // The swap empties the map under the lock, so a second call finds nothing to cancel. The
    // posts, which may take up to 15 seconds each, run on a worker with each upload's own
    // credentials.
    uploads.swap(relay_uploads_);
  }
  if (uploads.empty()) return;
  (void)workers_.start("share-cancel", [uploads = std::move(uploads)] {
    for (const auto& [key, upload] : uploads) shared_files_relay_transfer_cancel(upload.relay, key.second);
  });
}

// Turns sharing off first in both cases, then on again if asked. Turning on while already on
// therefore ends the downloads in progress, since the generation changes.
Result<SharedFilesStatus> ShareRuntime::status_build(bool turn_on) {
  std::optional<std::string> outcome;
  std::shared_ptr<void> dropped;
  if (running_.load()) {
    enabled_.store(false);
    generation_.fetch_add(1);
    {
      const std::lock_guard lock(keep_awake_m_);
      // Moved out under the lock and released after it, at `dropped.reset()`.
      dropped = std::move(keep_awake_);
    }
    relay_uploads_cancel_all();
    if (turn_on) {
      const sf::Settings s = settings();
      if (!s.root) {
        outcome = "Choose a folder or USB drive first.";
      } else if (auto opened = sf::shared_root_open(*s.root, parts_.private_roots); !opened.ok()) {
        outcome = opened.error().message();
      } else {
        {
          const std::lock_guard lock(share_m_);
          // The fresh slot clears the old error and has no catalog, so the next catalog_snapshot
          // scans the folder.
          share_ = ShareSlot{std::nullopt, std::make_shared<const sf::SharedRoot>(std::move(opened).value()), nullptr};
        }
        if (s.keep_awake && parts_.keep_awake) {
          std::shared_ptr<void> hold = parts_.keep_awake(kKeepAwakeReason);
          const std::lock_guard lock(keep_awake_m_);
          keep_awake_ = std::move(hold);
        }
        // Set last, so a request that sees sharing on finds the new root already in place.
        enabled_.store(true);
      }
    } else {
      const std::lock_guard lock(share_m_);
      share_.catalog.reset();
    }
  } else {
    outcome = std::string(kStoppedText);
  }
  dropped.reset();
  // Runs even when turning on was refused, because remote management may still need the listener
  // and turning off may mean that it must end.
  const Status started = service_start();
  // Sharing that nobody can reach is not left on: the flag, the generation and the keep-awake hold
  // are all taken back. When turning off, a listener failure is not returned.
  if (turn_on && !outcome && !started.ok()) {
    enabled_.store(false);
    generation_.fetch_add(1);
    {
      const std::lock_guard lock(keep_awake_m_);
      dropped = std::move(keep_awake_);
    }
    dropped.reset();
    status_changed_emit();
    return started.error();
  }
  if (outcome) return sf::share_message(*outcome);
  status_changed_emit();
  return owner_status();
}

// Unlike set_enabled, this leaves the saved hold and the enabled_locally flag alone.
Status ShareRuntime::apply_enabled(bool enabled) {
  KST_TRY(const SharedFilesStatus ignored, status_build(enabled));
  (void)ignored;
  return ok_status();
}

Status ShareRuntime::local_hold_store(bool hold) {
  // Only this runtime writes the flag, under config_lock, so the check and the change stay together.
  if (settings().local_hold == hold) return ok_status();
  return parts_.settings->change_saved([hold](settings::AppConfig& c) { c.shared_files.local_hold = hold; });
}

Result<SharedFilesStatus> ShareRuntime::set_enabled(bool enabled) {
  const std::lock_guard lock(config_lock_);
  if (enabled) {
    // Turning on saves first, so a failed save leaves sharing as it was. Turning off goes the
    // other way round: sharing is already off when the save is tried, and stays off if it fails.
    KST_TRY_STATUS(local_hold_store(false));
    KST_TRY(SharedFilesStatus status, status_build(true));
    parts_.enabled_locally->store(true);
    return status;
  }
  auto status = status_build(false);
  KST_TRY_STATUS(local_hold_store(true));
  return status;
}

Result<SharedFilesStatus> ShareRuntime::configure(const Configure& c) {
  // The name and folder are checked before anything changes, so bad input leaves a running share
  // untouched.
  const auto name = share_name_checked(c.name);
  if (!name) return sf::share_message("Give the share a name of 1-80 characters.");
  KST_TRY(sf::SharedRoot chosen, sf::shared_root_choose(c.path, parts_.private_roots));
  auto root = std::make_shared<const sf::SharedRoot>(std::move(chosen));
  const std::lock_guard lock(config_lock_);
  // Must be read before status_build(false) clears the flag; it decides whether a failed save
  // turns sharing back on.
  const bool was_on = enabled_.load();
  KST_TRY(const SharedFilesStatus off, status_build(false));
  (void)off;
  // Kept in memory only once it is on disk: a save that fails leaves the settings as they were,
  // and the share comes back as it was.
  Status saved = parts_.settings->change_saved([&](settings::AppConfig& config) {
    sf::Settings& s = config.shared_files;
    s.root = root->location();
    s.name = *name;
    s.hidden = c.hidden;
    s.internet = c.internet;
    s.remote_management = c.remote_management;
    s.remote_after_restart = c.remote_after_restart;
    s.keep_awake = c.keep_awake;
    // New settings leave sharing off and held; set_enabled(true) clears the hold.
    s.local_hold = true;
  });
  if (!saved) {
    if (was_on) (void)status_build(true);
    return std::move(saved).error();
  }
  {
    const std::lock_guard share(share_m_);
    share_ = ShareSlot{std::nullopt, std::move(root), nullptr};
  }
  // The earlier status_build judged the listener by the old settings; remote management may have
  // changed since, so the decision is made again.
  service_start_record();
  status_changed_emit();
  return owner_status();
}

Result<SharedFilesStatus> ShareRuntime::rescan() {
  if (!running_.load()) return sf::share_message(kStoppedText);
  {
    const std::lock_guard lock(share_m_);
    share_.catalog.reset();
  }
  // With sharing on, the scan runs now and its error is returned. With sharing off, the catalog
  // just stays empty.
  if (enabled_.load()) KST_TRY_STATUS(catalog_snapshot());
  status_changed_emit();
  return owner_status();
}

Result<HostShare::Snapshot> ShareRuntime::catalog_snapshot() {
  // Held for the whole scan, so a second caller waits and then finds the finished catalog instead
  // of scanning again. share_m_ is taken only briefly, which leaves the status readable meanwhile.
  const std::lock_guard scan(scan_lock_);
  std::shared_ptr<const sf::SharedRoot> root;
  std::shared_ptr<const sf::SharedCatalog> catalog;
  {
    const std::lock_guard lock(share_m_);
    if (!share_.root) return sf::share_root_replaced();
    root = share_.root;
    catalog = share_.catalog;
  }
  // Checked even when a catalog is cached, so entries are not served from a folder that has been
  // removed or replaced.
  KST_TRY_STATUS(sf::shared_root_verify(*root));
  if (catalog) return Snapshot{root, catalog};
  const std::uint64_t g = generation_.load();
  sf::CatalogOptions options;
  options.include_hidden = settings().hidden;
  KST_TRY(sf::SharedCatalog built,
          sf::shared_catalog_build(
              *root, options, [this, g] { return enabled_.load() && generation_.load() == g; }, *parts_.clock));
  const std::lock_guard lock(share_m_);
  // Checked again under the lock, because sharing may have changed after the last check in the
  // scan. If it began at generation 4 and sharing went off and on, the generation is now 6 and the
  // result is dropped, although sharing is on.
  if (!enabled_.load() || generation_.load() != g) return sf::share_access_removed();
  share_.catalog = std::make_shared<const sf::SharedCatalog>(std::move(built));
  return Snapshot{root, share_.catalog};
}

bool ShareRuntime::share_still_valid(std::uint64_t generation, std::string_view sender, const sf::SharedRoot& root) {
  // The flag, generation and trust tests come first; the folder is verified only when they all
  // pass.
  return enabled_.load() && generation_.load() == generation && peer_allowed(sender) &&
         sf::shared_root_verify(root).ok();
}

}  // namespace kst::desktop::shared_files
