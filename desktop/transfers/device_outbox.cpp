#include "desktop/transfers/device_outbox.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/error/core_error.hpp"
#include "core/format/atomic_write.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "desktop/transfers/transfer_records.hpp"

namespace kst::desktop::transfers {

namespace {
// An id that could not name a file is refused before the folder is touched, each kind in its own words.
Status entry_id_check(const DeviceOutboxEntry*, std::string_view id) {
  if (!transfer_id_valid(id)) return Error("invalid transfer id");
  return {};
}
Status entry_id_check(const ::kst::shared_files::OutboxEntry*, std::string_view id) {
  if (!::kst::shared_files::outbox_id_valid(id)) return core_error(CoreError::api("invalid outbox id"));
  return {};
}

template <class Entry>
Result<std::filesystem::path> entry_path(const std::filesystem::path& folder, std::string_view id) {
  KST_TRY_STATUS(entry_id_check(static_cast<const Entry*>(nullptr), id));
  return folder / (std::string(id) + std::string(outbox_suffix(static_cast<const Entry*>(nullptr))));
}

Result<std::string> read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return Error("cannot read " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

json::RecordSpec kst_record(const DeviceOutboxEntry*) {
  using namespace kst::json;
  using E = DeviceOutboxEntry;
  return record("DeviceOutboxEntry", field("id", &E::id), field("device_id", &E::device_id),
                field("device_name", &E::device_name), field("path", &E::path), field("queued_at_ms", &E::queued_at_ms),
                field("attempts", &E::attempts, kDefaulted));
}

template <class Entry>
Status OutboxFolder<Entry>::write(const Entry& entry) const {
  KST_TRY(const auto p, entry_path<Entry>(folder_, entry.id));
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return Error("cannot create " + folder_.string() + ": " + ec.message());
  KST_TRY(const std::string text, json::record_encode_checked(entry, true));
  return format::atomic_write_replace(p, as_bytes(text));
}

template <class Entry>
Result<std::optional<Entry>> OutboxFolder<Entry>::read(std::string_view id) const {
  KST_TRY(const auto p, entry_path<Entry>(folder_, id));
  std::error_code ec;
  if (!std::filesystem::exists(p, ec)) return std::optional<Entry>{};
  KST_TRY(const std::string text, read_text(p));
  KST_TRY(auto entry, json::record_decode<Entry>(text));
  return std::optional<Entry>{std::move(entry)};
}

template <class Entry>
Status OutboxFolder<Entry>::remove(std::string_view id) const {
  KST_TRY(const auto p, entry_path<Entry>(folder_, id));
  std::error_code ec;
  std::filesystem::remove(p, ec);
  if (ec) return Error("cannot remove " + p.string() + ": " + ec.message());
  return {};
}

template <class Entry>
Result<std::vector<Entry>> OutboxFolder<Entry>::list() const {
  const std::string_view suffix = outbox_suffix(static_cast<const Entry*>(nullptr));
  std::vector<Entry> out;
  std::error_code ec;
  if (!std::filesystem::exists(folder_, ec)) return out;
  std::filesystem::directory_iterator it(folder_, ec);
  if (ec) return Error("cannot list " + folder_.string() + ": " + ec.message());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return Error("cannot list " + folder_.string() + ": " + ec.message());
    const std::string name = it->path().filename().string();
    if (name.size() <= suffix.size() || !name.ends_with(suffix) || name.front() == '.') continue;
    // The file's name is the id: an entry copied under another name is not trusted.
    const std::string id = name.substr(0, name.size() - suffix.size());
    auto text = read_text(it->path());
    if (!text.ok()) continue;
    auto entry = json::record_decode<Entry>(*text);
    if (!entry.ok() || entry->id != id) continue;
    out.push_back(std::move(entry).value());
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.queued_at_ms < b.queued_at_ms; });
  return out;
}

template class OutboxFolder<DeviceOutboxEntry>;
template class OutboxFolder<::kst::shared_files::OutboxEntry>;

}  // namespace kst::desktop::transfers
