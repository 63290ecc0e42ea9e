#pragma once
// Which paired devices may share folders with this one, and how each can be reached: the addresses
// multicast DNS announced for it and its device id at the relay. Only the vault's other trusted
// devices are ever listed, and a device that leaves the vault leaves the list at the next listing.
//
// A multicast DNS answer is not authenticated: anybody on the network can announce a trusted key
// with an address of their own. An address that answered with a sealed reply is therefore kept
// until another one has; newly announced addresses are tried after it, and take its place only
// once an exchange through them succeeds.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/vault/vault_records.hpp"
#include "desktop/settings/settings_records.hpp"
#include "platform/tcp.hpp"

namespace kst::desktop::shared_files {

// Key (standard base64 of the device's X25519 public key) -> device name; never this device.
using TrustedKeys = std::map<std::string, std::string, std::less<>>;

// With a local vault copy that lists this device: its other devices; with one that does not:
// none; without a copy: the settings' trusted devices. Keys that do not decode to 32 bytes are
// left out.
TrustedKeys trusted_device_keys(const std::optional<kst::vault::VaultFileV3>& backup,
                                const std::vector<settings::ConfigTrustedDevice>& configured, std::string_view own_key);

struct PeerRoute {
  std::string key;
  std::string name;                               // set when the entry is made
  std::optional<platform::TcpAddress> confirmed;  // the address that last answered with a sealed reply
  std::vector<platform::TcpAddress> announced;    // the latest multicast DNS answer's IPv4 addresses
  std::optional<std::string> relay_device;
  bool lan = false;       // seen on the LAN since the entry was made
  bool internet = false;  // listed by the last relay directory

  // The confirmed address first, then the announced ones.
  std::vector<platform::TcpAddress> addresses() const;
};

class PeerRoutes {
 public:
  // A multicast DNS answer for `key`; `name` names a new entry.
  void lan_seen(const std::string& key, const std::string& name, std::vector<platform::TcpAddress> addresses);
  // The relay's "directory" answer: every trusted device it lists is reachable through the relay.
  void directory(const TrustedKeys& trusted, const json::Value& answer);
  // An exchange through `address` succeeded.
  void confirm(const std::string& key, const platform::TcpAddress& address);
  std::optional<PeerRoute> find(std::string_view key) const;
  // Drops the entries no longer trusted; the rest by name (bytes), ties in table order.
  std::vector<PeerRoute> listing(const TrustedKeys& trusted);

 private:
  mutable std::mutex m_;
  std::vector<PeerRoute> routes_;  // in the order they were made
};

}  // namespace kst::desktop::shared_files
