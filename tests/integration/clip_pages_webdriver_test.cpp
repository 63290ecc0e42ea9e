// The Clipboard tab, the picker and the find-duplicates window in the real program, driven by
// WebKitWebDriver under a private X server: clips copied with xclip, the hotkey pressed with
// xdotool, the clipboard read back with xclip, the native questions of "Delete all clips" and
// "Reset this device" found and answered with xdotool. Screenshots go to the build tree's artefacts.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/json/write.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/real_app_fixture.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kClipPagesArtefacts = fs::path(KST_ARTEFACT_DIR) / "pages";
// A text that becomes an element with a script handler if any page ever builds markup from it.
constexpr std::string_view kScriptClip = "<img src=x onerror=alert(1)>";
// One capture pass (500 ms) and one status refresh (2 s), with room for a loaded machine.
constexpr auto kRefreshDeadline = 10s;

// A JavaScript string literal holding `s`.
std::string js(std::string_view s) { return json::write(json::Value(s)); }

struct ClipPagesTest : ::testing::Test {
  std::unique_ptr<RealApp> app;

  void start(bool dark = false) {
    if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
    std::string why;
    app = RealApp::start({.program = KST_KESTRALON_BIN, .prefer_dark = dark}, &why);
    ASSERT_TRUE(app) << why;
    ASSERT_TRUE(app->wait_script("return getComputedStyle(document.getElementById('running')).display !== 'none'"))
        << "the running pane never showed: " << app->execute_text("return document.body.innerText");
    const auto history = app->execute_async(
        "const done = arguments[arguments.length - 1];"
        "kst.invoke('get_history', {}).then(() => done('ok'), (e) => done("
        "typeof e === 'string' && e.endsWith(' not found') ? 'absent' : 'ok'));");
    if (history && history->if_string() && *history->if_string() == "absent")
      GTEST_SKIP() << "this build of the program registers no history commands yet";
  }
  void TearDown() override {
    if (app && HasFailure())
      std::cerr << "--- program log ---\n" << app->log_text() << "--- driver ---\n" << app->driver_log();
  }

