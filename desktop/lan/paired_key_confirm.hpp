#pragma once
// A member's device key, once a session proved the key the membership records for it (recorded by
// a pairing), is written into the settings' trusted device too, where Control and the device list
// read it. Never a key only shown in a session: a member without a key on record is not believed
// until it is paired again.

#include <string_view>

#include "core/mesh/membership_model.hpp"
#include "desktop/settings/settings_store.hpp"

namespace kst::desktop::lan {

// Writes the key into the trusted device of that id when it has none and saves the settings; a
// different key already there is left as it is, with a warning.
void mesh_confirm_paired_key(settings::SettingsStore& settings, std::string_view id, const kst::mesh::DeviceKey& key);

}  // namespace kst::desktop::lan
