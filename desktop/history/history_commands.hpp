#pragma once
// The bodies of the history commands (list, delete, pin, media usage, preview, copy) and the
// operations they share with the file-clip, tray and duplicate-finder commands: loading one
// clip's payload, having the sync loop put a payload on the clipboard, and the removal check.
// They never write history.db's clips: changes go to the sync loop as requests.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/commands/command_errors.hpp"
#include "desktop/history/history_payloads.hpp"
#include "desktop/history/history_state.hpp"

namespace kst::desktop::history {

using commands::CmdResult;
using commands::CmdStatus;

inline constexpr std::chrono::seconds kActivateClipboardWait{15};
inline constexpr std::size_t kPreviewTextChars = 4000;
inline constexpr std::uint32_t kPreviewThumbSide = 512;

// Every pinned entry, then the first `display_limit` unpinned ones, each in queue order.
CmdResult<std::vector<HistoryEntry>> get_history(HistoryRuntime& rt);
// Up to `limit` (200 at most) hits after `offset`; the keys are copied under the engine's lock
// and the search decrypts without it.
CmdResult<std::vector<HistoryEntry>> search_history(HistoryRuntime& rt, std::string_view query, std::uint64_t limit,
                                                    std::uint64_t offset);
CmdStatus delete_history_item(HistoryRuntime& rt, std::uint64_t id);
CmdStatus set_clip_pinned(HistoryRuntime& rt, std::uint64_t id, bool pinned);
CmdResult<MediaUsage> media_usage(HistoryRuntime& rt);
CmdResult<HistoryPreview> preview_history_item(HistoryRuntime& rt, std::uint64_t id);
CmdStatus copy_history_item(HistoryRuntime& rt, std::uint64_t id);

// What the removal check learns of one name.
enum class ClipPresence : std::uint8_t { kUnpinned, kPinned, kAbsent };
// None when every name may be removed, else the message that refuses the list.
std::optional<std::string> clip_removal_check(const std::vector<std::string>& names,
                                              const std::function<ClipPresence(std::string_view)>& lookup);

// The clip's plaintext payload, or the text that says why not.
Result<Bytes> history_load_clip(HistoryRuntime& rt, std::string_view name);
// Asks the sync loop to put the payload on the clipboard and waits up to 15 s for its answer.
CmdStatus activate_clipboard(HistoryRuntime& rt, std::string_view mime, Bytes payload);
// Records where a file clip was saved: in the queue entry and its row. Never fails.
void history_mark_saved(HistoryRuntime& rt, std::uint64_t id, const std::filesystem::path& path);

}  // namespace kst::desktop::history
