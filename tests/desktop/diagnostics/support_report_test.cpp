// The support report: its kinds, the reduction and cleaning of what it carries, and its upload to
// the stand-in account server with each answer the server may give and the sentence the user sees.

#include "desktop/diagnostics/support_report.hpp"

#include <gtest/gtest.h>

#include "core/error/core_error.hpp"
#include "core/json/parse.hpp"
#include "tests/support/account_server_suite.hpp"

namespace kst::desktop::diagnostics {
namespace {

// Kinds are matched exactly: another letter case, a leading space and the empty string are all
// refused with the same message.
TEST(SupportReport, OnlyTheThreeKindsAreKnown) {
  EXPECT_EQ(report_kind_parse("manual").value(), "manual");
  EXPECT_EQ(report_kind_parse("crash").value(), "crash");
  EXPECT_EQ(report_kind_parse("auto").value(), "auto");
  for (const char* bad : {"Manual", " manual", "", "bug"})
    EXPECT_EQ(report_kind_parse(bad).error().message(), "Unknown report kind.") << bad;
}

// The account keys are removed altogether, even the one whose value is null, since a key left
// behind would still tell something. The device id is not an account key and stays.
TEST(SupportReport, TheDiagnosticsLoseTheAccountAndNameThePeerByLabel) {
  auto v = json::parse(R"({"accountEmail":"a@b.co","accountPendingEmail":null,"lastLanPeer":"abc","deviceId":"x"})");
  const json::Value reduced = report_diagnostics_reduce(std::move(v).value());
  EXPECT_EQ(reduced.find("accountEmail"), nullptr);
  EXPECT_EQ(reduced.find("accountPendingEmail"), nullptr);
  // The label replaces the peer's id: ba7816 is how the SHA-256 of "abc" begins in hex. The same
  // id gives the same label, so reports can still be compared.
  EXPECT_EQ(*reduced.find("lastLanPeer")->if_string(), "device-ba7816");
  EXPECT_NE(reduced.find("deviceId"), nullptr);
}

TEST(SupportReport, TheNoteIsScrubbedThenCutAndTheDiagnosticsPruned) {
  const ReportScrubber scrubber = report_scrubber_new({"/srv/people/ann"}, {"Office PC"});
  SupportReport r;
  std::string words;
  // 300 times five characters add 1,500 to the note, so it is still too long after the scrubbing
  // and the cut has to act.
  for (int i = 0; i < 300; ++i) words += "word ";
  r.note = "mail me at ann@example.org from Office PC " + words;
  // The path in other letter case escapes the exact replacement, and the pruning takes it out.
  r.diagnostics = json::parse(R"({"paths":["ok","/SRV/PEOPLE/ANN/notes"],"n":3,"where":"/srv/people/ann/x"})").value();
  r.log = "line one\nseen at 8.8.8.8 in /srv/people/ann/.config\n";
  const SupportReport clean = report_sanitize(scrubber, r, {"/srv/people/ann"});
  // The 42 characters are 24 up to the end of "from ", 13 for a label such as device-ba7816, and 5
  // for " word". Had the cut come before the scrubbing, the final size would not be exactly the
  // limit.
  EXPECT_EQ(clean.note.substr(0, 42), "mail me at <email> from " + anonymous_device_label("Office PC") + " word");
  EXPECT_EQ(clean.note.size(), kReportNoteChars);
  // "where" holds the path as it was given, so it is shortened to "~/x" and survives; the
  // capital-letter path is dropped from its list while "ok" beside it stays.
  EXPECT_EQ(json::parse(R"({"n":3,"paths":["ok"],"where":"~/x"})").value(), clean.diagnostics);
  EXPECT_EQ(clean.log, "line one\nseen at <ip> in ~/.config\n");
}

// A computer named after its system: the names go from the note, never from the os text the
// program writes itself.
TEST(SupportReport, TheOsTextKeepsItsWordsWhenAComputerIsNamedAfterThem) {
  const ReportScrubber scrubber = report_scrubber_new({}, {"linux"});
  SupportReport r;
  r.os = "linux x86_64";
  r.note = "my linux box";
  const SupportReport clean = report_sanitize(scrubber, r, {});
  EXPECT_EQ(clean.os, "linux x86_64");
  EXPECT_EQ(clean.note, "my " + anonymous_device_label("linux") + " box");
}

// Port and path are dropped, and an IPv6 address keeps its brackets. An empty base has no host, so
// a general phrase takes its place and the sentences shown to the user still read well.
TEST(SupportReport, TheServiceIsNamedByTheHostOfItsBase) {
  EXPECT_EQ(report_service_domain("https://api.example.org/v1"), "api.example.org");
  EXPECT_EQ(report_service_domain("http://127.0.0.1:8080"), "127.0.0.1");
  EXPECT_EQ(report_service_domain("https://[::1]:9/x"), "[::1]");
  EXPECT_EQ(report_service_domain(""), "the support server");
}

class ReportUploadTest : public test::AccountServerSuite {
 protected:
  kst::account::ApiClient client() const {
    storage::HttpOptions http;
    http.ca_file = srv().ca_file().string();
    return kst::account::api_client_new(srv().base_url(), http);
  }
  // Note, log and os stay unset here, yet the upload test expects their keys in the body: empty
  // fields are sent, not left out.
  SupportReport report() const {
    SupportReport r;
    r.install_id = "0123456789abcdef0123456789abcdef";
    r.version = "1.2.3";
    r.kind = "manual";
    r.diagnostics = json::parse(R"({"a":1})").value();
    return r;
  }
  // Scripts one reply, sends a report against it and removes the script before returning, so a
  // later call meets the server's usual behaviour or its own script.
  Result<std::string> answered(int status, std::string_view body) const {
    srv().script("/report", status, body);
    auto id = api_report(client(), report());
    srv().unscript("/report");
    return id;
  }
};

TEST_F(ReportUploadTest, TheIdComesBackTrimmedAndTheBodyCarriesNoCredential) {
  auto id = api_report(client(), report());
  ASSERT_TRUE(id.ok()) << id.error().to_string();
  EXPECT_FALSE(id->empty());
  const auto sent = srv().requests_to("/report");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].header("Authorization").has_value());
  // Keys in ascending order, "app" first and "version" last.
  std::size_t at = 0;
  for (const char* key : {"app", "diagnostics", "install_id", "kind", "log", "note", "os", "platform", "version"}) {
    // Quotes and colon are part of the search, so a key is found and not a value with the same
    // letters. Since each position must not lie before the last one, the loop proves the order as
    // well as the presence.
    const std::size_t found = sent[0].body.find("\"" + std::string(key) + "\":");
    ASSERT_NE(found, std::string::npos) << key;
    EXPECT_GE(found, at) << key << " out of order in " << sent[0].body;
    at = found;
  }
  EXPECT_EQ(sent[0].body.substr(0, 7), R"({"app":)");
  EXPECT_EQ(answered(200, R"({"report_id":"  R42  "})").value(), "R42");
}

