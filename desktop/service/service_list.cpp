#include "desktop/service/service_list.hpp"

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

Status ServiceList::start() {
  for (const auto& s : services_) {
    if (Status st = s->start(context_); !st) {
      Error failed("service " + std::string(s->name()) + " did not start: " + st.error().to_string());
      context_.log_line("error: " + failed.to_string());
      stop();
      return failed;
    }
    running_.push_back(s);
    context_.started.push_back(s.get());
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

Status ServiceList::register_lan_routes(::kst::lan::RequestHandlers& handlers) const {
  for (const auto& s : running_)
    for (auto& route : s->lan_routes())
      if (Status st = handlers.add(route.kind, std::move(route.handler)); !st)
        return Error("service " + std::string(s->name()) + ": LAN kind " + route.kind + ": " + st.error().to_string());
  return {};
}

}  // namespace kst::desktop::service
