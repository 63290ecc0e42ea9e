#include "desktop/web/web_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "platform/memory/threads_memory.hpp"
#include "tests/support/command_list.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::web {
namespace {

namespace kw = ::kst::web;

struct WebServiceFixture : ::testing::Test {
  void SetUp() override {
    folders = platform::make_memory_known_folders({.config = tmp / "cfg"});
    settings = std::shared_ptr<settings::SettingsStore>(settings::SettingsStore::open(*folders).value().release());
    context.clock = &system_clock();
    context.settings = settings;
    context.folders = folders.get();
    context.threads = &threads;
    context.log = [this](std::string_view line) { lines.emplace_back(line); };
    context.own_copy = [this](std::string_view text) {
      copied.emplace_back(text);
      return Status{};
    };
    // The system's request: granted unless refused, counted while it stands.
    context.keep_awake =
        std::make_shared<service::KeepAwakeHolder>([this](std::string_view) -> std::optional<service::KeepAwakeHandle> {
          if (refuse_hold) return std::nullopt;
          ++holds;
          return service::KeepAwakeHandle([this] { --holds; });
        });
    WebServiceParts p;
    p.version = "0.9.1";
    p.addresses = [] { return std::vector<kst::pairing::InterfaceAddress>{{"lo", "127.0.0.1"}}; };
    p.port_first = static_cast<std::uint16_t>(40000 + (::getpid() * 17) % 9000);
    p.port_last = static_cast<std::uint16_t>(p.port_first + 40);
    service = std::make_unique<WebService>(std::move(p));
    ASSERT_TRUE(service->start(context).ok());
  }
  void TearDown() override { service->stop(); }

  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders;
  std::shared_ptr<settings::SettingsStore> settings;
  platform::MemoryThreadLauncher threads;
  service::ServiceContext context;
  std::vector<std::string> lines;
  std::vector<std::string> copied;
  std::atomic<int> holds{0};
  bool refuse_hold = false;
  std::unique_ptr<WebService> service;
};

TEST_F(WebServiceFixture, RowsMatchTheCommandListAndTheSlowOnesLeaveTheWindowThread) {
  const auto list = test::command_list();
  ASSERT_TRUE(list.ok()) << list.error().message();
  const auto rows = test::command_kinds_of(service->commands());
  EXPECT_EQ(test::command_list_departures(*list, rows, true), std::vector<std::string>{});
  EXPECT_EQ(rows.at("web_start"), commands::CommandDispatch::kAsync);
  EXPECT_EQ(rows.at("web_stop"), commands::CommandDispatch::kAsync);
}

TEST_F(WebServiceFixture, StartStopAndTheirLogLines) {
  EXPECT_FALSE(service->web_status().value().enabled);
  auto started = service->web_start();
  ASSERT_TRUE(started.ok()) << started.error().message;
  EXPECT_TRUE(started.value().enabled);
  EXPECT_FALSE(started.value().firewall_hint);
  EXPECT_EQ(holds, 1);
  EXPECT_EQ(service->web_start().error().message,
            "web access is already running on port " + std::to_string(*started.value().port));
  EXPECT_EQ(service->web_disconnect_all().value(), 0u);
  EXPECT_TRUE(service->web_stop().ok());
  EXPECT_EQ(holds, 0);
  EXPECT_TRUE(service->web_stop().ok());  // off already: still answers and logs
  // No advertiser here: no host name to give, and the line says so rather than leave it empty.
  EXPECT_EQ(lines, (std::vector<std::string>{"web: on, port " + std::to_string(*started.value().port) +
                                                 ", reached by address only (no local host name)",
                                             "web: off", "web: off"}));
  EXPECT_EQ(service->web_regenerate_code().error().message, "web access is not running");
}

TEST_F(WebServiceFixture, TheHoldGoesWhenTheReaderTakesTheEndOfTheRunningOneAndARefusalIsLogged) {
  ASSERT_TRUE(service->web_start().ok());
  ASSERT_TRUE(service->keeps_awake());
  // Web access stopped by itself (not through web_stop): the hold stands until the notifier's
  // reader takes the end of the last session.
  service->manager()->stop();
  EXPECT_EQ(holds, 1);
  // What the notifier's reader does: takes every event; true when one was the end of a run.
  auto read_events = [events = service->owner_events()] {
    bool all_ended = false;
    while (auto e = events->try_next()) all_ended = all_ended || e->kind == kw::WebOwnerEventKind::kAllEnded;
    return all_ended;
  };
  EXPECT_TRUE(read_events());
  EXPECT_FALSE(service->keeps_awake());
  EXPECT_EQ(holds, 0);

  // An end read only after web access went on again leaves the new run's hold alone.
  ASSERT_TRUE(service->web_start().ok());
  ASSERT_TRUE(service->web_stop().ok());
  ASSERT_TRUE(service->web_start().ok());
  EXPECT_TRUE(read_events());
  EXPECT_TRUE(service->keeps_awake());
  EXPECT_EQ(holds, 1);
  ASSERT_TRUE(service->web_stop().ok());
  EXPECT_EQ(holds, 0);

  refuse_hold = true;
  lines.clear();
  ASSERT_TRUE(service->web_start().ok());
  EXPECT_FALSE(service->keeps_awake());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "web: on, but this computer may still sleep");
  // The common shutdown's stop: off, nothing logged.
  lines.clear();
  service->access_stop();
  EXPECT_FALSE(service->manager()->running());
  EXPECT_TRUE(lines.empty());
}

TEST_F(WebServiceFixture, APermissionIsAppliedOnlyOnceSaved) {
  ASSERT_TRUE(service->web_start().ok());
  ASSERT_TRUE(service->web_set_permission("read_add").ok());
  EXPECT_EQ(settings->snapshot()->web_permission, "read_add");
  EXPECT_EQ(service->web_status().value().permission, kw::WebPermission::kReadAdd);
  // A save that fails changes nothing: not the record in memory, not the running server.
  const auto config = tmp / "cfg" / "config.json";
  std::filesystem::remove(config);
  std::filesystem::create_directories(config / "x");
  EXPECT_FALSE(service->web_set_permission("read_only").ok());
  EXPECT_EQ(settings->snapshot()->web_permission, "read_add");
  EXPECT_EQ(service->web_status().value().permission, kw::WebPermission::kReadAdd);
  std::filesystem::remove_all(config);
  // Any other text is stored as it came and means read only.
  ASSERT_TRUE(service->web_set_permission("Read_Add").ok());
  EXPECT_EQ(settings->snapshot()->web_permission, "Read_Add");
  EXPECT_EQ(service->web_status().value().permission, kw::WebPermission::kReadOnly);
}

TEST_F(WebServiceFixture, CopiesGoThroughTheProgramsOwnWrite) {
  EXPECT_TRUE(service->web_copy_text("ABC-DEF").ok());
  EXPECT_TRUE(service->web_copy_text("").ok());
  EXPECT_EQ(copied, std::vector<std::string>{"ABC-DEF"});
}

}  // namespace
}  // namespace kst::desktop::web
