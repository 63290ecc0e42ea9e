/*
 * Advertises this device over multicast DNS and feeds what the browse finds into the mesh state
 * and the sightings table. Start registers, browses and then launches one thread, which takes
 * events from a shared queue until it is closed. The destructor closes that queue and joins the
 * thread before the rest is released.
 */
#include "desktop/lan/lan_discovery.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"

namespace kst::desktop::lan {

namespace kl = kst::lan;

kl::ResolvedService resolved_service_of(const platform::MdnsResolved& r) {
  kl::ResolvedService out{r.full_name, {}, r.addresses, r.port};
  for (const auto& e : r.txt) out.txt.emplace_back(e.key, e.value);
  return out;
}

Result<std::unique_ptr<MeshDiscovery>> MeshDiscovery::start(std::shared_ptr<platform::MdnsResponder> responder,
                                                            MeshDiscoveryConfig config, kst::mesh::MeshState& state,
                                                            platform::ThreadLauncher& threads) {
  std::unique_ptr<MeshDiscovery> d(new MeshDiscovery());
  d->config_ = std::move(config);
  d->responder_ = std::move(responder);
  platform::MdnsService service{std::string(kl::kMeshServiceType), d->config_.own_id, d->config_.port, {}};
  for (auto& [k, v] : kl::mesh_service_txt(d->config_.own_id, d->config_.display_name))
    service.txt.push_back({std::move(k), std::move(v)});
  KST_TRY(d->registration_, d->responder_->register_service(service));
  d->events_ = std::make_shared<platform::MdnsEvents>();
  KST_TRY(d->browse_, d->responder_->browse(kl::kMeshServiceType, d->events_));
  log_line(fmt::format("lan: listening on port {}, advertising as {}", d->config_.port, d->config_.own_id));
  // The thread keeps this raw pointer, which stays valid when the unique_ptr is returned because
  // the object itself does not move. The caller's state must outlive the thread.
  MeshDiscovery* self = d.get();
  auto thread = threads.start({"lan-discovery", 0}, [self, &state] { self->run(state); });
  if (!thread.ok()) return std::move(thread).error().context("lan discovery thread");  // d's handles withdraw
  d->thread_ = std::move(*thread);
  return d;
}

MeshDiscovery::~MeshDiscovery() {
  browse_.reset();  // closes the events: the thread ends
  // After a partly failed start, events_ and thread_ may be null. The join comes before the
  // members go, since run still reads the queue, config_ and sightings_.
  if (events_) events_->close();
  if (thread_) thread_->join();
  registration_.reset();
  responder_.reset();
}

void MeshDiscovery::run(kst::mesh::MeshState& state) {
  kl::DiscoveryContext ctx{state, sightings_, config_.own_id, config_.touch, config_.changed};
  // Blocks between events; an empty result ends the loop and so the thread.
  while (auto event = events_->next()) {
    if (const auto* r = std::get_if<platform::MdnsResolved>(&*event))
      kl::lan_discovery_resolved(ctx, resolved_service_of(*r));
    else if (const auto* gone = std::get_if<platform::MdnsRemoved>(&*event))
      kl::lan_discovery_removed(ctx, gone->full_name);
  }
}

}  // namespace kst::desktop::lan