  // Copies `text` with xclip and waits until the history lists it `copies` times; its newest id.
  std::string copy_and_wait(std::string_view text, int copies = 1) {
    if (!app->copy_text(std::string(text))) return {};
    const std::string count =
        "return [...document.querySelectorAll('#history li[data-clip-id]')]"
        ".filter((li) => li.querySelector('.preview').textContent === " +
        js(text) + ").length === " + std::to_string(copies);
    if (!app->wait_script(count, kRefreshDeadline)) return {};
    return app->execute_text(
        "const li = [...document.querySelectorAll('#history li[data-clip-id]')]"
        ".find((li) => li.querySelector('.preview').textContent === " +
        js(text) + "); return li ? li.dataset.clipId : ''");
  }
  // Copies `text` with xclip and waits until the back end's history has it as a new newest entry
  // (faster than waiting for the page's refresh). The list keeps one entry per content, so a
  // second copy replaces the first at the front; history.db keeps both for the duplicate finder.
  bool seed(std::string_view text) {
    const std::string before = backend_newest();
    return app->copy_text(std::string(text)) && wait_until(
                                                    [&] {
                                                      const std::string now = backend_newest();
                                                      return now != before && now.ends_with("|" + std::string(text));
                                                    },
                                                    5s);
  }
  // The back end's newest history entry as "id|text".
  std::string backend_newest() {
    const auto v = app->execute_async(
        "const done = arguments[arguments.length - 1];"
        "kst.invoke('get_history', {}).then((h) => done(h.length ? h[0].id + '|' + h[0].preview : ''),"
        " () => done('failed'));");
    return v && v->if_string() ? *v->if_string() : std::string();
  }
  // A row's action button: 1 Copy, 2 View, 3 Pin, 4 Delete.
  bool click_row_button(const std::string& id, int n) {
    return app->click_css("#history li[data-clip-id='" + id + "'] .rowactions button:nth-child(" + std::to_string(n) +
                          ")");
  }
  // What the back end holds, through the page's own bridge: the history's clip texts.
  std::string backend_history() {
    const auto v = app->execute_async(
        "const done = arguments[arguments.length - 1];"
        "kst.invoke('get_history', {}).then((h) => done(JSON.stringify(h.map((e) => e.preview))),"
        " (e) => done('failed: ' + JSON.stringify(e)));");
    return v && v->if_string() ? *v->if_string() : std::string();
  }
  // How many clips of the back end's history have exactly this text.
  int backend_count(std::string_view text) {
    const auto v = app->execute_async(
        "const done = arguments[arguments.length - 1];"
        "kst.invoke('get_history', {}).then((h) => done(h.filter((e) => e.preview === " +
        js(text) + ").length), () => done(-1));");
    const json::Number* n = v ? v->if_number() : nullptr;
    std::int64_t out = -1;
    return n && n->get_i64(out) ? static_cast<int>(out) : -1;
  }
  bool backend_has(std::string_view text) { return backend_count(text) > 0; }
  // The X id of the one shown window whose title matches `title_regex` (xdotool's), or 0.
  unsigned long x_window(const std::string& title_regex) {
    const RunResult r = run_program({"xdotool", "search", "--onlyvisible", "--name", title_regex}, app->env(), 10s);
    return r.exit_code == 0 ? std::strtoul(r.out.c_str(), nullptr, 10) : 0;
  }
  // A native question the page's button asked for: shown over the main window (transient for it)
  // and with the keyboard; Escape then answers no. `title_regex` names the question.
  void expect_question_over_the_window(const std::string& button_css, const std::string& title_regex) {
    const unsigned long main_window = x_window("^Kestralon$");
    ASSERT_NE(main_window, 0u) << "no main window";
    ASSERT_TRUE(app->click_css(button_css));
    unsigned long box = 0;
    ASSERT_TRUE(wait_until([&] { return (box = x_window(title_regex)) != 0; }, 20s)) << "no question " << title_regex;
    const RunResult transient = run_program({"xprop", "-id", std::to_string(box), "WM_TRANSIENT_FOR"}, app->env(), 10s);
    char want[32];
    std::snprintf(want, sizeof want, "0x%lx", main_window);
    EXPECT_NE(transient.out.find(want), std::string::npos) << transient.out << " (the main window is " << want << ")";
    EXPECT_TRUE(wait_until(
        [&] {
          const RunResult r = run_program({"xdotool", "getwindowfocus"}, app->env(), 10s);
          return r.exit_code == 0 && std::strtoul(r.out.c_str(), nullptr, 10) == box;
        },
        10s))
        << "the question does not have the keyboard";
    EXPECT_TRUE(wait_until(
        [&] {
          (void)run_program({"xdotool", "key", "Escape"}, app->env(), 10s);
          return wait_until([&] { return x_window(title_regex) == 0; }, 2s);
        },
        20s))
        << "Escape did not close the question";
  }
  // No page built an element out of the script clip, and no prompt opened.
  void expect_no_script_ran(const std::string& where) {
    EXPECT_EQ(app->execute_text("return document.querySelectorAll('img[src=\"x\"], [onerror]').length"), "0") << where;
    EXPECT_FALSE(app->alert_open()) << where;
  }
};

