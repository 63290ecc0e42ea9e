#include "desktop/service/service_list.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "core/base/log.hpp"

namespace kst::desktop::service {

void ServiceContext::log_line(std::string_view line) const {
  if (log)
    log(line);
  else
    kst::log_line(line);
}

Error ServiceContext::missing_dependency(std::string_view needer, std::string_view dependency) {
  return Error("service " + std::string(needer) + " needs " + std::string(dependency) + ", which is not started");
}

namespace {

bool service_ready(const Service& s, const std::set<std::string, std::less<>>& present,
                   const std::set<std::string, std::less<>>& placed) {
  for (std::string_view need : s.needs())
    if (present.count(need) && !placed.count(need)) return false;
  return true;
}

// The needs that go round, from the first service that waits: "a -> b -> a".
std::string service_cycle_text(const std::vector<std::shared_ptr<Service>>& waiting,
                               const std::set<std::string, std::less<>>& placed) {
  std::map<std::string, const Service*, std::less<>> by_name;
  for (const auto& s : waiting) by_name.emplace(std::string(s->name()), s.get());
  std::vector<std::string> path;
  const Service* at = waiting.front().get();
  while (std::find(path.begin(), path.end(), at->name()) == path.end()) {
    path.emplace_back(at->name());
    for (std::string_view need : at->needs())
      if (auto it = by_name.find(need); it != by_name.end() && !placed.count(need)) {
        at = it->second;
        break;
      }
  }
  std::string text;
  for (auto it = std::find(path.begin(), path.end(), at->name()); it != path.end(); ++it) text += *it + " -> ";
  return text + std::string(at->name());
}

}  // namespace

std::string service_started_line(const Service& service, std::size_t place, std::size_t count) {
  std::string line = "service " + std::to_string(place) + "/" + std::to_string(count) + " " +
                     std::string(service.name()) + " started; needs ";
  const auto needs = service.needs();
  if (needs.empty()) return line + "nothing";
  for (std::size_t i = 0; i < needs.size(); ++i) line += (i ? ", " : "") + std::string(needs[i]);
  return line;
}

// The earliest added service whose needs have started goes next, so a list already in order keeps
// its order.
Result<std::vector<std::shared_ptr<Service>>> service_start_order(
    const std::vector<std::shared_ptr<Service>>& services) {
  std::set<std::string, std::less<>> present;
  for (const auto& s : services) present.emplace(s->name());
  std::vector<std::shared_ptr<Service>> waiting = services;
  std::vector<std::shared_ptr<Service>> order;
  std::set<std::string, std::less<>> placed;
  while (!waiting.empty()) {
    auto next =
        std::find_if(waiting.begin(), waiting.end(), [&](const auto& s) { return service_ready(*s, present, placed); });
    if (next == waiting.end())
      return Error("service " + std::string(waiting.front()->name()) +
                   " did not start: its needs form a cycle: " + service_cycle_text(waiting, placed));
    placed.emplace((*next)->name());
    order.push_back(*next);
    waiting.erase(next);
  }
  return order;
}

Status ServiceList::start() {
  auto order = service_start_order(services_);
  if (!order) {
    context_.log_line("error: " + order.error().to_string());
    return std::move(order).error();
  }
  for (const auto& s : *order) {
    if (Status st = s->start(context_); !st) {
      Error failed("service " + std::string(s->name()) + " did not start: " + st.error().to_string());
      context_.log_line("error: " + failed.to_string());
      stop();
      return failed;
    }
    running_.push_back(s);
    context_.started.push_back(s.get());
    context_.log_line(service_started_line(*s, running_.size(), order->size()));
  }
  return {};
}

void ServiceList::stop() {
  // Waits on the stop end at once; no change reaches a service that is stopping.
  if (context_.stop) context_.stop->request_stop();
  attachments_.clear();
  while (!running_.empty()) {
    std::shared_ptr<Service> last = std::move(running_.back());
    running_.pop_back();
    context_.started.pop_back();
    last->stop();
  }
}

Status ServiceList::settings_verify(const settings::AppConfig& before, const settings::AppConfig& after) const {
  for (const auto& s : running_) KST_TRY_STATUS(s->settings_verify(before, after));
  return {};
}

void ServiceList::settings_changed(const settings::AppConfig& before, const settings::AppConfig& after) const {
  for (const auto& s : running_) s->settings_changed(before, after);
}

std::vector<std::vector<commands::CommandEntry>> ServiceList::command_families() const {
  std::vector<std::vector<commands::CommandEntry>> families;
  for (const auto& s : running_)
    if (auto rows = s->commands(); !rows.empty()) families.push_back(std::move(rows));
  return families;
}

Status ServiceList::register_lan_routes(::kst::lan::RequestHandlers& handlers, ::kst::mesh::MeshState& mesh) const {
  for (const auto& s : running_)
    for (auto& route : s->lan_routes())
      if (Status st = handlers.add(route.kind, [serve = std::move(route.handler),
                                                &mesh](::kst::lan::Session& session) { return serve(session, mesh); });
          !st)
        return Error("service " + std::string(s->name()) + ": LAN kind " + route.kind + ": " + st.error().to_string());
  return {};
}

LanPreAuthHandler ServiceList::lan_pre_auth_handler() const {
  std::vector<LanPreAuthRoute> routes;
  for (const auto& s : running_)
    for (auto& route : s->lan_pre_auth_routes()) routes.push_back(std::move(route));
  return [routes = std::move(routes)](::kst::lan::PreAuthRequest request,
                                      std::shared_ptr<platform::TcpStream> connection, ::kst::mesh::MeshState& mesh) {
    for (const auto& route : routes)
      if (route.kind == request.kind) return route.handler(std::move(request), std::move(connection), mesh);
    connection->shutdown();
  };
}

}  // namespace kst::desktop::service
