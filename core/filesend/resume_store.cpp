/*
 * Keeps resume records as one sealed file per transfer and direction, named by the transfer id and
 * a suffix. The typed save and load functions go through save_record and load_record, which handle
 * JSON and versions, and these use resume_state_write and resume_state_read, which handle sealing
 * and files. A file is a nonce followed by the sealed bytes, with its own name as associated data.
 * Reading deletes a file that does not open, so resume_store_reseal has to run before a store is
 * read under a changed key.
 */
#include "core/filesend/resume_store.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "core/base/secret.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/hkdf.hpp"
#include "core/crypto/random.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/format/atomic_write.hpp"
#include "core/format/file_read.hpp"
#include "core/json/record.hpp"

namespace kst::filesend {
namespace {

// A different label derives a different key, and the next read of each existing file would then
// fail to open it and delete it.
constexpr std::string_view kStoreKeyLabel = "kestralon/filesend/resume-state/v1";
// The suffixes are part of the associated data too: files renamed to a new suffix would not open.
constexpr std::string_view kSendSuffix = ".send.enc";
constexpr std::string_view kRecvSuffix = ".recv.enc";
// A receiver record grows with the sealed manifest (about 170 bytes of base64 per chunk).
constexpr std::size_t kStateFileMax = 64 * 1024 * 1024;

Error malformed(std::string text) { return core_error(CoreError::malformed_resume_state(std::move(text))); }

// Runs before an id becomes part of a path. With no dots or slashes allowed in it, the resulting
// name stays inside the store's folder.
Status check_id(std::string_view id) {
  if (!resume_transfer_id_valid(id))
    return malformed("transfer id contains characters not allowed in a state file name");
  return {};
}

std::string file_name(std::string_view id, ResumeKind kind) {
  return std::string(id) + std::string(kind == ResumeKind::kSend ? kSendSuffix : kRecvSuffix);
}

Error io_error(const std::error_code& ec, const std::string& what) {
  return core_error(CoreError::from_io(io_failure(IoKind::kOther, what + ": " + ec.message())));
}

// The version is checked before anything is encoded, which also stops a record already cleared by
// resume_record_wipe, since that sets `v` to 0. Only the sender's JSON is wiped, as it holds the
// content key in clear.
template <typename Record>
Status save_record(const ResumeStore& store, const Record& record, ResumeKind kind) {
  if (record.v != kResumeRecordVersion) return malformed("unsupported resume format version");
  std::string json = json::record_encode(record);
  Status r = resume_state_write(store, record.transfer_id, kind, as_bytes(json));
  if (kind == ResumeKind::kSend) secure_wipe(json);
  return r;
}

// Gives no record when the file is absent or was reset by resume_state_read, and an error when it
// opened but its content is wrong. `wipe` is null for records without a clear key.
template <typename Record>
Result<std::optional<Record>> load_record(const ResumeStore& store, std::string_view id, ResumeKind kind,
                                          void (*wipe)(Record&)) {
  KST_TRY(std::optional<Bytes> plain, resume_state_read(store, id, kind));
  if (!plain) return std::optional<Record>();
  auto record = to_core(json::record_decode<Record>(as_text(*plain)));
  // Comes before the decode result is looked at, so the plaintext is wiped even when decoding
  // fails.
  if (wipe) secure_wipe(*plain);
  if (!record.ok()) return std::move(record).error();
  const auto refuse = [&](std::string text) -> Error {
    if (wipe) wipe(*record);
    return malformed(std::move(text));
  };
  if (record->v != kResumeRecordVersion) return refuse("unsupported resume format version");
  // The associated data ties the contents to the file name, but not the id written inside the
  // JSON; this compares the two.
  if (record->transfer_id != id) return refuse("resume state transfer id does not match its file");
  return std::optional<Record>(std::move(*record));
}

}  // namespace

crypto::Key32 resume_store_key(crypto::KeyView vault_key) {
  return crypto::hkdf_sha256_key({}, vault_key, as_bytes(kStoreKeyLabel));
}

Result<ResumeStore> resume_store_open(const std::filesystem::path& folder, crypto::KeyView key) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return io_error(ec, "create " + folder.string());
  return ResumeStore{folder, crypto::Key32(ByteView(key))};
}

