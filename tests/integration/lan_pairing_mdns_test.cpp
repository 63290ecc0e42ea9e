// Two kestralon programs, each in a network namespace of its own with its own X server, Secret
// Service and avahi-daemon (tests/support/lan_ns_mesh): a device of a vault in "lan_only" and a new
// computer on its set-up pane. The new one waits on "Connect this computer"; the device of the vault
// opens Add a device, finds it in the nearby list (by multicast DNS: no address is typed anywhere),
// and shows a code, which is typed on the new one. Then what is copied on either is on the other's
// clipboard, carried over the LAN (neither has a sync folder or a server). The other way round, the
// new one finds the device of the vault in its own list and asks it; the request shows on the
// device of the vault, which shows a code for it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "tests/support/lan_ns_mesh_test.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A page script's own deadline, under the 30 s a driven device waits for its answer.
constexpr int kPageWaitMs = 25'000;

// `body` run as an async function in the device's page, with `waitFor(f, ms)`: polls `f` until it
// gives something true (which it resolves to) or the time is up (rejected).
std::string in_page(LanNsDevice& d, const std::string& body) {
  return d.invoke(
      "(async () => {"
      "const waitFor = (f, ms) => new Promise((ok, no) => {"
      "  const end = Date.now() + ms;"
      "  const tick = () => { let v = null; try { v = f(); } catch (e) { v = null; }"
      "    if (v) ok(v); else if (Date.now() > end) no(new Error('timed out: ' + f)); else setTimeout(tick, 100); };"
      "  tick(); });" +
      body + "})()");
}

std::string wait_ms() { return std::to_string(kPageWaitMs); }

// A clip came over the LAN by whichever road the timing gave it: pushed on a new session or on one
// a last push left open, or pulled by a dial that reached the peer first.
bool received_over_lan(const LanNsDevice& d) {
  return d.log_has("lan: received clip ") || d.log_has("lan: received pushed clip ") || d.log_has("lan: pulled ");
}

// A page script for the device of the vault: after `before`, it opens the request its card shows
// and answers the code it then shows.
std::string show_request_code_script(const std::string& before = "") {
  return "await waitFor(() => !document.getElementById('pair-request-notice').hidden, " + wait_ms() + ");" + before +
         "document.getElementById('pair-request-show').click();"
         "return await waitFor(() => { const t = "
         "  document.getElementById('adddev-nearby-code').textContent;"
         "  return /^[0-9]{8}$/.test(t) ? t : null; }, " +
         wait_ms() + ");";
}

// A page script for the new computer: once `ready` holds, it types `code` and adds the device,
// answering "typed".
std::string type_code_script(const std::string& code,
                             const std::string& ready = "!document.getElementById('pair-wait-lan-code').disabled") {
  return "await waitFor(() => " + ready + ", " + wait_ms() +
         ");"
         "document.getElementById('pair-wait-lan-code').value = '" +
         code +
         "';"
         "document.getElementById('pair-wait-lan-code').dispatchEvent(new Event('input'));"
         "await waitFor(() => !document.getElementById('pair-wait-lan-add').disabled, " +
         wait_ms() +
         ");"
         "document.getElementById('pair-wait-lan-add').click();return 'typed';";
}

