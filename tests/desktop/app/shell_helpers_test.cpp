/*
 * Checks which targets open_url passes on to the opener, and that render_qr draws a symbol that
 * can be read back. The opener is a memory one, so nothing is really opened; the round trip of the
 * QR text uses external programs and is skipped where they are missing.
 */
#include "desktop/app/shell_helpers.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "platform/memory/url_opener_memory.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::app {
namespace {

TEST(OpenUrl, OpensWebMailAndAbsolutePathsOnlyAsOneArgument) {
  // The scheme may be in capitals and a path need not exist, but it must be absolute. Refused are
  // anything that looks like an option, other schemes including file:, a web address without a
  // host, and text with a line break.
  struct Case {
    std::string target;
    bool opened;
  } cases[] = {
      {"https://example.org/a?b=c", true},
      {"HTTP://example.org", true},
      {"mailto:a@b.example", true},
      {"/home/u/My Files/x y.txt", true},
      {"/does/not/exist", true},
      {"-e", false},
      {"--help", false},
      {"relative/path", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"/a\nb", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // A new opener for each case keeps the count at zero or one.
    platform::MemoryUrlOpener opener;
    const auto r = open_url(opener, c.target);
    EXPECT_EQ(r.ok(), c.opened) << c.target;
    EXPECT_EQ(opener.opened().size(), c.opened ? 1u : 0u) << c.target;
    if (c.opened) {
      EXPECT_EQ(opener.opened()[0], c.target);
    } else {
      EXPECT_EQ(r.error().kind, ErrorKind::kValidation) << c.target;
      EXPECT_EQ(r.error().context, "open_url");
    }
  }
  // A failure of the opener itself gets the same context as a refused target.
  platform::MemoryUrlOpener failing;
  failing.fail = "start xdg-open: No such file or directory";
  const auto r = open_url(failing, "https://example.org");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().context, "open_url");
}

// Reads the first width in the drawing. EXPECT is used because the fatal form returns without a
// value and so cannot stand in a function that returns int.
int svg_side(const std::string& svg) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(svg, m, std::regex("width=\"([0-9]+)\"")));
  return std::stoi(m[1]);
}

TEST(RenderQr, DecodesBackToItsTextThroughRealTools) {
  if (!test::find_program("rsvg-convert") || !test::find_program("zbarimg"))
    GTEST_SKIP() << "needs rsvg-convert (librsvg2-bin) and zbarimg (zbar-tools)";
  test::TempDir tmp;
  // The last text mixes markup, quotes and a character outside ASCII, to show that the encoded
  // bytes survive unchanged.
  for (const std::string text : {"kestralon://link?code=12345678&base=https%3A%2F%2Fex.example", "87654321",
                                 "<svg onload=alert(1)> & \"quotes\" \xC3\xA9"}) {
    const auto svg = render_qr(text);
    ASSERT_TRUE(svg.ok());
    test::write_file(tmp / "qr.svg", svg.value());
    const auto png = test::run_command("rsvg-convert -o " + test::shell_quote((tmp / "qr.png").string()) + " " +
                                       test::shell_quote((tmp / "qr.svg").string()));
    ASSERT_EQ(png.exit_code, 0);
    const auto decoded =
        test::run_command("zbarimg --raw -q " + test::shell_quote((tmp / "qr.png").string()) + " 2>/dev/null");
    ASSERT_EQ(decoded.exit_code, 0);
    // zbarimg ends its output with a newline, which is not part of the encoded text.
    EXPECT_EQ(decoded.out, text + "\n");
  }
}

TEST(RenderQr, HoldsOnlyTheDrawingAtAtLeast180Pixels) {
  const auto svg = render_qr("<script>alert(1)</script>");
  ASSERT_TRUE(svg.ok());
  const std::string& s = svg.value();
  EXPECT_EQ(s.find("script"), std::string::npos);
  // Matches opening tags only, since a closing tag has a slash after the bracket; each element
  // must be one of the three drawing elements.
  const std::regex element("<([a-z]+)");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), element); it != std::sregex_iterator(); ++it)
    EXPECT_TRUE((*it)[1] == "svg" || (*it)[1] == "rect" || (*it)[1] == "path") << (*it)[1];
  EXPECT_NE(s.find("fill=\"#10192e\""), std::string::npos);
  EXPECT_NE(s.find("fill=\"#ffffff\""), std::string::npos);
  EXPECT_GE(svg_side(s), 180);
}

TEST(RenderQr, ModuleSizeFollowsTheSymbolSize) {
  // 25 modules (version 2) + 8 quiet = 33 -> 6 px -> 198; 177 (version 40) + 8 = 185 -> 1 px.
  EXPECT_EQ(svg_side(render_qr(std::string(20, 'a')).value()), 198);
  // For 33 modules six is the smallest whole pixel size that reaches 180, as five gives only 165;
  // 185 modules reach it with one pixel each.
  EXPECT_EQ(svg_side(render_qr(std::string(2300, 'a')).value()), 185);
}

TEST(RenderQr, TooMuchTextIsAnInternalError) {
  // The largest QR symbol holds 2953 bytes in byte mode, so 3000 cannot fit at any correction
  // level.
  const auto r = render_qr(std::string(3000, '\x7e'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::kInternal);
  EXPECT_FALSE(r.error().message.empty());
}

}  // namespace
}  // namespace kst::desktop::app
