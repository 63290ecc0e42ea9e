#include "desktop/foldersync/foldersync_service.hpp"

#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/testing/manual_clock.hpp"
#include "desktop/service/service_list.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::foldersync {
namespace {

constexpr std::chrono::seconds kServiceDeadline{10};

// The pilot of the service contract: one line in the list gives the program the scheduler's
// thread, under the program's guard, and the job commands, and the list's stop joins it.
TEST(FolderSyncService, OwnsTheSchedulerThreadAndItsCommands) {
  test::TempDir tmp;
  auto folders = platform::make_memory_known_folders({.config = tmp / "config", .data = tmp / "data"});
  ManualClock clock;
  std::vector<std::string> guarded;
  service::ServiceContext context;
  context.clock = &clock;
  context.folders = folders.get();
  context.guard = [&guarded](std::string_view label, const std::function<void()>& body) {
    guarded.emplace_back(label);
    body();
  };
  service::ServiceList list(std::move(context));
  auto jobs = list.add(std::make_shared<FolderSyncService>());
  ASSERT_TRUE(list.start().ok());
  ASSERT_TRUE(jobs->scheduler());
  const std::shared_ptr<JobRequestQueue> queue = jobs->scheduler()->queue();
  ASSERT_TRUE(queue);
  ASSERT_TRUE(queue->wait_for_waits(1, kServiceDeadline));
  EXPECT_EQ(guarded, (std::vector<std::string>{"jobs-scheduler"}));

  const auto families = list.command_families();
  ASSERT_EQ(families.size(), 1u);
  std::vector<std::string> names;
  for (const auto& row : families[0]) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string>{"sync_jobs_list", "sync_job_upsert", "sync_job_delete", "sync_job_run",
                                             "sync_runs_recent"}));
  auto registry = commands::CommandRegistry::build(families[0], nullptr).value();
  const commands::CommandReply listed = registry.run(
      *registry.find("sync_jobs_list"), commands::CommandCall{"sync_jobs_list", json::parse("{}").value()});
  EXPECT_EQ(listed.json, "[]");

  list.stop();
  EXPECT_EQ(jobs->scheduler()->request("Backup"), FolderSyncScheduler::Send::kNotRunning);
  EXPECT_FALSE(queue->push("Backup"));  // closed, and its thread joined
}

// Without a data folder the scheduler cannot open jobs.db: the line says so and the program runs on.
TEST(FolderSyncService, ASchedulerThatCannotOpenItsDatabaseIsLoggedNotFatal) {
  auto folders = platform::make_memory_known_folders({});
  ManualClock clock;
  std::vector<std::string> lines;
  service::ServiceContext context;
  context.clock = &clock;
  context.folders = folders.get();
  context.log = [&lines](std::string_view line) { lines.emplace_back(line); };
  service::ServiceList list(std::move(context));
  auto jobs = list.add(std::make_shared<FolderSyncService>());
  ASSERT_TRUE(list.start().ok());
  EXPECT_EQ(lines, (std::vector<std::string>{"error: folder sync scheduler: no data dir",
                                             "service 1/1 foldersync started; needs usage"}));
  EXPECT_EQ(jobs->scheduler()->request("Backup"), FolderSyncScheduler::Send::kNotRunning);
}

}  // namespace
}  // namespace kst::desktop::foldersync
