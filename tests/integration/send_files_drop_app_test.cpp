// A file dragged from another desktop window onto the real program's main window: the window
// takes the drag and the Send files tab's hero zone lights while it is over; with no other device
// the zone says there is none to send to and holds nothing (dropped away from any tile, nothing is
// sent). Then a copy too large for a clip: its card's "Open Send files" hands the file to the tab,
// which says the same. The pointer is moved with xdotool on the app's private X server; the drag
// source is a small GTK window beside it.

#include <gtest/gtest.h>

#include <sstream>

#include "core/json/write.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/real_app_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The mapped window titled exactly `title`, as xdotool reads its geometry.
std::optional<Geometry> window_geometry(const RealApp& app, const std::string& title) {
  const auto r = run_program(
      {"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$", "getwindowgeometry", "--shell", "%@"},
      app.env(), 5s);
  if (r.exit_code != 0) return std::nullopt;
  Geometry g;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g.width > 0 ? std::optional<Geometry>(g) : std::nullopt;
}

std::string js(std::string_view s) { return json::write(json::Value(s)); }

bool xdotool(const RealApp& app, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return run_program(args, app.env(), 5s).exit_code == 0;
}

TEST(SendFilesDropApp, AFileDroppedOrHandedToTheTabWithNoDeviceToSendToIsNotHeld) {
  if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
  std::string why;
  // A small clip limit, so that the copied file below is too large to sync as a clip.
  auto app = RealApp::start(
      {.program = KST_KESTRALON_BIN,
       .prepare = real_app_prepared_with([](desktop::settings::AppConfig& c) { c.max_clip_bytes = 64 * 1024; })},
      &why);
  ASSERT_TRUE(app) << why;
  ASSERT_TRUE(app->wait_script("return document.getElementById('running').style.display === ''", 30s));
  ASSERT_TRUE(app->open_tab("files"));
  ASSERT_TRUE(
      app->wait_script("const e = document.getElementById('hero-empty'); return !!e && !e.hidden && "
                       "e.getClientRects().length > 0",
                       20s));

  TempDir tmp;
  const fs::path file = tmp / "dropped report.pdf";
  write_file(file, "%PDF-1.4 a report\n");
  const auto main = window_geometry(*app, "Kestralon");
  ASSERT_TRUE(main) << "the main window is not on screen";
  // The source stands to the right of the main window, on the same screen.
  const int sx = main->x + main->width + 40, sy = main->y + 40;
  auto source = ChildProcess::start({{KST_FILE_DRAG_HELPER, file.string(), std::to_string(sx), std::to_string(sy)},
                                     app->env(),
                                     tmp / "source.out",
                                     tmp / "source.err",
                                     std::nullopt});
  ASSERT_TRUE(source);
  ASSERT_TRUE(wait_until([&] { return window_geometry(*app, "kst-drag-source").has_value(); }, 15s))
      << read_file(tmp / "source.err");
  const Geometry src = *window_geometry(*app, "kst-drag-source");

  // A point of the main window's hero zone, in screen pixels (the page's pixels are the window's).
  const std::string point = app->execute_text(
      "const r = document.getElementById('hero-drop').getBoundingClientRect();"
      " return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2);");
  int px = 0, py = 0;
  std::istringstream(point) >> px >> py;
  ASSERT_GT(px, 0) << point;
  const int tx = main->x + px, ty = main->y + py;

  // Press on the source, move past the drag threshold, then across in steps (each motion is a
  // position the drag protocol reports), hold over the zone until the page marks it, and release.
  const int from_x = src.x + src.width / 2, from_y = src.y + src.height / 2;
  ASSERT_TRUE(xdotool(*app, {"mousemove", "--sync", std::to_string(from_x), std::to_string(from_y)}));
  ASSERT_TRUE(xdotool(*app, {"mousedown", "1"}));
  for (int i = 1; i <= 12; ++i) {
    const int x = from_x + (tx - from_x) * i / 12, y = from_y + (ty - from_y) * i / 12;
    ASSERT_TRUE(xdotool(*app, {"mousemove", std::to_string(x), std::to_string(y)}));
  }
  const std::string lit = "return document.getElementById('hero-drop').classList.contains('dragover')";
  const bool marked = wait_until(
      [&] {
        // Motion keeps the drag alive over the zone while the page is told.
        (void)xdotool(*app, {"mousemove", std::to_string(tx + 1), std::to_string(ty)});
        (void)xdotool(*app, {"mousemove", std::to_string(tx), std::to_string(ty)});
        const auto v = app->execute(lit);
        return v && v->if_bool() && *v->if_bool();
      },
      15s);
  ASSERT_TRUE(xdotool(*app, {"mouseup", "1"}));
  ASSERT_TRUE(marked) << "the hero zone was never marked while the file was over the window";
  constexpr std::string_view kNothingAdded = "Nothing was added: there is no device to send to yet.";
  ASSERT_TRUE(
      app->wait_script("return document.getElementById('hero-error').textContent === " + js(kNothingAdded), 15s))
      << app->log_text();
  EXPECT_EQ(app->execute_text("return document.getElementById('hero-empty').textContent"),
            "There is no device to send to yet.");
  EXPECT_EQ(app->execute_text("return String(document.getElementById('hero-staged').hidden && "
                              "document.querySelectorAll('#hero-chips li').length === 0)"),
            "true");
  EXPECT_TRUE(app->wait_script("return !document.getElementById('hero-drop').classList.contains('dragover')"));
  // Dropped away from any tile: nothing was queued.
  EXPECT_EQ(app->execute_async_text("const done = arguments[arguments.length - 1];"
                                    " kst.invoke('transfers_search', {query: null, limit: 20, offset: 0})"
                                    ".then((rows) => done(String(rows.length)), (e) => done('error'));"),
            "0");

  // A copied file over what a clip can carry: the Clipboard tab's card offers Send files, whose
  // button hands the file over; the tab, with no device to send to, says so and holds nothing.
  const fs::path big = tmp / "notes.txt";
  write_file(big, std::string(256 * 1024, 'x'));
  auto owner =
      ChildProcess::start({{"xclip", "-quiet", "-selection", "clipboard", "-t", "x-special/gnome-copied-files", "-i"},
                           app->env(),
                           tmp / "owner.out",
                           tmp / "owner.err",
                           "copy\nfile://" + big.string()});
  ASSERT_TRUE(owner);
  app->execute("document.getElementById('hero-error').textContent = ''");
  ASSERT_TRUE(app->open_tab("clip"));
  ASSERT_TRUE(
      app->wait_script("const b = document.querySelector('#file-clip-approval button');"
                       " return !!b && b.textContent === 'Open Send files'",
                       20s))
      << app->log_text();
  ASSERT_TRUE(app->click_css("#file-clip-approval button"));
  ASSERT_TRUE(
      app->wait_script("return document.getElementById('tab-files').classList.contains('active') && "
                       "document.getElementById('hero-error').textContent === " +
                           js(kNothingAdded),
                       15s));
  EXPECT_EQ(app->execute_text("return String(document.getElementById('hero-staged').hidden)"), "true");
}

}  // namespace
}  // namespace kst::test
