// Two kestralon programs in network namespaces of their own, members of one vault with only the
// LAN between them, each driven through its page: a file queued on A for B goes through A's
// transfers manager, B's page offers it under A's name, saved it equals the source (b3sum), and
// A's transfers list reads it complete. A send queued while B is stopped waits "queued" and goes
// once B is back; one cancelled while it waits leaves nothing in A's outbox. A file picked in the
// GTK chooser (answered with xdotool) goes from the Send files tab, both lists follow it to the
// end, and a second one cancelled on A's page mid-way reads cancelled on both sides with nothing
// left in B's spool. A B that can make no spool folder takes a file into memory, its page follows
// it all the same, and its own Cancel stops one mid-way. B killed mid-transfer comes back with a
// whole transfers.db whose row no longer reads "receiving", and the send goes on from what B had
// saved as it arrived into the Save given before the kill, and with no Save given from the chunks
// its spool file held; A killed mid-way goes on from what B holds: in each only the rest of the
// file crosses the link again. Screenshots go to the build
// tree's artefacts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/lan_ns_mesh_test.hpp"
#include "tests/support/process_stats.hpp"
#include "tests/support/source_dir.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The supervisor looks at the outbox every 30 s, and B's mesh needs a few seconds to answer again.
constexpr auto kBackAgain = 90s;
const fs::path kShots = fs::path(KST_ARTEFACT_DIR) / "transfers";
// With A's link held to 10 Mbit/s, some 54 s on the wire: long enough to be caught mid-way even
// where a loaded machine draws the pages slowly (each test lets the link go or ends the send first).
constexpr std::size_t kLongFile = 64u << 20;

// The tries of every send waiting in the device outbox of the program whose data folder is
// `data` (each failed try, a device away or with no room, adds one to its entry).
std::uint64_t outbox_tries(const fs::path& data) {
  std::uint64_t n = 0;
  std::error_code ec;
  const std::regex attempts("\"attempts\"\\s*:\\s*([0-9]+)");
  for (const auto& e : fs::directory_iterator(data / "filesend_state", ec)) {
    if (!e.path().string().ends_with(".device.json")) continue;
    const std::string text = read_file(e.path());
    std::smatch m;
    if (std::regex_search(text, m, attempts)) n += std::stoull(m[1].str());
  }
  return n;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string b3sum_of(const fs::path& path) {
  const auto r = run_command("b3sum --no-names " + shell_quote(path.string()));
  return r.exit_code == 0 ? r.out : "";
}

// The text of `key` in the first record of a JSON answer that has it ("" when none).
std::string field_of(const std::string& json, const std::string& key) {
  const std::regex re("\"" + key + "\":\"([^\"]*)\"");
  std::smatch m;
  return std::regex_search(json, m, re) ? m[1].str() : "";
}

class TransfersNamespaces : public LanNsMeshTest {
 protected:
  void SetUp() override {
    if (!find_program("b3sum")) GTEST_SKIP() << "b3sum is not installed";
    start_mesh({.program = KST_KESTRALON_BIN, .devices = 2, .all_driven = true});
  }
  LanNsDevice& a() { return mesh_->device(0); }
  LanNsDevice& b() { return mesh_->device(1); }

  // A file of `size` bytes that never repeats a block, in A's scratch folder.
  fs::path source(const std::string& name, std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ULL ^ size;
    for (auto& c : bytes) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x);
    }
    const fs::path p = a().tmp / name;
    write_file(p, bytes);
    return p;
  }
  std::string queue(const fs::path& path) {
    return a().invoke("kst.invoke('transfers_send', {targetDeviceId: '" + b().id + "', paths: ['" + path.string() +
                      "']})");
  }
  // A's row of `id` as the transfers list reads it, once it has `status`.
  bool a_row_reads(const std::string& id, const std::string& status, std::chrono::milliseconds limit) {
    return row_reads(a(), id, status, limit);
  }
  // The device's row of `id`, once its status matches `status` (a pattern).
  static bool row_reads(LanNsDevice& d, const std::string& id, const std::string& status,
                        std::chrono::milliseconds limit) {
    return wait_until([&] { return std::regex_search(row_of(d, id), std::regex("\"status\":\"(" + status + ")\"")); },
                      limit);
  }
  // The device's row of `id` as JSON ("" when it has none).
  static std::string row_of(LanNsDevice& d, const std::string& id) {
    const auto list = d.invoke("kst.invoke('filesend_transfers', {})");
    std::smatch m;
    return std::regex_search(list, m, std::regex("\\{\"transferId\":\"" + id + "\"[^}]*\\}")) ? m[0].str() : "";
  }
  static std::uint64_t number_in(const std::string& json, const std::string& key) {
    std::smatch m;
    return std::regex_search(json, m, std::regex("\"" + key + "\":([0-9]+)")) ? std::stoull(m[1].str()) : 0;
  }
  // Clicks the element `css` in the device's page as a pointer would reach it.
  static std::string click(LanNsDevice& d, const std::string& css) {
    return d.invoke("(() => { const e = document.querySelector(" + js_text(css) +
                    "); if (!e) return Promise.reject(new Error('no ' + " + js_text(css) +
                    ")); e.click(); return Promise.resolve(true); })()");
  }
  static std::string js_text(const std::string& s) { return "'" + std::regex_replace(s, std::regex("'"), "\\'") + "'"; }
  static std::set<std::string> windows(LanNsDevice& d) {
    std::set<std::string> out;
    std::istringstream ids(d.xdotool({"search", "--onlyvisible", "--name", "."}).out);
    for (std::string id; ids >> id;) out.insert(id);
    return out;
  }
  // Answers the GTK chooser that `open` opens on the device's display with `path`, as a user who
  // types a location would.
  static bool choose_file(LanNsDevice& d, const std::function<void()>& open, const fs::path& path) {
    const auto before = windows(d);
    open();
    // Keys that land while the chooser is still settling are lost (there is no window manager to
    // hand it the keyboard), so the whole answer is given again until the chooser takes it: the
    // pointer in the window and its focus, the location field, its text replaced by the path, and
    // a few Returns (the first may take the completion, the next the file). Each round looks for
    // the chooser afresh, and types nothing once it has gone.
    bool seen = false;
    return wait_until(
        [&] {
          std::string dialog;
          for (const auto& w : windows(d))
            if (!before.contains(w)) dialog = w;
          if (dialog.empty()) return seen;
          seen = true;
          (void)d.xdotool({"windowfocus", "--sync", dialog});
          (void)d.xdotool({"mousemove", "--window", dialog, "40", "40"});
          (void)d.xdotool({"key", "--clearmodifiers", "ctrl+l"});
          (void)d.xdotool({"key", "--clearmodifiers", "ctrl+a"});
          (void)d.xdotool({"type", "--delay", "15", path.string()});
          for (int presses = 0; presses < 4; ++presses) {
            (void)d.xdotool({"key", "Return"});
            if (wait_until([&] { return !windows(d).contains(dialog); }, 700ms)) return true;
          }
          return false;
        },
        60s);
  }
  // Holds what the device sends to `rate` (tc's token bucket on its link), or lifts it (empty).
  static bool shape(LanNsDevice& d, const std::string& rate) {
    std::vector<std::string> tc = {"tc", "qdisc", "del", "dev", "eth0", "root"};
    if (!rate.empty())
      tc = {"tc", "qdisc", "replace", "dev", "eth0", "root", "tbf", "rate", rate, "burst", "64kb", "latency", "100ms"};
    return run_program(d.hosts->inside(d.host, tc), environment_with({}), 10s).exit_code == 0;
  }
  static std::string list_text(LanNsDevice& d) {
    return d.invoke("Promise.resolve(document.getElementById('transfers-list').textContent)");
  }
  std::size_t spool_files(LanNsDevice& d) const {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(d.data_dir() / "spool", ec)) n += e.is_regular_file(ec);
    return n;
  }
  std::uint64_t spool_bytes(LanNsDevice& d) const {
    std::uint64_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(d.data_dir() / "spool", ec))
      if (e.is_regular_file(ec)) n += e.file_size(ec);
    return n;
  }
  // The names in `folder` that are `name` or a receive's temporary: what a receipt that did not
  // end in a save must not leave there.
  static std::vector<std::string> leftovers(const fs::path& folder, const std::string& name) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      const std::string n = e.path().filename().string();
      if (n == name || n.starts_with(".kestralon-")) out.push_back(n);
    }
    return out;
  }
  // B's page offers a file named `name` from A; the offer's id.
  std::string b_offer_of(const std::string& name, std::chrono::milliseconds limit) {
    std::string offers;
    if (!wait_until(
            [&] {
              offers = b().invoke("kst.invoke('poll_incoming_lan_files', {})");
              return offers.find("\"" + name + "\"") != std::string::npos;
            },
            limit))
      return {};
    EXPECT_EQ(field_of(offers, "fromName"), a().name) << offers;
    return field_of(offers, "transferId");
  }
  std::string b_save(const std::string& offer) {
    const auto saved = b().invoke("kst.invoke('save_incoming_lan_file', {transferId: '" + offer + "'})");
    return saved.size() > 2 && saved.front() == '"' ? saved.substr(1, saved.size() - 2) : "error: " + saved;
  }
  // Bytes through A's link both ways since its namespace was made (its interface's own count).
  std::uint64_t a_link_bytes() const { return mesh_->device(0).hosts->link_bytes(mesh_->device(0).host); }
  // B's row of `id` has reached `share` of the file (held at 10 Mbit/s until then, so it is caught
  // there mid-way).
  bool b_reached(const std::string& id, double share, std::chrono::milliseconds limit) {
    return wait_until([&] { return number_in(row_of(b(), id), "progressSent") >= share * kLongFile; }, limit);
  }
  // The wakes a minute of the device's web process (its page's threads' context switches) over
  // `span`, a reading window rather than a wait; none when it has no web process.
  static std::optional<double> web_wakes_per_minute(LanNsDevice& d, std::chrono::milliseconds span) {
    const auto program = d.program_pid();
    if (!program) return std::nullopt;
    std::optional<pid_t> web;
    for (pid_t p : process_tree(*program))
      if (process_name(p).starts_with("WebKitWebProces")) web = p;
    if (!web) return std::nullopt;
    const auto before = thread_switches(*web);
    std::this_thread::sleep_for(span);
    std::cout << "[ wakes    ] " << d.name << "'s web process: "
              << wakes_per_minute(before, thread_switches(*web), std::chrono::duration<double>(span).count()) << "\n";
    return total_wakes_per_minute(before, thread_switches(*web), std::chrono::duration<double>(span).count());
  }
  std::size_t outbox_entries() const {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(mesh_->device(0).data_dir() / "filesend_state", ec))
      n += e.path().string().ends_with(".device.json");
    return n;
  }
};

