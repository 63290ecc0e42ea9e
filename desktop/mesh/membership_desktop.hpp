#pragma once
// The membership journal on the desktop: one journal per process for this device's mesh id, kept
// as membership.json in the settings folder and seeded from the settings' trusted devices; the
// trusted list made to follow the journal's members; a newly paired device recorded; the view the
// devices page shows; the slot of a removed device waiting to be re-added; the journal's deletion
// when the device is reset.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/change_bell.hpp"
#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/mesh/membership_journal.hpp"
#include "core/mesh/mesh_status.hpp"
#include "core/mesh/socket_address.hpp"
#include "desktop/mesh/membership_view.hpp"
#include "desktop/settings/app_config_fwd.hpp"
#include "desktop/settings/settings_records.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::mesh {

using kst::mesh::MembershipJournal;

// The process-wide journal slot. One journal object serves the whole process: when its file
// disappears while the program runs, the same object writes it again (a second object would
// hold another copy of the membership, and the two would overwrite each other's saves).
class MembershipHandle {
 public:
  // Opens, creates or reuses the journal for the settings' device id; none (and a log line) when
  // that fails, so that the next call tries again.
  std::shared_ptr<MembershipJournal> open(const std::filesystem::path& config_dir, const settings::AppConfig& config);
  // Empties the slot; other holders keep the journal until they let go.
  void clear();
  // Rung by every change of the members of the journal held, and when another is held or none.
  const std::shared_ptr<ChangeBell>& changes() const { return changes_; }

 private:
  std::mutex m_;
  std::string device_id_;
  std::shared_ptr<MembershipJournal> journal_;
  const std::shared_ptr<ChangeBell> changes_ = std::make_shared<ChangeBell>();
};

// A seed per trusted device row, its key when device_pub is base64 of exactly 32 bytes.
std::vector<kst::mesh::JournalSeed> membership_seeds(const settings::AppConfig& config);

std::shared_ptr<MembershipJournal> membership_journal_open(MembershipHandle& handle,
                                                           const platform::KnownFolders& folders,
                                                           const settings::AppConfig& config);

// Drops rows that are not members and appends members without a row (their admission name, no
// key), in ascending id order; true when the ids or their order changed (names are not compared).
bool trusted_devices_merge_membership(std::vector<settings::ConfigTrustedDevice>& rows,
                                      const kst::mesh::JournalState& copy);
// The settings' trusted devices follow the journal; saved only when the list changed. The journal
// is copied first, so its lock is never held while the settings lock is.
void config_sync_trusted_from_membership(settings::SettingsStore& store, const MembershipJournal& journal);

// Records a device whose pairing just succeeded: with its proven key the key replaces a different
// stored one. A failure is logged and comes back as the sentence the user sees.
Result<kst::mesh::AdmitOutcome> membership_record_paired(MembershipJournal& journal, std::string_view id,
                                                         std::string_view name,
                                                         const std::optional<kst::mesh::DeviceKey>& key);

// "this device", else the admission name of the id's entry, else the id.
std::string membership_entry_label(const kst::mesh::JournalState& copy, std::string_view id);
// available true, outdated empty.
MembershipView membership_view(const kst::mesh::JournalState& copy);
// Members that are online and announce a protocol below the one that proves device keys, so every
// session with them is refused at the hello until they are updated; by name or id, in the order of
// the status list.
std::vector<std::string> membership_outdated_peers(const std::vector<kst::mesh::PeerStatusEntry>& peers);

// A removed device that paired again, waiting for the user to confirm re-adding it.
struct ReadmitRequest {
  std::string mesh_id;
  std::string name;
  std::vector<std::string> removed_on;
  std::optional<kst::mesh::DeviceKey> device_key;  // never shown to the page
  std::optional<kst::mesh::SocketAddress> reach;   // where its pairing said its mesh listens
};
// {"mesh_id":…,"name":…,"removed_on":[…]}
struct ReadmitRecord {
  std::string mesh_id;
  std::string name;
  std::vector<std::string> removed_on;
  friend bool operator==(const ReadmitRecord&, const ReadmitRecord&) = default;
};
json::RecordSpec kst_record(const ReadmitRecord*);
ReadmitRecord readmit_record_of(const ReadmitRequest& r);

class ReadmitSlot {
 public:
  void set(ReadmitRequest r);
  std::optional<ReadmitRequest> pending() const;
  // The request when its mesh id is `id` (the slot is then empty); none otherwise, the slot kept.
  std::optional<ReadmitRequest> confirm(std::string_view id);
  void dismiss();
  // Rung by each set, confirm and dismissal.
  const std::shared_ptr<ChangeBell>& changes() const { return changes_; }

 private:
  mutable std::mutex m_;
  std::optional<ReadmitRequest> request_;
  const std::shared_ptr<ChangeBell> changes_ = std::make_shared<ChangeBell>();
};

// Empties the slot and removes membership.json from the settings folder (a missing file is fine).
Status membership_journal_delete(MembershipHandle& handle, const platform::KnownFolders& folders);

}  // namespace kst::desktop::mesh
