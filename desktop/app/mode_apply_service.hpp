#pragma once
// The members' "mode" requests as one of the program's services ("mode_apply"): every mesh the
// program starts routes them here. An announcement the member's session proved goes to the
// mode-apply thread of the set-up step (which switches through the engine and the device keys it
// is handed), and the answer is this device's newest event. The engine's time of the method in
// force decides what is newer.

#include <vector>

#include "core/lan/mode_exchange.hpp"
#include "desktop/app/app_state.hpp"
#include "desktop/service/service.hpp"

namespace kst::desktop::app {

class ModeApplyService final : public service::Service {
 public:
  // `state` outlives the service; its mode-apply slot is read at each request.
  explicit ModeApplyService(AppState& state) : state_(state) {}

  std::string_view name() const override { return "mode_apply"; }
  std::vector<std::string_view> needs() const override { return {"sync"}; }
  Status start(service::ServiceContext& context) override;
  void stop() override {}
  std::vector<service::LanRoute> lan_routes() override;

 private:
  AppState& state_;
  kst::lan::ModeIntake intake_;
};

}  // namespace kst::desktop::app
