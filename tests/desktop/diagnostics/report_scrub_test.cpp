#include "desktop/diagnostics/report_scrub.hpp"

#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "desktop/settings/app_config.hpp"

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

// Names are hidden where they stand as words, in any case and as the web host label made from
// them; the same letters inside a longer word, or as a folder of a path, are some other word and
// stay readable. Short and common host names are where that shows.
TEST(ReportScrub, NamesAreHiddenAsWholeWordsAndAsTheirHostLabels) {
  const auto L = [](std::string_view t) { return anonymous_device_label(t); };
  struct Case {
    std::string device_name, host, in, want;
  } cases[] = {
      // The computer "dev" is shown as "Dev"; the first of the equal names labels every form.
      {"", "dev", "/dev/sda; developer; device dev up; host dev.local",
       "/dev/sda; developer; device " + L("Dev") + " up; host " + L("Dev") + ".local"},
      {"", "dev", "GET http://dev/x and \\\\dev\\\\share", "GET http://" + L("Dev") + "/x and \\\\dev\\\\share"},
      {"", "linux", "os linux x86_64 on /usr/lib/linux/x", "os " + L("Linux") + " x86_64 on /usr/lib/linux/x"},
      {"", "box", "inbox, boxes and box-2", "inbox, boxes and " + L("Box") + "-2"},
      {"", "pc", "pc and PC stay", "pc and PC stay"},  // a name under 3 characters is no term
      {"", "debian.lan", "Debian on debian.lan reads /etc/debian_version",
       L("Debian") + " on " + L("debian.lan") + " reads /etc/debian_version"},
      {"Ann's Laptop", "nas", "web: on, port 5, host anns-laptop.local; Ann's Laptop joined; anns-laptop-2.local",
       "web: on, port 5, host " + L("anns-laptop") + ".local; " + L("Ann's Laptop") + " joined; " + L("anns-laptop") +
           "-2.local"},
      {"Café", "nas", "Café and cafe.local and Cafés", L("Café") + " and " + L("cafe") + ".local and Cafés"},
  };
  for (const auto& c : cases) {
    settings::AppConfig config;
    config.device_name = c.device_name;
    const auto s = report_scrub_terms_collect(config, std::nullopt, {}, c.host);
    EXPECT_EQ(report_scrub_text(s, c.in), c.want) << c.host << ": " << c.in;
  }
}

// A name that is a word of the labels ("device", or the hex digits of another name's label)
// hides itself only: neither the labels written for the other names nor the ones already in the
// text (the crash lines in the log were scrubbed once before a report takes the log) change.
TEST(ReportScrub, ANameThatIsAWordOfTheLabelsLeavesTheLabelsAlone) {
  const auto L = [](std::string_view t) { return anonymous_device_label(t); };
  const std::string office = L("Office PC");
  const std::string office_hex = office.substr(std::string_view("device-").size());
  struct Case {
    std::vector<std::string> names;
    std::string in, want;
  } cases[] = {
      {{"device", "Office PC"}, "Office PC and device joined", office + " and " + L("device") + " joined"},
      {{"Device", "Office PC"}, "DEVICE saw Office PC", L("Device") + " saw " + office},
      {{"my device", "Office PC"}, "my device, Office PC", L("my device") + ", " + office},
      {{office_hex, "Office PC"}, office_hex + " saw Office PC", L(office_hex) + " saw " + office},
      {{"device"}, "crash backtrace: " + office + " at device", "crash backtrace: " + office + " at " + L("device")},
      {{"device-"}, "before " + office + " after", "before " + office + " after"},
      {{"my device"}, "was my " + office, "was my " + office},
      // A name that looks like a label is still hidden.
      {{office}, "from " + office, "from " + L(office)},
  };
  for (const auto& c : cases) {
    const auto s = report_scrubber_new({}, c.names);
    EXPECT_EQ(report_scrub_text(s, c.in), c.want) << c.names.front() << ": " << c.in;
  }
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
