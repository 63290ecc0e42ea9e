/*
 * Sorts the copied files into a size band and, on approval, reads them and passes their bytes to
 * the history loop. file_clip_band and approve_file_clip both copy the selection and run
 * file_clip_totals with the current maximum clip size, so the prompt and the refusal follow the
 * same rules. Approval trusts no earlier band: it works everything out again, then measures once
 * more with the bytes it has read. clip_files_state stands apart and looks only at the recent list
 * and the disk.
 */
#include "desktop/history/file_clip_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <system_error>

#include "core/format/clip_payload.hpp"
#include "core/sync/received_files.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::history {

using commands::cmd_ok;
using commands::command_error_from_message;
using commands::command_error_with_kind;

namespace {

constexpr std::string_view kFileClipCtx = "send_clipboard_files";

// Compares b with the room left above a, so the test itself cannot wrap. A sum that would overflow
// sticks at the maximum and so still compares as too large.
std::uint64_t fc_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Rounds up to whole units of 1048576 bytes: 1048577 reads "2 MB", while 1048575 stays "1048575
// bytes".
std::string fc_size_text(std::uint64_t bytes) {
  if (bytes < 1048576) return fmt::format("{} bytes", bytes);
  return fmt::format("{} MB", bytes / 1048576 + (bytes % 1048576 != 0 ? 1 : 0));
}

// Returns a copy, so callers read files and build messages without holding the lock. A poisoned
// lock gives an empty selection.
std::vector<clip::ClipboardFile> fc_selection(HistoryRuntime& rt) {
  auto l = rt.shared.clipboard_files.read();
  if (l.was_poisoned()) return {};
  return *l;
}

}  // namespace

// The receiving device's rule, so a selection that syncs is one every device can save.
std::optional<std::string> clip_safe_file_name(std::string_view name) { return kst::sync::clip_safe_file_name(name); }

// Counts 16 bytes for the whole, then 64 per file plus six for each byte of its name and type. One
// "a.txt" of type "text/plain" gives 16 + 64 + 30 + 60 = 170.
std::uint64_t file_clip_manifest_estimate(const std::vector<std::pair<std::string, std::string>>& names_and_mimes) {
  std::uint64_t est = 16;
  for (const auto& [name, mime] : names_and_mimes)
    est = fc_add(est, fc_add(64, fc_add(6 * std::uint64_t{name.size()}, 6 * std::uint64_t{mime.size()})));
  return est;
}

FileClipTotals file_clip_totals(const std::vector<clip::ClipboardFile>& files, std::uint64_t max_clip_bytes) {
  FileClipTotals t;
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& f : files) {
    t.total = fc_add(t.total, f.size);
    names.emplace_back(f.name, std::string(format::mime_type_for_file_name(f.name)));
    // The name as given must be the name another device saves: a path part counts as unsafe.
    if (f.name.find_first_of("/\\") != std::string::npos || !clip_safe_file_name(f.name)) ++t.unsafe;
  }
  // The manifest shares the clip's limit with the files, so its estimate is taken off first. With
  // a maximum of 10485760 and an estimate of 170, the files may total 10485590 bytes; an estimate
  // at or above the limit leaves 0.
  const std::uint64_t est = file_clip_manifest_estimate(names);
  const std::uint64_t cap = std::min(max_clip_bytes, kFileClipHardCap);
  t.hard_bytes = cap > est ? cap - est : 0;
  t.auto_bytes = std::min(t.hard_bytes, kFileClipAutoCap);
  // The bands are tried from the strictest down. An unsafe name wins over size, since approving a
  // selection would not make its names savable elsewhere.
  if (t.unsafe > 0) {
    t.band = FileBand::kUnsafeNames;
  } else if (files.size() > kFileClipMaxFiles || t.total > t.hard_bytes) {
    t.band = FileBand::kTooLarge;
  } else if (t.total > kFileClipAutoCap) {
    // Totals above hard_bytes are already gone here, so testing the fixed cap gives the same
    // answer as testing auto_bytes.
    t.band = FileBand::kApproval;
  } else {
    t.band = FileBand::kAuto;
  }
  return t;
}

std::string file_clip_unportable_names_message(std::uint64_t unsafe) {
  const std::string head =
      unsafe == 1 ? std::string("1 copied file has a name") : fmt::format("{} copied files have names", unsafe);
  return head +
         " other devices cannot save (a ':' or '\\', a control character, a leading or trailing space, a trailing "
         "dot, or a reserved Windows name like \"con\"). Rename and copy again to sync this selection.";
}

