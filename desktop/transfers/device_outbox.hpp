#pragma once
// Sends that wait or run, one JSON file per entry in the file-send state folder: sends to the
// user's own devices as "<id>.device.json", internet sends whose recipient could not take them yet
// as "<id>.outbox.json". An entry stays until its send has recorded an outcome, so a send that
// breaks, or a program that stops, never loses the queued file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/shared_files/email_outbox.hpp"

namespace kst::desktop::transfers {

struct DeviceOutboxEntry {
  std::string id;  // the transfer id
  std::string device_id;
  std::string device_name;
  std::string path;
  std::uint64_t queued_at_ms = 0;
  std::uint32_t attempts = 0;
  friend bool operator==(const DeviceOutboxEntry&, const DeviceOutboxEntry&) = default;
};
json::RecordSpec kst_record(const DeviceOutboxEntry*);

// The file name's ending of each kind of entry.
inline std::string_view outbox_suffix(const DeviceOutboxEntry*) { return ".device.json"; }
inline std::string_view outbox_suffix(const ::kst::shared_files::OutboxEntry*) { return ".outbox.json"; }

template <class Entry>
class OutboxFolder {
 public:
  explicit OutboxFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
  const std::filesystem::path& folder() const { return folder_; }

  // Replaces the entry's file whole; refuses an id that could not name a file.
  Status write(const Entry& entry) const;
  // None when the entry has no file.
  Result<std::optional<Entry>> read(std::string_view id) const;
  // A missing entry counts as removed.
  Status remove(std::string_view id) const;
  // Oldest queued first; unreadable files are left out. A missing folder lists nothing.
  Result<std::vector<Entry>> list() const;

 private:
  std::filesystem::path folder_;
};

using DeviceOutbox = OutboxFolder<DeviceOutboxEntry>;
using EmailOutbox = OutboxFolder<::kst::shared_files::OutboxEntry>;

}  // namespace kst::desktop::transfers
