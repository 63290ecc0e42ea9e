/*
 * Holds the membership state behind its locks, saves it and opens it from disk. Lookups take the
 * state lock briefly, and on a poisoned lock they answer as if there were no members or return an
 * error. The changing methods pass a model operation to mutate, which copies, applies, saves,
 * publishes and rings the bell in that order. Opening builds the first state from the file or the
 * seeds and pairs it with a store on the same path. Failures of the model and of saving are
 * wrapped as JournalError on the way out.
 */
#include "core/mesh/membership_journal.hpp"

#include <fmt/format.h>

#include "core/format/atomic_write.hpp"
#include "core/format/file_read.hpp"

namespace kst::mesh {

std::string membership_error_display(const JournalError& e) {
  switch (e.code) {
    case JournalErrorCode::kMembership:
      return membership_error_text(e.membership);
    case JournalErrorCode::kSave:
      return fmt::format("membership: saving the journal failed: {}", core_error_fmt(e.save));
    case JournalErrorCode::kPoisoned:
      break;
  }
  // Reached for kPoisoned, which leaves the switch by its break.
  return "membership: journal lock poisoned";
}

Error journal_error(JournalError e) {
  // The text has to be built first, because the next statement moves e away.
  std::string text = membership_error_display(e);
  return Error::of(std::move(e), std::move(text));
}

// A bare MembershipError that was never wrapped by the journal is converted as well, so callers
// need not know which layer failed.
Error membership_error_to_string(const Error& err) {
  if (const auto* j = as_journal_error(err)) return core_error(CoreError::lan_protocol(membership_error_display(*j)));
  if (const auto* m = as_membership_error(err)) return core_error(CoreError::lan_protocol(membership_error_text(*m)));
  return err;
}

namespace {

Error journal_poisoned() { return journal_error(JournalError{JournalErrorCode::kPoisoned, {}, {}}); }

// A model failure (its kind is a MembershipError) as the journal reports it.
Error journal_from_model_error(const Error& err) {
  // An error of another kind passes unwrapped, so callers can't assume that each failure is a
  // JournalError.
  if (const auto* m = as_membership_error(err))
    return journal_error(JournalError{JournalErrorCode::kMembership, *m, {}});
  return err;
}

// A save failure that is not a core error keeps its text inside an Io error of kind kOther, so the
// result is a kSave error either way.
Error journal_from_save_error(const Error& err) {
  if (const auto* c = as_core_error(err)) return journal_error(JournalError{JournalErrorCode::kSave, {}, *c});
  return journal_error(
      JournalError{JournalErrorCode::kSave, {}, CoreError::from_io(io_failure(IoKind::kOther, err.to_string()))});
}

}  // namespace

std::filesystem::path membership_journal_path(const std::filesystem::path& folder) {
  return folder / kMembershipFileName;
}

Result<std::optional<Bytes>> membership_journal_read(const std::filesystem::path& path) {
  // Larger than a snapshot may be, so that an oversized file is reported by the validation.
  return format::file_read_bounded(path, format::kSmallDocumentMax);
}

// Both path checks run before the disk is touched: a bare "membership.json" has no parent folder,
// and a path ending in a separator has no file name.
Status membership_journal_write_file(const std::filesystem::path& path, ByteView bytes) {
  if (!path.has_parent_path()) return core_error(CoreError::malformed_clip("trust store path has no parent directory"));
  if (!path.has_filename()) return core_error(CoreError::malformed_clip("trust store path has no file name"));
  return format::atomic_write_replace(path, bytes, format::NewFileAccess::kPrivate);
}

Status membership_journal_save(const std::filesystem::path& path, ByteView bytes) {
  return membership_journal_write_file(path, bytes);
}

bool MembershipJournal::contains(std::string_view id) const {
  auto l = state_.lock();
  if (l.was_poisoned() || id == l->self_id) return false;
  const auto it = l->entries.find(std::string(id));
  // Finding an entry is not enough: removed devices keep theirs, so the entry must also be
  // current.
  return it != l->entries.end() && membership_is_current(it->second);
}

// An empty result covers several cases: poisoned lock, this device's own id, unknown or removed
// id, and a member without a recorded key. Callers can't tell them apart from this value alone.
std::optional<DeviceKey> MembershipJournal::member_key(std::string_view id) const {
  auto l = state_.lock();
  if (l.was_poisoned() || id == l->self_id) return std::nullopt;
  const auto it = l->entries.find(std::string(id));
  if (it == l->entries.end() || !membership_is_current(it->second)) return std::nullopt;
  return it->second.device_key;
}

std::vector<std::string> MembershipJournal::member_ids() const {
  auto l = state_.lock();
  if (l.was_poisoned()) return {};
  return membership_member_ids(*l);
}

Result<JournalState> MembershipJournal::copy() const {
  auto l = state_.lock();
  if (l.was_poisoned()) return journal_poisoned();
  return *l;
}

Result<std::vector<MembershipEntry>> MembershipJournal::entries() const {
  auto l = state_.lock();
  if (l.was_poisoned()) return journal_poisoned();
  return membership_entries_clone(*l);
}

Result<std::array<std::uint8_t, 32>> MembershipJournal::digest() const {
  auto l = state_.lock();
  if (l.was_poisoned()) return journal_poisoned();
  return membership_digest(*l);
}

// Encodes from a copy once the state lock is released, so readers aren't held up. It must not take
// writer_, because rewrite calls it with that mutex held.
Result<std::string> MembershipJournal::snapshot() const {
  KST_TRY(auto state, copy());
  auto bytes = membership_snapshot_of(state);
  if (!bytes.ok()) return journal_from_model_error(bytes.error());
  return bytes;
}

// Runs op on a copy of the state. When needs_save says no, the copy is dropped and the outcome
// still returned, with no file write and no bell. A failure of op, encoding or saving returns
// before the state in memory is touched.
template <class Outcome, class Op, class NeedsSave>
Result<Outcome> MembershipJournal::mutate(Op&& op, NeedsSave&& needs_save) {
  // Held from the copy to the end: otherwise two changes could start from the same state and the
  // later one would undo the earlier. The mutex is not recursive, so op must not call a changing
  // method of this journal.
  std::lock_guard writer(writer_);
  KST_TRY(JournalState next, copy());
  auto outcome = op(next);
  if (!outcome.ok()) return journal_from_model_error(outcome.error());
  if (!needs_save(*outcome)) return outcome;
  auto bytes = membership_snapshot_of(next);
  if (!bytes.ok()) return journal_from_model_error(bytes.error());
  if (auto saved = store_->save(as_bytes(*bytes)); !saved.ok()) return journal_from_save_error(saved.error());
  {
    // The inner block releases the state lock before the bell rings, so a woken reader doesn't
    // find it still held by this thread.
    auto l = state_.lock();
    if (l.was_poisoned()) return journal_poisoned();
    *l = std::move(next);
  }
  changes_.ring();
  return outcome;
}

Result<AdmitOutcome> MembershipJournal::admit(std::string_view id, std::string_view name,
                                              const std::optional<DeviceKey>& key) {
  return mutate<AdmitOutcome>([&](JournalState& s) { return membership_admit(s, id, name, key); },
                              [](const AdmitOutcome& o) { return o.changed; });
}

Result<AdmitOutcome> MembershipJournal::record_paired(std::string_view id, std::string_view name,
                                                      const DeviceKey& key) {
  return mutate<AdmitOutcome>([&](JournalState& s) { return membership_add_paired(s, id, name, key); },
                              [](const AdmitOutcome& o) { return o.changed; });
}

Result<AdmitOutcome> MembershipJournal::remove(std::string_view id) {
  return mutate<AdmitOutcome>([&](JournalState& s) { return membership_add_removal(s, id); },
                              [](const AdmitOutcome& o) { return o.changed; });
}

// A merge that met key conflicts but changed nothing is not saved, yet its outcome, conflicts
// included, still reaches the caller.
Result<MergeOutcome> MembershipJournal::apply_reply(std::string_view sender_id,
                                                    const std::vector<MembershipEntry>& entries) {
  return mutate<MergeOutcome>([&](JournalState& s) { return membership_merge(s, sender_id, entries); },
                              [](const MergeOutcome& o) { return o.changed; });
}

Status MembershipJournal::rewrite() {
  // Without this lock a change could be saved between the snapshot and the write, and the older
  // bytes would then replace it. The bell stays silent, as the members are the same.
  std::lock_guard writer(writer_);
  KST_TRY(auto bytes, snapshot());
  if (auto saved = store_->save(as_bytes(bytes)); !saved.ok()) return journal_from_save_error(saved.error());
  return {};
}

Result<JournalOpened> membership_journal_load_or_create(const std::filesystem::path& folder, std::string self_id,
                                                        const std::vector<JournalSeed>& seeds) {
  const auto path = membership_journal_path(folder);
  auto read = membership_journal_read(path);
  // A read that failed is not treated as a missing file; going on would write a fresh journal over
  // one that exists but couldn't be read.
  if (!read.ok()) return journal_from_save_error(read.error());
  JournalOpened out;
  JournalState state;
  bool save = false;
  if (!read->has_value()) {
    auto fresh = membership_journal_new(std::move(self_id));
    if (!fresh.ok()) return journal_from_model_error(fresh.error());
    state = std::move(*fresh);
    // A refused seed is counted and the loop goes on: with three seeds and one refused,
    // unusable_seeds is 1 and the open still succeeds.
    for (const auto& seed : seeds)
      if (!membership_admit(state, seed.id, seed.name, seed.key).ok()) ++out.unusable_seeds;
    out.created = true;
    // Saved even when there are no seeds, so the next open finds a file and takes the other
    // branch.
    save = true;
  } else {
    auto loaded = membership_journal_from_snapshot(std::move(self_id), **read);
    if (!loaded.ok()) return journal_from_model_error(loaded.error());
    state = std::move(*loaded);
    for (const auto& seed : seeds) {
      // The test is for an entry of any state, not for a current member. A seed for a device
      // marked as removed is therefore skipped, where a contains() in the journal's sense would
      // let it back in.
      if (state.entries.contains(seed.id)) continue;
      if (membership_admit(state, seed.id, seed.name, seed.key).ok()) save = true;
    }
  }
  // No lock is needed, since no other thread can see this state yet. If the save fails, the open
  // fails too and no journal is handed out whose content isn't on disk.
  if (save) {
    auto bytes = membership_snapshot_of(state);
    if (!bytes.ok()) return journal_from_model_error(bytes.error());
    if (auto saved = membership_journal_save(path, as_bytes(*bytes)); !saved.ok())
      return journal_from_save_error(saved.error());
  }
  // The store gets the path that was just read, so later changes replace that same file.
  out.journal = std::make_shared<MembershipJournal>(std::make_unique<FileTrustStore>(path), std::move(state));
  return out;
}

}  // namespace kst::mesh
