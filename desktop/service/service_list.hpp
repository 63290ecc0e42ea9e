#pragma once
// The program's services in their start order: the order they were added in, except that a
// service starts after every service it needs (Service::needs); needs that form a cycle start
// nothing ("service <name> did not start: its needs form a cycle: a -> b -> a"). Start runs them
// one after another, each seeing the ones before it, and logs each as it starts, with what it
// needs (service_started_line), so the log shows the program's shape; a service that fails (a missing dependency
// included) stops those already started, in reverse order, and the list answers "service <name> did not start:
// <error>". Stop runs in reverse start order, so a service never outlives what it depends on. Attached to the settings
// store (settings_attach_services), the list asks every running service before a change is saved and tells each one
// afterwards.

#include <memory>
#include <string>
#include <vector>

#include "desktop/service/service.hpp"

namespace kst::desktop::service {

// "service 4/24 history started; needs settings, shell": its place in the start order, of how
// many, and its needs ("needs nothing" when it has none).
std::string service_started_line(const Service& service, std::size_t place, std::size_t count);

// `services` in the order they start; the cycle's error when their needs go round.
Result<std::vector<std::shared_ptr<Service>>> service_start_order(
    const std::vector<std::shared_ptr<Service>>& services);

class ServiceList {
 public:
  explicit ServiceList(ServiceContext context) : context_(std::move(context)) {}
  ~ServiceList() { stop(); }
  ServiceList(const ServiceList&) = delete;
  ServiceList& operator=(const ServiceList&) = delete;

  // Appends a service to the start order; before start only.
  template <class S>
  std::shared_ptr<S> add(std::shared_ptr<S> service) {
    services_.push_back(service);
    return service;
  }

  Status start();
  // Idempotent; the destructor calls it.
  void stop();

  // The command rows of every running service, one family each, in start order.
  std::vector<std::vector<commands::CommandEntry>> command_families() const;
  // Registers every running service's LAN kinds on the handlers of the mesh whose state is `mesh`
  // (which outlives them); fails on a kind the protocol does not know or that two services claim.
  Status register_lan_routes(::kst::lan::RequestHandlers& handlers, ::kst::mesh::MeshState& mesh) const;
  // Hands a request before any hello to the running service that takes its kind, the first one
  // in start order; none: the connection is closed. It holds copies of the services' routes, not
  // the list, so a mesh may still call it while the list stops.
  LanPreAuthHandler lan_pre_auth_handler() const;

  // The first refusal of a running service, in start order; and the saved change to each.
  Status settings_verify(const settings::AppConfig& before, const settings::AppConfig& after) const;
  void settings_changed(const settings::AppConfig& before, const settings::AppConfig& after) const;
  // Kept while the list runs and dropped first when it stops (the store's hooks into the list).
  void hold_while_running(std::shared_ptr<void> attachment) { attachments_.push_back(std::move(attachment)); }

  // The running service that implements `Interface`, or null.
  template <class Interface>
  Interface* find() const {
    for (const auto& s : running_)
      if (auto* found = dynamic_cast<Interface*>(s.get())) return found;
    return nullptr;
  }

  const ServiceContext& context() const { return context_; }
  std::size_t running() const { return running_.size(); }

 private:
  ServiceContext context_;
  std::vector<std::shared_ptr<Service>> services_;
  std::vector<std::shared_ptr<Service>> running_;  // in start order
  std::vector<std::shared_ptr<void>> attachments_;
};

}  // namespace kst::desktop::service
