/*
 * Runs file sending over the internet for the linked account: it polls the server for offers,
 * receives accepted files and sends queued ones. start() fills host_, the set of hooks that the
 * transfer functions work through, then starts three threads: the poll loop, a receive worker and
 * an outbox worker. An offer goes from poll_once() to the receive worker, or waits in pending_
 * until respond() answers it. Poll, transfers and commands share one server link through link().
 * Each piece of shared state has its own lock, and stop() ends the poll before the workers.
 */
#include "desktop/filesend/filesend_internet_service.hpp"

#include <chrono>

#include "core/account/account_endpoints.hpp"
#include "core/account/transfer_endpoints.hpp"
#include "core/base/log.hpp"
#include "core/filesend/sealed_manifest.hpp"
#include "core/json/enum_word.hpp"
#include "desktop/filesend/filesend_lan_service.hpp"
#include "desktop/filesend/internet_receive.hpp"
#include "desktop/filesend/internet_route_network.hpp"
#include "desktop/general/general_service.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/usage/usage_service.hpp"

namespace kst::desktop::filesend {
namespace {

namespace kq = ::kst::quic;
namespace ka = ::kst::account;
namespace state = transfers::state;
using commands::CmdResult;
using commands::CmdStatus;

constexpr std::string_view kNotStarted = "internet file sending is not running";

// The poll delay's jitter: the sub-second part of the clock's monotonic time.
std::uint32_t sub_second_ns(const Clock& clock) {
  // The remainder is below 1,000,000,000 and so fits 32 bits: a clock at 12.345678901 s gives
  // 345,678,901.
  const auto now = clock.monotonic().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1'000'000'000);
}

}  // namespace

// --- the worker ----------------------------------------------------------------------------------

Status FilesendInternetService::Worker::start(
    platform::ThreadLauncher& threads, std::string name,
    const std::function<void(std::string_view, const std::function<void()>&)>& guard) {
  // The guard, when there is one, wraps the whole run() and gets the thread's name with it. It is
  // copied into the thread, so the caller's reference may end first.
  auto started = threads.start({name}, [this, guard, name] {
    if (guard)
      guard(name, [this] { run(); });
    else
      run();
  });
  if (!started.ok()) return std::move(started).error().context("starting " + name);
  thread_ = std::move(started).value();
  return {};
}

bool FilesendInternetService::Worker::post(std::function<void()> job) {
  std::lock_guard g(lock_);
  // False means the job was not taken and will not run; callers rely on this to run it themselves
  // or to undo their bookkeeping. That is the case before start() and from stop() on.
  if (stopping_ || !thread_) return false;
  jobs_.push_back(std::move(job));
  cv_.notify_one();
  return true;
}

void FilesendInternetService::Worker::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock g(lock_);
      cv_.wait(g, [&] { return stopping_ || !jobs_.empty(); });
      // Stopping is tested before the queue, so a job still waiting is not begun once stop() was
      // called.
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run without the lock: a transfer may take long, and post() and stop() have to get through
    // meanwhile.
    job();
  }
}

void FilesendInternetService::Worker::stop() {
  {
    std::lock_guard g(lock_);
    stopping_ = true;
    jobs_.clear();
    cv_.notify_all();
  }
  // Joined after the lock is released, since run() takes it again to see stopping_. The wait lasts
  // until the job in progress returns.
  if (thread_) thread_->join();
  thread_.reset();
}

// --- the service ---------------------------------------------------------------------------------

FilesendInternetService::~FilesendInternetService() {
  // The threads end while every member still exists. Then the LAN driver, which got this object's
  // address in start(), is told to forget it.
  stop();
  if (routes_) routes_->attach_internet(nullptr);
}

