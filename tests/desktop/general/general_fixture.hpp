/*
 * Holds everything a general command touches in one object, so a test can set up a state, make a
 * call and look at the effects. Members are initialised in the order they are declared, and that
 * order matters: the runtime and the slots refer to members above them, and the table is built
 * last from both. A test may change the fakes between calls, and the next call sees the change.
 */
#pragma once
// The general commands' runtime over the settings fixture: scripted dialogs, a clip history and a
// support report that record what they are asked, the one-shot slots, and the general table with
// the runtime registered, for calls as the pages make them.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/format/clip_payload.hpp"
#include "desktop/commands/command_registrar.hpp"
#include "desktop/general/general_command_table.hpp"
#include "desktop/general/general_runtime.hpp"
#include "desktop/general/general_service.hpp"
#include "platform/memory/dialogs_memory.hpp"
#include "tests/desktop/settings/settings_fixture.hpp"

namespace kst::desktop::general::test_support {

// The list of recent ids and the stored clips are separate maps, so a test can list an id whose
// contents are gone, or keep a clip that is no longer listed.
struct FakeHistory final : HistoryAccess {
  std::optional<std::string> recent_clip_name(std::uint64_t id) override {
    auto it = recent.find(id);
    if (it == recent.end()) return std::nullopt;
    return it->second;
  }
  Result<LoadedClip> load_clip(std::string_view name) override {
    auto it = clips.find(std::string(name));
    if (it == clips.end()) return Error("This clip's contents are no longer available on this device.");
    return it->second;
  }
  // An id that is not listed is ignored, so a mark also shows that the clip was still recent when
  // it was saved.
  void mark_saved(std::uint64_t id, const std::filesystem::path& path) override {
    if (recent.count(id)) marks.emplace_back(id, path);
  }
  // Fills both maps, encoding the contents as a single-file payload as a command expects to load
  // it.
  void add_file_clip(std::uint64_t id, const std::string& name, const std::string& file_name,
                     const std::string& contents) {
    recent[id] = name;
    clips[name] = {format::file_payload_encode(file_name, "text/plain", as_bytes(contents)),
                   std::string(format::kMimeFileClip)};
  }
  std::map<std::uint64_t, std::string> recent;
  std::map<std::string, LoadedClip> clips;
  std::vector<std::pair<std::uint64_t, std::filesystem::path>> marks;
};

struct FakeReport final : SupportReportSource {
  // Returns the text as it stands at the moment of the call, which lets a test tell when a command
  // gathered it.
  std::string support_report_text() override {
    ++calls;
    return text;
  }
  diagnostics::SupportHealth support_health() override { return health; }
  std::string text = "Kestralon anonymous support report\nsync method: folder\n";
  diagnostics::SupportHealth health;
  int calls = 0;
};

struct GeneralFixture {
  settings::test_support::SettingsFixture s;
  platform::ScriptedDialogs dialogs;
  FakeHistory history;
  FakeReport report;
  ArrivalsQueue arrivals;
  Guarded<std::optional<std::string>> pending_tab;
  Guarded<std::optional<account::DeepLinkCode>> pending_deep_link;
  GeneralRuntime rt{*s.store, s.live, &s.engine_slot, dialogs, *s.folders, history, report};
  OneShotSlots slots{arrivals, pending_tab, pending_deep_link};

  // One call through the table, run to its answer on this thread; failed calls' records land in
  // `problems`.
  commands::CommandReply call(std::string name, std::string_view args) {
    // The arguments must be valid JSON, as the parse result is unwrapped without a check. To test
    // bad arguments, pass well-formed JSON with the wrong types.
    commands::CommandCall c{std::move(name), json::parse(args).value(), "main"};
    const commands::CommandEntry* entry = table.find(c.name);
    if (!entry) return {commands::CommandReply::Kind::kText, "not found"};
    return table.run(*entry, c);
  }
  std::vector<std::string> problems;
  commands::CommandRegistry table =
      commands::command_registry_from_families({dialog_command_entries(rt), one_shot_command_entries(slots)},
                                               [this](std::string_view ctx, std::string_view text) {
                                                 problems.push_back(std::string(ctx) + "|" + std::string(text));
                                               })
          .value();
};

}  // namespace kst::desktop::general::test_support