// The new computer waits on its "Connect this computer" screen; the device of the vault opens Add a
// device with `open` (a page script), picks the new one from its nearby list and shows a code, which
// is typed on the new one; the pairing ends with the overlay closed. "" when it did, else the step
// that did not and what the page answered.
std::string pair_through_nearby_list(LanNsDevice& approver, LanNsDevice& joiner, const std::string& open) {
  const std::string waiting =
      in_page(joiner,
              "const go = await waitFor(() => { const b = document.getElementById('setup-connect');"
              "  return b && b.offsetParent !== null ? b : null; }, " +
                  wait_ms() +
                  ");"
                  "go.click();"
                  "await waitFor(() => document.getElementById('pair-wait-lan-status').textContent"
                  "  === 'Waiting for your other device...', " +
                  wait_ms() + ");return 'waiting';");
  if (waiting != "\"waiting\"") return "the new computer did not wait: " + waiting;
  const std::string answer = in_page(approver, open +
                                                   "const row = await waitFor(() => document.querySelector("
                                                   "  '#adddev-nearby-list button.nearby-row'), " +
                                                   wait_ms() +
                                                   ");"
                                                   "row.click();"
                                                   "return await waitFor(() => { const t = "
                                                   "  document.getElementById('adddev-nearby-code').textContent;"
                                                   "  return /^[0-9]{8}$/.test(t) ? t : null; }, " +
                                                   wait_ms() + ");");
  std::smatch code;
  if (!std::regex_match(answer, code, std::regex(R"x("([0-9]{8})")x"))) return "no code shown: " + answer;
  const std::string typed =
      in_page(joiner, type_code_script(code[1].str(),
                                       "!document.getElementById('pair-wait-lan-connect').hidden"
                                       "  && !document.getElementById('pair-wait-lan-code').disabled"));
  if (typed != "\"typed\"") return "the code was not typed: " + typed;
  const std::string paired = in_page(approver,
                                     "await waitFor(() => !document.getElementById('adddev-overlay').classList"
                                     "  .contains('show'), " +
                                         wait_ms() + ");return 'paired';");
  if (paired != "\"paired\"") return "the pairing did not finish: " + paired;
  return "";
}

// How long after a pairing each device's status may take to name the other: the page reads the
// status every 2 s, and the first session between the two follows the pairing at once.
constexpr int kNamedWaitMs = 6'000;

class LanPairingMdns : public LanNsMeshTest {
 protected:
  void SetUp() override { start_mesh({.program = KST_KESTRALON_BIN, .devices = 2, .driven = 0, .fresh = 1}); }

  LanNsDevice& approver() { return mesh_->device(0); }
  LanNsDevice& joiner() { return mesh_->device(1); }
};

TEST_F(LanPairingMdns, TheApproverFindsTheNewComputerNearbyPairsByCodeAndClipsThenGoOverTheLan) {
  // The new computer waits, announcing itself; the device of the vault finds it in the nearby list
  // and shows a code, which is typed on the new one: both end as members of one vault.
  ASSERT_EQ(pair_through_nearby_list(approver(), joiner(),
                                     "await waitFor(() => document.querySelector('#running'), " + wait_ms() +
                                         ");document.getElementById('adddev-open').click();"),
            "")
      << logs();

  // Each one's status line names the local network and counts the other at once (not after the
  // next timed dial): neither says it is alone, and the new one does not speak of a sync folder it
  // does not have.
  for (LanNsDevice* d : {&approver(), &joiner()})
    EXPECT_EQ(
        in_page(
            *d,
            "return await waitFor(() => { const s = window.kstPage.lastStatus;"
            "  const t = document.getElementById('health').textContent;"
            "  return s && s.peers_connected === 1 && /^Syncing over your local network - (2 devices "
            "connected \\(this one and 1 other\\)|[01] of 1 devices up to date)/.test(t) ? 'connected' : null; }, " +
                std::to_string(kNamedWaitMs) +
                ").catch(() => document.getElementById('health').textContent + ' | ' +"
                "  JSON.stringify(window.kstPage.lastStatus));"),
        "\"connected\"")
        << logs();

  // Once the new computer's engine runs (a clip older than what its clipboard held at start would
  // only go to its history), what is copied on either is on the other's clipboard, received over the LAN.
  ASSERT_TRUE(wait_until([&] { return joiner().log_has("sync loop started, device "); }, 30s)) << logs();
  ASSERT_TRUE(approver().copy("UTF8_STRING", "copied after pairing"));
  EXPECT_TRUE(wait_until([&] { return joiner().paste("UTF8_STRING") == "copied after pairing"; }, 30s)) << logs();
  EXPECT_TRUE(received_over_lan(joiner())) << joiner().log_text();
  ASSERT_TRUE(joiner().copy("UTF8_STRING", "copied on the new computer"));
  EXPECT_TRUE(wait_until([&] { return approver().paste("UTF8_STRING") == "copied on the new computer"; }, 30s))
      << logs();
  EXPECT_TRUE(received_over_lan(approver())) << approver().log_text();
}

