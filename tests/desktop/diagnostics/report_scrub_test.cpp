#include "desktop/diagnostics/report_scrub.hpp"

#include <gtest/gtest.h>

#include "core/json/parse.hpp"

namespace kst::desktop::diagnostics {
namespace {

TEST(ReportScrub, TheDeviceLabelIsTheHashPrefix) {
  EXPECT_EQ(anonymous_device_label("abc"), "device-ba7816");
  EXPECT_EQ(anonymous_device_label("abc"), anonymous_device_label("abc"));
}

TEST(ReportScrub, PathsAndTermsAreTrimmedOrderedAndFiltered) {
  const auto s =
      report_scrubber_new({"C:\\Users\\Ann\\", " C:\\ ", "/home/ann/"}, {"Office", " Office PC ", "PC", "Lab"});
  EXPECT_EQ(s.paths, (std::vector<std::string>{"C:\\\\Users\\\\Ann", "C:\\Users\\Ann", "/home/ann"}));
  ASSERT_EQ(s.terms.size(), 3u);  // "PC" is too short; "Lab" is long enough
  EXPECT_EQ(s.terms[0].first, "Office PC");
  EXPECT_EQ(s.terms[1].first, "Office");
  EXPECT_EQ(s.terms[2].first, "Lab");
}

TEST(ReportScrub, UserFoldersLoseTheirNames) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"C:\\Users\\bob\\AppData\\x.log", "~\\AppData\\x.log"},
      {"C:\\Users\\Ann Lee\\Documents", "~\\Documents"},
      {"/home/ann/.config", "~/.config"},
      {"/Users/ann lee/x", "~ lee/x"},
      {"path=/home/ann", "path=~"},
      {"c:\\USERS\\bob\\x", "~\\x"},
      {"{\"p\":\"C:\\\\Users\\\\bob\\\\x\"}", "{\"p\":\"~\\\\x\"}"},
      {"two /home/a/x and /home/b/y", "two ~/x and ~/y"},
      {"nothing here", "nothing here"},
  };
  const ReportScrubber none;
  for (const auto& c : cases) EXPECT_EQ(report_scrub_text(none, c.in), c.want) << c.in;
}

// No name set: the name shown is the computer's, and it reaches the log as the host name too.
// Every name is hidden whatever its case; the program's own fallback wording stays readable.
TEST(ReportScrub, TheShownNameTheHostAndEveryPeerNameAreHiddenInAnyCase) {
  settings::AppConfig c;  // device_name empty
  c.trusted_devices = {{"0a0b0c0d", "Office PC", std::nullopt}};
  const auto s = report_scrub_terms_collect(c, std::nullopt, {"Laptop Bob"}, std::string("deskmini.lan"));
  const std::string line =
      "web: on, port 5, host deskmini.local; DeskMini paired; from LAPTOP BOB and office pc; This device ok";
  const std::string out = report_scrub_text(s, line);
  for (std::string_view hidden : {"deskmini", "DeskMini", "laptop bob", "office pc"})
    EXPECT_EQ(out.find(hidden), std::string::npos) << hidden << " in " << out;
  EXPECT_NE(out.find("This device ok"), std::string::npos) << out;
  EXPECT_NE(out.find("host device-"), std::string::npos) << out;
}

TEST(ReportScrub, EightPassesOnRealLookingLines) {
  const auto s = report_scrubber_new({"/srv/profiles/ann"}, {"Office", "Office PC"});
  struct Case {
    std::string in, want;
  } cases[] = {
      {"saved /srv/profiles/ann/notes.txt", "saved ~/notes.txt"},
      {"peer Office PC joined; Office left; office too", "peer " + anonymous_device_label("Office PC") + " joined; " +
                                                             anonymous_device_label("Office") + " left; " +
                                                             anonymous_device_label("Office") + " too"},
      {"GET https://bob:secret@dav.example.com/path/a@b", "GET https://<user>@dav.example.com/path/a@b"},
      {"http://host.example/x", "http://host.example/x"},
      {"mail ann.lee+x@example.com now", "mail <email> now"},
      {"a@b.c and a@localhost stay", "a@b.c and a@localhost stay"},
      {"ann@example.combob@example.org", "<email>@example.org"},
      {"dns 8.8.8.8 lan 192.168.1.20 10.0.0.1 127.0.0.1 0.1.2.3",
       "dns <ip> lan 192.168.1.20 10.0.0.1 127.0.0.1 0.1.2.3"},
      {"v1.2.3.4 1.2.3.4.5 01.2.3.4 8.8.8.8.", "v1.2.3.4 1.2.3.4.5 01.2.3.4 <ip>."},
      {"to 2001:db8::1 via fe80::1 ::1 ::ffff:192.168.0.1 ::ffff:8.8.8.8",
       "to <ip> via fe80::1 ::1 ::ffff:192.168.0.1 <ip>"},
      {"at 2001:db8::1: refused", "at <ip>: refused"},
      {"token " + std::string(39, 'a'), "token " + std::string(39, 'a')},
      {"token " + std::string(40, 'a') + " end", "token <blob> end"},
      {"key " + std::string(42, 'Q') + "== end", "key <blob> end"},
  };
  for (const auto& c : cases) EXPECT_EQ(report_scrub_text(s, c.in), c.want) << c.in;
}

TEST(ReportScrub, JsonStringsAreScrubbedAndPrivateOnesPruned) {
  const auto s = report_scrubber_new({}, {"Office PC"});
  auto parsed = json::parse(R"({"name":"Office PC","n":3,"list":["ok","C:\\Users\\x"],"where":"/HOME/ann"})");
  ASSERT_TRUE(parsed.ok());
  json::Value scrubbed = report_scrub_json(s, *parsed);
  EXPECT_EQ(*scrubbed.find("name")->if_string(), anonymous_device_label("Office PC"));
  EXPECT_EQ(scrubbed.find("n")->type(), json::Value::Type::kNumber);

  json::Value raw = *parsed;
  report_value_prune(raw, {"c:\\profiles\\ann"});
  EXPECT_EQ(raw.find("list")->if_array()->size(), 1u);
  EXPECT_EQ(raw.find("where"), nullptr);
  EXPECT_NE(raw.find("n"), nullptr);
  EXPECT_TRUE(report_text_is_private("at C:\\PROFILES\\Ann\\x", {"c:\\profiles\\ann"}));
  EXPECT_TRUE(report_text_is_private("C:\\USERS\\x", {}));
  EXPECT_FALSE(report_text_is_private("plain", {"c:\\profiles\\ann"}));
}

}  // namespace
}  // namespace kst::desktop::diagnostics
