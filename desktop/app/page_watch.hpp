#pragma once
// Reads that an open page would otherwise repeat on a timer, repeated by the program instead.
// Every call a page makes crosses the window process and wakes the web process, which on an idle
// machine costs far more than the read itself; so a page names the reads behind one of its
// refreshes ("watch") with the interval it would poll them at, and the program makes those reads
// in-process at that interval and sends the page one "page-watch-changed" event ({"watch": name})
// when an answer differs from the one the page itself last had. The page then reads again; an
// idle window costs its web process nothing. Only the reads of `page_watch_reads()` can be
// watched: they change nothing, so repeating them is what the page's own poll did; the one-time
// hand-overs among them are watched through a count (`PageWatchParts::counters`).
//
// A read whose sources ring a bell on every change (`PageWatchParts::bells`) is made again only
// after its bell rang, so an idle window's watch sleeps; the rest are repeated on one grid of
// turns shared by every watch, so the reads of several watches due together are one pass.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/change_bell.hpp"
#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/json/value.hpp"
#include "desktop/commands/cmd_error.hpp"
#include "desktop/commands/command_registry.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::app {

inline constexpr std::string_view kPageWatchEvent = "page-watch-changed";

struct PageWatchCall {
  std::string name;
  json::Value args;  // the argument object, as the page sends it
};
json::RecordSpec kst_record(const PageWatchCall*);

// The arguments of `page_watch`: one watch of the calling window; the same name again replaces it.
struct PageWatchArgs {
  std::string watch;
  std::uint64_t every_ms = 0;
  std::vector<PageWatchCall> calls;
};
json::RecordSpec kst_record(const PageWatchArgs*);

// The reads a page may have watched.
const std::vector<std::string_view>& page_watch_reads();

struct PassAnswers;  // page_watch.cpp

using PageWatchInvoke = std::function<void(commands::CommandCall, std::function<void(commands::CommandReply)>)>;

struct PageWatchParts {
  PageWatchInvoke invoke;  // the dispatcher's; the answers may come on any thread
  std::function<void(std::string_view event, std::string_view payload)> emit;
  // Whether window `label` is still open (asked every 10 s at most, first 10 s after a page
  // asked); a closed window's watches go.
  std::function<bool(std::string_view label)> window_open;
  // How long a pass waits for one answer before it leaves that watch for its next turn.
  std::chrono::milliseconds answer_limit{10000};
  // Reads that hand each answer over only once ("take_arrivals"), or whose answer a count of
  // their source's changes stands for: the watch looks at the count instead of repeating them.
  std::map<std::string, std::function<std::uint64_t()>, std::less<>> counters;
  // Reads whose answer moves only when their bell rang (every source of the answer rings it on
  // each change): such a read is made again, or its count looked at, only after a ring, at most
  // once per its watch's interval, and on a clock only where its answer draws one
  // (`page_watch_next_look_ms`). The bells are listened to only while a page watches something.
  std::map<std::string, std::shared_ptr<ChangeBell>, std::less<>> bells;
  // Belled reads whose bell hears every change only while this answers true (a file watched on a
  // local disk, where one on a server or another device's folder over the network is not): while
  // it answers false they are read on their watch's interval as well. Asked on each pass; cheap.
  std::map<std::string, std::function<bool()>, std::less<>> bell_covers;
  const kst::Clock* clock = nullptr;  // the wall clock the sync line's age is read against; none: the system's
};

class PageWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PageWatch(PageWatchParts parts);
  ~PageWatch();  // stops the thread
  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;

  // Starts the thread that makes the passes; without it `pass` is called by hand.
  Status start(platform::ThreadLauncher& launcher);
  void stop();

  // `page_watch`'s body: adds or replaces the watch of `window`.
  commands::CmdStatus add(std::string_view window, PageWatchArgs args);
  // Window `window` went: its watches go now, not at the next look for it.
  void forget_window(std::string_view window);
  // Wraps the reply of a page's call so that the answer of a watched call becomes what the page has.
  std::function<void(commands::CommandReply)> observe(const commands::CommandCall& call,
                                                      std::function<void(commands::CommandReply)> reply);

  // Makes the reads of every watch due at `now` whose page has read them, and tells the pages
  // whose answers moved; answers when the next watch is due (none: no watch is left).
  std::optional<Clock::time_point> pass(Clock::time_point now);

 private:
  struct Read {
    PageWatchCall call;
    std::string args_text;                  // the arguments as written, to match the page's calls
    std::optional<std::uint64_t> page_has;  // the answer's signature the page last had
    ChangeBell* bell = nullptr;             // none: repeated at the watch's interval
    std::optional<std::uint64_t> rung;      // the bell's count when last read; none: not read yet
    Clock::time_point read_at{};
    std::optional<Clock::time_point> look_at;       // a belled read's next look with no ring; none: a ring only
    const std::function<bool()>* covers = nullptr;  // none: the bell hears every change
    bool bell_covers() const { return !covers || (*covers)(); }
  };
  struct Watch {
    std::string window;
    std::string name;
    Clock::duration every{};
    Clock::time_point due{};  // of the reads without a bell; none yet: the next pass
    std::vector<Read> reads;
    bool told = false;  // told since the page last read: told again after its next read, or later
    Clock::time_point told_at{};
  };
  std::uint64_t wall_ms() const;
  // The first turn of the shared grid after `now` for a watch of interval `every`.
  Clock::time_point next_turn(Clock::time_point now, Clock::duration every);
  // Puts the signature of the call's answer now in `slot` of `answers`; none when it failed.
  void read_now(const std::string& window, const PageWatchCall& call, const std::shared_ptr<PassAnswers>& answers,
                std::size_t slot);
  void run();

  PageWatchParts parts_;
  std::mutex m_;
  // What the thread sleeps on: rung by a new watch, a page's read after it was told, and (through
  // `listening_`) the read's bells; closed at the stop.
  const std::shared_ptr<ChangeBell> wake_ = std::make_shared<ChangeBell>();
  std::shared_ptr<ChangeBell> listening_;   // m_; while there are watches, the bells pass their rings here
  std::vector<Watch> watches_;              // m_
  bool stopping_ = false;                   // m_
  Clock::time_point windows_checked_{};     // m_; none: from the next pass on
  std::optional<Clock::time_point> epoch_;  // m_; the grid's origin: the first pass
  std::unique_ptr<platform::ThreadHandle> thread_;
};

// The signature of an answer as the page would draw it: the status's clocks move on every read,
// so while the status shows no problem the countdowns count not at all and the last sync's time
// only as the sync line words its age ("just now", then seconds, minutes...); with a problem
// shown, whose sentences draw them, every byte counts. The peers' "last seen" ages count as they
// are worded, and the ages no page draws not at all. `now_ms`: the wall clock.
std::uint64_t page_watch_signature(std::string_view read, std::string_view answer_json, std::uint64_t now_ms);

// How long (ms) until an answer of a belled read may move with nothing ringing: none when only its
// bell's sources move it. The status record draws the last sync's age, and a few things no source
// tells of; while it shows a problem, a stopped engine or no clipboard, every turn (0). The peer
// rows and the device health draw "last seen" ages: when the youngest one's words move (no device
// health at all, a busy or stopped engine's answer: every turn). A shown pairing request card or
// waiting row ages out: every turn while there is one.
std::optional<std::uint64_t> page_watch_next_look_ms(std::string_view read, std::string_view answer_json,
                                                     std::uint64_t now_ms);

}  // namespace kst::desktop::app