Status FilesendInternetService::start(service::ServiceContext& context) {
  if (!context.clock) return Error("service filesend-internet needs the clock");
  // Account and transfers are required and fail the start. The services looked up with ok()
  // further down are optional: without them their hook stays empty.
  KST_TRY(account::AccountService * account, context.need<account::AccountService>(name(), "account"));
  KST_TRY(transfers::TransfersService * transfers, context.need<transfers::TransfersService>(name(), "transfers"));
  if (!account->runtime()) return Error("the account service has no runtime");
  if (auto shell = context.need<service::ShellHandle>(name(), "shell"); shell.ok()) shell_ = *shell;
  host_.settings = context.settings;
  if (host_.settings)
    link_watch_ =
        host_.settings->subscribe([this](const settings::AppConfig& before, const settings::AppConfig& after) {
          // Only linking or unlinking wakes the poll. A changed token needs no wake, because
          // link() reads the credentials at each call.
          if (before.account.has_value() == after.account.has_value()) return;
          std::lock_guard g(poll_lock_);
          link_changed_ = true;
          poll_cv_.notify_all();
        });
  account_ = account->runtime();
  // The hooks hold plain pointers to other services, so those have to outlive this one.
  host_.device_key = [a = account_] { return a->device_key(); };
  host_.client = [a = account_](std::string_view base) { return a->client(base); };
  host_.book = &transfers->book();
  host_.mail = &transfers->email_outbox();
  host_.hold_outbox = [transfers] { return transfers->supervisor().hold_outbox(); };
  host_.resume_store = [transfers] { return transfers->resume_store(); };
  host_.link = [this] { return link(); };
  const platform::KnownFolders* folders = context.folders;
  host_.downloads = [folders]() -> std::optional<std::filesystem::path> {
    return folders ? folders->downloads_dir() : std::nullopt;
  };
  host_.log = [sink = context.log](std::string_view line) {
    if (sink)
      sink(line);
    else
      log_line(line);
  };
  host_.clock = context.clock;
  // Routes need both the interfaces and the resolver; with one missing the hook stays unset.
  if (context.interfaces && context.resolver)
    host_.route_network = [interfaces = context.interfaces, resolver = context.resolver] {
      return internet_route_network(*interfaces, *resolver);
    };
  host_.tcp = context.tcp;
  if (std::shared_ptr<service::SharedMdnsResponder> mdns = context.mdns)
    host_.mdns = [mdns] { return mdns->get_or_none(); };
  notify_ = context.notify;
  emit_ = context.emit;
  if (auto usage = context.need<usage::UsageService>(name(), "usage"); usage.ok())
    host_.usage = [u = *usage](std::string_view transport, std::string_view direction, std::uint64_t bytes) {
      u->record("filesend", transport, direction, bytes);
    };
  host_.notify = notify_;
  if (auto general = context.need<general::GeneralService>(name(), "general"); general.ok())
    host_.received = [g = *general](std::string file_name, std::string path) {
      g->file_saved({std::move(file_name), std::move(path)});
    };
  host_.reliability = context.reliability.get();
  recent_problem_ = context.recent_problem;
  if (auto engine = context.need<sync::SyncService>(name(), "sync"); engine.ok())
    engine_status_ = (*engine)->host().status();
  if (auto diagnostics = context.need<diagnostics::DiagnosticsService>(name(), "diagnostics"); diagnostics.ok())
    host_.telemetry = [d = *diagnostics](std::string_view event, std::string_view detail) {
      d->telemetry_record_event(event, detail);
    };
  host_.quitting = &quitting_;
  // Set before the threads start and before the LAN driver learns of this object, because
  // poll_once() and the public calls refuse to work while it is false.
  started_ = true;
  if (auto lan = context.need<FilesendLanService>(name(), "filesend"); lan.ok() && (*lan)->driver()) {
    routes_ = (*lan)->driver();
    routes_->attach_internet(this);
  }
  // Without a thread launcher the start still succeeds: nothing polls, and send_outbox_entry()
  // returns false as its worker takes no jobs.
  if (!context.threads) return {};
  KST_TRY_STATUS(receiver_.start(*context.threads, "filesend-receive", context.guard));
  KST_TRY_STATUS(outbox_.start(*context.threads, "filesend-outbox", context.guard));
  auto guard = context.guard;
  auto poll = context.threads->start({"filesend-poll"}, [this, guard] {
    if (guard)
      guard("filesend-poll", [this] { poll_loop(); });
    else
      poll_loop();
  });
  if (!poll.ok()) {
    // Both workers already run here and are ended, so a failed start leaves no thread behind.
    receiver_.stop();
    outbox_.stop();
    return std::move(poll).error().context("starting the offer poll");
  }
  poll_thread_ = std::move(poll).value();
  return {};
}