TEST_F(LanPairingMdns, TheNewComputerFindsTheDeviceOfTheVaultAsksItAndTypesTheCodeItShows) {
  // The new computer lists the device of the vault it found nearby, and asks it.
  EXPECT_EQ(
      in_page(joiner(),
              "const go = await waitFor(() => { const b = document.getElementById('setup-connect');"
              "  return b && b.offsetParent !== null ? b : null; }, " +
                  wait_ms() +
                  ");"
                  "go.click();"
                  "const row = await waitFor(() => document.querySelector('#pair-wait-found button.nearby-row'), " +
                  wait_ms() +
                  ");"
                  "row.click();"
                  "await waitFor(() => !document.getElementById('pair-wait-lan-connect').hidden, " +
                  wait_ms() + ");return 'asked';"),
      "\"asked\"")
      << logs();

  // The device of the vault shows the request (its card and the Clipboard tab's banner) and a code.
  const std::string answer =
      in_page(approver(), show_request_code_script("await waitFor(() => !document.getElementById('pair-waiting-banner')"
                                                   "  .hidden, " +
                                                   wait_ms() + ");"));
  std::smatch code;
  ASSERT_TRUE(std::regex_match(answer, code, std::regex(R"x("([0-9]{8})")x"))) << answer << "\n" << logs();
  EXPECT_TRUE(approver().log_has("pair: request from ")) << approver().log_text();

  EXPECT_EQ(in_page(joiner(), type_code_script(code[1].str())), "\"typed\"") << logs();
  EXPECT_EQ(in_page(approver(),
                    "await waitFor(() => !document.getElementById('adddev-overlay').classList"
                    "  .contains('show'), " +
                        wait_ms() + ");return 'paired';"),
            "\"paired\"")
      << logs();
  EXPECT_TRUE(wait_until([&] { return joiner().log_has("setup complete (LAN pairing)"); }, 30s)) << logs();
  // The new computer keeps its own last-good copy of the vault it adopted.
  EXPECT_TRUE(wait_until([&] { return fs::exists(joiner().config_dir() / "vault.last-good.json"); }, 30s)) << logs();
  EXPECT_FALSE(joiner().log_has("pair: no discovery packets received")) << "it heard the device of the vault";
}

// A code typed for a dial that a newer dial replaced names no waiting session: no code can work
// there any more, so the confirm answers that the code has expired and the new computer stops
// announcing itself (the page then offers a fresh start).
TEST_F(LanPairingMdns, ACodeForADialANewerOneReplacedHasExpiredAndTheAnnouncementEnds) {
  const auto announced = [&] {
    const RunResult r =
        run_program(mesh_->hosts().inside(joiner().host, {"avahi-browse", "-pt", "_kestralon-pair._tcp"}),
                    joiner().avahi->env(), 10s);
    return r.out.find(";_kestralon-pair._tcp;") != std::string::npos;
  };
  ASSERT_EQ(in_page(joiner(),
                    "const go = await waitFor(() => { const b = document.getElementById('setup-connect');"
                    "  return b && b.offsetParent !== null ? b : null; }, " +
                        wait_ms() +
                        ");"
                        "go.click();"
                        "await waitFor(() => document.getElementById('pair-wait-lan-status').textContent"
                        "  === 'Waiting for your other device...', " +
                        wait_ms() + ");return 'waiting';"),
            "\"waiting\"")
      << logs();
  ASSERT_TRUE(wait_until(announced, 20s)) << joiner().log_text();

  const std::string address = mesh_->hosts().address(approver().host) + ":41952";
  const std::string answer =
      in_page(joiner(), "const first = await kst.invoke('lan_join_dial_address_cmd', {text: '" + address +
                            "'});"
                            "await kst.invoke('lan_join_dial_address_cmd', {text: '" +
                            address +
                            "'});"
                            "return await kst.invoke('lan_join_confirm_cmd', {id: first, code: '12345678', "
                            "folder: null}).then(() => 'joined', (e) => JSON.stringify(e));");
  EXPECT_NE(answer.find("pair_code_expired"), std::string::npos) << answer << "\n" << joiner().log_text();
  EXPECT_NE(answer.find("That code timed out. Start again on the other device to get a fresh code."), std::string::npos)
      << answer;
  EXPECT_TRUE(wait_until([&] { return !announced(); }, 20s)) << joiner().log_text();
  EXPECT_TRUE(joiner().log_has("lan join: the pairing attempt ended as pair_code_expired")) << joiner().log_text();
}

