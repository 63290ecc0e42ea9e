/*
 * Keeps a live list of the joiners that an mDNS browse reports. A background thread waits on the
 * browse's event channel, feeds each event into a table keyed by full service name, and rings a
 * bell; callers read sorted rows built from copies of that table. When refreshing is enabled, the
 * thread also reopens the browse at intervals and drops entries not seen lately. The table has its
 * own lock, while a second one guards the browse handle, its channel and the stop flag.
 */
#include "desktop/pairing/approver_browse.hpp"

#include <algorithm>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/pairing/pairing_version.hpp"
#include "desktop/pairing/pair_advert.hpp"
#include "desktop/pairing/pair_names.hpp"

namespace kst::desktop::pairing {

NearbyJoiner found_row(const platform::MdnsResolved& seen) {
  NearbyJoiner row;
  row.hosts = seen.addresses;
  row.port = seen.port;
  row.name = pair_device_name_clean(platform::mdns_txt_find(seen.txt, "name").value_or(""));
  if (auto pv = platform::mdns_txt_find(seen.txt, "pv")) row.pv = kst::pairing::pair_version_text_parse(*pv);
  row.source = JoinerSource::kFound;
  // The first label of the service name: "ab12.x.local" gives ab12. Without a dot the whole name
  // is taken, since npos as a length means up to the end; a leading dot leaves the fingerprint at
  // its default.
  const auto dot = seen.full_name.find('.');
  if (dot != 0) row.fingerprint = seen.full_name.substr(0, dot);
  return row;
}

void BrowseTable::seen(const platform::MdnsBrowseEvent& event, std::chrono::steady_clock::time_point now) {
  // Log lines are collected under the lock and written after it is released.
  std::vector<std::string> lines;
  {
    std::lock_guard lock(m_);
    if (const auto* resolved = std::get_if<platform::MdnsResolved>(&event)) {
      if (resolved->port == 0 || resolved->addresses.empty()) return;
      auto [it, fresh] = entries_.try_emplace(resolved->full_name, Entry{*resolved, now});
      if (fresh) lines.push_back("pair: browse found " + log_outside(resolved->full_name));
      // The same addresses again (a re-query answers every joiner anew) say nothing new.
      if (fresh || it->second.resolved.addresses != resolved->addresses)
        lines.push_back("pair: browse resolved " +
                        log_outside(platform::mdns_txt_find(resolved->txt, "name").value_or("")) + " at " +
                        resolved->addresses.front());
      // Replaces the entry even when nothing changed, as this renews last_seen and so postpones
      // expiry.
      it->second = Entry{*resolved, now};
    } else {
      const auto& gone = std::get<platform::MdnsRemoved>(event);
      entries_.erase(gone.full_name);
      lines.push_back("pair: browse removed " + log_outside(gone.full_name));
    }
  }
  if (refresh_.requery_and_expire)
    for (const auto& line : lines) log_at(LogLevel::kInfo, "pair", line);
}

void BrowseTable::expire(std::chrono::steady_clock::time_point now) {
  if (!refresh_.requery_and_expire) return;
  std::lock_guard lock(m_);
  std::erase_if(entries_, [&](const auto& e) { return now - e.second.last_seen >= refresh_.expiry; });
}

std::optional<std::chrono::steady_clock::time_point> BrowseTable::next_expiry() const {
  std::lock_guard lock(m_);
  std::optional<std::chrono::steady_clock::time_point> oldest;
  for (const auto& [name, e] : entries_)
    if (!oldest || e.last_seen < *oldest) oldest = e.last_seen;
  if (!oldest) return std::nullopt;
  return *oldest + std::chrono::duration_cast<std::chrono::steady_clock::duration>(refresh_.expiry);
}

std::vector<platform::MdnsResolved> BrowseTable::resolved() const {
  std::vector<platform::MdnsResolved> out;
  std::lock_guard lock(m_);
  for (const auto& [name, e] : entries_) out.push_back(e.resolved);
  return out;
}

Result<std::unique_ptr<ApproverBrowse>> ApproverBrowse::start(std::shared_ptr<platform::MdnsResponder> responder,
                                                              platform::ThreadLauncher& threads, const Clock& clock,
                                                              std::string_view type, BrowseRefresh refresh,
                                                              BrowseThread thread) {
  std::unique_ptr<ApproverBrowse> b(new ApproverBrowse(clock, refresh));
  b->type_ = std::string(type);
  b->responder_ = std::move(responder);
  KST_TRY(b->browse_, b->responder_->browse(type, b->events_));
  // Started last, because run() uses the browse and channel set above at once. The raw pointer
  // stays valid since the destructor joins the thread.
  KST_TRY(b->thread_, threads.start({thread.name, 0}, [p = b.get(), name = thread.name, guard = thread.guard] {
    if (guard)
      guard(name, [p] { p->run(); });
    else
      p->run();
  }));
  return b;
}

std::shared_ptr<platform::MdnsEvents> ApproverBrowse::current_events() {
  std::lock_guard lock(handle_m_);
  return stop_ ? nullptr : events_;
}

bool ApproverBrowse::requery() {
  log_at(LogLevel::kDebug, "pair", "pair: re-querying the network");
  std::unique_ptr<platform::MdnsHandle> old;
  std::lock_guard lock(handle_m_);
  if (stop_) return false;
  // The old browse goes first: a responder may keep one browse of a type per client.
  old = std::move(browse_);
  old.reset();
  auto events = std::make_shared<platform::MdnsEvents>();
  auto again = responder_->browse(type_, events);
  if (!again.ok()) {
    log_at(LogLevel::kError, "pair", "error: pair re-query: " + again.error().message());
    // browse_ is empty by now, so the failure ends run() instead of leaving it waiting on the old
    // channel.
    return false;
  }
  events_ = std::move(events);
  browse_ = std::move(*again);
  return true;
}

void ApproverBrowse::run() {
  auto last_query = clock_.monotonic();
  for (;;) {
    auto events = current_events();
    if (!events) break;
    const auto now = clock_.monotonic();
    if (refresh_.requery_and_expire && now - last_query >= refresh_.requery) {
      last_query = now;
      if (!requery()) break;
      continue;
    }
    std::chrono::nanoseconds wait = kBrowseIdleWait;
    if (refresh_.requery_and_expire) {
      table_.expire(now);
      // Sleeps until the nearer of two deadlines: with 18 s to the next re-query and 5 s to the
      // next expiry, it waits 5 s.
      wait = last_query + refresh_.requery - now;
      if (const auto expiry = table_.next_expiry()) wait = std::min(wait, std::chrono::nanoseconds(*expiry - now));
    }
    // Rounded up so the thread does not wake just before the deadline: 1.2 ms becomes 2 ms. A
    // deadline already reached gives 1 ms.
    auto until_due = std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(wait));
    if (refresh_.look_every) until_due = std::min(until_due, *refresh_.look_every);
    auto event = events->next_for(until_due);
    if (event) {
      table_.seen(*event, clock_.monotonic());
      changes_.ring();
    } else if (events->closed()) {
      break;  // the responder went away (a re-query's own close is a fresh channel)
    }
  }
  // Cleared before the ring, so whoever the bell wakes finds it already false.
  alive_.store(false);
  changes_.ring();
}

std::vector<platform::MdnsResolved> ApproverBrowse::resolved() { return table_.resolved(); }

std::vector<NearbyJoiner> ApproverBrowse::rows() {
  std::vector<std::pair<std::string, NearbyJoiner>> pairs;
  for (const auto& seen : resolved()) pairs.emplace_back(seen.full_name, found_row(seen));
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    // Equal names fall back to the full service name, so such rows keep the same order between
    // calls.
    return a.second.name != b.second.name ? a.second.name < b.second.name : a.first < b.first;
  });
  std::vector<NearbyJoiner> out;
  for (auto& p : pairs) out.push_back(std::move(p.second));
  return out;
}

ApproverBrowse::~ApproverBrowse() {
  {
    std::lock_guard lock(handle_m_);
    // Set under the lock that requery() holds while it works, so no new browse can be opened
    // afterwards.
    stop_ = true;
    browse_.reset();  // closes the events: the thread's wait answers nothing
    events_->close();
  }
  // Joined with the lock released, as the thread takes it in current_events() to see the stop.
  // thread_ is empty when start() failed before launching it.
  if (thread_) thread_->join();
}

}  // namespace kst::desktop::pairing
