#include "core/store/clip_store_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "core/base/unique_fd.hpp"
#include "core/crypto/random.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/format/atomic_write.hpp"
#include "core/format/file_read.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/store/clip_store_held.hpp"

namespace kst::store {

json::RecordSpec kst_record(const ClipStoreJournalEntry*) {
  using namespace json;
  return record("JournalEntry", field("put", &ClipStoreJournalEntry::put), field("trim", &ClipStoreJournalEntry::trim),
                field("live_limit", &ClipStoreJournalEntry::live_limit),
                field("this_device_seq", &ClipStoreJournalEntry::this_device_seq),
                field("version_vector", &ClipStoreJournalEntry::version_vector));
}

namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kMagic[8] = {'K', 'S', 'T', 'C', 'S', 'J', '1', '\n'};

Error journal_io_error(int err) { return core_error(CoreError::from_errno(err)); }

int write_all(int fd, ByteView data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

// Entry `index` follows the store file with `store_nonce`.
// Sized once and filled in place: g++ 12 misreads the bounds of a vector grown by inserts here.
Bytes entry_associated_data(crypto::NonceView store_nonce, std::uint64_t index) {
  Bytes ad(kClipStoreJournalName.size() + store_nonce.size() + 8);
  auto out = std::copy(kClipStoreJournalName.begin(), kClipStoreJournalName.end(), ad.begin());
  out = std::copy(store_nonce.begin(), store_nonce.end(), out);
  for (int i = 0; i < 8; ++i) *out++ = static_cast<std::uint8_t>(index >> (8 * i));
  return ad;
}

std::uint32_t read_u32le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Whether clip_store.enc still begins with the nonce the journal follows: the vault's re-sealing
// (or any whole write through another handle) gives it another, and entries after it would be
// ignored at the next opening.
Result<bool> store_file_has_nonce(const fs::path& store_file, crypto::NonceView nonce) {
  UniqueFd fd(::open(store_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return errno == ENOENT ? Result<bool>(false) : Result<bool>(journal_io_error(errno));
  crypto::Nonce24 head{};
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd.get(), head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return journal_io_error(errno);
    if (n == 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return std::equal(head.begin(), head.end(), nonce.begin());
}

}  // namespace

void clip_store_journal_apply(std::vector<ClipRecord>& records, const ClipStoreJournalEntry& entry) {
  for (const auto& r : entry.put) {
    const auto same = std::find_if(records.begin(), records.end(), [&](const ClipRecord& x) { return x.id == r.id; });
    if (same != records.end()) {
      // A live record put without bytes changes the record alone: its clip is held on disk.
      if (!r.tombstoned && r.kst_bytes.empty() && !same->tombstoned) {
        Bytes kept = std::move(same->kst_bytes);
        *same = r;
        same->kst_bytes = std::move(kept);
      } else {
        *same = r;
      }
    } else {
      records.push_back(r);
    }
  }
  if (entry.trim) clip_store_trim(records, static_cast<std::size_t>(entry.live_limit));
}

namespace {

constexpr std::size_t kEntryHeadSize = 4 + crypto::kAeadNonceSize;

// A journal's bytes and what reading them needs.
struct JournalBytes {
  const Bytes& b;
  crypto::KeyView key;
  crypto::NonceView store_nonce;
  std::string opening;          // the first bytes of every entry's JSON (its first key)
  std::size_t min_entry_bytes;  // the smallest entry there can be
};

JournalBytes journal_bytes(const Bytes& b, crypto::KeyView key, crypto::NonceView store_nonce) {
  std::string empty = json::record_encode(ClipStoreJournalEntry{});
  const std::size_t min_entry = kClipStoreJournalEntryOverhead + empty.size();
  empty.resize(std::min<std::size_t>(empty.size(), 8));
  return JournalBytes{b, key, store_nonce, std::move(empty), min_entry};
}

// The sealed length the entry at `at` gives, when all of that entry lies in the file.
std::optional<std::size_t> whole_entry_at(const JournalBytes& j, std::size_t at) {
  if (j.b.size() - at < kEntryHeadSize) return std::nullopt;
  const std::size_t sealed = read_u32le(j.b.data() + at);
  if (sealed < crypto::kAeadTagSize || sealed > j.b.size() - at - kEntryHeadSize) return std::nullopt;
  return sealed;
}

crypto::NonceView entry_nonce(const JournalBytes& j, std::size_t at) {
  return crypto::NonceView(j.b.data() + at + 4, crypto::kAeadNonceSize);
}

// Whether the (up to) `available` sealed bytes at `at` begin, unverified, as an entry's JSON does:
// a cheap test, before trying to authenticate, that an entry starts there.
bool opens_like_entry(const JournalBytes& j, std::size_t at, std::size_t available) {
  const std::size_t n = std::min(available, j.opening.size());
  Bytes head(n);
  crypto::crypto_aead_peek_unverified(j.key, entry_nonce(j, at), ByteView(j.b).subspan(at + kEntryHeadSize, n), head);
  const bool same = std::equal(head.begin(), head.end(), j.opening.begin());
  secure_wipe(head);
  return same;
}

std::optional<ClipStoreJournalEntry> entry_open(const JournalBytes& j, std::size_t at, std::size_t sealed,
                                                std::uint64_t index) {
  auto plain = crypto::crypto_aead_open(j.key, entry_nonce(j, at), entry_associated_data(j.store_nonce, index),
                                        ByteView(j.b).subspan(at + kEntryHeadSize, sealed));
  if (!plain.ok()) return std::nullopt;
  auto entry = json::record_decode<ClipStoreJournalEntry>(*plain);
  secure_wipe(*plain);
  if (!entry.ok()) return std::nullopt;
  return std::move(entry).value();
}

// Whether what is left from `at` is the beginning of an entry that a crash cut short: its length
// says it goes past the end, and its bytes begin as an entry does (too few to tell counts as yes);
// or only zeros, as a power cut can leave where the last append's blocks never reached the disk.
bool torn_entry_at(const JournalBytes& j, std::size_t at) {
  const std::size_t left = j.b.size() - at;
  if (left < kEntryHeadSize) return true;
  if (std::all_of(j.b.begin() + static_cast<std::ptrdiff_t>(at), j.b.end(), [](std::uint8_t x) { return x == 0; }))
    return true;
  const std::size_t sealed = read_u32le(j.b.data() + at);
  if (sealed < crypto::kAeadTagSize || sealed > kClipStoreFileMax || sealed <= left - kEntryHeadSize) return false;
  return left == kEntryHeadSize || opens_like_entry(j, at, left - kEntryHeadSize);
}

// The next entry from `from` on that authenticates, the index it was sealed with being at least
// `index`: each entry lost in between took at least the smallest entry's bytes.
struct FoundEntry {
  std::size_t at = 0;
  std::size_t sealed = 0;
  std::uint64_t index = 0;
  ClipStoreJournalEntry entry;
};
std::optional<FoundEntry> entry_after_damage(const JournalBytes& j, std::size_t damaged_at, std::size_t from,
                                             std::uint64_t index) {
  for (std::size_t at = from; at < j.b.size(); ++at) {
    const auto sealed = whole_entry_at(j, at);
    if (!sealed || !opens_like_entry(j, at, *sealed - crypto::kAeadTagSize)) continue;
    const std::uint64_t most_lost = (at - damaged_at) / j.min_entry_bytes + 1;
    for (std::uint64_t i = index; i <= index + most_lost; ++i)
      if (auto entry = entry_open(j, at, *sealed, i)) return FoundEntry{at, *sealed, i, std::move(*entry)};
  }
  return std::nullopt;
}

}  // namespace

Result<ClipStoreJournalRead> clip_store_journal_read(const fs::path& journal, crypto::KeyView key,
                                                     crypto::NonceView store_nonce) {
  ClipStoreJournalRead out;
  KST_TRY(const auto file, format::file_read_bounded(journal, kClipStoreFileMax));
  if (!file) return out;
  out.present = true;
  const Bytes& b = *file;
  const JournalBytes j = journal_bytes(b, key, store_nonce);
  const std::size_t magic_seen = std::min(b.size(), sizeof kMagic);
  const bool magic = std::equal(std::begin(kMagic), std::begin(kMagic) + magic_seen, b.begin());
  std::size_t at = 0;
  if (magic && b.size() < kClipStoreJournalHeaderSize) {
    out.torn_bytes = b.size();  // a new journal's first write, cut short
    return out;
  }
  if (magic) {
    // Another store file's journal: that file's whole write made it void.
    if (!std::equal(store_nonce.begin(), store_nonce.end(), b.begin() + sizeof kMagic)) {
      out.torn_bytes = b.size();
      return out;
    }
    at = kClipStoreJournalHeaderSize;
  }
  // A header that is not ours is damage too: the entries after it may still be whole.
  out.bound = true;
  bool damaged_here = !magic;
  for (std::uint64_t index = 0; at < b.size();) {
    if (!damaged_here) {
      if (const auto sealed = whole_entry_at(j, at)) {
        if (auto entry = entry_open(j, at, *sealed, index)) {
          out.entries.push_back(std::move(*entry));
          out.indices.push_back(index++);
          at += kEntryHeadSize + *sealed;
          continue;
        }
      }
    }
    auto found = entry_after_damage(j, at, damaged_here ? at : at + 1, index);
    // An entry whose length was changed looks cut short too; a torn one has nothing after it.
    if (!found && !damaged_here && torn_entry_at(j, at)) {
      out.torn_bytes = b.size() - at;
      break;
    }
    if (!found) {
      out.damaged_bytes += b.size() - at;
      out.damaged_end = true;
      break;
    }
    out.damaged_bytes += found->at - at;
    out.lost_entries += found->index - index;
    out.entries.push_back(std::move(found->entry));
    out.indices.push_back(found->index);
    index = found->index + 1;
    at = found->at + kEntryHeadSize + found->sealed;
    damaged_here = false;
  }
  return out;
}

Result<std::optional<JournalRefusal>> clip_store_journal_append(const fs::path& journal, const fs::path& store_file,
                                                                crypto::KeyView key, crypto::NonceView store_nonce,
                                                                ClipStoreJournalState& at, std::string_view json,
                                                                JournalFlush flush) {
  using Out = std::optional<JournalRefusal>;
  KST_TRY(const bool same_store, store_file_has_nonce(store_file, store_nonce));
  if (!same_store) return Out(JournalRefusal::kStoreFileChanged);
  if (json.size() > std::numeric_limits<std::uint32_t>::max() - crypto::kAeadTagSize)
    return core_error(CoreError::too_large(json.size(), std::numeric_limits<std::uint32_t>::max()));

  KST_TRY(const crypto::Nonce24 nonce, to_core(crypto::random_nonce24()));
  const Bytes sealed =
      crypto::crypto_aead_seal(key, nonce, entry_associated_data(store_nonce, at.entries), as_bytes(json));
  Bytes out;
  const bool fresh = at.bytes == 0;
  out.reserve((fresh ? kClipStoreJournalHeaderSize : 0) + 4 + nonce.size() + sealed.size());
  if (fresh) {
    out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
    out.insert(out.end(), store_nonce.begin(), store_nonce.end());
  }
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(sealed.size() >> (8 * i)));
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), sealed.begin(), sealed.end());

  // A fresh journal replaces whatever the name holds: a journal of an earlier store file, which
  // that file's whole write made void.
  // A fresh journal is opened for reading too, and kept so: the records of large clips point into it.
  const int flags =
      fresh ? O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW : O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
  auto fd = std::make_shared<UniqueFd>(::open(journal.c_str(), flags, 0600));
  if (fd->get() < 0) {
    if (!fresh && errno == ENOENT) return Out(JournalRefusal::kJournalChanged);
    return journal_io_error(errno);
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return journal_io_error(errno);
  if (!S_ISREG(st.st_mode)) return Out(JournalRefusal::kJournalChanged);
  if (!fresh &&
      (static_cast<std::uint64_t>(st.st_dev) != at.device || static_cast<std::uint64_t>(st.st_ino) != at.inode ||
       static_cast<std::uint64_t>(st.st_size) != at.bytes))
    return Out(JournalRefusal::kJournalChanged);
  if (fresh) (void)::fchmod(fd->get(), 0600);
  if (const int err = write_all(fd->get(), out); err != 0) return journal_io_error(err);
  // A new file needs its size and its name on disk as well; an append only its data and length.
  const bool owed = !fresh && flush == JournalFlush::kOwed;
  if (!owed && (fresh ? ::fsync(fd->get()) : ::fdatasync(fd->get())) != 0) return journal_io_error(errno);
  if (!fresh) {
    if (const int err = fd->close(); err != 0) return journal_io_error(err);
  }
  if (fresh) {
    at.reader = std::move(fd);
    if (const int err = format::posix_atomic_write_ops().sync_dir(journal.parent_path());
        err != 0 && err != EINVAL && err != EOPNOTSUPP && err != ENOSYS)
      return journal_io_error(err);
    at.device = static_cast<std::uint64_t>(st.st_dev);
    at.inode = static_cast<std::uint64_t>(st.st_ino);
  }
  at.bytes += out.size();
  ++at.entries;
  // A flushed append puts the earlier ones on the disk too.
  at.flush_owed = owed;
  return Out{};
}

Result<ClipStoreJournalEntry> clip_store_journal_entry_read(int fd, crypto::KeyView key, crypto::NonceView store_nonce,
                                                            std::uint64_t offset, std::uint64_t sealed,
                                                            std::uint64_t index) {
  KST_TRY(Bytes bytes, fd_read_at(fd, offset, kEntryHeadSize + sealed));
  const JournalBytes j = journal_bytes(bytes, key, store_nonce);
  auto entry = whole_entry_at(j, 0) == sealed ? entry_open(j, 0, sealed, index) : std::nullopt;
  secure_wipe(bytes);
  if (!entry) return core_error(CoreError::plain(CoreErrorCode::kDecrypt));
  return std::move(*entry);
}

Status clip_store_journal_flush(const fs::path& journal, ClipStoreJournalState& at) {
  if (!at.flush_owed) return {};
  UniqueFd fd(::open(journal.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return journal_io_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return journal_io_error(errno);
  // Another file under the name: the appends went to one that a whole write made void.
  if (static_cast<std::uint64_t>(st.st_dev) != at.device || static_cast<std::uint64_t>(st.st_ino) != at.inode)
    return core_error(CoreError::plain(CoreErrorCode::kIo));
  if (::fdatasync(fd.get()) != 0) return journal_io_error(errno);
  if (const int err = fd.close(); err != 0) return journal_io_error(err);
  at.flush_owed = false;
  return {};
}

}  // namespace kst::store