// The device of the vault lists the other by its id with no device key, as trusted lists were
// written before devices proved their keys: it cannot tell that device from another under its id,
// so it names it on its Devices page as one to pair again. "Pair again" opens Add a device, the
// other (set up again, keeping its id) is paired by code, and clips then go over the LAN both ways.
class LanPairingAgain : public LanNsMeshTest {
 protected:
  void SetUp() override {
    LanNsMeshOptions o{.program = KST_KESTRALON_BIN, .devices = 2, .driven = 0, .fresh = 1};
    o.fresh_listed_without_key = true;
    start_mesh(std::move(o));
  }

  LanNsDevice& approver() { return mesh_->device(0); }
  LanNsDevice& joiner() { return mesh_->device(1); }
};

TEST_F(LanPairingAgain, AMemberWithNoKeyOnRecordIsPairedAgainFromTheDevicesPageAndThenSyncs) {
  const std::string listed =
      in_page(approver(), "await waitFor(() => document.querySelector('#running'), " + wait_ms() +
                              ");"
                              "document.getElementById('navtab-settings').click();"
                              "document.getElementById('sect-devices').open = true;"
                              "const li = await waitFor(() => !document.getElementById('membership-repair').hidden"
                              "  && document.querySelector('#membership-repair-list li'), " +
                              wait_ms() + ");return li.textContent;");
  EXPECT_NE(listed.find("desk B"), std::string::npos) << listed << "\n" << logs();
  EXPECT_NE(listed.find("Pair again"), std::string::npos) << listed;

  ASSERT_EQ(pair_through_nearby_list(
                approver(), joiner(),
                "document.querySelector('#membership-repair-list li button').click();"
                "await waitFor(() => document.getElementById('adddev-overlay').classList.contains('show'), " +
                    wait_ms() + ");"),
            "")
      << logs();

  // The pairing recorded the key it proved: the device is no longer one to pair again.
  EXPECT_EQ(in_page(approver(), "await waitFor(() => document.getElementById('membership-repair').hidden, " +
                                    wait_ms() + ");return 'bound';"),
            "\"bound\"")
      << logs();
  EXPECT_TRUE(approver().log_has("paired device " + joiner().id + " granted LAN mesh trust")) << logs();

  ASSERT_TRUE(wait_until([&] { return joiner().log_has("sync loop started, device "); }, 30s)) << logs();
  ASSERT_TRUE(approver().copy("UTF8_STRING", "copied after pairing again"));
  EXPECT_TRUE(wait_until([&] { return joiner().paste("UTF8_STRING") == "copied after pairing again"; }, 30s)) << logs();
  ASSERT_TRUE(joiner().copy("UTF8_STRING", "copied on the paired-again computer"));
  EXPECT_TRUE(wait_until([&] { return approver().paste("UTF8_STRING") == "copied on the paired-again computer"; }, 30s))
      << logs();
  EXPECT_TRUE(received_over_lan(approver())) << approver().log_text();
  EXPECT_FALSE(approver().log_has("is not the device recorded under that id")) << approver().log_text();
}