TEST_F(TransfersNamespaces, AFileQueuedOnAIsOfferedOnBAndSavedWhole) {
  // What B's waiting list holds at the moment B's page hears the receipt is whole: the file, so
  // the page's card can come at once.
  ASSERT_EQ(b().invoke("(kst.listen('lanfile-progress', (e) => { const p = typeof e.payload === 'string' ? "
                       "JSON.parse(e.payload) : e.payload; if (p.direction === 'receive' && p.kind === 'progress' && "
                       "p.done >= p.total) kst.invoke('poll_incoming_lan_files', {}).then((o) => "
                       "(window.kstWhole = window.kstWhole || []).push(o.some((x) => x.transferId === p.id))); }), "
                       "Promise.resolve(true))"),
            "true");
  const fs::path file = source("report.bin", 3 << 20);
  const std::string queued = queue(file);
  const std::string id = field_of(queued, "transferId");
  ASSERT_EQ(id.size(), 32u) << queued << logs();
  EXPECT_NE(queued.find("\"status\":\"queued\""), std::string::npos) << queued;

  const std::string offer = b_offer_of("report.bin", 60s);
  ASSERT_FALSE(offer.empty()) << logs();
  // B's own page shows the card with the sender's name.
  EXPECT_TRUE(wait_until(
      [&] {
        return b().invoke("Promise.resolve(document.getElementById('lanfile-from').textContent)") ==
               "\"Save file from " + a().name + "?\"";
      },
      10s))
      << logs();
  std::string whole;
  EXPECT_TRUE(wait_until(
      [&] { return (whole = b().invoke("Promise.resolve(JSON.stringify(window.kstWhole || []))")) != "\"[]\""; }, 10s));
  EXPECT_EQ(whole, "\"[true]\"");
  EXPECT_TRUE(a_row_reads(id, "complete", 60s)) << a().invoke("kst.invoke('filesend_transfers', {})") << logs();
  const std::string saved = b_save(offer);
  ASSERT_TRUE(fs::exists(saved)) << saved << logs();
  EXPECT_EQ(b3sum_of(saved), b3sum_of(file));
  EXPECT_EQ(outbox_entries(), 0u);
  // A's diagnostics list the send in their send log.
  const std::string send_log = a().invoke("kst.invoke('diagnostics', {}).then((d) => d.sendLog)");
  EXPECT_NE(send_log.find(" send complete via lan\""), std::string::npos) << send_log;

  // A deletion on A that reaches B, and a check of A's place in the vault.
  ASSERT_TRUE(a().copy("UTF8_STRING", "a clip A deletes"));
  std::vector<std::string> clips;
  ASSERT_TRUE(wait_until([&] { return !(clips = a().own_clips()).empty(); }, 10s)) << a().log_text();
  ASSERT_TRUE(wait_until([&] { return b().history_rows(clips.back()) == 1; }, 30s)) << logs();
  EXPECT_EQ(a().invoke("kst.invoke('get_history', {}).then((h) => kst.invoke('delete_history_item', {id: h.find((e) "
                       "=> e.name === '" +
                       clips.back() + "').id})).then(() => 'deleted')"),
            "\"deleted\"")
      << a().log_text();
  ASSERT_TRUE(wait_until([&] { return b().history_rows(clips.back()) == 0; }, 30s)) << logs();
  EXPECT_EQ(a().invoke("kst.invoke('vault_heal_now', {})"), "\"This device is back in the list.\"") << a().log_text();

  // The report A would send carries what happened, as the program saw it, and no device's name
  // nor this computer's in any case.
  const std::string report = a().invoke("kst.invoke('report_preview', {note: '', kind: 'manual'}).then((p) => p.text)");
  EXPECT_NE(report.find(" send complete via lan"), std::string::npos) << report;
  const std::string facts = a().invoke(
      "kst.invoke('report_preview', {note: '', kind: 'manual'}).then((p) => { const d = JSON.parse(p.text).diagnostics;"
      " const r = (n) => d.reliability.find((x) => x.name === n).value;"
      " return [d.vaultVersion, d.trustedDeviceCount, d.thisDeviceListed, d.lastHealResult, d.lastHealAt > 0,"
      " d.vaultBackupDevices, r('push_sent') > 0, d.peers.length, d.sendLog.length].join('|'); })");
  EXPECT_EQ(facts, "\"3|2|true|already present|true|2|true|1|1\"") << report;
  const auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  std::vector<std::string> names = {a().name, b().name};
  if (char host[256] = {}; ::gethostname(host, sizeof host - 1) == 0 && std::string_view(host).size() >= 4)
    names.emplace_back(host);
  for (const std::string& name : names) {
    EXPECT_EQ(lower(report).find(lower(name)), std::string::npos) << name;
  }
}

