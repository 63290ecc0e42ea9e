/*
 * Turns browse events from a queue into a map of devices keyed by full service name. The thread
 * waits in short steps, stores an entry on a resolved event and erases it on a removed one,
 * changing the map under its lock. Addresses are sorted before they are stored, so the same set
 * arriving in another order does not count as a change.
 */
#include "desktop/app/setup_browser.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>

#include "core/base/log.hpp"
#include "core/base/text.hpp"

namespace kst::desktop::app {
namespace {

// The longest a quiet queue delays the next look at `stop`.
constexpr std::chrono::milliseconds kSetupBrowseWait{300};

struct BrowseAddressKey {
  int family_rank = 2;  // 0 IPv4, 1 IPv6, 2 not an address
  std::array<unsigned char, 16> bytes{};
  std::string text;
};

// Parsing and printing again gives one spelling per address: "FE80:0::1" becomes "fe80::1".
BrowseAddressKey browse_address_key(const std::string& text) {
  BrowseAddressKey k;
  k.text = text;
  std::array<char, INET6_ADDRSTRLEN> buf{};
  if (inet_pton(AF_INET, text.c_str(), k.bytes.data()) == 1) {
    k.family_rank = 0;
    if (inet_ntop(AF_INET, k.bytes.data(), buf.data(), buf.size())) k.text = buf.data();
  } else if (inet_pton(AF_INET6, text.c_str(), k.bytes.data()) == 1) {
    k.family_rank = 1;
    if (inet_ntop(AF_INET6, k.bytes.data(), buf.data(), buf.size())) k.text = buf.data();
  }
  return k;
}

void setup_browse_resolved(const SetupBrowserEnv& env, const SetupBrowseEvent& e) {
  auto id = e.txt.find("id");
  if (e.port == 0 || id == e.txt.end() || id->second.empty() || id->second == env.own_device_id) return;
  SetupBrowseEntry entry;
  auto name = e.txt.find("name");
  entry.name = name == e.txt.end() ? "" : name->second;
  entry.id = id->second;
  entry.addresses = setup_browse_sorted_addresses(e.addresses);
  entry.port = e.port;
  bool changed = true;
  {
    auto list = env.devices->lock();
    auto it = list->find(e.fullname);
    // Only a new name or other addresses are logged; a changed port or display name replaces the
    // entry silently.
    changed = it == list->end() || it->second.addresses != entry.addresses;
    (*list)[e.fullname] = entry;
  }
  if (changed)
    log_line("pair: found existing device " + log_outside(entry.name) + " (" + log_outside(entry.id) + ") at " +
             (entry.addresses.empty() ? std::string() : entry.addresses.front()));
}

}  // namespace

std::vector<std::string> setup_browse_sorted_addresses(const std::vector<std::string>& addresses) {
  std::vector<BrowseAddressKey> keys;
  for (const auto& a : addresses) keys.push_back(browse_address_key(a));
  std::sort(keys.begin(), keys.end(), [](const BrowseAddressKey& a, const BrowseAddressKey& b) {
    return std::tie(a.family_rank, a.bytes, a.text) < std::tie(b.family_rank, b.bytes, b.text);
  });
  std::vector<std::string> out;
  for (auto& k : keys) out.push_back(std::move(k.text));
  return out;
}

void setup_browser_thread(const SetupBrowserEnv& env) {
  while (!env.stop->load()) {
    auto event = env.browse->wait_next_for(kSetupBrowseWait);
    if (!event) {
      // No event means either a timeout or a closed queue; only the latter ends the loop.
      if (env.browse->closed()) break;
      continue;
    }
    // Set for every event, even one that adds no device.
    env.heard->store(true);
    if (event->kind == SetupBrowseEvent::Kind::kRemoved) {
      env.devices->lock()->erase(event->fullname);
    } else if (event->kind == SetupBrowseEvent::Kind::kResolved) {
      setup_browse_resolved(env, *event);
    }
  }
  env.running->store(false);
}

}  // namespace kst::desktop::app
