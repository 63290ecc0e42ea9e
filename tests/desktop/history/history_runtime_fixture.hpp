#pragma once
// A history runtime over a temporary history.db and settings folder: a fake sync loop that
// records requests and answers activations as a test tells it, an engine that opens the
// fixture's sealed clips, a manual clock, and the history commands' table for calls as the pages
// make them.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "core/crypto/vault_keyring.hpp"
#include "core/format/clip_file.hpp"
#include "core/history/clip_rows.hpp"
#include "core/testing/manual_clock.hpp"
#include "desktop/history/history_command_table.hpp"
#include "desktop/history/history_state.hpp"
#include "desktop/history/history_windows.hpp"
#include "tests/desktop/settings/settings_fixture.hpp"
#include "tests/support/history_fixture.hpp"

namespace kst::desktop::history::test_support {

// What the fake loop does with an activation it is handed.
enum class FakeActivation { kSucceed, kFail, kDrop, kIgnorePastDeadline, kHold };

struct FakeHistoryLoop final : HistoryLoop {
  explicit FakeHistoryLoop(ManualClock& c) : clock(c) {}
  ~FakeHistoryLoop() override { stop_time(); }
  // Moves the clock on by a second every millisecond until stopped, so a waiter's deadline
  // passes whenever it was taken.
  void start_time_running() {
    if (ticker.joinable()) return;
    ticking = true;
    ticker = std::thread([this] {
      while (ticking) {
        clock.advance(std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void stop_time() {
    ticking = false;
    if (ticker.joinable()) ticker.join();
  }
  bool post(HistoryLoopRequest r) override {
    if (gone) return false;
    if (auto* a = std::get_if<ActivateClipboardRequest>(&r)) {
      activations.push_back({a->mime, a->payload});
      deadlines.push_back(a->deadline);
      switch (activation) {
        case FakeActivation::kSucceed:
          a->reply.send({});
          break;
        case FakeActivation::kFail:
          a->reply.send({"Clipboard refused the write."});
          break;
        case FakeActivation::kDrop:
          a->reply.close();
          break;
        case FakeActivation::kIgnorePastDeadline:
          // The loop never gets to the request while time runs on: the waiter must give up.
          held.push_back(std::move(a->reply));
          start_time_running();
          break;
        case FakeActivation::kHold:
          held.push_back(std::move(a->reply));
          break;
      }
      return true;
    }
    if (auto* b = std::get_if<DeleteBatchRequest>(&r)) {
      if (on_batch) on_batch(*b);
      batches.push_back({b->names, b->everywhere});
      return true;
    }
    requests.push_back(std::move(r));
    return true;
  }
  ManualClock& clock;
  bool gone = false;
  FakeActivation activation = FakeActivation::kSucceed;
  std::vector<std::pair<std::string, Bytes>> activations;
  std::vector<std::chrono::steady_clock::time_point> deadlines;
  std::vector<LoopSender<ActivationReply>> held;
  std::vector<HistoryLoopRequest> requests;
  std::vector<std::pair<std::vector<std::string>, bool>> batches;
  std::function<void(DeleteBatchRequest&)> on_batch;
  std::atomic<bool> ticking{false};
  std::thread ticker;
};

// Windows by label, each shown or hidden; records the operations.
struct FakeWindows final : HistoryWindows {
  bool exists(std::string_view l) override { return open.count(std::string(l)) > 0; }
  Status show(std::string_view l) override { return op("show", l, true); }
  Status hide(std::string_view l) override { return op("hide", l, false); }
  Status focus(std::string_view l) override { return op("focus", l, std::nullopt); }
  Status unminimize(std::string_view l) override { return op("unminimize", l, std::nullopt); }
  Status close(std::string_view l) override {
    ops.push_back("close " + std::string(l));
    open.erase(std::string(l));
    return {};
  }
  Status build(const HistoryWindowSpec& s) override {
    ops.push_back("build " + s.label);
    if (build_fails) return Error("no display");
    built.push_back(s);
    open[s.label] = true;
    return {};
  }
  Status op(const char* what, std::string_view l, std::optional<bool> visible) {
    ops.push_back(std::string(what) + " " + std::string(l));
    if (!exists(l)) return Error("no window");
    if (visible) open[std::string(l)] = *visible;
    return {};
  }
  std::map<std::string, bool> open;
  std::vector<std::string> ops;
  std::vector<HistoryWindowSpec> built;
  bool build_fails = false;
};

inline crypto::VaultKeyring fixture_keyring() {
  crypto::VaultKeyring k;
  for (auto& b : k.current.bytes) b = 0x42;
  k.current_epoch = 0;
  return k;
}

// A clip sealed with the fixture's key around the given payload.
inline test::SealedClip sealed_payload(std::uint64_t ts, std::string_view mime, ByteView payload, unsigned suffix = 0) {
  const auto keyring = fixture_keyring();
  const format::ClipSealParams p{"0a1b2c3d", ts, 1, mime, false, 0};
  const ManualClock c(static_cast<std::int64_t>(ts));
  auto raw = format::clip_file_seal_new(crypto::key_view(keyring.current), p, payload, c);
  char sfx[5];
  std::snprintf(sfx, sizeof sfx, "%04x", suffix & 0xffff);
  return {format::clip_file_name_build({ts, "0a1b2c3d", sfx}), std::move(raw).value()};
}

class HistoryRuntimeFixture : public test::HistoryFixture {
 protected:
  HistoryRuntimeFixture() {
    *loop_slot.lock() = loop;
    *engine_slot.lock() = std::make_shared<KeyringClipOpener>(fixture_keyring());
    shared.history_file = file;  // the fixture's stores and the commands' share one state, as in the program
  }

  // Stores a clip with this payload and puts it in the queue; answers its entry.
  HistoryEntry remember(std::uint64_t ts, std::string_view mime, std::string_view payload, bool pinned = false) {
    auto store = open();
    auto clip =
        sealed_payload(ts, mime, ByteView(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()),
                       static_cast<unsigned>(ts));
    kst::history::history_insert_clip(store, clip.name, static_cast<std::int64_t>(ts), clip.raw, false, false);
    HistoryEntry e;
    e.id = shared.next_id.fetch_add(1);
    e.name = clip.name;
    e.ts = ts;
    e.mime = std::string(mime);
    e.preview = std::string(payload.substr(0, 80));
    e.pinned = pinned;
    shared.recent.lock()->push_back(e);
    return e;
  }

  commands::CommandReply call(std::string name, std::string_view args) {
    commands::CommandCall c{std::move(name), json::parse(args).value(), "main"};
    const commands::CommandEntry* entry = table.find(c.name);
    if (!entry) return {commands::CommandReply::Kind::kText, "not found"};
    return table.run(*entry, c);
  }

  settings::test_support::SettingsFixture settings;
  ManualClock clock{1'700'000'000'000};
  HistoryShared shared;
  HistoryLoopSlot loop_slot;
  std::shared_ptr<FakeHistoryLoop> loop = std::make_shared<FakeHistoryLoop>(clock);
  EngineClipSlot engine_slot;
  SearchIdMap search_ids;
  HistoryRuntime rt{*settings.store, settings.live, shared, loop_slot, engine_slot, search_ids, db_path, clock};
  FakeWindows windows;
  // The history limits change the settings.
  commands::CommandRegistry table =
      commands::CommandRegistry::build(history_command_entries(rt, settings.rt, windows), [](std::string_view,
                                                                                             std::string_view) {
      }).value();
};

}  // namespace kst::desktop::history::test_support
