#pragma once
// The approver's browse of joiners announcing the pair service: a "pair-browse" thread keeps a
// table of the resolved ones by full name (a removal drops its row). It asks the network afresh
// every 15 s and forgets a joiner 60 s after it was last resolved, so one that left without a
// goodbye leaves the list too. Dropping it stops the browse and joins the thread.

#include <atomic>
#include <chrono>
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
#include "desktop/pairing/pair_advert.hpp"
#include "desktop/pairing/pairing_payloads.hpp"
#include "platform/mdns.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::pairing {

inline constexpr std::chrono::seconds kPairBrowseRequery{15};
inline constexpr std::chrono::seconds kPairBrowseExpiry{60};
// The longest the thread waits for an event when no re-query or expiry is due (a browse that
// keeps what its responder reports); a closed browse ends the wait at once.
inline constexpr std::chrono::hours kBrowseIdleWait{1};

// A resolved pair service as a "found" row: its addresses and port, the TXT name (cleaned) and pv,
// and its instance (the joiner's fingerprint without spaces).
NearbyJoiner found_row(const platform::MdnsResolved& seen);

// How a browse keeps its table fresh. The pair browse re-queries and expires, and says what it
// sees; the joiner's browse of devices already set up keeps what the responder reports.
// Between events the thread sleeps until the next re-query or expiry is due, by `Clock`.
struct BrowseRefresh {
  bool requery_and_expire = false;
  std::chrono::nanoseconds requery = kPairBrowseRequery;
  std::chrono::nanoseconds expiry = kPairBrowseExpiry;
  // Set: the thread looks at the clock at least this often (for a clock that is moved by hand).
  std::optional<std::chrono::milliseconds> look_every;
};

// The thread a browse runs on: its name, and the guard its body runs under (none: bare). The
// join screen's browse of devices already set up is the labelled "setup-browser" thread.
inline constexpr std::string_view kSetupBrowserThread = "setup-browser";
struct BrowseThread {
  std::string name = "pair-browse";
  std::function<void(std::string_view label, const std::function<void()>& body)> guard;
};

// The table of one browse: every resolved instance by full name with the time it was last
// resolved. Its operations write the browse's log lines when `refresh` asks for them.
class BrowseTable {
 public:
  explicit BrowseTable(BrowseRefresh refresh) : refresh_(refresh) {}
  void seen(const platform::MdnsBrowseEvent& event, std::chrono::steady_clock::time_point now);
  // Drops the entries last resolved `refresh.expiry` or more before `now`.
  void expire(std::chrono::steady_clock::time_point now);
  // When the entry heard from longest ago expires; none without entries.
  std::optional<std::chrono::steady_clock::time_point> next_expiry() const;
  std::vector<platform::MdnsResolved> resolved() const;

 private:
  struct Entry {
    platform::MdnsResolved resolved;
    std::chrono::steady_clock::time_point last_seen;
  };
  BrowseRefresh refresh_;
  mutable std::mutex m_;
  std::map<std::string, Entry> entries_;
};

// A live browse of one service type (the pair service unless told): what is resolved now, by
// full name. The joiner browses the mesh service with it to list the devices already set up.
class ApproverBrowse {
 public:
  static Result<std::unique_ptr<ApproverBrowse>> start(std::shared_ptr<platform::MdnsResponder> responder,
                                                       platform::ThreadLauncher& threads, const Clock& clock,
                                                       std::string_view type = kPairServiceType,
                                                       BrowseRefresh refresh = {.requery_and_expire = true},
                                                       BrowseThread thread = {});
  ~ApproverBrowse();
  ApproverBrowse(const ApproverBrowse&) = delete;
  ApproverBrowse& operator=(const ApproverBrowse&) = delete;

  // Sorted by name (bytes), then by full name.
  std::vector<NearbyJoiner> rows();
  // Every resolved instance with a port and an address, by full name.
  std::vector<platform::MdnsResolved> resolved();
  // False once the browse has ended by itself (its responder went away, or a re-query failed).
  bool alive() const { return alive_.load(); }
  // Every later event the browse hears, and its end, also ring `bell`.
  void pass_changes_to(std::weak_ptr<ChangeBell> bell) { changes_.pass_on_to(std::move(bell)); }

 private:
  ApproverBrowse(const Clock& clock, BrowseRefresh refresh) : clock_(clock), refresh_(refresh), table_(refresh) {}
  void run();
  // A fresh browse in place of the running one; false (said) when it cannot start.
  bool requery();
  std::shared_ptr<platform::MdnsEvents> current_events();

  const Clock& clock_;
  BrowseRefresh refresh_;
  std::string type_;
  std::shared_ptr<platform::MdnsResponder> responder_;
  std::mutex handle_m_;  // the browse handle and its events, replaced by a re-query
  bool stop_ = false;
  std::shared_ptr<platform::MdnsEvents> events_ = std::make_shared<platform::MdnsEvents>();
  std::unique_ptr<platform::MdnsHandle> browse_;
  std::unique_ptr<platform::ThreadHandle> thread_;
  std::atomic<bool> alive_{true};
  BrowseTable table_;
  ChangeBell changes_;
};

}  // namespace kst::desktop::pairing