void FilesendInternetService::stop() {
  // Requested before any join: host_ points at this flag, so a transfer under way can see it while
  // stop() waits for its thread.
  quitting_.request_stop();
  {
    std::lock_guard g(poll_lock_);
    stopping_ = true;
    poll_cv_.notify_all();
  }
  // The poll ends first because it posts to the receive worker. With that worker stopped earlier,
  // a new offer would be received on the poll thread itself and hold up the join.
  if (poll_thread_) poll_thread_->join();
  poll_thread_.reset();
  receiver_.stop();
  outbox_.stop();
}

void FilesendInternetService::forget_account() {
  {
    std::lock_guard g(link_lock_);
    link_.reset();
  }
  // list() returns the offers to walk over, and each is removed by its id, so none of the old
  // account's offers stays to be answered.
  for (const auto& offer : pending_.list()) (void)pending_.remove_all(offer.transfer_id);
}

Result<InternetLink> FilesendInternetService::link() {
  if (!account_) return Error(std::string(kNotStarted));
  // Read anew at each call, so an unlinked account fails here even while an old link is still
  // stored.
  KST_TRY(const account::AccountCredentials creds, account_->credentials());
  std::lock_guard g(link_lock_);
  // One link per token, shared by the poll and every transfer, so no party loses the mailbox
  // messages another is waiting for.
  if (!link_ || link_->api_base != creds.api_base || link_->token != creds.token)
    link_ = InternetLink{creds.api_base, creds.token,
                         std::make_shared<ka::FilesendServer>(host_.client(creds.api_base), creds.token)};
  // The caller gets a copy that shares the server object, so a transfer keeps its server alive
  // even when forget_account() or a new token replaces the stored link.
  return *link_;
}

void FilesendInternetService::publish_status() {
  InternetPollStatus copy;
  {
    // The lock covers only the copy; the engine status is written after it is released.
    std::lock_guard g(poll_lock_);
    copy = status_;
  }
  if (const std::shared_ptr<sync::EngineStatus> status = engine_status_) {
    // The countdown alone is drawn only beside the outage, which is read on every turn anyway.
    const bool reach_moved =
        status->filesend_unreachable_since_ms.exchange(copy.unreachable_since_ms) != copy.unreachable_since_ms ||
        status->filesend_failed_attempts.exchange(copy.failed_attempts) != copy.failed_attempts;
    status->filesend_next_poll_ms.store(copy.next_poll_at_ms);
    if (reach_moved) status->changes->ring();
  }
}

void FilesendInternetService::poll_loop() {
  for (;;) {
    // Not linked, there is nothing to poll: the loop sleeps until a link is made (or a poll is
    // asked for), and its interval starts from there.
    {
      // Cleared before the settings are read. A link made after that read sets it again and ends
      // the wait at once; clearing it later could lose that wake-up and sleep on.
      std::lock_guard g(poll_lock_);
      link_changed_ = false;
    }
    if (!host_.settings->snapshot()->account) {
      // Failures counted under an earlier link must not lengthen the first delay of the next one.
      reach_.reset();
      {
        std::lock_guard g(poll_lock_);
        status_ = InternetPollStatus{};  // no poll due
      }
      publish_status();
      if (parts_.sleeping) parts_.sleeping();
      std::unique_lock g(poll_lock_);
      poll_cv_.wait(g, [&] { return stopping_ || poll_now_ || link_changed_; });
      if (stopping_) return;
      // A new link goes back to the top and waits one normal delay before its first poll, while an
      // explicit request goes on to poll now.
      if (!poll_now_) continue;
      poll_now_ = false;
    } else {
      // The delay depends on the failures in a row so far; a parts_.poll_delay, when set, replaces
      // the calculation and its jitter.
      const std::int64_t delay = parts_.poll_delay ? parts_.poll_delay(reach_.failures())
                                                   : poll_delay_ms(reach_.failures(), sub_second_ns(*host_.clock));
      {
        std::unique_lock g(poll_lock_);
        status_.next_poll_at_ms = host_.now_ms() + static_cast<std::uint64_t>(delay);
      }
      publish_status();
      std::unique_lock g(poll_lock_);
      // Unlinking does not end this wait, which is why the account is checked again below.
      poll_cv_.wait_for(g, std::chrono::milliseconds(delay), [&] { return stopping_ || poll_now_; });
      if (stopping_) return;
      // Cleared before the poll and not after it, so a request that arrives during the poll leads
      // to one more poll straight away.
      poll_now_ = false;
    }
    const auto config = host_.settings->snapshot();
    if (!config->account) {
      reach_.reset();
    } else {
      const Status polled = poll_once();
      // Read before reach_.failed() counts this failure: at the first one failures() is still 0,
      // at the second it is 1 and the outage is no longer new.
      const bool outage_began = !polled.ok() && reach_.failures() == 0;
      const std::optional<std::string> line =
          polled.ok() ? reach_.succeeded(host_.now_ms()) : reach_.failed(host_.now_ms(), polled.error().message());
      if (line) host_.log_line(*line);
      // The outage's first and last lines go to the recent problems too; the "still" lines do not.
      if (line && (polled.ok() || outage_began) && recent_problem_) recent_problem_("filesend poll", *line);
    }
    {
      // Only stored here; publish_status() passes it on at the next turn, together with the new
      // poll time.
      std::lock_guard g(poll_lock_);
      status_.failed_attempts = reach_.failures();
      status_.unreachable_since_ms = reach_.failures() > 0 ? reach_.unreachable_since_ms() : 0;
    }
  }
}

