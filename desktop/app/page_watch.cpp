#include "desktop/app/page_watch.hpp"

#include <algorithm>
#include <condition_variable>
#include <utility>

#include "core/format/sync_method.hpp"
#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "desktop/app/named_threads.hpp"
#include "desktop/commands/command_errors.hpp"

namespace kst::desktop::app {

json::RecordSpec kst_record(const PageWatchCall*) {
  return json::record("PageWatchCall", json::field("name", &PageWatchCall::name),
                      json::field("args", &PageWatchCall::args));
}

json::RecordSpec kst_record(const PageWatchArgs*) {
  return json::record("PageWatchArgs", json::field("watch", &PageWatchArgs::watch),
                      json::field("every_ms", &PageWatchArgs::every_ms), json::field("calls", &PageWatchArgs::calls));
}

const std::vector<std::string_view>& page_watch_reads() {
  static const std::vector<std::string_view> reads = {
      "get_status",
      "media_usage",
      "get_peers",
      "get_history",
      "filesend_get_privacy",
      "list_trusted_devices_v3",
      "membership_view_cmd",
      "pending_readmit_cmd",
      "device_health",
      "get_clipboard_files",
      "file_clip_band",
      "lan_pair_request_notice_cmd",
      "lan_approve_browse_poll_cmd",
      "selfheal_notice",
      "web_status",
      "web_sessions",
      "shared_files_status",
      "sync_jobs_list",
      "sync_runs_recent",
      "transfers_search",
      "poll_incoming_lan_files",
      "take_arrivals",
  };
  return reads;
}

namespace {

// Intervals on the page's own 500 ms grid, from 0.5 s to a minute.
constexpr std::uint64_t kGridMs = 500;
constexpr std::uint64_t kLongestMs = 60000;
constexpr std::size_t kMostReads = 16;
constexpr std::size_t kMostWatches = 32;
// A page that was told and did not read again (its refresh failed before the read) is told again
// after this long while the answer still differs.
constexpr auto kTellAgain = std::chrono::seconds(30);
// How long a closed window's watches may outlive it.
constexpr auto kWindowCheck = std::chrono::seconds(10);

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

bool present(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v && !v->is_null();
}

// The last sync's age as the sync line words it: "just now" under 10 s, then in seconds, minutes,
// hours and days; 0 stays "never".
std::string sync_age_word(const json::Value* last_sync, std::uint64_t now_ms) {
  std::uint64_t at = 0;
  if (!last_sync || !last_sync->if_number() || !last_sync->if_number()->get_u64(at) || at == 0) return "never";
  const std::uint64_t s = now_ms > at ? (now_ms - at + 500) / 1000 : 0;
  if (s < 10) return "now";
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m";
  if (s < 86400) return std::to_string(s / 3600) + "h";
  return std::to_string(s / 86400) + "d";
}

// How long until the sync line words the same age differently; an age drawn past days moves daily.
std::uint64_t sync_age_next_ms(std::uint64_t at, std::uint64_t now_ms) {
  const std::uint64_t age = now_ms > at ? now_ms - at : 0;
  const std::uint64_t s = (age + 500) / 1000;
  std::uint64_t step = 86400;
  if (s < 10)
    return 9500 - age;
  else if (s < 60)
    step = 1;
  else if (s < 3600)
    step = 60;
  else if (s < 86400)
    step = 3600;
  const std::uint64_t next = (s / step + 1) * step * 1000 - 500;
  return next > age ? next - age : 1000;
}

// What the status record shows that rings nothing when it changes (start at login switched by
// another program) is looked at this often; the status read also drives the self-heal's retry
// behind a shown vault-trust notice, at most once a minute.
constexpr std::uint64_t kUnseenMs = 60000;

// An age in whole seconds ago as the pages word it (the sync line's words).
std::string age_secs_word(std::uint64_t secs) {
  if (secs < 10) return "now";
  if (secs < 60) return std::to_string(secs) + "s";
  if (secs < 3600) return std::to_string(secs / 60) + "m";
  if (secs < 86400) return std::to_string(secs / 3600) + "h";
  return std::to_string(secs / 86400) + "d";
}

// How long (ms) until an age read as `secs` seconds ago is worded otherwise, with a second more so
// that what is judged against a whole day (a device gone after 90) has turned too.
std::uint64_t age_secs_next_ms(std::uint64_t secs) {
  std::uint64_t next = 10;
  if (secs >= 86400)
    next = (secs / 86400 + 1) * 86400;
  else if (secs >= 3600)
    next = (secs / 3600 + 1) * 3600;
  else if (secs >= 60)
    next = (secs / 60 + 1) * 60;
  else if (secs >= 10)
    next = secs + 1;
  return (next - secs) * 1000 + 1000;
}

// The rows of a peer list or a device-health answer whose "seconds ago" fields the pages word.
struct AgedRows {
  std::vector<json::Object*> rows;
  std::vector<std::string_view> drawn;    // worded ages
  std::vector<std::string_view> undrawn;  // ages no page draws
};

AgedRows aged_rows(std::string_view read, json::Value& answer) {
  AgedRows out;
  const auto add_all = [&](json::Value* list) {
    if (!list || !list->if_array()) return;
    for (auto& row : *list->if_array())
      if (auto* o = row.if_object()) out.rows.push_back(o);
  };
  if (read == "get_peers") {
    add_all(&answer);
    out.drawn = {"last_seen_secs"};
    out.undrawn = {"last_inbound_secs", "last_dial_ok_secs"};
  } else if (read == "device_health") {
    json::Object* o = answer.if_object();
    if (!o) return out;
    add_all(o->find("rows"));
    add_all(o->find("gone"));
    if (json::Value* worst = o->find("worst"); worst && worst->if_object()) out.rows.push_back(worst->if_object());
    out.drawn = {"lastSeenSecs"};
  }
  return out;
}

std::optional<std::uint64_t> secs_of(const json::Object& row, std::string_view key) {
  const json::Value* v = row.find(key);
  std::uint64_t secs = 0;
  if (!v || !v->if_number() || !v->if_number()->get_u64(secs)) return std::nullopt;
  return secs;
}

// Whether the sync line draws the last sync's age: only on a device that syncs through a folder or
// a server, has synced, and either fails or has another device to sync with.
bool sync_age_drawn(const json::Object& o) {
  const json::Value* ok = o.find("sync_ok");
  const json::Value* seen = o.find("other_devices_seen");
  const json::Value* mode = o.find("sync_mode");
  const json::Value* last = o.find("last_sync_ms");
  std::uint64_t at = 0;
  const bool synced = last && last->if_number() && last->if_number()->get_u64(at) && at != 0;
  const bool lan_only =
      mode && mode->if_string() && *mode->if_string() == format::sync_method_word(format::SyncMethod::kLanOnly);
  const bool failing = !ok || !ok->if_bool() || !*ok->if_bool();
  return synced && !lan_only && (failing || (seen && seen->if_bool() && *seen->if_bool()));
}

}  // namespace

std::optional<std::uint64_t> page_watch_next_look_ms(std::string_view read, std::string_view answer_json,
                                                     std::uint64_t now_ms) {
  // A shown request card or waiting row expires with its age, or goes when its joiner hangs up:
  // looked at every turn while there is one; with none, only a ring brings one.
  if (read == "lan_pair_request_notice_cmd" || read == "lan_approve_browse_poll_cmd")
    return answer_json == "null" || answer_json == "[]" ? std::nullopt : std::optional<std::uint64_t>(0);
  if (read == "get_peers" || read == "device_health") {
    // The peer table, the trust and the history ring for everything else; the ages move on their
    // own. No device health at all is a busy engine's answer as well as a stopped one's.
    auto parsed = json::parse(answer_json);
    if (!parsed.ok()) return 0;
    if (read == "device_health" && parsed->is_null()) return 0;
    std::optional<std::uint64_t> next;
    for (const json::Object* row : aged_rows(read, *parsed).rows)
      if (auto secs = secs_of(*row, read == "get_peers" ? "last_seen_secs" : "lastSeenSecs"))
        next = std::min(next.value_or(~std::uint64_t{0}), age_secs_next_ms(*secs));
    return next;
  }
  if (read != "get_status") return std::nullopt;
  auto parsed = json::parse(answer_json);
  const json::Object* o = parsed.ok() ? parsed->if_object() : nullptr;
  if (!o) return 0;
  // A problem's countdowns, a stopped engine's look at the sync location and a missing clipboard
  // are drawn afresh on every turn, as the page's own poll drew them.
  if (present(*o, "last_error") || present(*o, "filesend_unreachable_since_ms") || present(*o, "clipboard_attention"))
    return 0;
  const json::Value* running = o->find("running");
  if (!running || !running->if_bool() || !*running->if_bool()) return 0;
  if (!sync_age_drawn(*o)) return kUnseenMs;
  // A failing line is read on every turn; a good one when its age's words would move.
  const json::Value* ok = o->find("sync_ok");
  if (!ok || !ok->if_bool() || !*ok->if_bool()) return 0;
  std::uint64_t at = 0;
  (void)o->find("last_sync_ms")->if_number()->get_u64(at);
  return std::min(kUnseenMs, sync_age_next_ms(at, now_ms));
}

std::uint64_t page_watch_signature(std::string_view read, std::string_view answer_json, std::uint64_t now_ms) {
  if (read == "get_peers" || read == "device_health") {
    // A kept peer list counts its seconds on every read: they count as the pages word them.
    auto parsed = json::parse(answer_json);
    if (!parsed.ok()) return fnv1a(answer_json);
    AgedRows aged = aged_rows(read, *parsed);
    for (json::Object* row : aged.rows) {
      for (std::string_view key : aged.undrawn) row->erase(key);
      for (std::string_view key : aged.drawn)
        if (auto secs = secs_of(*row, key)) row->set(std::string(key), json::Value(age_secs_word(*secs)));
    }
    return fnv1a(json::write(*parsed));
  }
  if (read != "get_status") return fnv1a(answer_json);
  auto parsed = json::parse(answer_json);
  json::Object* o = parsed.ok() ? parsed->if_object() : nullptr;
  if (!o) return fnv1a(answer_json);
  // A sync error and an unreachable file-send server are drawn with their countdowns and the
  // last good sync's age, so then every read is news, as it was to the page's own poll.
  if (present(*o, "last_error") || present(*o, "filesend_unreachable_since_ms")) return fnv1a(answer_json);
  o->erase("next_poll_in_ms");
  o->erase("filesend_next_poll_in_ms");
  // An age the line does not draw counts only as whether there was a sync at all.
  const bool drawn = sync_age_drawn(*o);
  const std::string age = sync_age_word(o->find("last_sync_ms"), now_ms);
  o->set("last_sync_ms", json::Value(drawn || age == "never" ? age : std::string("synced")));
  return fnv1a(json::write(*parsed));
}

PageWatch::PageWatch(PageWatchParts parts) : parts_(std::move(parts)) {}

std::uint64_t PageWatch::wall_ms() const {
  const std::int64_t ms = parts_.clock ? parts_.clock->wall_ms() : system_clock().wall_ms();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

PageWatch::~PageWatch() { stop(); }

Status PageWatch::start(platform::ThreadLauncher& launcher) {
  KST_TRY(thread_, launcher.start({std::string(kThreadPageWatch)},
                                  [this] { run_guarded_thread(kThreadPageWatch, [this] { run(); }); }));
  return {};
}

void PageWatch::stop() {
  {
    std::lock_guard l(m_);
    stopping_ = true;
  }
  wake_->close();
  if (thread_) thread_->join();
  thread_.reset();
}

PageWatch::Clock::time_point PageWatch::next_turn(Clock::time_point now, Clock::duration every) {
  if (!epoch_) epoch_ = now;
  if (now < *epoch_) return *epoch_ + every;
  return *epoch_ + ((now - *epoch_) / every + 1) * every;
}

commands::CmdStatus PageWatch::add(std::string_view window, PageWatchArgs args) {
  const auto refuse = [](std::string_view why) { return commands::command_error_from_value("page_watch", why); };
  if (args.watch.empty() || args.watch.size() > 64) return refuse("A watch needs a short name.");
  if (args.calls.empty() || args.calls.size() > kMostReads) return refuse("A watch needs one to 16 reads.");
  Watch w;
  w.window = std::string(window);
  w.name = std::move(args.watch);
  const std::uint64_t grid =
      std::clamp<std::uint64_t>((args.every_ms + kGridMs / 2) / kGridMs, 1, kLongestMs / kGridMs);
  w.every = std::chrono::milliseconds(grid * kGridMs);
  for (auto& call : args.calls) {
    const auto& reads = page_watch_reads();
    if (std::find(reads.begin(), reads.end(), call.name) == reads.end())
      return refuse("Only the pages' reads can be watched.");
    if (!call.args.if_object()) return refuse("A watched read's arguments are an object.");
    Read r;
    r.args_text = json::write(call.args);
    if (auto b = parts_.bells.find(call.name); b != parts_.bells.end()) r.bell = b->second.get();
    if (auto c = parts_.bell_covers.find(call.name); r.bell && c != parts_.bell_covers.end()) r.covers = &c->second;
    r.call = std::move(call);
    w.reads.push_back(std::move(r));
  }
  {
    std::lock_guard l(m_);
    auto same = [&](const Watch& o) { return o.window == w.window && o.name == w.name; };
    watches_.erase(std::remove_if(watches_.begin(), watches_.end(), same), watches_.end());
    if (watches_.size() >= kMostWatches) return refuse("Too many watches.");
    watches_.push_back(std::move(w));
    windows_checked_ = Clock::time_point{};
    if (!listening_) {
      listening_ = std::make_shared<ChangeBell>();
      listening_->pass_on_to(wake_);
      for (const auto& [name, bell] : parts_.bells) bell->pass_on_to(listening_);
    }
  }
  wake_->ring();
  return commands::cmd_ok();
}

void PageWatch::forget_window(std::string_view window) {
  {
    std::lock_guard l(m_);
    const auto before = watches_.size();
    std::erase_if(watches_, [&](const Watch& w) { return w.window == window; });
    if (watches_.size() == before) return;
  }
  // The thread's next look was for those watches: it looks once more, finds nothing due and sleeps
  // until a page asks again.
  wake_->ring();
}

std::function<void(commands::CommandReply)> PageWatch::observe(const commands::CommandCall& call,
                                                               std::function<void(commands::CommandReply)> reply) {
  const auto& reads = page_watch_reads();
  if (std::find(reads.begin(), reads.end(), call.name) == reads.end()) return reply;
  const std::string args_text = call.args ? json::write(*call.args) : std::string("{}");
  // A hand-over's count is read before it runs: what comes in meanwhile counts as news, at worst
  // one empty read too many.
  std::optional<std::uint64_t> count_before;
  if (auto c = parts_.counters.find(call.name); c != parts_.counters.end()) count_before = c->second();
  return [this, window = call.window, name = call.name, args_text, count_before,
          reply = std::move(reply)](commands::CommandReply answer) {
    // A failed read leaves what the page has, but the page did read again: it may be told again.
    const bool ok = answer.kind == commands::CommandReply::Kind::kResult;
    const std::uint64_t sig = !ok            ? 0
                              : count_before ? *count_before
                                             : page_watch_signature(name, answer.json, wall_ms());
    bool was_told = false;
    {
      std::lock_guard l(m_);
      for (auto& w : watches_) {
        if (w.window != window) continue;
        for (auto& r : w.reads)
          if (r.call.name == name && r.args_text == args_text) {
            if (ok) r.page_has = sig;
            was_told = was_told || w.told;
            w.told = false;
          }
      }
    }
    // A ring that came while the page was being told waits for this read.
    if (was_told) wake_->ring();
    reply(std::move(answer));
  };
}

// The answers of one pass, each in its slot: the last to come wakes the pass, which waits once for
// them all rather than once for each.
struct PassAnswers {
  explicit PassAnswers(std::size_t n) : sigs(n), looks(n), in(n, false), left(n) {}
  void put(std::size_t slot, std::optional<std::uint64_t> sig, std::optional<std::uint64_t> look = std::nullopt) {
    bool last = false;
    {
      std::lock_guard l(m);
      if (in[slot]) return;
      in[slot] = true;
      sigs[slot] = sig;
      looks[slot] = look;
      last = --left == 0;
    }
    if (last) cv.notify_all();
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::optional<std::uint64_t>> sigs;  // m
  // How long until each answer may move with no ring (`page_watch_next_look_ms`); a failed read: 0.
  std::vector<std::optional<std::uint64_t>> looks;  // m
  std::vector<bool> in;                             // m
  std::size_t left;                                 // m
};

void PageWatch::read_now(const std::string& window, const PageWatchCall& call,
                         const std::shared_ptr<PassAnswers>& answers, std::size_t slot) {
  if (auto c = parts_.counters.find(call.name); c != parts_.counters.end()) {
    answers->put(slot, c->second());
    return;
  }
  // The answer may come after the pass stopped waiting, even after this watch is gone: it holds
  // only its own copies.
  parts_.invoke(commands::CommandCall{call.name, call.args, window, std::nullopt},
                [answers, slot, name = call.name, asked_ms = wall_ms()](commands::CommandReply r) {
                  if (r.kind != commands::CommandReply::Kind::kResult)
                    answers->put(slot, std::nullopt, 0);
                  else
                    answers->put(slot, page_watch_signature(name, r.json, asked_ms),
                                 page_watch_next_look_ms(name, r.json, asked_ms));
                });
}

std::optional<PageWatch::Clock::time_point> PageWatch::pass(Clock::time_point now) {
  struct Due {
    std::string window, name;
    // Each with what the page has; nothing where the page has not made that read since it asked
    // (a refresh that draws nothing yet, as on the set-up screen), when the program's own first
    // answer stands in for it, so a change after the watch began is still news.
    std::vector<std::pair<PageWatchCall, std::optional<std::uint64_t>>> reads;
  };
  std::vector<Due> due;
  {
    std::lock_guard l(m_);
    for (auto& w : watches_) {
      bool turn = false;
      if (w.due <= now) {
        // A new watch is looked at on the next pass, then on the grid's turns of its interval; a
        // late pass skips the turns it missed.
        turn = true;
        w.due = next_turn(now, w.every);
      }
      if (w.told && now - w.told_at < kTellAgain) continue;
      // Told long ago and not read since: every read again, in case the page's refresh failed;
      // told again if the answers still differ.
      const bool again = std::exchange(w.told, false);
      Due d{w.window, w.name, {}};
      for (auto& r : w.reads) {
        bool read = again || (turn && (!r.bell || !r.bell_covers()));
        if (r.bell) {
          // The count before the read: a change while it runs rings again. The first read is
          // for what the page has; after it, rings in quick succession are read once an interval.
          const std::uint64_t rung = r.bell->load();
          const bool first = !r.rung;
          const bool rang = first || *r.rung != rung;
          read = read || (rang && (first || r.read_at == Clock::time_point{} || now - r.read_at >= w.every));
          // What moves with no ring (a clock the answer draws) is looked at when it may have.
          read = read || (r.look_at && *r.look_at <= now);
          if (read) {
            r.look_at.reset();  // until this answer says when to look again
            if (!first) r.read_at = now;
            r.rung = rung;
          }
        }
        if (!read) continue;
        d.reads.emplace_back(r.call, r.page_has);
      }
      if (!d.reads.empty()) due.push_back(std::move(d));
    }
  }
  // Whether the windows are still there is asked of the shell's loop, so only on a pass with reads
  // to make or with a page told that has not read since (a closed window's page never reads), not
  // on every one; and not at once after a page asked, since a window that is still being made is
  // not reported yet.
  std::vector<std::string> asked_of;
  {
    std::lock_guard l(m_);
    for (const auto& w : watches_)
      if (w.told || std::any_of(due.begin(), due.end(), [&](const Due& d) { return d.window == w.window; }))
        if (std::find(asked_of.begin(), asked_of.end(), w.window) == asked_of.end()) asked_of.push_back(w.window);
    if (!asked_of.empty() && windows_checked_ == Clock::time_point{}) windows_checked_ = now;
    if (asked_of.empty() || now - windows_checked_ < kWindowCheck)
      asked_of.clear();
    else
      windows_checked_ = now;
  }
  std::vector<std::string> gone;
  for (const auto& window : asked_of)
    if (parts_.window_open && !parts_.window_open(window)) gone.push_back(window);
  if (!gone.empty()) {
    std::lock_guard l(m_);
    auto closed = [&](const auto& w) { return std::find(gone.begin(), gone.end(), w.window) != gone.end(); };
    watches_.erase(std::remove_if(watches_.begin(), watches_.end(), closed), watches_.end());
    due.erase(std::remove_if(due.begin(), due.end(), closed), due.end());
  }
  // Every read of the pass is asked at once: the command thread then runs them one after another
  // in one wake, and this thread wakes once for all their answers, not once for each.
  std::size_t reads = 0;
  for (const auto& d : due) reads += d.reads.size();
  auto answers = std::make_shared<PassAnswers>(reads);
  std::size_t slot = 0;
  for (const auto& d : due)
    for (const auto& read : d.reads) read_now(d.window, read.first, answers, slot++);
  std::vector<std::optional<std::uint64_t>> sigs;
  std::vector<std::optional<std::uint64_t>> looks;
  {
    std::unique_lock l(answers->m);
    answers->cv.wait_until(l, Clock::now() + parts_.answer_limit, [&] { return answers->left == 0; });
    // What has not come by now is left for its watch's next turn.
    sigs = answers->sigs;
    looks = answers->looks;
    for (std::size_t k = 0; k < sigs.size(); ++k)
      if (!answers->in[k]) {
        sigs[k].reset();
        looks[k] = 0;
      }
  }
  // A belled read whose answer draws a clock is looked at again when it may have moved, never
  // sooner than its watch's interval.
  const auto look_again = [&](const Due& d, const PageWatchCall& call, Clock::duration in) {
    std::lock_guard l(m_);
    const std::string args_text = json::write(call.args);
    for (auto& w : watches_)
      if (w.window == d.window && w.name == d.name)
        for (auto& r : w.reads)
          if (r.bell && r.call.name == call.name && r.args_text == args_text) r.look_at = now + std::max(in, w.every);
  };
  slot = 0;
  for (std::size_t i = 0; i < due.size(); ++i) {
    const Due& d = due[i];
    bool moved = false;
    for (std::size_t k = 0; k < d.reads.size(); ++k) {
      const std::optional<std::uint64_t> page_has = d.reads[k].second;
      const std::optional<std::uint64_t> look = looks[slot];
      const auto now_sig = sigs[slot++];
      if (look) look_again(d, d.reads[k].first, std::chrono::milliseconds(*look));
      if (!now_sig) continue;
      if (page_has) {
        moved = moved || *now_sig != *page_has;
        continue;
      }
      std::lock_guard l(m_);
      const PageWatchCall& call = d.reads[k].first;
      const std::string args_text = json::write(call.args);
      for (auto& w : watches_)
        if (w.window == d.window && w.name == d.name)
          for (auto& r : w.reads)
            if (r.call.name == call.name && r.args_text == args_text && !r.page_has) r.page_has = now_sig;
    }
    if (!moved) continue;
    {
      std::lock_guard l(m_);
      for (auto& w : watches_)
        if (w.window == d.window && w.name == d.name) {
          w.told = true;
          w.told_at = now;
        }
    }
    if (parts_.emit) parts_.emit(kPageWatchEvent, json::write(json::Value(json::Object{{"watch", d.name}})));
  }
  // The next pass: the next turn of a watch with reads on a clock, a read whose bell rang too
  // soon after its last read, a page told long ago; otherwise only a ring wakes the thread.
  std::lock_guard l(m_);
  if (watches_.empty()) listening_.reset();
  std::optional<Clock::time_point> next;
  const auto at = [&](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  for (const auto& w : watches_) {
    if (w.told) {
      // A page that does not read after it was told may have gone with its window.
      at(std::min(w.told_at + kTellAgain, std::max(windows_checked_, w.told_at) + kWindowCheck));
      continue;
    }
    for (const auto& r : w.reads) {
      if (!r.bell || !r.bell_covers()) {
        at(w.due);
        if (!r.bell) continue;
      }
      if (r.rung && *r.rung != r.bell->load()) at(r.read_at + w.every);
      if (r.look_at) at(*r.look_at);
    }
  }
  return next;
}

void PageWatch::run() {
  for (;;) {
    const std::uint64_t seen = wake_->load();
    {
      std::lock_guard l(m_);
      if (stopping_) return;
    }
    const auto next = pass(Clock::now());
    if (next)
      wake_->wait_past_for(seen, *next - Clock::now());
    else
      wake_->wait_past(seen);
  }
}

}  // namespace kst::desktop::app