bool resume_transfer_id_valid(std::string_view id) {
  // An id of 64 characters passes and one of 65 does not, so with a nine-character suffix a file
  // name has at most 73.
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

Status resume_state_write(const ResumeStore& store, std::string_view id, ResumeKind kind, ByteView plaintext) {
  KST_TRY_STATUS(check_id(id));
  const std::string name = file_name(id, kind);
  // Each write draws a new nonce, because the key stays the same and a repeated nonce under one
  // key would break the encryption.
  auto nonce = crypto::random_nonce24();
  if (!nonce.ok()) return to_core_error(std::move(nonce).error());
  Bytes contents(nonce->begin(), nonce->end());
  // With the name as associated data, a file copied from one id to another, or from .send.enc to
  // .recv.enc, fails to open.
  const Bytes sealed = crypto::crypto_aead_seal(crypto::key_view(store.key), *nonce, as_bytes(name), plaintext);
  contents.insert(contents.end(), sealed.begin(), sealed.end());
  return format::atomic_write_replace(store.folder / name, contents, format::NewFileAccess::kPrivate);
}

Result<std::optional<Bytes>> resume_state_read(const ResumeStore& store, std::string_view id, ResumeKind kind) {
  KST_TRY_STATUS(check_id(id));
  const std::string name = file_name(id, kind);
  const std::filesystem::path path = store.folder / name;
  KST_TRY(std::optional<Bytes> contents, format::file_read_bounded(path, kStateFileMax));
  // A missing file is an ordinary answer with no value; only a failed read returns an error.
  if (!contents) return std::optional<Bytes>();
  // Guards the nonce view and the subspan. A file no longer than the nonce skips the opening
  // attempt and is reset like one that fails it.
  if (contents->size() > crypto::kAeadNonceSize) {
    const crypto::NonceView nonce(contents->data(), crypto::kAeadNonceSize);
    auto plain = crypto::crypto_aead_open(crypto::key_view(store.key), nonce, as_bytes(name),
                                          ByteView(*contents).subspan(crypto::kAeadNonceSize));
    if (plain.ok()) return std::optional<Bytes>(std::move(*plain));
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(kResumeResetLine.size()), kResumeResetLine.data());
  std::error_code ignored;
  // The state is lost for good here, also when the store merely holds the wrong key. The caller
  // sees the same empty result as for a missing file, and the transfer has no checkpoint to go on
  // from.
  std::filesystem::remove(path, ignored);
  return std::optional<Bytes>();
}

Status resume_state_delete(const ResumeStore& store, std::string_view id, ResumeKind kind) {
  KST_TRY_STATUS(check_id(id));
  const std::filesystem::path path = store.folder / file_name(id, kind);
  std::error_code ec;
  // Removing a file that does not exist sets no error, so deleting twice succeeds.
  std::filesystem::remove(path, ec);
  if (ec) return io_error(ec, "remove " + path.string());
  return {};
}

Result<std::vector<ResumeEntry>> resume_state_list(const ResumeStore& store) {
  std::vector<ResumeEntry> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(store.folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const auto& [suffix, kind] :
         {std::pair{kSendSuffix, ResumeKind::kSend}, {kRecvSuffix, ResumeKind::kReceive}}) {
      // The `<=` skips a file named by the suffix alone, which would give an empty id.
      if (name.size() <= suffix.size() || !std::string_view(name).ends_with(suffix)) continue;
      const std::string id = name.substr(0, name.size() - suffix.size());
      if (resume_transfer_id_valid(id)) out.push_back({id, kind});
      break;
    }
  }
  // A failed increment also ends the loop, so the error is checked afterwards and a partial list
  // is not returned.
  if (ec) return io_error(ec, "list " + store.folder.string());
  // Entries of both kinds for one id compare equal and keep the order the directory gave them,
  // which is unspecified.
  std::stable_sort(out.begin(), out.end(),
                   [](const ResumeEntry& a, const ResumeEntry& b) { return a.transfer_id < b.transfer_id; });
  return out;
}

// Moves each file from the old key to the new one, going on after a failure and returning the
// first. It can be run again after a partial pass: files already under the new key do not open
// under the old one and are left as they are.
Status resume_store_reseal(const std::filesystem::path& folder, crypto::KeyView old_key, crypto::KeyView new_key) {
  const ResumeStore before{folder, crypto::Key32(ByteView(old_key))};
  const ResumeStore after{folder, crypto::Key32(ByteView(new_key))};
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return {};
  KST_TRY(const std::vector<ResumeEntry> entries, resume_state_list(before));
  Status first_failure;
  for (const ResumeEntry& e : entries) {
    const std::string name = file_name(e.transfer_id, e.kind);
    auto contents = format::file_read_bounded(folder / name, kStateFileMax);
    if (!contents.ok()) {
      // A Status tests true while it holds no error, so this stores only the first one.
      if (first_failure) first_failure = std::move(contents).error();
      continue;
    }
    if (!*contents || (*contents)->size() <= crypto::kAeadNonceSize) continue;
    const crypto::NonceView nonce((*contents)->data(), crypto::kAeadNonceSize);
    const ByteView sealed = ByteView(**contents).subspan(crypto::kAeadNonceSize);
    // Opened here rather than through resume_state_read, which deletes what it cannot open.
    auto plain = crypto::crypto_aead_open(old_key, nonce, as_bytes(name), sealed);
    if (!plain.ok()) continue;
    Status written = resume_state_write(after, e.transfer_id, e.kind, *plain);
    // Done for both kinds and before the write's status is looked at, since a sender's plaintext
    // contains its content key.
    secure_wipe(*plain);
    if (!written && first_failure) first_failure = std::move(written);
  }
  return first_failure;
}

Status sender_resume_save(const ResumeStore& store, const SenderResume& record) {
  return save_record(store, record, ResumeKind::kSend);
}

Result<std::optional<SenderResume>> sender_resume_load(const ResumeStore& store, std::string_view id) {
  // Passing the wipe function makes load_record clear the plaintext, and the record too if it is
  // refused. The caller wipes the record it receives.
  return load_record<SenderResume>(store, id, ResumeKind::kSend, &resume_record_wipe);
}

Status receiver_resume_save(const ResumeStore& store, const ReceiverResume& record) {
  return save_record(store, record, ResumeKind::kReceive);
}

Result<std::optional<ReceiverResume>> receiver_resume_load(const ResumeStore& store, std::string_view id) {
  return load_record<ReceiverResume>(store, id, ResumeKind::kReceive, nullptr);
}

// Clears the identifying fields along with the key. With `v` at 0 the record can no longer be
// saved by mistake, as save_record refuses that version.
void resume_record_wipe(SenderResume& record) {
  secure_wipe(record.transfer_id);
  secure_wipe(record.file_path);
  secure_wipe(record.to_email);
  secure_wipe(record.content_key);
  secure_wipe(record.nonce_prefix);
  secure_wipe(record.plaintext_hash);
  record.next_seq = 0;
  record.started_at_ms = 0;
  record.v = 0;
}

}  // namespace kst::filesend