Status FilesendInternetService::poll_once() {
  if (!started_) return Error(std::string(kNotStarted));
  OfferPollHooks hooks;
  hooks.receive = [this](kq::IncomingOffer offer) {
    // Received on a worker of its own: the poll goes on while the file arrives.
    auto shared = std::make_shared<kq::IncomingOffer>(std::move(offer));
    // The offer is shared between the job and the fallback, so a refused post does not lose it: it
    // is then received right here, and the poll waits for it.
    if (!receiver_.post([this, shared] { receive_auto(*shared); })) receive_auto(*shared);
  };
  if (service::ShellHandle* shell = shell_) hooks.open_files_view = [shell] { shell->show_tab("files"); };
  hooks.notify = notify_;
  hooks.emit = emit_;
  hooks.discard_resume = [this](std::string_view id) {
    auto store = host_.resume_store ? host_.resume_store() : std::nullopt;
    // The id came from outside this function and is checked before it reaches the resume store.
    if (!store || !transfers::transfer_id_valid(id)) return;
    (void)::kst::filesend::resume_state_delete(*store, id, ::kst::filesend::ResumeKind::kSend);
    // The receiving record is loaded before it is deleted because it holds the path of the partly
    // received file, which is removed too.
    if (auto rec = ::kst::filesend::receiver_resume_load(*store, id); rec.ok() && *rec) {
      (void)::kst::filesend::resume_state_delete(*store, id, ::kst::filesend::ResumeKind::kReceive);
      std::error_code ec;
      // The error code form does not throw when the file cannot be removed, and the result is
      // ignored: a file already gone is what was wanted.
      std::filesystem::remove((*rec)->temp_path, ec);
    }
  };
  // Names the other account of a transfer. For a receive under way that is the offer's sender,
  // noted by receive_accepted(); any other id is looked up as a send. The lock is released before
  // link() is called.
  hooks.peer_account = [this](std::string_view id) -> std::optional<std::string> {
    {
      std::lock_guard g(peers_lock_);
      const auto it = peer_accounts_.find(id);
      if (it != peer_accounts_.end()) return it->second;
    }
    // A send's peer is the account that answered its offer.
    auto l = link();
    return l.ok() ? l->server->answered_by(id) : std::nullopt;
  };
  return offer_poll_cycle(host_, pending_, hooks);
}

// Receives one offer on the calling thread and returns the failure, or none on success. The
// sender's account is listed in peer_accounts_ just while the receive runs.
std::optional<ReceiveFailure> FilesendInternetService::receive_accepted(const kq::IncomingOffer& offer) {
  {
    std::lock_guard g(peers_lock_);
    peer_accounts_.insert_or_assign(offer.transfer_id, offer.from_account);
  }
  std::optional<ReceiveFailure> failed = receive_into_download_folder(host_, offer);
  {
    std::lock_guard g(peers_lock_);
    peer_accounts_.erase(offer.transfer_id);
  }
  if (!failed) return failed;
  // No refusal is sent while the program is quitting, nor at another stage, where the offer had
  // been answered or the receive had not begun.
  if (failed->stage == ReceiveStage::kUnanswered && !host_.quit_asked()) {
    // Refused before the server heard of it: the sender learns at once instead of at its time-out.
    if (auto l = link(); l.ok()) (void)l->server->offer_respond(offer.transfer_id, false);
  }
  return failed;
}

