#include "desktop/app/history_wiring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "desktop/app/log_file.hpp"
#include "desktop/mesh/membership_desktop.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/sync/sync_service_loop.hpp"
#include "desktop/updater/update_check.hpp"
#include "platform/global_hotkey.hpp"
#include "platform/memory/clipboard_memory.hpp"
#include "platform/memory/dialogs_memory.hpp"
#include "tests/desktop/app/engine_wiring_fixture.hpp"
#include "tests/desktop/app/inline_app_handle.hpp"
#include "tests/desktop/app/shell_host_memory.hpp"
#include "tests/support/child_process.hpp"

namespace kst::desktop::app {
namespace {

using std::chrono::seconds;

// The shell's handle as the history windows reach it: which labels exist, and what was asked.
class HistoryWiringHandle final : public test_support::InlineAppHandle {
 public:
  void open_window(std::string_view label) override {
    asked.push_back("open " + std::string(label));
    visible[std::string(label)] = true;
  }
  void hide_window(std::string_view label) override {
    asked.push_back("hide " + std::string(label));
    visible[std::string(label)] = false;
  }
  std::optional<bool> window_visible(std::string_view label) override {
    auto it = visible.find(std::string(label));
    if (it == visible.end()) return std::nullopt;
    return it->second;
  }
  bool emit(std::string_view event, std::string_view payload) override {
    std::lock_guard l(m);
    events.push_back(std::string(event) + " " + std::string(payload));
    return true;
  }
  bool heard(std::string_view event) {
    std::lock_guard l(m);
    return std::find(events.begin(), events.end(), event) != events.end();
  }
  std::vector<std::string> asked;
  std::map<std::string, bool> visible;
  std::mutex m;
  std::vector<std::string> events;  // m; what the pages were sent
};

// The support report the dialog family needs, empty.
struct NoReport final : general::SupportReportSource {
  std::string support_report_text() override { return {}; }
  diagnostics::SupportHealth support_health() override { return {}; }
};

// The engine over the history wiring's clipboard loop, watching a memory clipboard.
struct HistoryWiringFixture : EngineWiringFixture {
  platform::ScriptedDialogs dialogs;
  platform::MemoryClipboard* clipboard = nullptr;
  std::unique_ptr<HistoryWiring> history;
  std::unique_ptr<sync::HistoryLinkedLoop> loop;
  std::unique_ptr<AppCommands> commands;