// The new computer's network drops every multicast DNS packet that comes in (a firewall): it finds
// nobody, and nobody answers its questions. After 15 s its screen says so and opens the address
// route, and that route pairs it: it asks the device of the vault by its address.
class LanPairingNoDiscovery : public LanNsMeshTest {
 protected:
  void SetUp() override {
    LanNsMeshOptions o{.program = KST_KESTRALON_BIN, .devices = 2, .driven = 0, .fresh = 1};
    o.prepare_host = [](const NetnsHosts& hosts, int host) {
      if (host != 2) return true;
      return run_program(hosts.inside(
                             host, {"/usr/sbin/iptables", "-A", "INPUT", "-p", "udp", "--dport", "5353", "-j", "DROP"}),
                         {}, 15s)
                 .exit_code == 0;
    };
    start_mesh(std::move(o));
  }
  LanNsDevice& approver() { return mesh_->device(0); }
  LanNsDevice& joiner() { return mesh_->device(1); }
};

TEST_F(LanPairingNoDiscovery, TheNewComputerIsSentToTheAddressRouteAndPairsByIt) {
  EXPECT_EQ(in_page(joiner(),
                    "const go = await waitFor(() => { const b = document.getElementById('setup-connect');"
                    "  return b && b.offsetParent !== null ? b : null; }, " +
                        wait_ms() +
                        ");"
                        "go.click();"
                        "await waitFor(() => !document.getElementById('pair-wait-no-discovery').hidden, " +
                        wait_ms() +
                        ");"
                        "return String(document.getElementById('pair-wait-no-discovery').textContent.includes("
                        "  'open Advanced to connect by address'));"),
            "\"true\"")
      << logs();
  EXPECT_TRUE(joiner().log_has("pair: no discovery packets received in 15 s")) << joiner().log_text();

  const std::string address = mesh_->hosts().address(1) + ":41952";
  EXPECT_EQ(in_page(joiner(), "document.getElementById('pair-wait-dial-address').value = '" + address +
                                  "';"
                                  "document.getElementById('pair-wait-dial-go').click();"
                                  "await waitFor(() => !document.getElementById('pair-wait-lan-connect').hidden, " +
                                  wait_ms() + ");return 'asked';"),
            "\"asked\"")
      << logs();
  const std::string answer = in_page(approver(), show_request_code_script());
  std::smatch code;
  ASSERT_TRUE(std::regex_match(answer, code, std::regex(R"x("([0-9]{8})")x"))) << answer << "\n" << logs();
  EXPECT_EQ(in_page(joiner(), type_code_script(code[1].str())), "\"typed\"") << logs();
  EXPECT_TRUE(wait_until([&] { return joiner().log_has("setup complete (LAN pairing)"); }, 30s)) << logs();
  EXPECT_TRUE(joiner().log_has("pair: request accepted by the other computer")) << joiner().log_text();
  EXPECT_TRUE(wait_until([&] { return fs::exists(joiner().config_dir() / "vault.last-good.json"); }, 30s)) << logs();
}

// A third host sits between the two: the new computer asks the device of the vault through it, and
// it rewrites one key of the join request. The version talked down to 3 (the one that carries no
// mesh ids) is spoken as told, but each side reads the other's true offer from what the exchange
// binds; a rewritten name or mesh id leaves the request the device of the vault answers other than
// the one the new computer sent, and each side holds the other's view of it. Either way both stop
// with the sentence and the new computer is never added.
struct RequestRewrite {
  const char* name;
  const char* key;
  const char* value;  // JSON
  const char* said;   // by the middle box
  const char* joiner_refused;
  const char* approver_spoke;
};
void PrintTo(const RequestRewrite& r, std::ostream* os) { *os << r.name; }

class LanPairingMiddleBox : public LanNsMeshTest, public ::testing::WithParamInterface<RequestRewrite> {
 protected:
  void SetUp() override {
    LanNsMeshOptions o{.program = KST_KESTRALON_BIN, .devices = 2, .driven = 0, .fresh = 1};
    o.extra_hosts = 1;
    start_mesh(std::move(o));
    if (!mesh_) return;
    const NetnsHosts& hosts = mesh_->hosts();
    const auto script = source_dir() / "tests/integration/pair_request_rewriter.py";
    middle_ =
        ChildProcess::start({.argv = hosts.inside(3, {"/usr/bin/python3", script.string(), "41952", hosts.address(1),
                                                      "41952", GetParam().key, GetParam().value}),
                             .env = environment_with({}),
                             .stdout_path = out_ / "middle.out",
                             .stderr_path = out_ / "middle.err"});
    ASSERT_TRUE(middle_) << "the middle box did not start";
    ASSERT_TRUE(wait_until([&] { return middle_said("listening"); }, 15s)) << middle_text();
  }
  void TearDown() override {
    if (middle_) middle_->stop();
    LanNsMeshTest::TearDown();
  }