void FilesendInternetService::receive_auto(kq::IncomingOffer offer) {
  const auto failed = receive_accepted(offer);
  if (!failed) return;
  host_.log_line("filesend: auto-accept failed: " + failed->text);
  // Nothing happened yet (no key, no folder, no server link): the offer waits for the user.
  if (failed->stage == ReceiveStage::kNotStarted) {
    PendingOfferShown shown;
    // Without a link `shown` stays empty, and the offer is still kept and announced, only with
    // less to show.
    if (auto l = link(); l.ok()) shown = pending_offer_shown(host_, host_.client(l->api_base), l->token, offer, {});
    // Built before the next statement moves `shown` into the list.
    const std::string notice = pending_offer_notice(shown);
    const bool added = pending_.append(std::move(offer), std::move(shown), [this](const kq::IncomingOffer& gone) {
      host_.log_line("filesend: pending offer dropped, the oldest of too many (" + gone.transfer_id + ")");
    });
    if (added && notify_) notify_(kOfferTitle, notice);
  }
}

CmdResult<std::vector<transfers::FilesendTransfer>> FilesendInternetService::send(const FileSendRequest& request) {
  if (!started_) return commands::command_error_from_message(kNotStarted);
  if (request.paths.empty()) return commands::command_error_from_message("Choose at least one file to send.");
  // Runs on the calling thread until run_file_send() returns, which is why the command is
  // registered as asynchronous.
  auto sent = run_file_send(host_, request);
  if (!sent.ok()) return commands::command_error("filesend_send", sent.error());
  return std::move(sent).value();
}

std::vector<InternetOffer> FilesendInternetService::offers() const {
  // What each manifest showed when its offer arrived: a page's poll opens no seal.
  std::vector<InternetOffer> out;
  // A sender that could not be shown becomes an empty text; the account id and size bucket come
  // from the offer itself.
  for (const auto& [o, shown] : pending_.shown_list())
    out.push_back(InternetOffer{o.transfer_id, shown.sender.value_or(std::string()), o.from_account, o.size_bucket,
                                shown.filename, shown.size});
  return out;
}

bool FilesendInternetService::poll_now() {
  std::lock_guard g(poll_lock_);
  // The flag lasts until the loop takes it, so a call between two waits is not lost, and several
  // calls before the next wait lead to one poll. The result is always true.
  poll_now_ = true;
  status_.next_poll_at_ms = host_.now_ms();
  poll_cv_.notify_all();
  return true;
}

void FilesendInternetService::retry_now() {
  host_.log_line("filesend poll: an explicit Retry now was requested");
  poll_now();
}

CmdStatus FilesendInternetService::respond(const std::string& id, bool accept, bool trust_sender) {
  if (!started_) return commands::command_error_from_message(kNotStarted);
  poll_now();  // the answer's consequences (a revocation, the sender's cancel) come within half a second
  // Given receive_accepted() and not receive_auto(), so a failure goes back to the answer the user
  // is waiting for and is not turned into a new pending offer.
  return offer_answer(host_, pending_, id, accept, trust_sender,
                      [this](const kq::IncomingOffer& offer) { return receive_accepted(offer); });
}

std::optional<std::string> FilesendInternetService::resume(std::string_view id, std::string_view direction) {
  if (!started_) return std::string(kNotStarted);
  // Any word but kDirectionSend is taken as a receive.
  return direction == transfers::kDirectionSend ? resume_attempt_send(host_, id) : resume_attempt_receive(host_, id);
}