std::string file_clip_too_large_message(std::uint64_t files, std::uint64_t total, std::uint64_t limit) {
  // The count is tested first: 300 tiny files break the file limit though their size fits, and a
  // message about size would mislead.
  if (files > kFileClipMaxFiles)
    return fmt::format("{} files is more than the {} files one clip can carry. Use File Send instead.", files,
                       kFileClipMaxFiles);
  return fmt::format(
      "This selection is {}, over the {} a clip can carry at your current max clip size. Raise \"Max clip size\" in "
      "Settings, or use File Send.",
      fc_size_text(total), fc_size_text(limit));
}

commands::CmdResult<std::vector<ClipboardFileEntry>> get_clipboard_files(HistoryRuntime& rt) {
  std::vector<ClipboardFileEntry> out;
  // The entries can be moved from because the loop runs over a private copy, not the shared list.
  for (auto& f : fc_selection(rt)) out.push_back({std::move(f.path), std::move(f.name), f.size});
  return out;
}

commands::CmdResult<FileClipBand> file_clip_band(HistoryRuntime& rt) {
  // An empty selection is no error here: it gets the automatic band with a count and total of 0.
  const auto files = fc_selection(rt);
  const FileClipTotals t = file_clip_totals(files, rt.settings.snapshot()->max_clip_bytes);
  // The message stays empty unless names are unsafe; for the other bands the page gets only the
  // numbers.
  FileClipBand b{t.band, files.size(), t.total, t.auto_bytes, t.hard_bytes, {}};
  if (t.band == FileBand::kUnsafeNames) b.message = file_clip_unportable_names_message(t.unsafe);
  return b;
}

commands::CmdStatus approve_file_clip(HistoryRuntime& rt) {
  const auto files = fc_selection(rt);
  if (files.empty()) return command_error_from_message("No files on the clipboard to send.");
  // One snapshot serves the whole command, so a settings change halfway cannot mix old and new
  // limits.
  const auto cfg = rt.settings.snapshot();
  if (cfg->paused) return command_error_from_message("Sync is paused. Resume it to send this clip.");
  if (cfg->text_only)
    return command_error_with_kind(kFileClipCtx, ErrorKind::kValidation,
                                   "Text-only mode is on, so file clips are not synced.");
  const FileClipTotals t = file_clip_totals(files, cfg->max_clip_bytes);
  if (t.band == FileBand::kUnsafeNames)
    return command_error_with_kind(kFileClipCtx, ErrorKind::kValidation, file_clip_unportable_names_message(t.unsafe));
  if (t.band == FileBand::kTooLarge)
    return command_error_with_kind(kFileClipCtx, ErrorKind::kValidation,
                                   file_clip_too_large_message(files.size(), t.total, t.hard_bytes));
  std::vector<ApprovedFile> read;
  std::uint64_t total = 0;
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& f : files) {
    std::ifstream in(f.path, std::ios::binary);
    // A file that can no longer be opened is left out and the rest go on; the command is refused
    // only when none could be read.
    if (!in) continue;
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) continue;
    ApprovedFile a{f.name, std::string(format::mime_type_for_file_name(f.name)), std::move(bytes)};
    // Counts the bytes actually read, as a file may have grown or shrunk since its size was
    // listed.
    total = fc_add(total, a.bytes.size());
    names.emplace_back(a.name, a.mime);
    read.push_back(std::move(a));
  }
  if (read.empty()) return command_error_from_message("The selected files are no longer available.");
  // Repeats the size test on what was read, with a manifest estimate for those files only. The ok
  // below does not report how the send went.
  if (cfg->max_clip_bytes >= fc_add(total, file_clip_manifest_estimate(names))) {
    (void)history_loop_send(rt.loop, ApprovedFileSelectionRequest{std::move(read)});
    return cmd_ok();
  }
  return command_error_with_kind(kFileClipCtx, ErrorKind::kValidation,
                                 file_clip_too_large_message(read.size(), total, t.hard_bytes));
}

commands::CmdResult<std::map<std::string, bool>> clip_files_state(HistoryRuntime& rt,
                                                                  const std::vector<std::uint64_t>& ids) {
  std::map<std::string, bool> out;
  auto q = rt.shared.recent.lock();
  if (q.was_poisoned()) return out;
  for (std::uint64_t id : ids) {
    auto it = std::find_if(q->begin(), q->end(), [&](const HistoryEntry& e) { return e.id == id; });
    // The first matching entry decides; an unknown id and a clip without a saved path both stay
    // out of the answer.
    if (it == q->end() || !it->saved_path) continue;
    std::error_code ec;
    (void)std::filesystem::status(*it->saved_path, ec);
    // False covers both a missing file and a path that cannot be examined.
    out[std::to_string(id)] = !ec && std::filesystem::exists(*it->saved_path, ec);
  }
  return out;
}

}  // namespace kst::desktop::history
