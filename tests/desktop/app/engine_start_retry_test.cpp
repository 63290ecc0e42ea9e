#include "desktop/app/engine_start_retry.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "desktop/settings/app_config.hpp"
#include "desktop/sync/location_switch.hpp"
#include "desktop/sync/storage_readiness.hpp"
#include "tests/desktop/sync/engine_fixture.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/flaky_proxy.hpp"
#include "tests/support/webdav_servers.hpp"

namespace kst::desktop::app {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Records each wait and runs what the test hangs on it (the n-th wait, counted from 1).
struct RetryRecordingSleeper final : TaskSleeper {
  void sleep_for(std::chrono::nanoseconds d) override {
    waits.push_back(std::chrono::duration_cast<milliseconds>(d));
    if (on_wait) on_wait(waits.size());
  }
  std::vector<milliseconds> waits;
  std::function<void(std::size_t)> on_wait;
};

// The waits double from the first to the cap, and the thread ends at the first start that works.
TEST(EngineStartRetry, WaitsDoubleUpToTheCapUntilAStartWorks) {
  int failures_left = 8;
  RetryRecordingSleeper sleeper;
  EngineStartRetryEnv env;
  env.start = [&]() -> Result<EngineStartOutcome> {
    if (failures_left-- > 0) return Error("server answered 500");
    return EngineStartOutcome::kStarted;
  };
  env.sleeper = &sleeper;
  engine_start_retry_thread(env, Error("server answered 500"));
  const std::vector<milliseconds> expected = {milliseconds(1'000),  milliseconds(2'000),  milliseconds(4'000),
                                              milliseconds(8'000),  milliseconds(16'000), milliseconds(32'000),
                                              milliseconds(60'000), milliseconds(60'000), milliseconds(60'000)};
  EXPECT_EQ(sleeper.waits, expected);
}

// Another start that got the engine running, a device not set up and a quit each end the retries.
TEST(EngineStartRetry, EndsWhenTheEngineRunsTheDeviceIsNotSetUpOrTheProgramQuits) {
  struct Case {
    const char* what;
    bool running_at_second_wait;
    bool quit_at_second_wait;
    bool not_configured;
    int starts;
  };
  const Case cases[] = {
      {"started elsewhere", true, false, false, 1},
      {"quit", false, true, false, 1},
      {"not set up", false, false, true, 2},
  };
  for (const auto& c : cases) {
    RetryRecordingSleeper sleeper;
    std::atomic<bool> quitting{false};
    bool running = false;
    int starts = 0;
    EngineStartRetryEnv env;
    env.start = [&]() -> Result<EngineStartOutcome> {
      ++starts;
      if (c.not_configured && starts == 2) return EngineStartOutcome::kNotConfigured;
      return Error("no answer");
    };
    env.running = [&] { return running; };
    env.sleeper = &sleeper;
    env.quitting = &quitting;
    sleeper.on_wait = [&](std::size_t n) {
      if (n != 2) return;
      running = c.running_at_second_wait;
      quitting = c.quit_at_second_wait;
    };
    engine_start_retry_thread(env, Error("no answer"));
    EXPECT_EQ(starts, c.starts) << c.what;
    EXPECT_EQ(sleeper.waits.size(), 2u) << c.what;
  }
}

// A WebDAV server that answers 500 to everything at launch (its MKCOL among them) fails the
// launch's start; once it answers again, the retry starts the engine.
TEST(EngineStartRetry, AServerThatRefusedTheLaunchStartsTheEngineOnceItAnswers) {
  std::string why;
  auto dav = test::DavServer::start(test::DavServerKind::kApache, &why);
  if (!dav) GTEST_SKIP() << "WebDAV server not available: " << why;
  auto proxy = test::FlakyProxy::start(dav->port());
  ASSERT_TRUE(proxy);
  proxy->set_mode(test::ProxyMode::kServerError);
  sync::test_support::EngineFixture f;
  f.put_v3_vault(dav->data_root());
  const std::string url = "http://127.0.0.1:" + std::to_string(proxy->port()) + "/dav";
  Status applied;
  f.configure([&](settings::AppConfig& c) {
    applied = sync::webdav_settings_apply(c, f.credentials, url, dav->user(), dav->password());
    c.sync_mode = "webdav";
    c.lan_enabled = false;
  });
  ASSERT_TRUE(applied.ok()) << applied.error().to_string();
  sync::SyncEngineHost& host = f.make_host();
  auto start = [&host]() -> Result<EngineStartOutcome> {
    KST_TRY(bool started, host.start_sync_engine());
    return started ? EngineStartOutcome::kStarted : EngineStartOutcome::kNotConfigured;
  };
  const auto launch = start();  // the launch's own start
  ASSERT_FALSE(launch.ok());
  EXPECT_GT(proxy->failed(), 0u);

  RetryRecordingSleeper sleeper;
  sleeper.on_wait = [&](std::size_t n) {
    if (n == 2) proxy->set_mode(test::ProxyMode::kPass);
  };
  EngineStartRetryEnv env;
  env.start = start;
  env.running = [&host] { return host.running(); };
  env.sleeper = &sleeper;
  engine_start_retry_thread(env, launch.error());
  EXPECT_TRUE(host.running());
  EXPECT_EQ(sleeper.waits, (std::vector<milliseconds>{milliseconds(1'000), milliseconds(2'000)}));
  EXPECT_TRUE(f.log->contains("engine started on retry"));
  host.stop_sync_engine();
}

// Settings that name a method this version does not know are refused whatever the wait: the
// refusal is said once, no start is tried until the sync location's settings change (a change of
// another setting starts none), and the change's start gets the engine running. The same holds
// when a retry meets such settings (they were changed to another unknown method).
TEST(EngineStartRetry, SettingsTheStartRefusesWaitForTheSettingsToChange) {
  sync::test_support::EngineFixture f;
  f.put_v3_vault(f.shared_folder());
  f.configure([&](settings::AppConfig& c) {
    c.sync_mode = "cloud";
    c.sync_root = f.shared_folder();
    c.lan_enabled = false;
  });
  sync::SyncEngineHost& host = f.make_host();
  std::atomic<int> starts{0};
  auto start = [&]() -> Result<EngineStartOutcome> {
    ++starts;
    KST_TRY(bool started, host.start_sync_engine());
    return started ? EngineStartOutcome::kStarted : EngineStartOutcome::kNotConfigured;
  };
  auto bell = std::make_shared<ChangeBell>();
  auto watch = engine_start_location_watch(*f.store, bell);
  EngineStartRetryEnv env;
  env.location_changes = bell;
  env.location_seen = bell->load();
  const auto launch = start();
  ASSERT_FALSE(launch.ok());
  EXPECT_TRUE(launch.error().is<sync::SettingsRefusal>());

  RetryRecordingSleeper sleeper;
  std::atomic<bool> quitting{false};
  env.start = start;
  env.running = [&host] { return host.running(); };
  env.sleeper = &sleeper;
  env.quitting = &quitting;
  std::thread retry([&] { engine_start_retry_thread(env, launch.error()); });
  // However the test ends, the thread ends before what it uses.
  struct Join {
    std::thread& t;
    std::atomic<bool>& quitting;
    ChangeBell& bell;
    ~Join() {
      quitting = true;
      bell.close();
      if (t.joinable()) t.join();
    }
  } join{retry, quitting, *bell};
  const auto refusals = [&] {
    std::size_t n = 0;
    for (const auto& line : f.log->lines()) n += line.find("unknown sync method") != std::string::npos;
    return n;
  };
  f.configure([](settings::AppConfig& c) { c.history_limit = 77; });  // not where the clips sync
  f.configure([](settings::AppConfig& c) { c.sync_mode = "s3"; });
  ASSERT_TRUE(test::wait_until([&] { return f.log->contains("; waiting for the settings to change"); }, 10s));
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(refusals(), 2u);  // the launch's and the retry's, one line each
  f.configure([](settings::AppConfig& c) { c.sync_mode = "folder"; });
  ASSERT_TRUE(test::wait_until([&] { return host.running(); }, 10s));
  retry.join();
  EXPECT_TRUE(host.running());
  EXPECT_EQ(starts, 3);
  EXPECT_EQ(sleeper.waits, (std::vector<milliseconds>{milliseconds(1'000), milliseconds(1'000)}));
  EXPECT_TRUE(f.log->contains("engine started on retry"));
  EXPECT_EQ(refusals(), 2u);
  host.stop_sync_engine();

  // The stop ends the wait.
  bell->close();
  RetryRecordingSleeper unused;
  env.sleeper = &unused;
  quitting = false;
  engine_start_retry_thread(env, launch.error());
  EXPECT_TRUE(unused.waits.empty());
}

}  // namespace
}  // namespace kst::desktop::app
