#pragma once
// Sends to the user's own devices that are waiting or running, one file "<id>.device.json" each
// in the file-send state folder. An entry stays until its send has recorded an outcome, so a
// send that breaks, or a program that stops, never loses the queued file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/codec.hpp"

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

class DeviceOutbox {
 public:
  explicit DeviceOutbox(std::filesystem::path folder) : folder_(std::move(folder)) {}
  const std::filesystem::path& folder() const { return folder_; }

  // Replaces the entry's file whole; refuses an id that could not name a file.
  Status write(const DeviceOutboxEntry& entry) const;
  // None when the entry has no file.
  Result<std::optional<DeviceOutboxEntry>> read(std::string_view id) const;
  // A missing entry counts as removed.
  Status remove(std::string_view id) const;
  // Oldest queued first; unreadable files are left out. A missing folder lists nothing.
  Result<std::vector<DeviceOutboxEntry>> list() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace kst::desktop::transfers
