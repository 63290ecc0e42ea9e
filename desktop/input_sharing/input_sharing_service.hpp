#pragma once
// Input sharing as one of the program's services: its "control_*" commands and the LAN requests
// "displays" and "control_grant" of the set's other devices. This platform shares no input: the
// commands answer that it is unavailable (input_sharing_commands), and each LAN request is read and
// checked, nothing of it is kept, and the answer is no displays and no notice (core/lan's
// input_sharing).

#include "desktop/service/service.hpp"

namespace kst::desktop::input_sharing {

class InputSharingService final : public service::Service {
 public:
  std::string_view name() const override { return "input_sharing"; }
  std::vector<std::string_view> needs() const override { return {}; }
  Status start(service::ServiceContext& context) override;
  void stop() override {}
  std::vector<commands::CommandEntry> commands() override;
  std::vector<service::LanRoute> lan_routes() override;
};

}  // namespace kst::desktop::input_sharing