  // `with_dialogs`: the dialog family too, over the scripted dialogs.
  void build_history(bool with_dialogs = false) {
    auto owned = std::make_unique<platform::MemoryClipboard>();
    clipboard = owned.get();
    HistoryWiringEnv env;
    env.state = state;
    env.folders = folders.get();
    env.clock = &clock;
    env.threads = &threads;
    env.clipboard = std::move(owned);
    history = std::make_unique<HistoryWiring>(std::move(env));
    loop = std::make_unique<sync::HistoryLinkedLoop>(*history->service(), threads, history->loop_env(threads));
    build_wiring(loop.get());
    AppCommandParts parts;
    parts.shell = std::make_shared<test_support::MemoryShellHost>();
    if (with_dialogs) {
      parts.dialogs = &dialogs;
      parts.report = std::make_shared<NoReport>();
    }
    history->fill_commands(parts);
    wiring->fill_commands(parts);
    auto started = AppCommands::start(*state, std::move(with_services(parts)), threads, clock);
    ASSERT_TRUE(started.ok()) << started.error().to_string();
    commands = std::move(started).value();
  }
  void TearDown() override {
    commands.reset();
    EngineWiringFixture::TearDown();  // the engine stops before the loop and the history it feeds go
    loop.reset();
    history.reset();
  }
  bool start_engine() {
    auto started = wiring->host().start_sync_engine();
    return started.ok() && *started &&
           test::wait_until([&] { return history->shared().loop_ready.load(); }, std::chrono::seconds(10));
  }
  std::string history_json() { return call(*commands, "get_history").json; }
};

TEST_F(HistoryWiringFixture, ACopyReachesTheHistoryCommandsAndTheSlotsFollowTheLoopsThread) {
  build_history();
  prepare_sync_folder();
  ASSERT_TRUE(start_engine()) << testing::PrintToString(log->lines());
  EXPECT_NE(*history->service()->runtime().loop.lock(), nullptr);
  EXPECT_NE(*history->service()->runtime().engine.lock(), nullptr);

  clipboard->set_external({.text = "copied on this desk"});
  ASSERT_TRUE(
      test::wait_until([&] { return history_json().find("copied on this desk") != std::string::npos; }, seconds(10)))
      << history_json() << testing::PrintToString(log->lines());
  // The preview opens the stored clip with the running engine's keys.
  const auto entries = json::parse(history_json()).value();
  std::uint64_t id = 0;
  ASSERT_TRUE(entries.if_array()->front().find("id")->if_number()->get_u64(id));
  const auto preview = call(*commands, "preview_history_item", "{\"id\":" + std::to_string(id) + "}");
  EXPECT_NE(preview.json.find("copied on this desk"), std::string::npos) << preview.json;
  // A search opens the stored clips with a copy of the running engine's keys: a word past the
  // preview is found only in the opened text.
  clipboard->set_external({.text = "a long note " + std::string(300, '.') + " zebra"});
  ASSERT_TRUE(test::wait_until([&] { return history_json().find("a long note") != std::string::npos; }, seconds(10)));
  const auto found = call(*commands, "search_history", R"({"query":"zebra","limit":10,"offset":0})");
  EXPECT_NE(found.json.find("a long note"), std::string::npos) << found.json;
  EXPECT_EQ(found.json.find("copied on this desk"), std::string::npos) << found.json;
  // The list kept both texts as it took the copies: the search opened neither.
  const auto searches_without_opening = [&] {
    const auto lines = log->lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find(" decrypted 0 matched 1 returned 1 ") != std::string::npos;
    });
  };
  EXPECT_EQ(searches_without_opening(), 1) << testing::PrintToString(log->lines());

  // Joining the loop takes it out of the commands' reach.
  wiring->host().stop_sync_engine();
  EXPECT_EQ(*history->service()->runtime().loop.lock(), nullptr);
  EXPECT_EQ(*history->service()->runtime().engine.lock(), nullptr);
  EXPECT_FALSE(history->shared().loop_ready.load());
  {
    // A stopped engine searches nothing: the list lets go of the clips' texts.
    auto q = history->shared().recent.lock();
    EXPECT_EQ(q->text_bytes(), 0u);
    EXPECT_TRUE(std::none_of(q->begin(), q->end(), [](const history::HistoryEntry& e) { return bool(e.search_text); }));
  }
  const auto stopped = call(*commands, "preview_history_item", "{\"id\":" + std::to_string(id) + "}");
  EXPECT_EQ(stopped.kind, commands::CommandReply::Kind::kError);
  EXPECT_NE(stopped.json.find("Sync is not running."), std::string::npos) << stopped.json;

  // A new start seeds the queue from history.db again, once.
  ASSERT_TRUE(start_engine()) << testing::PrintToString(log->lines());
  const std::string again = history_json();
  const auto first = again.find("copied on this desk");
  ASSERT_NE(first, std::string::npos) << again;
  EXPECT_EQ(again.find("copied on this desk", first + 1), std::string::npos) << again;
  // The seeded entries are searched by their whole texts as the captured ones were.
  const auto refound = call(*commands, "search_history", R"({"query":"ZEBRA","limit":10,"offset":0})");
  EXPECT_NE(refound.json.find("a long note"), std::string::npos) << refound.json;
  EXPECT_EQ(searches_without_opening(), 2) << testing::PrintToString(log->lines());  // the seed kept them too
  EXPECT_EQ(call(*commands, "search_history", R"({"query":"no such words","limit":10,"offset":0})").json.find("note"),
            std::string::npos);
}