TEST_F(TransfersNamespaces, ASendToAStoppedDeviceWaitsAndGoesWhenItIsBack) {
  ASSERT_TRUE(b().stop()) << logs();
  const fs::path later = source("later.bin", 1 << 20);
  const fs::path dropped = source("dropped.bin", 1 << 20);
  const std::string later_id = field_of(queue(later), "transferId");
  const std::string dropped_id = field_of(queue(dropped), "transferId");
  ASSERT_FALSE(later_id.empty()) << logs();
  ASSERT_FALSE(dropped_id.empty()) << logs();
  // Away: the supervisor tried and keeps both queued. A send that still finds the stopped device's
  // old session tries it three times, with pauses, before it counts the device as away.
  EXPECT_TRUE(a_row_reads(later_id, "queued", 60s)) << a().invoke("kst.invoke('filesend_transfers', {})") << logs();
  EXPECT_EQ(outbox_entries(), 2u);
  // They wait for the next outbox pass or for B to be back: a few seconds see no new try, where a
  // send's own start used to start the next pass at once (hundreds of connects a second).
  const std::uint64_t tries = outbox_tries(a().data_dir());
  EXPECT_FALSE(wait_until([&] { return outbox_tries(a().data_dir()) > tries + 2; }, 4s))
      << outbox_tries(a().data_dir()) - tries << " tries in 4 s";

  EXPECT_EQ(a().invoke("kst.invoke('filesend_cancel', {transferId: '" + dropped_id + "'})"), "null");
  EXPECT_TRUE(a_row_reads(dropped_id, "canceled", 5s)) << a().invoke("kst.invoke('filesend_transfers', {})") << logs();
  EXPECT_EQ(outbox_entries(), 1u);

  ASSERT_TRUE(b().start()) << logs();
  EXPECT_TRUE(a_row_reads(later_id, "complete", kBackAgain)) << logs();
  const std::string offer = b_offer_of("later.bin", 30s);
  ASSERT_FALSE(offer.empty()) << logs();
  const std::string saved = b_save(offer);
  ASSERT_TRUE(fs::exists(saved)) << saved << logs();
  EXPECT_EQ(b3sum_of(saved), b3sum_of(later));
  EXPECT_EQ(b().invoke("kst.invoke('poll_incoming_lan_files', {})").find("dropped.bin"), std::string::npos);
  EXPECT_EQ(outbox_entries(), 0u);
}

