/*
 * Binds the duplicate finder to a running clip history: start builds the runtime from the history
 * service, and commands then makes its entries over that runtime.
 */
#include "desktop/dedupe/dedupe_service.hpp"

#include "desktop/history/history_service.hpp"

namespace kst::desktop::dedupe {
namespace {

// The page events through the context, which drops them before the window is there.
class ContextEvents final : public DedupeEvents {
 public:
  explicit ContextEvents(std::function<void(std::string_view, std::string_view)> emit) : emit_(std::move(emit)) {}
  void emit(std::string_view event, std::string payload_json) override {
    if (emit_) emit_(event, payload_json);
  }

 private:
  std::function<void(std::string_view, std::string_view)> emit_;
};

}  // namespace

Status DedupeService::start(service::ServiceContext& context) {
  // Events given to the constructor win over the context's. The pointer must be filled before it
  // is dereferenced for the runtime below.
  if (!events_) events_ = std::make_shared<ContextEvents>(context.emit);
  KST_TRY(auto* history, context.need<history::HistoryService>(name(), "history"));
  runtime_.emplace(DedupeRuntime{history->runtime(), history->windows(), *events_, {}});
  return {};
}

std::vector<commands::CommandEntry> DedupeService::commands() {
  // Without a successful start there is no runtime to bind entries to.
  if (!runtime_) return {};
  return dedupe_command_entries(*runtime_);
}

}  // namespace kst::desktop::dedupe
