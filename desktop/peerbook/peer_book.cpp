#include "desktop/peerbook/peer_book.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/log.hpp"
#include "core/format/atomic_write.hpp"
#include "core/format/file_read.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::desktop::peerbook {
namespace {

// The file as read and written: "peers" in document order on the way in (a repeated id keeps its
// later value), in id order on the way out.
struct PeerBookFile {
  std::uint32_t version = 0;
  PeerMap peers;
};

json::RecordSpec kst_record(const PeerBookFile*) {
  using namespace kst::json;
  return record("PeerBook", field("version", &PeerBookFile::version), field("peers", &PeerBookFile::peers, kDefaulted));
}

// A dropped text counts only when it parses as a socket address that nobody could dial.
std::size_t drop_unroutable(PeerRecord& record) {
  const std::size_t before = record.addresses.size();
  std::erase_if(record.addresses, [](const Address& a) {
    auto parsed = kst::mesh::parse_socket_address(a.addr);
    return parsed && !peer_addr_is_usable(*parsed);
  });
  return before - record.addresses.size();
}

}  // namespace

std::optional<PeerBook> peer_book_read(const std::filesystem::path& file) {
  auto bytes = format::file_read_bounded(file, format::kSmallDocumentMax);
  if (!bytes.ok() || !*bytes) return std::nullopt;
  auto decoded = json::record_decode<PeerBookFile>(as_text(**bytes));
  if (!decoded.ok() || decoded->version != 1) return std::nullopt;
  PeerBook book;
  for (auto& [id, record] : decoded->peers.entries) book.peers.insert_or_assign(id, std::move(record));
  return book;
}

std::optional<std::filesystem::path> peer_book_path(const std::optional<std::filesystem::path>& config_dir) {
  if (!config_dir) return std::nullopt;
  return *config_dir / kPeerBookFileName;
}

std::uint64_t unix_now_secs(const Clock& clock) {
  const std::int64_t ms = clock.wall_ms();
  return ms <= 0 ? 0 : static_cast<std::uint64_t>(ms) / 1000;
}

bool peer_addr_is_usable(const kst::mesh::SocketAddress& addr) {
  if (addr.port == 0) return false;
  const auto& b = addr.ip.bytes;
  const auto v4_usable = [](const std::uint8_t* q) {
    return !(q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0) && q[0] != 127;
  };
  if (!addr.ip.v6) return v4_usable(b.data());
  const bool zero_head = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; });
  if (zero_head && b[10] == 0xff && b[11] == 0xff) return v4_usable(b.data() + 12);
  if (zero_head && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0) return b[15] > 1;
  return true;
}

PeerBook peer_book_load(const std::optional<std::filesystem::path>& file, const Clock& clock) {
  if (!file) return {};
  auto read = peer_book_read(*file);
  if (!read) return {};
  PeerBook book = std::move(*read);
  bool cleaned = false;
  for (auto& [id, record] : book.peers) {
    const std::size_t n = drop_unroutable(record);
    if (n == 0) continue;
    cleaned = true;
    log_fmt_at(LogLevel::kInfo, "peerbook", "peerbook: dropped {} non-routable {} for {}", n,
               n == 1 ? "address" : "addresses", id);
  }
  peer_book_sweep(book, unix_now_secs(clock));
  if (cleaned) {
    if (auto written = peer_book_write(*file, book); !written.ok())
      log_line("warn: could not persist cleaned peer book: " + written.error().to_string());
  }
  return book;
}

std::string peer_book_text(const PeerBook& book) {
  PeerBookFile out{book.version, {}};
  out.peers.entries.reserve(book.peers.size());
  for (const auto& [id, record] : book.peers) out.peers.entries.emplace_back(id, record);
  return json::record_encode_pretty(out);
}

Status peer_book_write(const std::filesystem::path& file, const PeerBook& book) {
  const std::string text = peer_book_text(book);
  return format::atomic_write_replace(file, as_bytes(text), format::NewFileAccess::kPrivate);
}

Status peer_book_save(const std::optional<std::filesystem::path>& file, const PeerBook& book) {
  if (!file) return Error("no configuration folder for peers.json");
  return peer_book_write(*file, book);
}

Status peer_book_delete(const std::optional<std::filesystem::path>& file) {
  if (!file) return {};
  std::error_code ec;
  std::filesystem::remove(*file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return Error(file->filename().string() + ": " + ec.message());
  return {};
}

bool peer_book_sweep(PeerBook& book, std::uint64_t now_secs) {
  return std::erase_if(book.peers, [now_secs](const auto& entry) {
           const PeerRecord& r = entry.second;
           return r.addresses.empty() && (r.last_evidence > now_secs || now_secs - r.last_evidence > kPeerSweepSecs);
         }) > 0;
}

bool peer_book_retain_ids(PeerBook& book, const std::set<std::string, std::less<>>& ids) {
  return std::erase_if(book.peers, [&ids](const auto& entry) { return !ids.contains(entry.first); }) > 0;
}

bool peer_book_drop_stale(PeerBook& book, std::uint64_t now_secs) {
  bool changed = false;
  for (auto& [id, record] : book.peers) {
    changed |= std::erase_if(record.addresses, [now_secs](const Address& a) {
                 return a.last_ok > now_secs || now_secs - a.last_ok > kAddressStaleSecs;
               }) > 0;
  }
  changed |= peer_book_sweep(book, now_secs);
  return changed;
}

std::vector<PeerDialSeed> peer_book_dial_list(const PeerBook& book) {
  std::vector<PeerDialSeed> seeds;
  for (const auto& [id, record] : book.peers) {
    PeerDialSeed seed{id, record.name, {}};
    for (const auto& a : record.addresses) {
      auto parsed = kst::mesh::parse_socket_address(a.addr);
      if (!parsed || std::find(seed.addresses.begin(), seed.addresses.end(), *parsed) != seed.addresses.end()) continue;
      seed.addresses.push_back(*parsed);
    }
    if (!seed.addresses.empty()) seeds.push_back(std::move(seed));
  }
  return seeds;
}

}  // namespace kst::desktop::peerbook
