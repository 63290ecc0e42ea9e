#pragma once
// Copied files as a clip: the size band of the selection against the current maximum clip size,
// the messages that refuse it, and the commands of the main window's file prompt.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clip/file_list.hpp"
#include "desktop/commands/command_errors.hpp"
#include "desktop/history/history_payloads.hpp"
#include "desktop/history/history_state.hpp"

namespace kst::desktop::history {

inline constexpr std::uint64_t kFileClipHardCap = 209715200;  // 200 MiB
inline constexpr std::uint64_t kFileClipAutoCap = 26214400;   // 25 MiB
inline constexpr std::size_t kFileClipMaxFiles = 256;

// The last path component when every device can create a file of that name: not empty, not "."
// or "..", no trailing dot, no separator or control character, no space at either end, and not a
// reserved Windows device name ("con", "lpt1.txt"...).
std::optional<std::string> clip_safe_file_name(std::string_view name);

struct FileClipTotals {
  FileBand band = FileBand::kAuto;
  std::uint64_t unsafe = 0;
  std::uint64_t total = 0;
  std::uint64_t auto_bytes = 0;
  std::uint64_t hard_bytes = 0;
};
FileClipTotals file_clip_totals(const std::vector<clip::ClipboardFile>& files, std::uint64_t max_clip_bytes);

// The manifest's estimated size for these names and types, saturating.
std::uint64_t file_clip_manifest_estimate(const std::vector<std::pair<std::string, std::string>>& names_and_mimes);

std::string file_clip_unportable_names_message(std::uint64_t unsafe);
std::string file_clip_too_large_message(std::uint64_t files, std::uint64_t total, std::uint64_t limit);

commands::CmdResult<std::vector<ClipboardFileEntry>> get_clipboard_files(HistoryRuntime& rt);
commands::CmdResult<FileClipBand> file_clip_band(HistoryRuntime& rt);
commands::CmdStatus approve_file_clip(HistoryRuntime& rt);
// Decimal id -> whether the clip's saved file is still there; ids without a saved path left out.
commands::CmdResult<std::map<std::string, bool>> clip_files_state(HistoryRuntime& rt,
                                                                  const std::vector<std::uint64_t>& ids);

}  // namespace kst::desktop::history