TEST_F(ClipPagesTest, TheClipboardTabFollowsCopiesAndItsRowActionsReachTheBackEnd) {
  start();
  if (IsSkipped()) return;
  // The main window opens on the Clipboard tab, in the light scheme.
  EXPECT_EQ(app->execute_text("return document.getElementById('navtab-clip').getAttribute('aria-selected') + ' ' +"
                              " document.getElementById('tab-clip').classList.contains('active') + ' ' +"
                              " matchMedia('(prefers-color-scheme: dark)').matches"),
            "true true false");

  // Copies made by another program show up, newest first.
  const std::string alpha = "Invoice 4471 for the Alpha project";
  const std::string other = "grocery list: oats, pears";
  const std::string alpha_id = copy_and_wait(alpha);
  ASSERT_FALSE(alpha_id.empty()) << app->execute_text("return document.getElementById('history').innerText");
  const std::string other_id = copy_and_wait(other);
  ASSERT_FALSE(other_id.empty());
  EXPECT_EQ(app->execute_text("return document.querySelector('#history li[data-clip-id]').dataset.clipId"), other_id);

  {
    SCOPED_TRACE("search");
    const std::string search = app->find("#search");
    ASSERT_TRUE(app->send_keys(search, "alpha"));
    // One row, the match highlighted as a mark with the clip's own capitals.
    const std::string one_match =
        "const rows = document.querySelectorAll('#history li[data-clip-id]');"
        "const marks = document.querySelectorAll('#history li[data-clip-id] mark.hl');"
        "return rows.length === 1 && rows[0].dataset.clipId === " +
        js(alpha_id) +
        " && marks.length === 1 && marks[0].textContent === 'Alpha'"
        " && document.getElementById('search-count').textContent === '1 match'";
    EXPECT_TRUE(app->wait_script(one_match, 5s))
        << app->execute_text("return document.getElementById('tab-clip').innerText");
    // Escape empties the box and brings every row back.
    ASSERT_TRUE(app->send_keys(search, kKeyEscape));
    EXPECT_TRUE(
        app->wait_script("return document.getElementById('search').value === '' &&"
                         " document.querySelectorAll('#history li[data-clip-id]').length === 2 &&"
                         " document.getElementById('search-count').textContent === ''",
                         5s));
  }
  {
    SCOPED_TRACE("copy");
    ASSERT_TRUE(wait_until([&] { return app->clipboard_text() == other; }, 5s));
    ASSERT_TRUE(click_row_button(alpha_id, 1));
    EXPECT_TRUE(wait_until([&] { return app->clipboard_text() == alpha; }, 5s)) << app->clipboard_text().value_or("?");
    EXPECT_TRUE(
        app->wait_script("return document.getElementById('status-text').textContent === 'Copied to clipboard.'", 5s));
  }
  {
    SCOPED_TRACE("pin");
    ASSERT_TRUE(click_row_button(alpha_id, 3));
    // The pinned clip leads the list, with its chip and the Unpin label.
    EXPECT_TRUE(
        app->wait_script("const li = document.querySelector('#history li[data-clip-id]');"
                         "return li.dataset.clipId === " +
                             js(alpha_id) +
                             " && li.querySelector('.pill')?.textContent === 'pinned'"
                             " && li.querySelector('.rowactions button:nth-child(3)').textContent === 'Unpin'",
                         kRefreshDeadline));
  }
  EXPECT_TRUE(app->screenshot(kClipPagesArtefacts / "main-light.png"));
  {
    SCOPED_TRACE("delete");
    ASSERT_TRUE(click_row_button(other_id, 4));
    // This device has seen no other one: the question names no other devices.
    ASSERT_TRUE(
        app->wait_script("return document.getElementById('confirm-overlay').classList.contains('show') &&"
                         " document.getElementById('confirm-title').textContent === 'Delete this clip?' &&"
                         " !document.getElementById('confirm-body').textContent.includes('ALL')",
                         5s));
    ASSERT_TRUE(app->click_css("#confirm-ok"));
    EXPECT_TRUE(app->wait_script("return !document.querySelector(\"#history li[data-clip-id='" + other_id + "']\")",
                                 kRefreshDeadline));
    EXPECT_TRUE(wait_until([&] { return !backend_has(other); }, 5s)) << backend_history();
    EXPECT_TRUE(backend_has(alpha));
  }
  {
    SCOPED_TRACE("a failed delete");
    // The clip goes by another way while the confirmation is open: the page's delete then fails
    // in the back end, and the failure lands on the surface its kind chooses.
    const std::string gone = "a note that goes twice";
    const std::string gone_id = copy_and_wait(gone);
    ASSERT_FALSE(gone_id.empty());
    ASSERT_TRUE(click_row_button(gone_id, 4));
    ASSERT_TRUE(app->wait_script("return document.getElementById('confirm-overlay').classList.contains('show')", 5s));
    const auto first = app->execute_async(
        "const done = arguments[arguments.length - 1];"
        "kst.invoke('delete_history_item', {id: " +
        gone_id + "}).then(() => done('ok'), (e) => done(JSON.stringify(e)));");
    ASSERT_TRUE(first && first->if_string() && *first->if_string() == "ok");
    ASSERT_TRUE(wait_until([&] { return !backend_has(gone); }, 5s));
    const auto again = app->execute_async(
        "const done = arguments[arguments.length - 1];"
        "kst.invoke('delete_history_item', {id: " +
        gone_id + "}).then(() => done('ok'), (e) => done(e.kind + '|' + e.message));");
    ASSERT_TRUE(again && again->if_string());
    const std::string record = *again->if_string();
    ASSERT_NE(record, "ok") << "a second delete of the same clip succeeded";
    const std::string kind = record.substr(0, record.find('|'));
    const std::string message = record.substr(record.find('|') + 1);
    ASSERT_TRUE(app->click_css("#confirm-ok"));
    if (kind == "network" || kind == "server" || kind == "internal") {
      // A toast on the status line that offers a bug report.
      EXPECT_TRUE(app->wait_script("return document.getElementById('status-text').textContent === " + js(message) +
                                       " && !document.getElementById('status-report').hidden",
                                   5s))
          << kind << ": " << app->execute_text("return document.getElementById('status').innerText");
    } else {
      EXPECT_TRUE(
          app->wait_script("return !document.getElementById('error-card').hidden &&"
                           " document.getElementById('error').textContent === " +
                               js(message),
                           5s))
          << kind << ": " << app->execute_text("return document.getElementById('error-card').innerText");
    }
  }
  {
    SCOPED_TRACE("delete all, asked over the window");
    expect_question_over_the_window("#clear", "^Delete all clips (everywhere|on this device)\\?$");
    // No is no: nothing deleted, nothing said.
    EXPECT_TRUE(app->wait_script("return !document.getElementById('clear').disabled", 10s));
    EXPECT_TRUE(backend_has(alpha)) << backend_history();
    EXPECT_TRUE(app->execute_text("return document.getElementById('error-card').hidden") == "true");
  }
  {
    SCOPED_TRACE("reset, asked over the window");
    ASSERT_TRUE(app->open_tab("settings"));
    expect_question_over_the_window("#reset-device-btn", "^Reset this device\\?$");
    EXPECT_TRUE(
        app->wait_script("return document.getElementById('reset-device-out').textContent === 'Reset cancelled.'", 10s))
        << app->execute_text("return document.getElementById('reset-device-out').textContent");
  }
}

