#pragma once
// The shared-folder settings kept as the `shared_files` member of the settings file, and the identity
// of the chosen folder: a folder whose volume serial or file index changed (a drive unplugged or
// replaced) is noticed instead of being served under the same path.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/codec_fwd.hpp"

namespace kst::shared_files {

struct RootLocation {
  std::string path;          // the final path of the folder as opened when it was chosen
  std::uint64_t device = 0;  // volume serial number
  std::uint64_t inode = 0;   // file index on that volume
  std::string share_id;      // random UUID v4 as 32 lower-case hex digits, made when the folder is chosen

  friend bool operator==(const RootLocation&, const RootLocation&) = default;
};

json::RecordSpec kst_record(const RootLocation*);

struct Settings {
  std::optional<RootLocation> root;  // none: no folder chosen
  std::string name;                  // the share's name shown to other devices (1 to 80 characters)
  bool internet = false;             // access over the internet through the linked account
  bool hidden = false;               // hidden files are listed
  bool remote_management = false;    // paired devices may turn the share on or off
  bool keep_awake = false;           // keep the computer awake while sharing is on
  bool local_hold = false;           // turned off here: a remote "on" is refused until it is turned on here
  bool remote_after_restart = true;  // a remote "on" is allowed after a restart without a local one first

  friend bool operator==(const Settings&, const Settings&) = default;
};

json::RecordSpec kst_record(const Settings*);

}  // namespace kst::shared_files
