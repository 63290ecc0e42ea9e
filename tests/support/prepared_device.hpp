#pragma once
// A device that was set up before, as the real program finds it at launch: its identity and the
// vault key cached in the Secret Service the process environment's DBUS_SESSION_BUS_ADDRESS names
// (through the software key path, as without a TPM), a version 3 vault with it as the only member
// in a sync folder, and settings in `config_dir` that point there (folder mode, Direct LAN off).

#include <filesystem>
#include <string>

namespace kst::test {

// Empty on success, else what failed.
std::string prepare_synced_device(const std::filesystem::path& sync_root, const std::filesystem::path& home,
                                  const std::filesystem::path& config_dir, const std::filesystem::path& data_dir);

}  // namespace kst::test
