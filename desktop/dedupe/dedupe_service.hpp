#pragma once
// The duplicate finder as one of the program's services: it needs the clip history's service,
// and its rows run against that history, its windows and the context's page events (dropped when
// the context has none).

#include <memory>
#include <optional>

#include "desktop/dedupe/dedupe_commands.hpp"
#include "desktop/service/service.hpp"

namespace kst::desktop::dedupe {

class DedupeService final : public service::Service {
 public:
  DedupeService() = default;
  // Tests: the page events in place of the context's.
  explicit DedupeService(std::shared_ptr<DedupeEvents> events) : events_(std::move(events)) {}

  std::string_view name() const override { return "dedupe"; }
  std::vector<std::string_view> needs() const override { return {"history"}; }
  // Its scans and deletes run on the command dispatcher's async threads; it starts none.
  Status start(service::ServiceContext& context) override;
  void stop() override {}
  std::vector<commands::CommandEntry> commands() override;

 private:
  std::shared_ptr<DedupeEvents> events_;
  std::optional<DedupeRuntime> runtime_;
};

}  // namespace kst::desktop::dedupe
