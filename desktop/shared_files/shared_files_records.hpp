#pragma once
// The shared-files commands' records: the peers whose shares can be browsed, the local share's
// status, and the two argument records the page sends.

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/json/value.hpp"
#include "core/shared_files/catalog_records.hpp"

namespace kst::desktop::shared_files {

struct SharedFolderPeer {
  std::string key;  // the peer's handle for the other shared-files commands
  std::string name;
  bool lan = false;
  bool internet = false;
  friend bool operator==(const SharedFolderPeer&, const SharedFolderPeer&) = default;
};
json::RecordSpec kst_record(const SharedFolderPeer*);

// The share's status followed, in the same object, by the local service's values.
struct SharedFilesStatus : kst::shared_files::ShareStatus {
  std::optional<std::string> path;
  bool hidden = false;
  bool keep_awake = false;
  bool remote_after_restart = false;
  std::uint64_t active_downloads = 0;
  std::uint16_t listener_port = 0;
  std::optional<std::string> internet_error;
  friend bool operator==(const SharedFilesStatus&, const SharedFilesStatus&) = default;
};
json::RecordSpec kst_record(const SharedFilesStatus*);

// The `settings` argument of `shared_files_configure`: every key required, others refused.
struct Configure {
  std::string path;
  std::string name;
  bool hidden = false;
  bool internet = false;
  bool remote_management = false;
  bool remote_after_restart = false;
  bool keep_awake = false;
  friend bool operator==(const Configure&, const Configure&) = default;
};
json::RecordSpec kst_record(const Configure*);

// The `file` argument of `shared_files_download`: every key required, others refused.
struct Fetch {
  std::string key;
  std::string share_id;
  std::string revision;
  std::string entry_id;
  std::string version;
  std::string name;  // the name to save under
  friend bool operator==(const Fetch&, const Fetch&) = default;
};
json::RecordSpec kst_record(const Fetch*);

}  // namespace kst::desktop::shared_files
