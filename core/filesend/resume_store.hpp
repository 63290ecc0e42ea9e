#pragma once
// The folder of encrypted resume files, one per transfer and side: "<id>.send.enc" or
// "<id>.recv.enc", each 24 random nonce bytes and the XChaCha20-Poly1305 seal of the record's JSON
// with the file name as associated data (a file copied under another id does not open). Files are
// replaced whole, so a reader sees the old record or the new one. A file that no longer opens
// (another key, damage) is announced on standard error and deleted: it can never be used again.
//
// The store key is never the vault key itself: resume_store_key derives a subkey of its own, so a
// flaw in this format cannot expose anything else sealed under the vault key.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/filesend/resume_records.hpp"

namespace kst::filesend {

// The folder under the program's data folder that holds the resume files (and the share links).
inline constexpr std::string_view kFilesendStateFolder = "filesend_state";

enum class ResumeKind { kSend, kReceive };

struct ResumeStore {
  std::filesystem::path folder;
  crypto::Key32 key;
};

struct ResumeEntry {
  std::string transfer_id;
  ResumeKind kind = ResumeKind::kSend;
  friend bool operator==(const ResumeEntry&, const ResumeEntry&) = default;
};

// The line written to standard error when a state file is reset.
inline constexpr std::string_view kResumeResetLine =
    "kestralon: resetting unreadable resume state (old cipher or corrupt)";

// HKDF-SHA256 of the vault key under the store's own label.
crypto::Key32 resume_store_key(crypto::KeyView vault_key);

// Creates the folder and its parents (Io on failure).
Result<ResumeStore> resume_store_open(const std::filesystem::path& folder, crypto::KeyView key);

// 1 to 64 of A-Z a-z 0-9 - _.
bool resume_transfer_id_valid(std::string_view id);

// Every operation refuses an invalid id with MalformedResumeState before it touches the disk.
Status resume_state_write(const ResumeStore& store, std::string_view id, ResumeKind kind, ByteView plaintext);
// None when there is no file, or when the file did not open (then deleted, with the line above).
Result<std::optional<Bytes>> resume_state_read(const ResumeStore& store, std::string_view id, ResumeKind kind);
// A missing file counts as deleted.
Status resume_state_delete(const ResumeStore& store, std::string_view id, ResumeKind kind);
// Every state file, sorted by id bytes (stable, so a send and a receive of one id keep the
// folder's order); temporaries and foreign files are skipped.
Result<std::vector<ResumeEntry>> resume_state_list(const ResumeStore& store);

// After a vault rekey: every state file that opens under `old_key` is written again under
// `new_key` (both store keys). A file already under the new key, or under neither, is left as it
// is; a file that cannot be rewritten keeps its old seal and the first such failure is returned
// once every other file has had its turn.
Status resume_store_reseal(const std::filesystem::path& folder, crypto::KeyView old_key, crypto::KeyView new_key);

// MalformedResumeState "unsupported resume format version" for v other than 1 (nothing written).
Status sender_resume_save(const ResumeStore& store, const SenderResume& record);
Result<std::optional<SenderResume>> sender_resume_load(const ResumeStore& store, std::string_view id);
Status receiver_resume_save(const ResumeStore& store, const ReceiverResume& record);
Result<std::optional<ReceiverResume>> receiver_resume_load(const ResumeStore& store, std::string_view id);

// Overwrites every field, the key above all, with zeros.
void resume_record_wipe(SenderResume& record);

}  // namespace kst::filesend