TEST_F(TransfersNamespaces, AFilePickedInTheChooserArrivesAndACancelMidWayEndsOnBothSides) {
  const fs::path picked = source("picked.bin", 5 << 20);
  ASSERT_EQ(click(a(), "#navtab-files"), "true") << logs();
  ASSERT_TRUE(choose_file(
      a(), [&] { (void)click(a(), "#hero-empty"); }, picked))
      << logs();
  ASSERT_TRUE(wait_until(
      [&] {
        return a().invoke("Promise.resolve(document.getElementById('hero-chips').textContent)").find("picked.bin") !=
               std::string::npos;
      },
      10s))
      << logs();
  const std::string tile = "#fs-tiles .send-tile[data-device-id='" + b().id + "']";
  ASSERT_TRUE(wait_until([&] { return click(a(), tile) == "true"; }, 30s)) << logs();
  std::string id;
  ASSERT_TRUE(wait_until(
      [&] {
        id = field_of(a().invoke("kst.invoke('filesend_transfers', {})"), "transferId");
        return !id.empty();
      },
      10s));

  // B: the card names A; the file is all there and waits, on B's own list too, under A's id.
  EXPECT_TRUE(wait_until(
      [&] {
        return b().invoke("Promise.resolve(document.getElementById('lanfile-from').textContent)") ==
               "\"Save file from " + a().name + "?\"";
      },
      60s))
      << logs();
  const std::string waiting = row_of(b(), id);
  EXPECT_NE(waiting.find("\"direction\":\"receive\""), std::string::npos) << waiting;
  EXPECT_NE(waiting.find("\"status\":\"receiving\""), std::string::npos) << waiting;
  EXPECT_EQ(number_in(waiting, "progressSent"), std::uint64_t{5} << 20) << waiting;
  EXPECT_TRUE(a_row_reads(id, "complete", 30s)) << logs();
  EXPECT_TRUE(b().screenshot(kShots / "b-offer-card.png"));
  ASSERT_EQ(click(b(), "#lanfile-save"), "true");
  ASSERT_TRUE(row_reads(b(), id, "complete", 30s)) << row_of(b(), id) << logs();
  const std::string saved = field_of(row_of(b(), id), "path");
  ASSERT_TRUE(fs::exists(saved)) << row_of(b(), id);
  EXPECT_EQ(b3sum_of(saved), b3sum_of(picked));
  // The saved file is an arrival: the "Received ..." dialog names it, and Close dismisses it.
  EXPECT_TRUE(wait_until(
      [&] {
        return b().invoke(
                   "Promise.resolve(document.getElementById('arrival-overlay').classList.contains('show') "
                   "&& document.getElementById('arrival-title').textContent)") == "\"Received picked.bin\"";
      },
      10s))
      << b().invoke("Promise.resolve(document.getElementById('arrival-title').textContent)");
  ASSERT_EQ(click(b(), "#arrival-close"), "true");
  ASSERT_EQ(click(b(), "#navtab-files"), "true");
  EXPECT_TRUE(wait_until([&] { return list_text(b()).find("Received") != std::string::npos; }, 10s));
  EXPECT_TRUE(b().screenshot(kShots / "b-transfers-received.png"));

  // A second, long send is cancelled from A's list while it runs.
  ASSERT_TRUE(shape(a(), "10mbit"));
  const fs::path long_file = source("long.bin", kLongFile);
  const std::string long_id = field_of(queue(long_file), "transferId");
  ASSERT_FALSE(long_id.empty()) << logs();
  ASSERT_TRUE(wait_until([&] { return number_in(row_of(b(), long_id), "progressSent") > 0; }, 60s)) << logs();
  // Its bytes are in B's spool as they come, long before the end (sealed: 16 bytes more a chunk).
  EXPECT_TRUE(wait_until(
      [&] {
        const std::uint64_t held = spool_bytes(b());
        return held > (1u << 20) && held < kLongFile && number_in(row_of(b(), long_id), "progressSent") < kLongFile;
      },
      30s))
      << spool_bytes(b()) << " " << row_of(b(), long_id);
  // Both pages show it moving (each list reads its rows every 3 s).
  EXPECT_TRUE(wait_until([&] { return list_text(a()).find("Sending...") != std::string::npos; }, 10s));
  EXPECT_TRUE(a().screenshot(kShots / "a-transfers-sending.png"));
  EXPECT_TRUE(wait_until([&] { return list_text(b()).find("Receiving...") != std::string::npos; }, 10s));
  EXPECT_TRUE(b().screenshot(kShots / "b-transfers-receiving.png"));
  ASSERT_TRUE(wait_until(
      [&] { return click(a(), "[data-xfer-key='xfer:" + long_id + "'] .meta button:not(.icon)") == "true"; }, 10s))
      << logs();
  EXPECT_TRUE(a_row_reads(long_id, "canceled", 30s)) << row_of(a(), long_id) << logs();
  EXPECT_TRUE(row_reads(b(), long_id, "cancelled_by_sender", 30s)) << row_of(b(), long_id) << logs();
  EXPECT_TRUE(wait_until([&] { return spool_files(b()) == 0; }, 10s)) << logs();
  EXPECT_EQ(leftovers(fs::path(saved).parent_path(), "long.bin"), std::vector<std::string>{});
  EXPECT_EQ(b().invoke("kst.invoke('poll_incoming_lan_files', {})").find("long.bin"), std::string::npos);
  EXPECT_EQ(outbox_entries(), 0u);
  EXPECT_TRUE(wait_until([&] { return list_text(b()).find("Cancelled by sender") != std::string::npos; }, 10s));
  EXPECT_TRUE(b().screenshot(kShots / "b-transfers-cancelled.png"));
  ASSERT_EQ(click(a(), "#navtab-files"), "true");
  EXPECT_TRUE(a().screenshot(kShots / "a-transfers-cancelled.png"));
}