// The running loop's "debug:" lines follow the process-wide verbose flag (the one
// set_verbose_logging turns on), read at each line rather than once at the loop's start.
TEST_F(HistoryWiringFixture, TheLoopsDebugLinesFollowTheVerboseFlagWhileItRuns) {
  build_history();
  prepare_sync_folder();
  ASSERT_TRUE(start_engine()) << testing::PrintToString(log->lines());
  const auto debug_publishes = [&] {
    const auto lines = log->lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.starts_with("debug: publish clip "); });
  };
  const auto copy = [&](const std::string& text) {
    clipboard->set_external({.text = text});
    return test::wait_until([&] { return history_json().find(text) != std::string::npos; }, seconds(10));
  };
  ASSERT_TRUE(copy("copied quietly"));
  EXPECT_EQ(debug_publishes(), 0);
  verbose_logging().store(true);
  ASSERT_TRUE(copy("copied while verbose"));
  verbose_logging().store(false);
  EXPECT_EQ(debug_publishes(), 1) << testing::PrintToString(log->lines());
  ASSERT_TRUE(copy("copied quietly again"));
  EXPECT_EQ(debug_publishes(), 1);
}

// The dialog family's clearing reaches the running engine's loop: the sync service hands the
// general service the engine's requests.
TEST_F(HistoryWiringFixture, TheConfirmedClearEmptiesTheRunningEnginesHistory) {
  build_history(true);
  prepare_sync_folder();
  ASSERT_TRUE(start_engine()) << testing::PrintToString(log->lines());
  clipboard->set_external({.text = "gone after the clear"});
  ASSERT_TRUE(
      test::wait_until([&] { return history_json().find("gone after the clear") != std::string::npos; }, seconds(10)))
      << history_json();

  dialogs.answer_confirm(true);
  const auto cleared = call(*commands, "clear_remote_history");
  ASSERT_EQ(cleared.kind, commands::CommandReply::Kind::kResult) << cleared.json;
  EXPECT_TRUE(test::wait_until([&] { return history_json() == "[]"; }, seconds(10))) << history_json();
}

// The history limits run against the settings service's runtime.
TEST_F(HistoryWiringFixture, TheHistoryLimitsChangeTheSettings) {
  build_history();
  const auto r = call(*commands, "set_limits", R"({"maxClipMb":5,"historyLimit":250,"displayLimit":50})");
  EXPECT_EQ(r.kind, commands::CommandReply::Kind::kResult) << r.json;
  EXPECT_EQ(state->settings->snapshot()->history_limit, 250u);
}

// An open page's watched lists follow the capture's own change signals: a copy and a file
// selection reach the page as news without the watch repeating the reads on its clock.
TEST_F(HistoryWiringFixture, AnOpenPageHearsOfACopyAndOfCopiedFiles) {
  build_history();
  prepare_sync_folder();
  ASSERT_TRUE(start_engine()) << testing::PrintToString(log->lines());
  auto handle = std::make_shared<HistoryWiringHandle>();
  handle->visible["main"] = true;
  *state->shell.handle.lock() = handle;
  const auto watch = [&](std::string_view name, std::string_view calls) {
    return call(*commands, "page_watch",
                R"({"watch":")" + std::string(name) + R"(","every_ms":60000,"calls":)" + std::string(calls) + "}");
  };
  // A minute's interval: only a ring brings news within the wait below.
  ASSERT_EQ(watch("history", R"([{"name":"get_history","args":{}}])").kind, commands::CommandReply::Kind::kResult);
  ASSERT_EQ(
      watch("clip-files", R"([{"name":"get_clipboard_files","args":{}},{"name":"file_clip_band","args":{}}])").kind,
      commands::CommandReply::Kind::kResult);
  for (const char* read : {"get_history", "get_clipboard_files", "file_clip_band"}) call(*commands, read);

  clipboard->set_external({.text = "heard by the open page"});
  EXPECT_TRUE(test::wait_until([&] { return handle->heard(R"(page-watch-changed {"watch":"history"})"); }, seconds(10)))
      << testing::PrintToString(handle->events);
  EXPECT_FALSE(handle->heard(R"(page-watch-changed {"watch":"clip-files"})"));

  const auto file = tmp / "report.txt";
  std::ofstream(file) << "a copied file";
  clipboard->set_external({.files = std::vector<std::string>{file.string()}});
  EXPECT_TRUE(
      test::wait_until([&] { return handle->heard(R"(page-watch-changed {"watch":"clip-files"})"); }, seconds(10)))
      << testing::PrintToString(handle->events);
}

