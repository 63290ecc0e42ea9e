#include "desktop/peerbook/peer_cache.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include "core/base/log.hpp"

namespace kst::desktop::peerbook {
namespace {

// Newest success first, equal times in their present order, at most four.
void settle_addresses(std::vector<Address>& addresses) {
  std::stable_sort(addresses.begin(), addresses.end(),
                   [](const Address& a, const Address& b) { return a.last_ok > b.last_ok; });
  if (addresses.size() > kPeerBookAddressesMax) addresses.resize(kPeerBookAddressesMax);
}

}  // namespace

PeerCache::PeerCache(std::optional<std::filesystem::path> file, const Clock& clock)
    : file_(std::move(file)), clock_(clock) {}

PeerBook& PeerCache::book_of(State& s) {
  if (!s.book) {
    s.book = peer_book_load(file_, clock_);
    s.last_write.reset();
  }
  return *s.book;
}

bool PeerCache::write_due(const State& s) const {
  return !s.last_write || clock_.monotonic() - *s.last_write >= kPeerBookWriteDebounce;
}

// Write errors are dropped: the next change writes again, and nothing here reports to the user.
void PeerCache::full_write(State& s) {
  PeerBook& book = book_of(s);
  peer_book_sweep(book, unix_now_secs(clock_));
  s.last_write = clock_.monotonic();
  (void)peer_book_save(file_, book);
}

void PeerCache::debounced_write(State& s) {
  if (write_due(s)) full_write(s);
}

std::vector<PeerDialSeed> PeerCache::engine_start(const std::set<std::string, std::less<>>& ids) {
  auto s = state_.lock();
  if (s.was_poisoned()) return {};
  PeerBook& book = book_of(*s);
  const bool retained = peer_book_retain_ids(book, ids);
  const bool dropped = peer_book_drop_stale(book, unix_now_secs(clock_));
  if (retained || dropped) {
    s->last_write = clock_.monotonic();
    if (auto saved = peer_book_save(file_, book); !saved.ok())
      log_line("warn: could not prune remembered peers: " + saved.error().to_string());
  }
  return peer_book_dial_list(book);
}

void PeerCache::record_success(std::string_view id, std::string_view name, const kst::mesh::SocketAddress& addr,
                               AddressSource source) {
  auto s = state_.lock();
  if (s.was_poisoned()) return;
  PeerBook& book = book_of(*s);
  if (!peer_addr_is_usable(addr)) {
    debounced_write(*s);
    return;
  }
  const std::uint64_t now = unix_now_secs(clock_);
  PeerRecord& record = book.peers[std::string(id)];
  record.name = std::string(name);
  record.last_evidence = now;
  for (auto& a : record.addresses) a.last_ok = std::min(a.last_ok, now);  // a clock that jumped back
  const std::string text = kst::mesh::socket_address_text(addr);
  auto known =
      std::find_if(record.addresses.begin(), record.addresses.end(), [&](const Address& a) { return a.addr == text; });
  if (known != record.addresses.end()) {
    Address a = std::move(*known);
    record.addresses.erase(known);
    a.last_ok = now;
    if (a.successes != std::numeric_limits<std::uint64_t>::max()) ++a.successes;
    a.source = source;
    record.addresses.insert(record.addresses.begin(), std::move(a));
    settle_addresses(record.addresses);
    debounced_write(*s);
    return;
  }
  record.addresses.insert(record.addresses.begin(), Address{text, now, source, 1});
  settle_addresses(record.addresses);
  full_write(*s);
}

void PeerCache::touch(std::string_view id) {
  auto s = state_.lock();
  if (s.was_poisoned()) return;
  PeerBook& book = book_of(*s);
  auto it = book.peers.find(std::string(id));
  const std::uint64_t now = unix_now_secs(clock_);
  if (it == book.peers.end() || it->second.last_evidence >= now) return;
  it->second.last_evidence = now;
  if (!write_due(*s)) return;
  s->last_write = clock_.monotonic();
  (void)peer_book_save(file_, book);
}

void PeerCache::forget_address(std::string_view id, const kst::mesh::SocketAddress& addr) {
  auto s = state_.lock();
  if (s.was_poisoned()) return;
  PeerBook& book = book_of(*s);
  auto it = book.peers.find(std::string(id));
  if (it == book.peers.end()) return;
  const std::string text = kst::mesh::socket_address_text(addr);
  if (std::erase_if(it->second.addresses, [&](const Address& a) { return a.addr == text; }) > 0) full_write(*s);
}

void PeerCache::remove(std::string_view id) {
  auto s = state_.lock();
  if (s.was_poisoned()) return;
  if (book_of(*s).peers.erase(std::string(id)) > 0) full_write(*s);
}

Status PeerCache::clear() {
  auto s = state_.lock();
  if (s.was_poisoned()) return Error("peer cache lock is poisoned");
  s->book = PeerBook{};
  s->last_write = clock_.monotonic();
  return peer_book_delete(file_);
}

std::map<std::string, std::uint64_t> PeerCache::snapshot() {
  std::map<std::string, std::uint64_t> out;
  auto s = state_.lock();
  s.unchanged();  // a first read from disk changes nothing a reader had
  if (s.was_poisoned()) return out;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const auto& [id, record] : book_of(*s).peers)
    out.emplace(id, record.last_evidence > kMax / 1000 ? kMax : record.last_evidence * 1000);
  return out;
}

}  // namespace kst::desktop::peerbook
