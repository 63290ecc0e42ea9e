#include "desktop/mesh/membership_desktop.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/lan/handshake.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::mesh {

namespace km = kst::mesh;

std::vector<km::JournalSeed> membership_seeds(const settings::AppConfig& config) {
  std::vector<km::JournalSeed> seeds;
  for (const auto& row : config.trusted_devices) {
    km::JournalSeed seed{row.id, row.name, std::nullopt};
    if (row.device_pub) {
      if (auto raw = base64_decode(*row.device_pub); raw.ok() && raw->size() == 32) {
        km::DeviceKey key{};
        std::copy(raw->begin(), raw->end(), key.begin());
        seed.key = key;
      }
    }
    seeds.push_back(std::move(seed));
  }
  return seeds;
}

std::shared_ptr<MembershipJournal> MembershipHandle::open(const std::filesystem::path& config_dir,
                                                          const settings::AppConfig& config) {
  // Held through the file work, so two threads never load or create the journal at once.
  std::lock_guard l(m_);
  const auto path = km::membership_journal_path(config_dir);
  std::error_code ec;
  const bool file_there = std::filesystem::exists(path, ec);
  if (journal_ && device_id_ == config.device_id) {
    if (file_there) return journal_;
    // The file went away under the running program: the same journal writes it again, and the
    // trusted devices it does not know yet join it as they would a fresh file.
    auto rewritten = journal_->rewrite();
    for (const auto& seed : membership_seeds(config)) {
      auto copy = journal_->copy();
      if (copy.ok() && !copy->entries.contains(seed.id)) (void)journal_->admit(seed.id, seed.name, seed.key);
    }
    if (rewritten.ok()) {
      log_line("membership: membership.json was missing; wrote the journal in use again");
      return journal_;
    }
    log_line(fmt::format(
        "error: the mesh membership journal could not be opened ({}); using the saved trusted device list until it is "
        "repaired",
        rewritten.error().message()));
    return nullptr;
  }
  journal_.reset();
  device_id_.clear();
  auto opened = km::membership_journal_load_or_create(config_dir, config.device_id, membership_seeds(config));
  if (!opened.ok()) {
    log_line(fmt::format(
        "error: the mesh membership journal could not be opened ({}); using the saved trusted device list until it is "
        "repaired",
        opened.error().message()));
    return nullptr;
  }
  if (opened->created)
    log_line(fmt::format(
        "membership: created the mesh membership journal from the trusted device list ({} unusable row(s) skipped)",
        opened->unusable_seeds));
  device_id_ = config.device_id;
  journal_ = opened->journal;
  journal_->changes().pass_on_to(changes_);
  changes_->ring();
  return journal_;
}

void MembershipHandle::clear() {
  {
    std::lock_guard l(m_);
    journal_.reset();
    device_id_.clear();
  }
  changes_->ring();
}

std::shared_ptr<MembershipJournal> membership_journal_open(MembershipHandle& handle,
                                                           const platform::KnownFolders& folders,
                                                           const settings::AppConfig& config) {
  auto dir = settings::config_dir(folders);
  if (!dir.ok()) return nullptr;
  return handle.open(*dir, config);
}

bool trusted_devices_merge_membership(std::vector<settings::ConfigTrustedDevice>& rows, const km::JournalState& copy) {
  const auto members = km::membership_member_ids(copy);
  std::vector<std::string> before;
  for (const auto& r : rows) before.push_back(r.id);
  std::erase_if(rows, [&](const auto& r) { return !std::binary_search(members.begin(), members.end(), r.id); });
  for (const auto& id : members) {
    if (std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.id == id; })) continue;
    const auto& entry = copy.entries.at(id);
    rows.push_back({id, entry.admission ? entry.admission->name : std::string(), std::nullopt});
  }
  std::vector<std::string> after;
  for (const auto& r : rows) after.push_back(r.id);
  return before != after;
}

void config_sync_trusted_from_membership(settings::SettingsStore& store, const MembershipJournal& journal) {
  auto copy = journal.copy();
  if (!copy.ok()) return;
  auto saved = store.change_if(
      [&](settings::AppConfig& config) { return trusted_devices_merge_membership(config.trusted_devices, *copy); });
  if (!saved.ok()) log_line("warn: could not save the trusted device list: " + saved.error().message());
}

