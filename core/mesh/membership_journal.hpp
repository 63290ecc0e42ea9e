#pragma once
// The membership journal shared by the LAN threads, the mesh worker and the desktop commands,
// and kept in membership.json. Every change is made on a copy, written, and only then made
// visible: a failed save leaves the file and the journal in memory as they were.
//
// Two locks: the writer lock serialises changes and is held across the encoding and the file
// write; the state lock is a leaf held only to copy the value out or to put a saved copy in. So a
// reader (the trust test runs under the peer table's lock) never waits on the disk, and still never
// sees a change that was not saved.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/change_bell.hpp"
#include "core/base/guarded.hpp"
#include "core/base/result.hpp"
#include "core/error/core_error.hpp"
#include "core/mesh/membership_model.hpp"

namespace kst::mesh {

enum class JournalErrorCode : std::uint8_t { kMembership, kSave, kPoisoned };

struct JournalError {
  JournalErrorCode code = JournalErrorCode::kPoisoned;
  MembershipError membership;  // kMembership
  CoreError save;              // kSave
};

// The model error's own text; "membership: saving the journal failed: <core error>";
// "membership: journal lock poisoned".
std::string membership_error_display(const JournalError& e);
Error journal_error(JournalError e);
inline const JournalError* as_journal_error(const Error& err) { return err.kind<JournalError>(); }
// A journal failure as the LAN exchange reports it: LanProtocol with the text above. Other errors
// pass unchanged.
Error membership_error_to_string(const Error& err);

// Where a journal's bytes go.
class TrustStore {
 public:
  virtual ~TrustStore() = default;
  virtual Status save(ByteView bytes) = 0;
};

inline constexpr std::string_view kMembershipFileName = "membership.json";

std::filesystem::path membership_journal_path(const std::filesystem::path& folder);
// The file's bytes, nullopt when there is none, or an Io core error.
Result<std::optional<Bytes>> membership_journal_read(const std::filesystem::path& path);
// Replaces the file whole through a temporary beside it (private to this user). A path without a
// folder or a file name is refused as MalformedClip "trust store path has no parent directory" /
// "trust store path has no file name".
Status membership_journal_write_file(const std::filesystem::path& path, ByteView bytes);
Status membership_journal_save(const std::filesystem::path& path, ByteView bytes);

class FileTrustStore final : public TrustStore {
 public:
  explicit FileTrustStore(std::filesystem::path path) : path_(std::move(path)) {}
  Status save(ByteView bytes) override { return membership_journal_save(path_, bytes); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class MembershipJournal {
 public:
  MembershipJournal(std::unique_ptr<TrustStore> store, JournalState state)
      : store_(std::move(store)), state_(std::move(state)) {}
  MembershipJournal(const MembershipJournal&) = delete;
  MembershipJournal& operator=(const MembershipJournal&) = delete;

  // A current member other than this device; false when the lock is poisoned.
  bool contains(std::string_view id) const;
  // Empty when the lock is poisoned, so a broken journal trusts nobody.
  std::vector<std::string> member_ids() const;
  // The device key recorded for a current member; none for a removed or unknown id, or no key.
  std::optional<DeviceKey> member_key(std::string_view id) const;
  Result<JournalState> copy() const;
  Result<std::vector<MembershipEntry>> entries() const;
  Result<std::array<std::uint8_t, 32>> digest() const;
  Result<std::string> snapshot() const;

  Result<AdmitOutcome> admit(std::string_view id, std::string_view name, const std::optional<DeviceKey>& key);
  Result<AdmitOutcome> record_paired(std::string_view id, std::string_view name, const DeviceKey& key);
  Result<AdmitOutcome> remove(std::string_view id);
  Result<MergeOutcome> apply_reply(std::string_view sender_id, const std::vector<MembershipEntry>& entries);
  // Writes the journal as it stands again (its file went missing while it was in use).
  Status rewrite();

  // Rung after every change of the members (the mesh passes it on to its peer-table bell).
  ChangeBell& changes() { return changes_; }

 private:
  template <class Outcome, class Op, class NeedsSave>
  Result<Outcome> mutate(Op&& op, NeedsSave&& needs_save);

  std::mutex writer_;
  std::unique_ptr<TrustStore> store_;
  mutable Guarded<JournalState> state_;
  ChangeBell changes_;
};

struct JournalSeed {
  std::string id;
  std::string name;
  std::optional<DeviceKey> key;
};

struct JournalOpened {
  std::shared_ptr<MembershipJournal> journal;
  bool created = false;
  std::size_t unusable_seeds = 0;  // counted only when the file was created now
};

// Loads folder/membership.json, or creates it from the seeds when it is missing. Seeds whose id
// has no entry at all are admitted into an existing file too (a removed device stays removed). A
// file that fails validation is left as it is and the open fails.
Result<JournalOpened> membership_journal_load_or_create(const std::filesystem::path& folder, std::string self_id,
                                                        const std::vector<JournalSeed>& seeds);

}  // namespace kst::mesh
