#include "core/store/clip_store_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "core/crypto/random.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/format/atomic_write.hpp"
#include "core/format/file_read.hpp"
#include "core/json/record.hpp"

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

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now: a failed close can carry a delayed write error.
  int close() {
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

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
Bytes entry_associated_data(crypto::NonceView store_nonce, std::uint64_t index) {
  Bytes ad(kClipStoreJournalName.begin(), kClipStoreJournalName.end());
  ad.insert(ad.end(), store_nonce.begin(), store_nonce.end());
  for (int i = 0; i < 8; ++i) ad.push_back(static_cast<std::uint8_t>(index >> (8 * i)));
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
  Fd fd(::open(store_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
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
      *same = r;
    } else {
      records.push_back(r);
    }
  }
  if (entry.trim) clip_store_trim(records, static_cast<std::size_t>(entry.live_limit));
}

Result<ClipStoreJournalRead> clip_store_journal_read(const fs::path& journal, crypto::KeyView key,
                                                     crypto::NonceView store_nonce) {
  ClipStoreJournalRead out;
  KST_TRY(const auto file, format::file_read_bounded(journal, kClipStoreFileMax));
  if (!file) return out;
  out.present = true;
  const Bytes& b = *file;
  if (b.size() < kClipStoreJournalHeaderSize || !std::equal(std::begin(kMagic), std::end(kMagic), b.begin()) ||
      !std::equal(store_nonce.begin(), store_nonce.end(), b.begin() + sizeof kMagic)) {
    out.torn_bytes = b.size();
    return out;
  }
  out.bound = true;
  std::size_t at = kClipStoreJournalHeaderSize;
  for (std::uint64_t index = 0;; ++index) {
    if (b.size() - at < 4 + crypto::kAeadNonceSize) break;
    const std::size_t sealed_size = read_u32le(b.data() + at);
    const std::size_t body = at + 4 + crypto::kAeadNonceSize;
    if (sealed_size > b.size() - body) break;
    const crypto::NonceView nonce(b.data() + at + 4, crypto::kAeadNonceSize);
    auto plain = crypto::crypto_aead_open(key, nonce, entry_associated_data(store_nonce, index),
                                          ByteView(b).subspan(body, sealed_size));
    if (!plain.ok()) break;
    auto entry = json::record_decode<ClipStoreJournalEntry>(*plain);
    secure_wipe(*plain);
    if (!entry.ok()) break;
    out.entries.push_back(std::move(entry).value());
    at = body + sealed_size;
  }
  out.valid_bytes = at;
  out.torn_bytes = b.size() - at;
  return out;
}

Result<std::optional<JournalRefusal>> clip_store_journal_append(const fs::path& journal, const fs::path& store_file,
                                                                crypto::KeyView key, crypto::NonceView store_nonce,
                                                                ClipStoreJournalState& at, std::string_view json) {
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
  const int flags =
      fresh ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW : O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
  Fd fd(::open(journal.c_str(), flags, 0600));
  if (fd.get() < 0) {
    if (!fresh && errno == ENOENT) return Out(JournalRefusal::kJournalChanged);
    return journal_io_error(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return journal_io_error(errno);
  if (!S_ISREG(st.st_mode)) return Out(JournalRefusal::kJournalChanged);
  if (!fresh &&
      (static_cast<std::uint64_t>(st.st_dev) != at.device || static_cast<std::uint64_t>(st.st_ino) != at.inode ||
       static_cast<std::uint64_t>(st.st_size) != at.bytes))
    return Out(JournalRefusal::kJournalChanged);
  if (fresh) (void)::fchmod(fd.get(), 0600);
  if (const int err = write_all(fd.get(), out); err != 0) return journal_io_error(err);
  // A new file needs its size and its name on disk as well; an append only its data and length.
  if ((fresh ? ::fsync(fd.get()) : ::fdatasync(fd.get())) != 0) return journal_io_error(errno);
  if (const int err = fd.close(); err != 0) return journal_io_error(err);
  if (fresh) {
    if (const int err = format::posix_atomic_write_ops().sync_dir(journal.parent_path());
        err != 0 && err != EINVAL && err != EOPNOTSUPP && err != ENOSYS)
      return journal_io_error(err);
    at.device = static_cast<std::uint64_t>(st.st_dev);
    at.inode = static_cast<std::uint64_t>(st.st_ino);
  }
  at.bytes += out.size();
  ++at.entries;
  return Out{};
}

}  // namespace kst::store