Result<km::AdmitOutcome> membership_record_paired(MembershipJournal& journal, std::string_view id,
                                                  std::string_view name, const std::optional<km::DeviceKey>& key) {
  auto r = key ? journal.record_paired(id, name, *key) : journal.admit(id, name, std::nullopt);
  if (r.ok()) return r;
  const std::string text = r.error().message();
  log_line("error: could not record the paired device in the membership journal: " + text);
  return Error(fmt::format(
      "The devices paired, but this device could not save its list of trusted devices ({}), so the new device is not "
      "trusted here yet. Check that Kestralon's settings folder is writable, then pair again.",
      text));
}

std::string membership_entry_label(const km::JournalState& copy, std::string_view id) {
  if (id == copy.self_id) return "this device";
  const auto it = copy.entries.find(std::string(id));
  if (it != copy.entries.end() && it->second.admission && !it->second.admission->name.empty())
    return it->second.admission->name;
  return std::string(id);
}

namespace {

std::vector<std::string> remover_labels(const km::JournalState& copy, const km::MembershipEntry& e) {
  std::vector<std::string> out;
  for (const auto& [remover, n] : e.removals) out.push_back(membership_entry_label(copy, remover));
  return out;
}

}  // namespace

MembershipView membership_view(const km::JournalState& copy) {
  MembershipView v;
  v.available = true;
  for (const auto& [id, e] : copy.entries) {
    const bool current = km::membership_is_current(e);
    if (id == copy.self_id) {
      if (!current && !e.removals.empty()) v.self_removed_by = remover_labels(copy, e);
      continue;
    }
    MembershipMember m;
    m.device_id = id;
    m.admitted = current;
    if (e.admission) {
      m.name = e.admission->name;
      if (e.admission->issuer != copy.self_id) m.added_via = membership_entry_label(copy, e.admission->issuer);
    }
    if (!current) m.removed_on = remover_labels(copy, e);
    m.needs_pairing = current && !e.device_key;
    (current ? v.members : v.removed).push_back(std::move(m));
  }
  return v;
}

std::vector<std::string> membership_outdated_peers(const std::vector<km::PeerStatusEntry>& peers) {
  std::vector<std::string> out;
  for (const auto& p : peers)
    if (p.trusted && p.online && p.peer_proto && *p.peer_proto < kst::lan::kLanProvedKeyVersion)
      out.push_back(p.name.empty() ? p.device_id : p.name);
  return out;
}

json::RecordSpec kst_record(const ReadmitRecord*) {
  using namespace kst::json;
  return record("ReadmitRequest", field("mesh_id", &ReadmitRecord::mesh_id), field("name", &ReadmitRecord::name),
                field("removed_on", &ReadmitRecord::removed_on));
}

ReadmitRecord readmit_record_of(const ReadmitRequest& r) { return {r.mesh_id, r.name, r.removed_on}; }

void ReadmitSlot::set(ReadmitRequest r) {
  {
    std::lock_guard l(m_);
    request_ = std::move(r);
  }
  changes_->ring();
}

std::optional<ReadmitRequest> ReadmitSlot::pending() const {
  std::lock_guard l(m_);
  return request_;
}

std::optional<ReadmitRequest> ReadmitSlot::confirm(std::string_view id) {
  std::optional<ReadmitRequest> taken;
  {
    std::lock_guard l(m_);
    if (!request_ || request_->mesh_id != id) return std::nullopt;
    taken = std::exchange(request_, std::nullopt);
  }
  changes_->ring();
  return taken;
}

void ReadmitSlot::dismiss() {
  {
    std::lock_guard l(m_);
    request_.reset();
  }
  changes_->ring();
}

Status membership_journal_delete(MembershipHandle& handle, const platform::KnownFolders& folders) {
  handle.clear();
  auto dir = settings::config_dir(folders);
  if (!dir.ok()) return {};
  std::error_code ec;
  std::filesystem::remove(km::membership_journal_path(*dir), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return Error("membership.json: " + ec.message());
  return {};
}

}  // namespace kst::desktop::mesh