// B's spool folder cannot be made (a file stands in its place), so B takes files into memory: its
// page still hears of the file as it arrives (start, then progress, under A's transfer id), its
// list shows it receiving mid-way, and the saved file is whole.
TEST_F(TransfersNamespaces, AFileReceivedIntoMemoryIsFollowedOnTheReceiversPageWhileItArrives) {
  constexpr std::size_t kSize = 24u << 20;  // under the 50 MiB a receipt into memory takes
  ASSERT_TRUE(b().stop()) << logs();
  std::error_code ec;
  fs::remove_all(b().data_dir() / "spool", ec);
  write_file(b().data_dir() / "spool", "not a folder");
  ASSERT_TRUE(b().start()) << logs();
  ASSERT_EQ(
      b().invoke("(kst.listen('lanfile-progress', (e) => (window.kstHeard = window.kstHeard || []).push("
                 "typeof e.payload === 'string' ? e.payload : JSON.stringify(e.payload))), Promise.resolve(true))"),
      "true");
  ASSERT_TRUE(shape(a(), "20mbit"));
  const fs::path file = source("memory.bin", kSize);
  const std::string id = field_of(queue(file), "transferId");
  ASSERT_FALSE(id.empty()) << logs();

  ASSERT_TRUE(wait_until(
      [&] {
        const std::uint64_t got = number_in(row_of(b(), id), "progressSent");
        return got > 0 && got < kSize;
      },
      60s))
      << row_of(b(), id) << logs();
  ASSERT_EQ(click(b(), "#navtab-files"), "true");
  EXPECT_TRUE(wait_until([&] { return list_text(b()).find("Receiving...") != std::string::npos; }, 10s))
      << list_text(b());
  EXPECT_TRUE(b().screenshot(kShots / "b-memory-receiving.png"));
  ASSERT_TRUE(shape(a(), ""));

  const std::string offer = b_offer_of("memory.bin", 60s);
  ASSERT_EQ(offer, id) << logs();
  EXPECT_TRUE(fs::is_regular_file(b().data_dir() / "spool")) << "the receipt went to memory";
  // What B's page heard of this transfer: kind, name, sender, done, total.
  const std::string heard =
      b().invoke("Promise.resolve((window.kstHeard || []).map((t) => JSON.parse(t)).filter((e) => e.id === '" + id +
                 "').map((e) => [e.direction, e.kind, e.name, e.fromName, e.done, e.total].join(',')).join('|'))");
  const std::string size = std::to_string(kSize);
  EXPECT_TRUE(heard.starts_with("\"receive,start,memory.bin," + a().name + ",0," + size + "|")) << heard;
  EXPECT_TRUE(heard.ends_with("|receive,progress,,," + size + "," + size + "\"")) << heard;
  // Progress on the way too, at most one event per 250 ms.
  EXPECT_GE(std::count(heard.begin(), heard.end(), '|'), 3) << heard;
  const std::string saved = b_save(offer);
  ASSERT_TRUE(fs::exists(saved)) << saved << logs();
  EXPECT_EQ(b3sum_of(saved), b3sum_of(file));

  // A second one cancelled on B's own list mid-way: the receipt into memory stops and nothing waits.
  ASSERT_TRUE(shape(a(), "20mbit"));
  const fs::path second = source("second.bin", kSize);
  const std::string second_id = field_of(queue(second), "transferId");
  ASSERT_FALSE(second_id.empty()) << logs();
  ASSERT_TRUE(wait_until(
      [&] {
        const std::uint64_t got = number_in(row_of(b(), second_id), "progressSent");
        return got > 0 && got < kSize;
      },
      60s))
      << row_of(b(), second_id) << logs();
  EXPECT_EQ(b().invoke("kst.invoke('filesend_cancel', {transferId: '" + second_id + "'})"), "null");
  EXPECT_TRUE(row_reads(b(), second_id, "canceled", 10s)) << row_of(b(), second_id);
  EXPECT_TRUE(wait_until([&] { return b().log_has("was cancelled part-way"); }, 30s)) << b().log_text();
  // B's live row ends in B's own word for it, not as the sender's withdrawal.
  const auto last_heard = [&] {
    return b().invoke("Promise.resolve((window.kstHeard || []).map((t) => JSON.parse(t)).filter((e) => e.id === '" +
                      second_id + "').map((e) => e.kind + ':' + e.message).pop())");
  };
  EXPECT_TRUE(wait_until([&] { return last_heard() == "\"error:Cancelled\""; }, 10s)) << last_heard();
  ASSERT_TRUE(shape(a(), ""));
  EXPECT_EQ(b().invoke("kst.invoke('poll_incoming_lan_files', {})").find("second.bin"), std::string::npos);
}

