#include "desktop/transfers/device_outbox.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/format/atomic_write.hpp"
#include "core/json/record.hpp"
#include "desktop/transfers/transfer_records.hpp"

namespace kst::desktop::transfers {

namespace {
constexpr std::string_view kSuffix = ".device.json";

Result<std::filesystem::path> entry_path(const std::filesystem::path& folder, std::string_view id) {
  if (!transfer_id_valid(id)) return Error("invalid transfer id");
  return folder / (std::string(id) + std::string(kSuffix));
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

Status DeviceOutbox::write(const DeviceOutboxEntry& entry) const {
  KST_TRY(const auto p, entry_path(folder_, entry.id));
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return Error("cannot create " + folder_.string() + ": " + ec.message());
  KST_TRY(const std::string text, json::record_encode_checked(entry, true));
  return format::atomic_write_replace(p, as_bytes(text));
}

Result<std::optional<DeviceOutboxEntry>> DeviceOutbox::read(std::string_view id) const {
  KST_TRY(const auto p, entry_path(folder_, id));
  std::error_code ec;
  if (!std::filesystem::exists(p, ec)) return std::optional<DeviceOutboxEntry>{};
  KST_TRY(const std::string text, read_text(p));
  KST_TRY(auto entry, json::record_decode<DeviceOutboxEntry>(text));
  return std::optional<DeviceOutboxEntry>{std::move(entry)};
}

Status DeviceOutbox::remove(std::string_view id) const {
  KST_TRY(const auto p, entry_path(folder_, id));
  std::error_code ec;
  std::filesystem::remove(p, ec);
  if (ec) return Error("cannot remove " + p.string() + ": " + ec.message());
  return {};
}

Result<std::vector<DeviceOutboxEntry>> DeviceOutbox::list() const {
  std::vector<DeviceOutboxEntry> out;
  std::error_code ec;
  if (!std::filesystem::exists(folder_, ec)) return out;
  std::filesystem::directory_iterator it(folder_, ec);
  if (ec) return Error("cannot list " + folder_.string() + ": " + ec.message());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return Error("cannot list " + folder_.string() + ": " + ec.message());
    const std::string name = it->path().filename().string();
    if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix) || name.front() == '.') continue;
    // The file's name is the id: an entry copied under another name is not trusted.
    const std::string id = name.substr(0, name.size() - kSuffix.size());
    auto text = read_text(it->path());
    if (!text.ok()) continue;
    auto entry = json::record_decode<DeviceOutboxEntry>(*text);
    if (!entry.ok() || entry->id != id) continue;
    out.push_back(std::move(entry).value());
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.queued_at_ms < b.queued_at_ms; });
  return out;
}

}  // namespace kst::desktop::transfers
