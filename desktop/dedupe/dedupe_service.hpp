#pragma once
// The duplicate finder as one of the program's services: its rows run against the runtime the
// clip history hands in (the history, its windows and the page events). Without one, as in a
// program whose history did not start, the family is left out and its names are not found.

#include <memory>

#include "desktop/dedupe/dedupe_commands.hpp"
#include "desktop/service/service.hpp"

namespace kst::desktop::dedupe {

class DedupeService final : public service::Service {
 public:
  explicit DedupeService(std::shared_ptr<DedupeRuntime> runtime) : runtime_(std::move(runtime)) {}

  std::string_view name() const override { return "dedupe"; }
  // Its scans and deletes run on the command dispatcher's async threads; it starts none.
  Status start(service::ServiceContext&) override { return {}; }
  void stop() override {}
  std::vector<commands::CommandEntry> commands() override {
    if (!runtime_) return {};
    return dedupe_command_entries(*runtime_);
  }

 private:
  std::shared_ptr<DedupeRuntime> runtime_;
};

}  // namespace kst::desktop::dedupe