std::optional<bool> FilesendInternetService::recipient_reachable(std::string_view to_email) {
  if (!started_) return std::nullopt;
  auto l = link();
  // No answer, as opposed to false, means that nobody could be asked.
  if (!l.ok()) return std::nullopt;
  auto found = ka::api_lookup(host_.client(l->api_base), l->token, to_email);
  if (!found.ok() || found->kind != ka::LookupKind::kDevices) return false;
  bool any_said = false;
  // One device online is enough for true. With none online, a stated "offline" decides: {unknown,
  // offline} gives false, while {unknown, unknown} gives true, since nothing speaks against it.
  for (const auto& d : found->devices) {
    if (!d.online) continue;
    any_said = true;
    if (*d.online) return true;
  }
  return !any_said;
}

// Queues one outbox entry for its worker and returns whether it is in hand. An entry already
// waiting or being sent also gives true but is not queued twice.
bool FilesendInternetService::send_outbox_entry(const ::kst::shared_files::OutboxEntry& entry) {
  if (!started_) return false;
  {
    std::lock_guard g(outbox_busy_lock_);
    // Marked before posting: the worker may finish before post() returns, and a mark set after
    // that would never be erased.
    if (!outbox_busy_.insert(entry.id).second) return true;  // waiting or under way already
  }
  const bool posted = outbox_.post([this, entry] {
    // The attempts, queue time and id travel with the request, unlike a send from the command,
    // which passes false, 0 and no id in those places.
    FileSendRequest r{entry.to_email, entry.paths, std::nullopt, true, entry.attempts, entry.queued_at_ms, entry.id};
    auto sent = run_file_send(host_, r);
    if (!sent.ok()) host_.log_line("filesend: outbox send failed: " + sent.error().message());
    // Erased after success and failure alike, so a failed entry can be sent again later.
    std::lock_guard g(outbox_busy_lock_);
    outbox_busy_.erase(entry.id);
  });
  if (!posted) {
    std::lock_guard g(outbox_busy_lock_);
    // No job exists to erase the mark, so it is taken back here; otherwise later calls would
    // report the entry as under way.
    outbox_busy_.erase(entry.id);
  }
  return posted;
}

// Makes one attempt and leaves it at that: without a link nothing is sent, and a failed call is
// only logged, so the caller's cancel does not depend on it.
void FilesendInternetService::tell_cancelled(std::string_view id) {
  if (!started_) return;
  auto l = link();
  if (!l.ok()) return;
  if (Status told = ka::api_transfer_cancel(host_.client(l->api_base), l->token, id); !told.ok())
    host_.log_line("filesend: telling the other side of the cancel failed: " + told.error().message());
}

void FilesendInternetService::gave_up(std::string_view) {
  // The pair has to match an entry in telemetry_event_allowed() letter by letter; "xfer_failed"
  // lists "network".
  if (started_) host_.telemetry_event("xfer_failed", "network");
}

bool FilesendInternetService::outbox_entry_busy(std::string_view id) const {
  std::lock_guard g(outbox_busy_lock_);
  return outbox_busy_.contains(id);
}

std::vector<commands::CommandEntry> FilesendInternetService::commands() {
  using commands::command_entry;
  using commands::CommandNoArgs;
  // Sending and answering may wait for the network or a whole file and run asynchronously. Listing
  // offers and asking for a poll only take a lock and return, so they are synchronous.
  constexpr auto kSync = commands::CommandDispatch::kSync;
  constexpr auto kAsync = commands::CommandDispatch::kAsync;
  // The handlers keep this plain pointer, so the table must not be used after the service is gone.
  FilesendInternetService* s = this;
  std::vector<commands::CommandEntry> t;
  t.push_back(command_entry<FilesendSendArgs>("filesend_send", kAsync, [s](const FilesendSendArgs& a) {
    return s->send(FileSendRequest{a.to_email, a.paths, a.to_device_id, false, 0, std::nullopt});
  }));
  t.push_back(command_entry<CommandNoArgs>("filesend_offers", kSync, [s](const CommandNoArgs&) {
    return CmdResult<std::vector<InternetOffer>>(s->offers());
  }));
  t.push_back(command_entry<FilesendRespondArgs>("filesend_respond", kAsync, [s](const FilesendRespondArgs& a) {
    return s->respond(a.transfer_id, a.accept, a.trust_sender);
  }));
  t.push_back(command_entry<CommandNoArgs>("filesend_poll_now", kSync, [s](const CommandNoArgs&) {
    s->retry_now();
    return commands::cmd_ok();
  }));
  return t;
}

}  // namespace kst::desktop::filesend