TEST_F(ReportUploadTest, EveryAnswerHasItsErrorAndSentence) {
  // A status of 200 is not enough: a malformed or absent id is still an error, and the user reads
  // it as a server that could not be reached. In the 403 row the server's own message goes into
  // the core error but not into the sentence.
  const struct {
    int status;
    std::string body;
    std::string error;     // the core error's display text
    std::string sentence;  // what send_report shows
  } cases[] = {
      {200, R"({"report_id":")" + std::string(33, 'a') + R"("})", "api: bad response: malformed report id",
       "Could not reach example.org. Check your connection and try again."},
      {200, R"({"ok":true})", "api: report accepted without an id",
       "Could not reach example.org. Check your connection and try again."},
      {429, R"({"error":"rate_limited"})",
       "rate_limited: Too many reports have been sent from this install. Try again later.",
       "You have sent several reports today already. Try again tomorrow."},
      {400, R"({"error":"invalid"})", "invalid: The server could not accept this report.",
       "example.org could not accept this report."},
      {403, R"({"error":"nope","message":"Not from here."})", "nope: Not from here.",
       "example.org could not accept this report."},
      {404, "not json", "api: http 404", "Could not reach example.org. Check your connection and try again."},
      {503, R"({"error":"down"})", "", "Could not reach example.org. Check your connection and try again."},
  };
  for (const auto& c : cases) {
    auto r = answered(c.status, c.body);
    ASSERT_FALSE(r.ok()) << c.body;
    // An empty text means that the row leaves the core error open and checks only the sentence, as
    // for 503.
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message(), c.error) << c.body;
    }
    // The host in the sentence is the one passed here, not the address the report was sent to.
    const commands::CmdError e = send_report_error(r.error(), "example.org");
    EXPECT_EQ(e.message, c.sentence) << c.body;
    EXPECT_EQ(e.context, "send_report");
  }
}

}  // namespace
}  // namespace kst::desktop::diagnostics
