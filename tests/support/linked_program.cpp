/*
 * Links a new device to the account, then fills its home so the real program starts up already
 * linked. The order matters: the claim yields the device id and token, the token goes into the
 * keyring with the secret key, and the settings are written last. Each step returns its error text
 * at once, and nothing undoes the steps before it.
 */
#include "tests/support/linked_program.hpp"

#include "core/account/account_endpoints.hpp"
#include "core/base/encoding.hpp"
#include "core/filesend/identity.hpp"
#include "desktop/account/account_keyring.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/device_keyring.hpp"
#include "tests/support/prepared_device.hpp"

namespace kst::test {

std::string prepare_linked_program(const AccountServer& server, const std::string& email,
                                   const LinkedProgramHome& where,
                                   const std::function<void(desktop::settings::AppConfig&)>& edit,
                                   const std::string& program_url, std::string* device_token) {
  auto secret = filesend::x25519_secret_generate();
  if (!secret.ok()) return "file-send key: " + secret.error().to_string();
  const auto api = account::api_client_new(server.base_url(), {});
  // The server gets only the public half of the key; the secret half goes to the keyring below.
  auto linked = account::api_link_claim(api, server.link_code(email), "desk", "linux",
                                        filesend::x25519_public_b64_from_secret(crypto::key_view(*secret)));
  if (!linked.ok()) return "link: " + linked.error().to_string();
  const std::string key_b64 = base64_encode(ByteView(secret->bytes, 32));
  // The result has two layers: no value means the child itself failed, a non-empty string is an
  // error from inside it, and an empty string is success.
  const auto done = with_device_keys(
      where.bus, where.home / "probe", [&](platform::CredentialStore& store, desktop::keyguard::DeviceKeys&) {
        const std::string why = prepare_synced_device(where.home / "Kestralon", where.home, where.config, where.data);
        if (!why.empty()) return std::optional<std::string>(why);
        // Both entries are needed, so the first failed write ends the step with its error.
        for (const auto& [entry, text] : {std::pair{desktop::account::kDeviceKeyEntry, key_b64},
                                          std::pair{desktop::account::kDeviceTokenEntry, linked->device_token}})
          if (auto st = desktop::account::filesend_entry_write(&store, entry, text, "store"); !st.ok())
            return std::optional<std::string>(st.error().to_string());
        return std::optional<std::string>("");
      });
  if (!done) return "keyring: the child failed";
  if (!done->empty()) return *done;
  auto folders = platform::make_memory_known_folders({.home = where.home, .config = where.config, .data = where.data});
  auto settings = desktop::settings::SettingsStore::open(*folders);
  if (!settings.ok()) return settings.error().to_string();
  // The claim above used the server's own address; only the settings take `program_url`, for a
  // program that reaches the server by another route.
  const std::string url = program_url.empty() ? server.base_url() : program_url;
  auto changed = (*settings)->change([&](desktop::settings::AppConfig& c) {
    c.account_server = url;
    c.account = desktop::settings::AccountLink{email, linked->device_id, url};
    // Runs after the account fields are set, so `edit` can override them as well.
    if (edit) edit(c);
  });
  if (!changed.ok()) return changed.error().to_string();
  // Written only on full success; after a failure the caller's string is unchanged.
  if (device_token) *device_token = linked->device_token;
  return {};
}

}  // namespace kst::test