  std::string middle_text() const {
    std::ifstream f(out_ / "middle.out");
    return {std::istreambuf_iterator<char>(f), {}};
  }
  bool middle_said(const std::string& s) const { return middle_text().find(s) != std::string::npos; }
  LanNsDevice& approver() { return mesh_->device(0); }
  LanNsDevice& joiner() { return mesh_->device(1); }

  TempDir out_;
  std::optional<ChildProcess> middle_;
};

TEST_P(LanPairingMiddleBox, ARewrittenJoinRequestEndsOnBothDevicesWithTheSentence) {
  const RequestRewrite& rewrite = GetParam();
  const std::string address = mesh_->hosts().address(3) + ":41952";
  EXPECT_EQ(in_page(joiner(),
                    "const go = await waitFor(() => { const b = document.getElementById('setup-connect');"
                    "  return b && b.offsetParent !== null ? b : null; }, " +
                        wait_ms() +
                        ");"
                        "go.click();"
                        "document.getElementById('pair-wait-dial-address').value = '" +
                        address +
                        "';"
                        "document.getElementById('pair-wait-dial-go').click();"
                        "await waitFor(() => !document.getElementById('pair-wait-lan-connect').hidden, " +
                        wait_ms() + ");return 'asked';"),
            "\"asked\"")
      << logs();
  const std::string answer = in_page(approver(), show_request_code_script());
  std::smatch code;
  ASSERT_TRUE(std::regex_match(answer, code, std::regex(R"x("([0-9]{8})")x"))) << answer << "\n" << logs();
  EXPECT_TRUE(middle_said(rewrite.said)) << middle_text();
  EXPECT_TRUE(approver().log_has(rewrite.approver_spoke)) << approver().log_text();
  EXPECT_EQ(in_page(joiner(), type_code_script(code[1].str())), "\"typed\"") << logs();

  // Both pages say it in the same words.
  const std::string says =
      "return await waitFor(() => document.body.textContent.includes('Pairing stopped: "
      "something on the network changed what the two devices offered each other.') ? "
      "'said' : null, " +
      wait_ms() + ").catch(() => document.body.textContent);";
  EXPECT_EQ(in_page(joiner(), says), "\"said\"") << logs();
  EXPECT_EQ(in_page(approver(), says), "\"said\"") << logs();
  EXPECT_TRUE(joiner().log_has(rewrite.joiner_refused)) << joiner().log_text();
  EXPECT_FALSE(approver().log_has("approver paired")) << approver().log_text();
  EXPECT_FALSE(approver().log_has("granted LAN mesh trust")) << approver().log_text();
  EXPECT_FALSE(joiner().log_has("setup complete")) << joiner().log_text();
}

INSTANTIATE_TEST_SUITE_P(
    Rewrites, LanPairingMiddleBox,
    ::testing::Values(RequestRewrite{"TheVersionTo3", "pv", "3", "rewrote pv 10 to 3", "joiner refused a downgrade v=3",
                                     "approver hello sent v=3"},
                      RequestRewrite{"TheName", "joiner_name", "\"desk X\"", "rewrote joiner_name ",
                                     "joiner refused a rewritten request v=10", "approver hello sent v=10"},
                      RequestRewrite{"TheMeshId", "joiner_mesh_id", "\"0badf00d\"", "rewrote joiner_mesh_id ",
                                     "joiner refused a rewritten request v=10", "approver hello sent v=10"}),
    [](const ::testing::TestParamInfo<RequestRewrite>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kst::test
