/*
 * Checks how a link's text becomes a DeepLink and what handling one does to the rest of the shell.
 * The first test feeds single URLs to deep_link_parse; the second passes three links in turn
 * through deep_link_handle with a recording AppHandle, a fresh ShellState and a log sink that
 * keeps its lines in memory. Events, state slots, window shows and log lines are then compared as
 * wholes, so an extra effect fails as surely as a missing one.
 */
#include "desktop/shell/deep_link.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/base/log.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "platform/global_hotkey.hpp"

namespace kst::desktop::shell {
namespace {

TEST(DeepLink, ParsesOnlyOurLinksByteForByte) {
  struct Case {
    std::string_view url;
    std::optional<DeepLink> link;
  };
  const Case cases[] = {
      {"kestralon://link?code=ABC", DeepLink{"ABC", std::nullopt}},
      {"kestralon://link/?code=ABC", DeepLink{"ABC", std::nullopt}},
      {"kestralon://link?code=%41b", DeepLink{"%41b", std::nullopt}},  // never percent-decoded
      {"kestralon://link?code=a+b", DeepLink{"a+b", std::nullopt}},
      {"kestralon://link?base=https://api.example.org&code=1&code=2", DeepLink{"2", "https://api.example.org"}},
      {"kestralon://link?code=X&base=http://api.example.org", DeepLink{"X", std::nullopt}},
      {"kestralon://link?code=X&base=HTTPS://api.example.org", DeepLink{"X", std::nullopt}},
      {"kestralon://link?code=X&base=https://", DeepLink{"X", "https://"}},
      {"kestralon://link?codex=1&code=Y&other=2", DeepLink{"Y", std::nullopt}},
      {"kestralon://link?code=", std::nullopt},
      {"kestralon://link?code=%20", DeepLink{"%20", std::nullopt}},
      {"kestralon://link?code=   ", std::nullopt},
      {"kestralon://link?base=https://a.example", std::nullopt},
      {"KESTRALON://link?code=ABC", std::nullopt},
      {"kestralon://Link?code=ABC", std::nullopt},
      {"kestralon://link#code=ABC", std::nullopt},
      {"kestralon://link", std::nullopt},
      {"kestralon://other?code=ABC", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(deep_link_parse(c.url), c.link) << c.url;
}

// Jobs given to when_display or post run before the call returns, so nothing is left pending when
// the test reads the records.
struct LinkHandle final : AppHandle {
  bool display_waiting() const override { return false; }
  void when_display(std::function<void()> job) override { job(); }

  std::unique_ptr<platform::GlobalHotkey> no_hotkey = platform::make_unavailable_global_hotkey();
  platform::GlobalHotkey& global_hotkey() override { return *no_hotkey; }
  std::vector<std::pair<std::string, std::string>> events;
  int shown = 0;
  bool post(std::function<void()> job) override {
    job();
    return true;
  }
  void exit(int) override {}
  void remove_tray_icon(std::string_view) override {}
  void show_main_window() override { ++shown; }
  void record_main_window_state() override {}
  bool emit(std::string_view event, std::string_view payload) override {
    events.emplace_back(std::string(event), std::string(payload));
    return true;
  }
};

TEST(DeepLink, HandlingKeepsTellsAndOpensSettings) {
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  ShellState state;
  LinkHandle handle;
  deep_link_handle(handle, state, "kestralon://link?code=ABC");
  deep_link_handle(handle, state, "kestralon://link/?code=Z9&base=https://api.example.org");
  // An empty code does not parse, so this link may add a log line but no event, slot value or
  // window show.
  deep_link_handle(handle, state, "kestralon://link?code=");
  // The earlier sink goes back before the checks; log still owns the recorded lines.
  set_log_sink(previous);

  // Each link also tells an open page that Settings waits to be shown.
  EXPECT_EQ(handle.events, (std::vector<std::pair<std::string, std::string>>{
                               {"deep-link-code", R"({"code":"ABC","base":null})"},
                               {"pending-tab", "null"},
                               {"deep-link-code", R"({"code":"Z9","base":"https://api.example.org"})"},
                               {"pending-tab", "null"}}));
  // The slot holds one link: the second replaced the first, and the refused third did not clear
  // it.
  EXPECT_EQ(shell_slot_read(state.pending_deep_link), (DeepLink{"Z9", "https://api.example.org"}));
  EXPECT_EQ(shell_slot_read(state.pending_tab), std::optional<std::string>("settings"));
  EXPECT_EQ(handle.shown, 2);
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"deep link: link-code received, prefilling Account section",
                                                    "deep link: link-code received, prefilling Account section",
                                                    "ignoring unrecognized deep link"}));
}

}  // namespace
}  // namespace kst::desktop::shell