TEST_F(TransfersNamespaces, AReceiverKilledMidTransferComesBackWithAWholeHistoryAndTheSendResumes) {
  const fs::path file = source("crash.bin", kLongFile);
  ASSERT_TRUE(shape(a(), "10mbit"));
  const std::uint64_t link_before = a_link_bytes();
  const std::string id = field_of(queue(file), "transferId");
  ASSERT_FALSE(id.empty()) << logs();
  ASSERT_TRUE(wait_until([&] { return number_in(row_of(b(), id), "progressSent") > 0; }, 60s)) << logs();
  // Saved while it arrives: the file is being written into B's save folder when B dies.
  ASSERT_EQ(b().invoke("kst.invoke('save_incoming_lan_file', {transferId: '" + id + "'})"), "\"\"") << logs();
  fs::path part;
  ASSERT_TRUE(wait_until(
      [&] {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(b().tmp.path(), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
          if (it->path().filename() == ".kestralon-" + id + ".part") part = it->path();
        return !part.empty();
      },
      30s))
      << logs();
  // Killed some 40 % of the way.
  ASSERT_TRUE(shape(a(), "40mbit"));
  ASSERT_TRUE(b_reached(id, 0.4, 60s)) << row_of(b(), id) << logs();
  ASSERT_TRUE(b().kill_program()) << logs();
  ASSERT_TRUE(shape(a(), ""));
  ASSERT_TRUE(fs::exists(part));
  const std::uint64_t kept = fs::file_size(part);
  EXPECT_GE(kept, kLongFile * 2 / 5);

  const fs::path db = b().data_dir() / "transfers.db";
  const auto check = run_command("sqlite3 " + shell_quote(db.string()) + " 'PRAGMA integrity_check'");
  EXPECT_EQ(check.out, "ok\n") << check.out;
  const auto left = run_command("sqlite3 " + shell_quote(db.string()) +
                                " \"SELECT state FROM transfers WHERE transfer_id = '" + id + "'\"");
  EXPECT_EQ(left.out, "receiving\n");  // what the crash left

  ASSERT_TRUE(b().start()) << logs();
  // The receipt died with B, but what it was writing into the save folder for the Save given
  // stays for A's send to go on into (below: A may be there again already).
  // Nothing backs the row any more: it ends, unless A's send is already there again.
  ASSERT_TRUE(row_reads(b(), id, "error|receiving|complete", 30s)) << row_of(b(), id) << logs();
  const std::string after = row_of(b(), id);
  if (after.find("\"status\":\"error\"") != std::string::npos) {
    EXPECT_NE(after.find("\"error\":\"interrupted by restart\""), std::string::npos) << after;
  }
  EXPECT_TRUE(b().log_has("downgrading phantom active row " + id)) << b().log_text();
  EXPECT_TRUE(b().log_has("stranded file-send spool file")) << b().log_text();

  // A's send goes again at once when asked (it would on its own after its retry pause).
  if (row_reads(a(), id, "interrupted", 20s)) {
    EXPECT_EQ(a().invoke("kst.invoke('filesend_resume_now', {transferId: '" + id + "'})"), "null");
  }
  // The Save given before the kill carries over: the file goes on into B's save folder from the
  // chunks it held, with no second answer asked and no card shown, and only the rest crosses the
  // link again.
  ASSERT_TRUE(row_reads(b(), id, "complete", 120s)) << row_of(b(), id) << logs();
  const std::string saved = field_of(row_of(b(), id), "path");
  ASSERT_TRUE(fs::exists(saved)) << row_of(b(), id) << logs();
  EXPECT_EQ(b3sum_of(saved), b3sum_of(file));
  EXPECT_TRUE(b().log_has("a file saved before goes on from")) << b().log_text();
  const std::uint64_t crossed = a_link_bytes() - link_before;
  std::cout << "[ bytes    ] on the link for a " << kLongFile << "-byte file, B killed at " << kept
            << " bytes: " << crossed << "\n";
  EXPECT_LT(crossed, kLongFile * 23 / 20) << "kept " << kept;
  // The killed receipt left nothing in the save folder: only the save's own file is there.
  EXPECT_EQ(leftovers(fs::path(saved).parent_path(), "crash.bin"), std::vector<std::string>{"crash.bin"});
  EXPECT_EQ(b().invoke("kst.invoke('poll_incoming_lan_files', {})"), "[]");
  EXPECT_EQ(b().invoke("Promise.resolve(document.getElementById('lanfile-overlay').classList.contains('show'))"),
            "false");
  EXPECT_TRUE(a_row_reads(id, "complete", 30s)) << logs();
  EXPECT_EQ(spool_files(b()), 0u);
}

// B is killed some 40 % of the way through a file it was given no Save for: the spool file and the
// sealed record beside it that names its stored chunks outlive the kill, the next start brings the
// receipt back, and A's send goes on from those chunks: only the rest crosses the link again.
TEST_F(TransfersNamespaces, AReceiverKilledWithNoSaveGivenGoesOnFromTheChunksItHadStored) {
  const fs::path file = source("unsaved.bin", kLongFile);
  ASSERT_TRUE(shape(a(), "40mbit"));
  const std::uint64_t link_before = a_link_bytes();
  const std::string id = field_of(queue(file), "transferId");
  ASSERT_FALSE(id.empty()) << logs();
  ASSERT_TRUE(b_reached(id, 0.4, 60s)) << row_of(b(), id) << logs();
  // Held back, B is killed just after its record was written again: what the kill costs is the
  // record's pace at most, and this keeps the count steady from run to run.
  ASSERT_TRUE(shape(a(), "8mbit"));
  const auto held = fs::file_time_type::clock::now();
  const auto recorded_since = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(b().data_dir() / "spool", ec))
      if (e.path().filename().string().starts_with("kst-part-") && e.last_write_time(ec) > held) return true;
    return false;
  };
  ASSERT_TRUE(wait_until(recorded_since, 20s)) << logs();
  ASSERT_TRUE(b().kill_program()) << logs();
  ASSERT_TRUE(shape(a(), ""));
  const std::uint64_t kept = spool_bytes(b());
  EXPECT_GE(kept, kLongFile * 2 / 5);

  ASSERT_TRUE(b().start()) << logs();
  ASSERT_TRUE(wait_until([&] { return b().log_has("brought back 1 part-received file(s)"); }, 30s)) << b().log_text();
  // A dials B again on its own (every 2 s for a minute); a send that gave up meanwhile is asked once.
  std::string offer = b_offer_of("unsaved.bin", 30s);
  if (offer.empty() && row_reads(a(), id, "interrupted", 1s)) {
    EXPECT_EQ(a().invoke("kst.invoke('filesend_resume_now', {transferId: '" + id + "'})"), "null");
    offer = b_offer_of("unsaved.bin", 90s);
  }
  ASSERT_EQ(offer, id) << logs();
  const std::uint64_t crossed = a_link_bytes() - link_before;
  std::cout << "[ bytes    ] on the link for a " << kLongFile << "-byte file, B killed with no Save at " << kept
            << " spooled bytes: " << crossed << "\n";
  EXPECT_LT(crossed, kLongFile * 11 / 10) << "kept " << kept;
  const std::string saved = b_save(offer);
  ASSERT_TRUE(fs::exists(saved)) << saved << logs();
  EXPECT_EQ(b3sum_of(saved), b3sum_of(file));
  EXPECT_TRUE(a_row_reads(id, "complete", 30s)) << logs();
  EXPECT_EQ(spool_files(b()), 0u);
}

