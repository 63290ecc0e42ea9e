#pragma once
// The usage statistics as one of the program's services: it holds the program's usage.db, in
// which the features count their bytes (`record`), answers the LAN request "usage", in which a
// member hands over its own daily rows, and keeps them there beside this device's. A reset closes
// the store before the data folder goes and opens it again afterwards.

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

  // Counts `bytes` of `category` ("filesend", "foldersync"...) on today's row of this device, by
  // the clock of the start; nothing without a store or before start.
  void record(std::string_view category, std::string_view transport, std::string_view direction, std::uint64_t bytes);
  // The store itself, for the account's upload of this device's rows; none: not recorded.
  const std::shared_ptr<UsageStore>& store() const { return store_; }
  void close_store();
  // usage.db of the data folder again, for `device_id`; in memory when it cannot be opened.
  void reopen_store(std::string_view device_id);

 private:
  std::shared_ptr<UsageStore> store_;
  const platform::KnownFolders* folders_ = nullptr;  // set by start
  const Clock* clock_ = nullptr;
};

}  // namespace kst::desktop::usage