// Each read of the main page's status watch, as the program wires its bells: a change of each
// source reaches the open page. Every read here is belled, so the watch's clock makes none of them.
TEST_F(HistoryWiringFixture, AnOpenPageHearsEachSourceOfItsStatusWithoutAPoll) {
  build_history();
  prepare_sync_folder();
  ASSERT_TRUE(start_engine()) << testing::PrintToString(log->lines());
  auto handle = std::make_shared<HistoryWiringHandle>();
  handle->visible["main"] = true;
  *state->shell.handle.lock() = handle;
  struct Case {
    std::string read;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"get_status", [&] { updater::update_notes_set_found(state->update, "99.0.0"); }},
      {"get_status",
       [&] {
         *state->runtime->vault_trust_notice.lock() =
             kst::vault::VaultTrustNotice{std::string(kst::vault::kTrustNoticeStaleKey), "Check this device."};
       }},
      {"pending_readmit_cmd",
       [&] {
         state->lan.readmit->set({"0a0b0c0d", "Laptop", {"2026-01-02"}, {}, {}});
       }},
      {"membership_view_cmd",
       [&] {
         auto journal = mesh::membership_journal_open(*state->lan.membership, *folders, state->settings->copy());
         ASSERT_TRUE(journal);
         ASSERT_TRUE(journal->admit("0a0b0c0d", "Laptop", std::nullopt).ok());
       }},
      {"media_usage", [&] { clipboard->set_external({.text = "a clip that takes room"}); }},
  };
  for (const auto& c : cases) {
    // A watch of its own for each case, so a ring never waits for the last read's interval.
    ASSERT_EQ(call(*commands, "page_watch",
                   R"({"watch":")" + c.read + R"(","every_ms":2000,"calls":[{"name":")" + c.read + R"(","args":{}}]})")
                  .kind,
              commands::CommandReply::Kind::kResult);
    ASSERT_EQ(call(*commands, c.read).kind, commands::CommandReply::Kind::kResult) << c.read;
    const std::string heard = R"(page-watch-changed {"watch":")" + c.read + R"("})";
    const auto told = [&] {
      std::lock_guard l(handle->m);
      return std::count(handle->events.begin(), handle->events.end(), heard);
    };
    const auto before = told();
    c.change();
    EXPECT_TRUE(test::wait_until([&] { return told() == before + 1; }, seconds(10))) << c.read;
  }
}

TEST_F(HistoryWiringFixture, TheWindowsGoThroughTheStoredHandleAndFailWithoutOne) {
  build_history();
  // No shell yet: the picker cannot be hidden, and the duplicate finder's window is not opened.
  EXPECT_FALSE(history->service()->windows().show("picker").ok());
  EXPECT_EQ(call(*commands, "open_dedupe_window").kind, commands::CommandReply::Kind::kResult);

  auto handle = std::make_shared<HistoryWiringHandle>();
  *state->shell.handle.lock() = handle;
  EXPECT_EQ(call(*commands, "open_dedupe_window").kind, commands::CommandReply::Kind::kResult);
  handle->visible["picker"] = true;
  EXPECT_EQ(call(*commands, "hide_picker").kind, commands::CommandReply::Kind::kResult);
  EXPECT_EQ(handle->asked, (std::vector<std::string>{"open dedupe", "hide picker"}));
}

}  // namespace
}  // namespace kst::desktop::app
