#pragma once
// The usage statistics as one of the program's services: it answers the LAN request "usage", in
// which a member hands over its own daily rows, and keeps them in usage.db beside this device's.
// A reset closes the store before the data folder goes and opens it again afterwards.

#include <memory>

#include "desktop/service/service.hpp"
#include "desktop/usage/usage_db.hpp"

namespace kst::desktop::usage {

class UsageService final : public service::Service {
 public:
  // `store` none: the rows members send are read and dropped.
  explicit UsageService(std::shared_ptr<UsageStore> store) : store_(std::move(store)) {}
  std::string_view name() const override { return "usage"; }
  std::vector<std::string_view> needs() const override { return {}; }
  Status start(service::ServiceContext& context) override;
  void stop() override {}
  std::vector<service::LanRoute> lan_routes() override;

  void close_store();
  // usage.db of the data folder again, for `device_id`; in memory when it cannot be opened.
  void reopen_store(std::string_view device_id);

 private:
  std::shared_ptr<UsageStore> store_;
  const platform::KnownFolders* folders_ = nullptr;  // set by start
};

}  // namespace kst::desktop::usage
