#pragma once
// The mesh on multicast DNS: this device's "_kestralon._tcp" registration (instance = mesh id, TXT
// id, name, v), the browse of the same type, and the "lan-discovery" thread that turns what the
// browse reports into sightings and peer-table updates. Dropping it stops the browse, joins the
// thread and withdraws the registration.

#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/lan/discovery.hpp"
#include "platform/mdns.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::lan {

// Logged once when the mesh starts without a responder; the listener and manual peers still run.
inline constexpr std::string_view kMdnsUnavailableLine =
    "lan: multicast DNS is not available (avahi-daemon is not running); nearby devices will not be found, manual "
    "peers still work";

// The responder the mesh uses; an error when none runs on this machine.
using MdnsResponderFactory = std::function<Result<std::shared_ptr<platform::MdnsResponder>>()>;

struct MeshDiscoveryConfig {
  std::string own_id;
  std::string display_name;
  std::uint16_t port = 0;  // the port the listener bound
  // The peer book marks a discovered peer as seen; may be empty.
  std::function<void(std::string_view id)> touch;
  // A peer resolved or went away; may be empty.
  std::function<void()> changed;
};

class MeshDiscovery {
 public:
  // Registers, browses, then starts the thread; any failure releases what was obtained.
  static Result<std::unique_ptr<MeshDiscovery>> start(std::shared_ptr<platform::MdnsResponder> responder,
                                                      MeshDiscoveryConfig config, kst::mesh::MeshState& state,
                                                      platform::ThreadLauncher& threads);
  ~MeshDiscovery();
  MeshDiscovery(const MeshDiscovery&) = delete;
  MeshDiscovery& operator=(const MeshDiscovery&) = delete;

  kst::lan::SightingsTable& sightings() { return sightings_; }

 private:
  MeshDiscovery() = default;
  void run(kst::mesh::MeshState& state);

  MeshDiscoveryConfig config_;
  kst::lan::SightingsTable sightings_;
  std::shared_ptr<platform::MdnsResponder> responder_;
  std::unique_ptr<platform::MdnsHandle> registration_;
  std::shared_ptr<platform::MdnsEvents> events_;
  std::unique_ptr<platform::MdnsHandle> browse_;
  std::unique_ptr<platform::ThreadHandle> thread_;
};

// The browse event as the mesh reads it.
kst::lan::ResolvedService resolved_service_of(const platform::MdnsResolved& r);

}  // namespace kst::desktop::lan
