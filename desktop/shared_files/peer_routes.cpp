/*
 * Works out which device keys are trusted and keeps one table entry per key with the ways to reach
 * that device. lan_seen and directory add or refresh entries from the two discovery sources,
 * confirm marks an address that worked, and find and listing hand out copies, so callers use them
 * without the lock. Trust is applied to relay answers as they come in and to the whole table in
 * listing.
 */
#include "desktop/shared_files/peer_routes.hpp"

#include <algorithm>

#include "core/shared_files/share_keys.hpp"

namespace kst::desktop::shared_files {

namespace {

bool decodes_to_key(std::string_view text) { return ::kst::shared_files::shared_device_key_from_text(text).ok(); }

const std::string* text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr ? m->if_string() : nullptr;
}

}  // namespace

TrustedKeys trusted_device_keys(const std::optional<kst::vault::VaultFileV3>& backup,
                                const std::vector<settings::ConfigTrustedDevice>& configured,
                                std::string_view own_key) {
  TrustedKeys out;
  if (backup) {
    // A vault copy that does not list this device yields no peers at all; the configured devices
    // are not used in its place.
    const bool listed = std::any_of(backup->trusted_devices.begin(), backup->trusted_devices.end(),
                                    [&](const auto& d) { return d.device_pub == own_key; });
    if (!listed) return out;
    for (const auto& d : backup->trusted_devices)
      if (decodes_to_key(d.device_pub)) out.emplace(d.device_pub, d.name);
  } else {
    for (const auto& d : configured)
      if (d.device_pub && decodes_to_key(*d.device_pub)) out.emplace(*d.device_pub, d.name);
  }
  // The vault's list includes this device, so its own key is taken out last. For a key that occurs
  // twice, emplace has kept the first name.
  out.erase(std::string(own_key));
  return out;
}

std::vector<platform::TcpAddress> PeerRoute::addresses() const {
  std::vector<platform::TcpAddress> out;
  if (confirmed) out.push_back(*confirmed);
  // The confirmed address may also be among the announced ones; skipping it here keeps it from
  // being tried twice.
  for (const auto& a : announced)
    if (!confirmed || a != *confirmed) out.push_back(a);
  return out;
}

void PeerRoutes::lan_seen(const std::string& key, const std::string& name,
                          std::vector<platform::TcpAddress> addresses) {
  const std::lock_guard lock(m_);
  auto it = std::find_if(routes_.begin(), routes_.end(), [&](const PeerRoute& r) { return r.key == key; });
  if (it == routes_.end()) {
    routes_.push_back(PeerRoute{key, name, std::nullopt, {}, std::nullopt, false, false});
    it = std::prev(routes_.end());
  }
  // The new answer replaces the old addresses instead of adding to them. An existing entry keeps
  // its name and its confirmed address.
  it->announced = std::move(addresses);
  it->lan = true;
}

void PeerRoutes::directory(const TrustedKeys& trusted, const json::Value& answer) {
  const std::lock_guard lock(m_);
  // Cleared before the answer is looked at, so a device missing from it, or an answer without a
  // device array, leaves no stale internet flag.
  for (PeerRoute& r : routes_) r.internet = false;
  const json::Value* devices = answer.find("devices");
  if (devices == nullptr || devices->if_array() == nullptr || trusted.empty()) return;
  for (const json::Value& d : *devices->if_array()) {
    const std::string* key = text_member(d, "vault_pub");
    const std::string* device_id = text_member(d, "device_id");
    if (key == nullptr || device_id == nullptr) continue;
    const auto known = trusted.find(*key);
    if (known == trusted.end()) continue;
    auto it = std::find_if(routes_.begin(), routes_.end(), [&](const PeerRoute& r) { return r.key == *key; });
    if (it == routes_.end()) {
      routes_.push_back(PeerRoute{*key, known->second, std::nullopt, {}, std::nullopt, false, false});
      it = std::prev(routes_.end());
    }
    it->internet = true;
    it->relay_device = *device_id;
  }
}

void PeerRoutes::confirm(const std::string& key, const platform::TcpAddress& address) {
  const std::lock_guard lock(m_);
  // An unknown key is ignored: confirming does not create an entry.
  for (PeerRoute& r : routes_)
    if (r.key == key) r.confirmed = address;
}

std::optional<PeerRoute> PeerRoutes::find(std::string_view key) const {
  const std::lock_guard lock(m_);
  for (const PeerRoute& r : routes_)
    if (r.key == key) return r;
  return std::nullopt;
}

std::vector<PeerRoute> PeerRoutes::listing(const TrustedKeys& trusted) {
  std::vector<PeerRoute> out;
  {
    const std::lock_guard lock(m_);
    std::erase_if(routes_, [&](const PeerRoute& r) { return !trusted.contains(r.key); });
    out = routes_;
  }
  // Only the copy is sorted, outside the lock; the table keeps the order in which entries were
  // made.
  std::stable_sort(out.begin(), out.end(), [](const PeerRoute& a, const PeerRoute& b) { return a.name < b.name; });
  return out;
}

}  // namespace kst::desktop::shared_files