// A is killed mid-way through a file B already pressed Save for: B's row waits for A to continue,
// in those words and with nothing to press but Cancel; A comes back and sends the file again
// under new keys, and B's Save carries over to it: the file is saved whole with no second answer.
TEST_F(TransfersNamespaces, ASenderKilledMidWayIsWaitedForAndTheSaveGivenBeforeCarriesOver) {
  const fs::path file = source("sender.bin", kLongFile);
  // Some 2 minutes on the wire until the Save: on a busy machine B's page may take half a minute
  // from the card to the Save reaching the receipt, and the kill must still come mid-way.
  ASSERT_TRUE(shape(a(), "4mbit"));
  const std::uint64_t link_before = a_link_bytes();
  const std::string id = field_of(queue(file), "transferId");
  ASSERT_FALSE(id.empty()) << logs();
  ASSERT_TRUE(wait_until(
      [&] {
        return b().invoke(
                   "Promise.resolve(document.getElementById('lanfile-overlay').classList.contains('show') && "
                   "document.getElementById('lanfile-name').textContent)") == "\"sender.bin\"";
      },
      60s))
      << logs();
  ASSERT_EQ(click(b(), "#lanfile-save"), "true");
  // The Save has reached the receipt once its temporary is in the save folder, and the sender is
  // killed mid-way once bytes have come (on a loaded machine this has taken most of half a minute).
  ASSERT_TRUE(wait_until(
      [&] {
        if (number_in(row_of(b(), id), "progressSent") == 0) return false;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(b().tmp.path(), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
          if (it->path().filename() == ".kestralon-" + id + ".part") return true;
        return false;
      },
      90s))
      << logs();
  // Killed some 40 % of the way.
  ASSERT_TRUE(shape(a(), "40mbit"));
  ASSERT_TRUE(b_reached(id, 0.4, 60s)) << row_of(b(), id) << logs();
  ASSERT_TRUE(a().kill_program()) << logs();
  ASSERT_TRUE(shape(a(), ""));
  // B hears the link close at once; were the close lost, its read would end at the session's 30 s
  // time-out, which the wait outlasts.
  ASSERT_TRUE(row_reads(b(), id, "interrupted", 60s)) << row_of(b(), id) << logs();
  ASSERT_EQ(click(b(), "#navtab-files"), "true");
  const std::string waiting = "Interrupted; waiting for the sender to continue.";
  EXPECT_TRUE(wait_until([&] { return list_text(b()).find(waiting) != std::string::npos; }, 20s)) << list_text(b());
  EXPECT_EQ(b().invoke("Promise.resolve([...document.querySelectorAll(\"[data-xfer-key='xfer:" + id +
                       "'] button\")].map((x) => x.textContent).join('|'))"),
            "\"Cancel\"");
  (void)b().invoke("Promise.resolve(document.getElementById('transfers-list').scrollIntoView())");
  EXPECT_TRUE(b().screenshot(kShots / "b-transfers-waiting-for-sender.png"));

  ASSERT_TRUE(a().start()) << logs();
  // A's user follows the resumed send on A's Send files tab.
  EXPECT_TRUE(wait_until([&] { return click(a(), "#navtab-files") == "true"; }, 30s));
  ASSERT_TRUE(row_reads(b(), id, "complete", 120s)) << row_of(b(), id) << logs();
  const fs::path saved = field_of(row_of(b(), id), "path");
  ASSERT_TRUE(fs::exists(saved)) << row_of(b(), id);
  EXPECT_EQ(b3sum_of(saved), b3sum_of(file));
  EXPECT_EQ(leftovers(saved.parent_path(), "sender.bin"), std::vector<std::string>{"sender.bin"});
  EXPECT_EQ(b().invoke("kst.invoke('poll_incoming_lan_files', {})"), "[]");
  EXPECT_TRUE(a_row_reads(id, "complete", 30s)) << logs();
  EXPECT_EQ(spool_files(b()), 0u);
  // A's window, on the tab that lists the resumed send, goes as quiet as B's once the send is
  // over and the page has settled from its start: its web process neither draws nor wakes for
  // nothing (an idle window wakes a few hundred times a minute, one drawing frames tens of
  // thousands).
  std::optional<double> a_wakes;
  EXPECT_TRUE(wait_until([&] { return (a_wakes = web_wakes_per_minute(a(), 3s)) && *a_wakes < 2000; }, 60s))
      << a_wakes.value_or(-1);
  std::cout << "[ wakes    ] a minute, A " << a_wakes.value_or(-1) << ", B "
            << web_wakes_per_minute(b(), 3s).value_or(-1) << "\n";
  // A's send, under new keys, went on from the chunks B held: only the rest crossed again.
  EXPECT_TRUE(a().log_has("lan: resumed at chunk")) << a().log_text();
  const std::uint64_t crossed = a_link_bytes() - link_before;
  std::cout << "[ bytes    ] on the link for a " << kLongFile << "-byte file, A killed part-way: " << crossed << "\n";
  EXPECT_LT(crossed, kLongFile * 23 / 20);
}

// B's user presses Save on the card while the file is still on the wire (A's link held to
// 10 Mbit/s until then): the chunks go into B's save folder as they come, and the file shows there
// under its name only whole, its digest the source's, with no temporary beside it and nothing left
// in the spool or waiting for the user.
TEST_F(TransfersNamespaces, ASaveGivenWhileTheFileArrivesPutsItWholeInTheSaveFolder) {
  const fs::path file = source("live.bin", kLongFile);
  ASSERT_TRUE(shape(a(), "10mbit"));
  const std::string id = field_of(queue(file), "transferId");
  ASSERT_FALSE(id.empty()) << logs();
  ASSERT_TRUE(wait_until([&] { return number_in(row_of(b(), id), "progressSent") > 0; }, 60s)) << logs();
  ASSERT_TRUE(wait_until(
      [&] {
        return b().invoke(
                   "Promise.resolve(document.getElementById('lanfile-overlay').classList.contains('show') && "
                   "document.getElementById('lanfile-name').textContent)") == "\"live.bin\"";
      },
      10s))
      << logs();
  ASSERT_EQ(click(b(), "#lanfile-save"), "true");
  // Given while the bytes were still coming; then the link is let go.
  EXPECT_LT(number_in(row_of(b(), id), "progressSent"), kLongFile);
  ASSERT_TRUE(shape(a(), ""));
  ASSERT_TRUE(row_reads(b(), id, "complete", 60s)) << row_of(b(), id) << logs();
  // Saved as it arrived, not from a spool once it was whole.
  EXPECT_TRUE(b().log_has("into the save folder")) << b().log_text();
  const fs::path saved = field_of(row_of(b(), id), "path");
  ASSERT_TRUE(fs::exists(saved)) << row_of(b(), id);
  EXPECT_EQ(b3sum_of(saved), b3sum_of(file));
  EXPECT_EQ(leftovers(saved.parent_path(), "live.bin"), std::vector<std::string>{"live.bin"});
  EXPECT_EQ(spool_files(b()), 0u);
  EXPECT_EQ(b().invoke("kst.invoke('poll_incoming_lan_files', {})"), "[]");
  EXPECT_TRUE(a_row_reads(id, "complete", 30s)) << logs();
}

// B runs in the tray, no window open (the windows are a process of their own, and none started):
// thirty-four files queued on A, and the thirty-two B's waiting list takes arrive, each held by
// B's program in its spool folder until the user answers, and A's list reads each complete. None
// is dropped for want of a page to take it; the two B has no room for are refused before their
// bytes and wait on A, queued with B's reason. B then quits and starts again with its window, and
// every file still waits, its row "receiving": ten are saved, which makes room, and within a
// minute the two follow. B is killed, and the rest come back once more and are saved too, each
// byte for byte its source.
class TransfersTrayNamespaces : public LanNsMeshTest {
 protected:
  void SetUp() override {
    if (!find_program("b3sum")) GTEST_SKIP() << "b3sum is not installed";
    start_mesh({.program = KST_KESTRALON_BIN, .devices = 2, .driven = 0});
  }
  LanNsDevice& a() { return mesh_->device(0); }
  LanNsDevice& b() { return mesh_->device(1); }
  // The transfer ids of the files B's page is offered, in their order.
  std::vector<std::string> b_waiting() {
    const std::string list = b().invoke("kst.invoke('poll_incoming_lan_files', {})");
    std::vector<std::string> out;
    const std::regex id("\"transferId\":\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), id); it != std::sregex_iterator(); ++it)
      out.push_back((*it)[1].str());
    return out;
  }
  static std::string row_in(LanNsDevice& d, const std::string& id) {
    const auto list = d.invoke("kst.invoke('filesend_transfers', {})");
    std::smatch m;
    return std::regex_search(list, m, std::regex("\\{\"transferId\":\"" + id + "\"[^}]*\\}")) ? m[0].str() : "";
  }
  // A's rows of the files sent here with `status`.
  std::vector<std::string> a_rows(const std::string& status) {
    const std::string list = a().invoke("kst.invoke('filesend_transfers', {})");
    const std::regex row("\\{[^}]*\"status\":\"" + status + "\"[^}]*\\}");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(list.begin(), list.end(), row); it != std::sregex_iterator(); ++it)
      if (it->str().find("tray-") != std::string::npos) out.push_back(it->str());
    return out;
  }
};

TEST_F(TransfersTrayNamespaces, FilesWaitingInTheTrayOutliveAQuitAndAKillAndThoseWithNoRoomFollowOnceThereIs) {
  constexpr std::size_t kFiles = 34;  // two more than B's waiting list takes
  constexpr std::size_t kRoom = 32;
  std::string paths;
  std::map<std::string, std::string> sums;  // file name -> its digest
  for (std::size_t i = 0; i < kFiles; ++i) {
    const fs::path p = a().tmp / ("tray-" + std::to_string(i) + ".bin");
    write_file(p, std::string((64 << 10) + i, static_cast<char>('a' + i % 26)));
    sums[p.filename().string()] = b3sum_of(p);
    paths += (i ? ", '" : "'") + p.string() + "'";
  }
  const std::string queued =
      a().invoke("kst.invoke('transfers_send', {targetDeviceId: '" + b().id + "', paths: [" + paths + "]})");
  ASSERT_NE(queued.find("tray-33.bin"), std::string::npos) << queued << logs();
  EXPECT_TRUE(wait_until([&] { return a_rows("complete").size() == kRoom; }, 180s))
      << a().invoke("kst.invoke('filesend_transfers', {})") << logs();
  std::vector<std::string> later;
  EXPECT_TRUE(wait_until([&] { return (later = a_rows("queued")).size() == kFiles - kRoom; }, 60s))
      << a().invoke("kst.invoke('filesend_transfers', {})") << logs();
  for (const auto& r : later)
    EXPECT_NE(r.find("\"error\":\"This device is handling too many incoming files right now.\""), std::string::npos)
        << r;
  // Refused, they wait for the next outbox pass: over a few seconds A offers them again at most
  // once and B refuses at most once, where each send's own start used to start the next pass at
  // once (hundreds of offers a second, each refused and logged).
  const std::uint64_t tries = outbox_tries(a().data_dir());
  const std::size_t refused = count_of(b().log_text(), "file offer dropped: queue full");
  EXPECT_FALSE(wait_until([&] { return outbox_tries(a().data_dir()) > tries + 1; }, 4s))
      << outbox_tries(a().data_dir()) - tries << " tries in 4 s";
  EXPECT_LE(count_of(b().log_text(), "file offer dropped: queue full"), refused + 1);
  const auto spooled = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(b().data_dir() / "spool", ec))
      n += e.is_regular_file(ec) && e.path().extension() == ".spool";
    return n;
  };
  EXPECT_TRUE(wait_until([&] { return spooled() == kRoom; }, 30s)) << spooled() << logs();
  const std::string b_log = b().log_text();
  EXPECT_EQ(b_log.find("incoming offer refused"), std::string::npos) << b_log;     // none dropped once here
  EXPECT_EQ(b_log.find("ui page load: window=main"), std::string::npos) << b_log;  // no window on B

  // The user quits B from the tray and starts it again, with its window this time.
  ASSERT_TRUE(b().stop()) << logs();
  b().driver_script = source_dir() / "tests/integration/lan_driven_device.py";
  ASSERT_TRUE(b().start()) << logs();
  std::vector<std::string> waiting;
  ASSERT_TRUE(wait_until([&] { return (waiting = b_waiting()).size() == kRoom; }, 30s))
      << waiting.size() << " " << b().log_text();
  for (const auto& id : waiting) EXPECT_NE(row_in(b(), id).find("\"status\":\"receiving\""), std::string::npos) << id;
  EXPECT_FALSE(b().log_has("downgrading phantom active row")) << b().log_text();
  const auto save = [&](const std::string& id) {
    const std::string saved = b().invoke("kst.invoke('save_incoming_lan_file', {transferId: '" + id + "'})");
    const fs::path path = saved.size() > 2 ? saved.substr(1, saved.size() - 2) : "";
    EXPECT_EQ(b3sum_of(path), sums[path.filename().string()]) << saved;
  };
  constexpr std::size_t kSavedFirst = 10;
  for (std::size_t i = 0; i < kSavedFirst; ++i) save(waiting[i]);
  // The room made is taken by the two A could not send: offered again within a minute.
  EXPECT_TRUE(wait_until([&] { return a_rows("complete").size() == kFiles; }, 60s))
      << a().invoke("kst.invoke('filesend_transfers', {})") << logs();
  ASSERT_TRUE(wait_until([&] { return b_waiting().size() == kRoom - kSavedFirst + kFiles - kRoom; }, 10s)) << logs();

  // Killed, as a crash or a power cut would end it: the rest come back once more.
  const std::vector<std::string> before_kill = b_waiting();
  ASSERT_TRUE(b().kill_program()) << logs();
  ASSERT_TRUE(b().start()) << logs();
  std::vector<std::string> left;
  ASSERT_TRUE(wait_until([&] { return (left = b_waiting()).size() == before_kill.size(); }, 30s))
      << left.size() << " " << b().log_text();
  EXPECT_EQ(left, before_kill);
  for (const auto& id : left) save(id);
  EXPECT_TRUE(b_waiting().empty());
  for (const auto& r : a_rows("complete")) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r, m, std::regex("\"transferId\":\"([^\"]+)\"")));
    EXPECT_NE(row_in(b(), m[1].str()).find("\"status\":\"complete\""), std::string::npos) << m[1].str();
  }
  EXPECT_EQ(spooled(), 0u);
}

}  // namespace
}  // namespace kst::test
