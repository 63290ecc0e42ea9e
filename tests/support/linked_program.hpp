#pragma once
// A set-up device of the real program linked to an account on the stand-in account server: the
// vault and its key, the file-send key and the device token in the keyring on its session bus, and
// settings naming the account and the server.

#include <filesystem>
#include <functional>
#include <string>

#include "desktop/settings/app_config.hpp"
#include "tests/support/account_server.hpp"

namespace kst::test {

struct LinkedProgramHome {
  std::string bus;  // the keyring's session bus
  std::filesystem::path home, config, data;
};

// The device of `email`'s account, linked from this process; the settings name the server as
// `program_url` (the test's own loopback address when empty), then take `edit`'s choices. Empty on
// success, else what failed; `device_token`, when set, receives the device's token.
std::string prepare_linked_program(const AccountServer& server, const std::string& email,
                                   const LinkedProgramHome& where,
                                   const std::function<void(desktop::settings::AppConfig&)>& edit,
                                   const std::string& program_url = "", std::string* device_token = nullptr);

}  // namespace kst::test