TEST_F(ClipPagesTest, AScriptLookingClipStaysTextAndThePickerAndDuplicatesWork) {
  start();
  if (IsSkipped()) return;
  const std::string dup = "Meet at the north entrance";
  const std::string between = "between the two copies";
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  const std::string fox_longer = fox + "!";
  const std::string last = "the last thing copied";
  // Two copies each of the script clip and of `dup` (one list entry each, two rows in history.db),
  // one near copy of `fox`.
  ASSERT_TRUE(seed(kScriptClip));
  ASSERT_TRUE(seed(dup));
  ASSERT_TRUE(seed(fox));
  ASSERT_TRUE(seed(kScriptClip));
  ASSERT_TRUE(seed(fox_longer));
  ASSERT_TRUE(seed(between));
  ASSERT_TRUE(seed(dup));
  ASSERT_TRUE(seed(last));
  // The page lists them all after its next refresh.
  ASSERT_TRUE(
      app->wait_script("return document.querySelectorAll('#history li[data-clip-id]').length === 6", kRefreshDeadline));
  const std::string script_id = app->execute_text(
      "return [...document.querySelectorAll('#history li[data-clip-id]')].find((li) => "
      "li.querySelector('.preview').textContent === " +
      js(kScriptClip) + ").dataset.clipId");
  const std::string main_window = app->current_window();

  {
    SCOPED_TRACE("history and preview");
    expect_no_script_ran("history");
    ASSERT_TRUE(click_row_button(script_id, 2));
    EXPECT_TRUE(app->wait_script("const box = document.querySelector(\"#history li[data-clip-id='" + script_id +
                                     "'] .expando pre\"); return !!box && box.textContent === " + js(kScriptClip),
                                 5s));
    const std::string search = app->find("#search");
    ASSERT_TRUE(app->send_keys(search, "onerror"));
    EXPECT_TRUE(
        app->wait_script("const m = document.querySelectorAll('#history mark.hl');"
                         "return m.length === 1 && m[0].textContent === 'onerror' &&"
                         " m[0].parentElement.textContent === " +
                             js(kScriptClip),
                         5s));
    expect_no_script_ran("search");
    ASSERT_TRUE(app->send_keys(search, kKeyEscape));
    // The full list comes back below the search and moves the button under it: WebDriver clicks
    // at a point, so a click while the rows still grow would land on one of them.
    ASSERT_TRUE(
        app->wait_script("return !document.getElementById('search').value &&"
                         " document.querySelectorAll('#history li[data-clip-id]').length === 6",
                         kRefreshDeadline));
  }
  {
    SCOPED_TRACE("find duplicates");
    ASSERT_TRUE(app->switch_window(main_window));
    // Opening the window again only brings it forward, so a click lost on a loaded machine is
    // simply made again.
    ASSERT_TRUE(
        wait_until([&] { return app->click_css("#dedupe-open") && app->switch_to_page("/dedupe.html", 8s); }, 30s))
        << app->log_text();
    // The opening scan: the two identical groups, the script clip's shown as its text.
    const std::string identical_summary =
        "2 groups, 2 clips can be removed. The newest of each stays; pinned clips always stay.";
    ASSERT_TRUE(app->wait_script(
        "return document.getElementById('identical-summary').textContent === " + js(identical_summary), 15s))
        << app->execute_text("return document.body.innerText");
    EXPECT_TRUE(
        app->wait_script("return [...document.querySelectorAll('#identical-groups summary')]"
                         ".some((s) => s.textContent === " +
                             js(std::string(kScriptClip) + " (2 copies, newest stays)") + ")",
                         2s))
        << app->execute_text("return document.getElementById('identical-groups').innerText");
    expect_no_script_ran("duplicates");
    EXPECT_TRUE(app->screenshot(kClipPagesArtefacts / "dedupe.png"));

    // At 95 % the near copy joins the similar groups (beside the identical ones). The user skips
    // every other group and removes just that one clip.
    ASSERT_TRUE(
        app->execute("const s = document.getElementById('threshold'); s.value = '95';"
                     " s.dispatchEvent(new Event('change', {bubbles: true})); return true"));
    ASSERT_TRUE(app->wait_script("return !document.getElementById('similar-actions').hidden", 15s))
        << app->execute_text("return document.body.innerText");
    const std::string other_group_with_ticks =
        "const groups = [...document.querySelectorAll('#similar-groups .dedupe-group')];"
        "return groups.findIndex((g) => g.querySelector('.dedupe-text').textContent !== " +
        js(fox_longer) + " && g.querySelector('input[type=checkbox]:checked')) + 1";
    for (int round = 0; round < 5; ++round) {
      const std::string k = app->execute_text(other_group_with_ticks);
      if (k == "0" || k.empty()) break;
      ASSERT_TRUE(
          app->click(app->find("#similar-groups .dedupe-group:nth-child(" + k + ") .dedupe-group-actions button", 2s)));
    }
    EXPECT_TRUE(app->wait_script(
        "return document.getElementById('remove-similar').textContent === 'Remove 1 similar clips'", 5s))
        << app->execute_text("return document.getElementById('similar-section').innerText");
    ASSERT_TRUE(app->click_css("#remove-similar"));
    ASSERT_TRUE(
        app->wait_script("return document.getElementById('confirm-title').textContent === 'Remove 1 clip?'", 5s));
    ASSERT_TRUE(app->click_css("#confirm-ok"));
    EXPECT_TRUE(
        app->wait_script("return document.getElementById('status-text').textContent === 'Removed 1 clip.'", 15s))
        << app->execute_text("return document.body.innerText");
    // The keeper is the longest clip.
    ASSERT_TRUE(app->switch_window(main_window));
    EXPECT_TRUE(wait_until([&] { return !backend_has(fox) && backend_has(fox_longer); }, 10s)) << backend_history();

    // The identical copies: every copy but the newest goes.
    ASSERT_TRUE(app->switch_to_page("/dedupe.html"));
    ASSERT_TRUE(
        app->wait_script("return document.getElementById('remove-identical').textContent === "
                         "'Remove 2 duplicates' && !document.getElementById('remove-identical').disabled",
                         15s));
    ASSERT_TRUE(app->click_css("#remove-identical"));
    ASSERT_TRUE(
        app->wait_script("return document.getElementById('confirm-title').textContent === 'Remove 2 clips?'", 5s));
    ASSERT_TRUE(app->click_css("#confirm-ok"));
    EXPECT_TRUE(
        app->wait_script("return document.getElementById('identical-summary').textContent === "
                         "'No identical clips.'",
                         15s))
        << app->execute_text("return document.body.innerText");
    ASSERT_TRUE(app->switch_window(main_window));
    EXPECT_TRUE(wait_until([&] { return backend_count(kScriptClip) == 1 && backend_count(dup) == 1; }, 10s))
        << backend_history();
    EXPECT_EQ(backend_count(between), 1);
    EXPECT_EQ(backend_count(last), 1);
  }
  ASSERT_TRUE(app->switch_window(main_window));
  expect_no_script_ran("main window after the duplicates");
  {
    SCOPED_TRACE("picker");
    ASSERT_TRUE(app->switch_window(main_window));
    // The default shortcut, as a fresh install has it.
    ASSERT_TRUE(app->press_keys_until("ctrl+shift+v", [&] { return app->window_visible("Kestralon Clips"); }))
        << app->log_text();
    ASSERT_TRUE(app->switch_to_page("/picker.html"));
    EXPECT_TRUE(
        app->wait_script("const t = [...document.querySelectorAll('#list li .t')].map((e) => e.textContent);"
                         "return t[0] === " +
                             js(last) + " && t.filter((x) => x === " + js(kScriptClip) + ").length === 1",
                         5s))
        << app->execute_text("return document.body.innerText");
    expect_no_script_ran("picker");
    EXPECT_TRUE(app->screenshot(kClipPagesArtefacts / "picker.png"));
    const std::string search = app->find("#search");
    ASSERT_TRUE(app->send_keys(search, "BETW"));
    EXPECT_TRUE(
        app->wait_script("const t = [...document.querySelectorAll('#list li .t')].map((e) => e.textContent);"
                         "return t.length === 1 && t[0] === " +
                             js(between) + " && document.querySelector('#list li').classList.contains('sel')",
                         5s));
    ASSERT_TRUE(wait_until([&] { return app->clipboard_text() == last; }, 5s));
    ASSERT_TRUE(app->send_keys(search, kKeyEnter));
    EXPECT_TRUE(wait_until([&] { return app->clipboard_text() == between; }, 5s));
    EXPECT_TRUE(wait_until([&] { return !app->window_visible("Kestralon Clips"); }, 5s));
  }
}

TEST_F(ClipPagesTest, TheMainWindowFollowsTheDarkScheme) {
  start(true);
  if (IsSkipped()) return;
  EXPECT_EQ(app->execute_text("return matchMedia('(prefers-color-scheme: dark)').matches + ' ' +"
                              " getComputedStyle(document.documentElement).getPropertyValue('--bg').trim()"),
            "true #0e1016");
  const std::string id = copy_and_wait("A clip in the dark");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(click_row_button(id, 3));
  EXPECT_TRUE(app->wait_script("return !!document.querySelector('#history .pill')", kRefreshDeadline));
  EXPECT_TRUE(app->screenshot(kClipPagesArtefacts / "main-dark.png"));
}

}  // namespace
}  // namespace kst::test
