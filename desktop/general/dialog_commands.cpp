#include "desktop/general/dialog_commands.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/base/utf8.hpp"
#include "core/error/core_error.hpp"
#include "core/format/atomic_write.hpp"
#include "core/format/clip_payload.hpp"
#include "core/format/file_name.hpp"
#include "core/json/codec.hpp"
#include "core/sync/received_files.hpp"
#include "desktop/general/general_service.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_folders.hpp"
#include "desktop/settings/unicode_space.hpp"
#include "platform/platform_error.hpp"

namespace kst::desktop::general {

using commands::CmdError;
using commands::CmdResult;
using commands::CmdStatus;

namespace {

// A dialog that could not be shown, or whose thread went away, is a failure of the shell (the
// job did not complete); an answered place that is not a local path is the dialog's.
CmdError dialog_failure(std::string_view context, const Error& err) {
  if (platform::platform_fault_of(err) == platform::PlatformFault::kInvalid)
    return commands::command_error_from_dialog(context, err.message());
  return commands::command_error_from_shell(context, err.message());
}

// A failed file write, classified by its I/O kind.
CmdError dialog_write_failure(std::string_view context, const Error& err) {
  const CoreError* core = as_core_error(err);
  if (!core) return commands::command_error(context, err);
  if (core->code != CoreErrorCode::kIo) return commands::command_error_with_context(context, *core);
  return commands::command_error_from_io(context, core->io);
}

// A chosen place as a local path; the page gets text.
CmdResult<std::filesystem::path> dialog_chosen_path(std::string_view context, const platform::DialogEntry& entry) {
  auto path = platform::dialog_entry_local_path(entry);
  if (!path) return commands::command_error_from_dialog(context, path.error().message());
  return std::move(path).value();
}

// The clip's last component, without control characters, within the name limit.
std::string clip_name_cleaned(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  std::string cleaned = text_strip_controls(utf8::lossy(name), format::kMaxFileNameBytes);
  while (cleaned.size() > format::kMaxFileNameBytes) {
    while (!cleaned.empty() && (static_cast<unsigned char>(cleaned.back()) & 0xC0) == 0x80) cleaned.pop_back();
    if (!cleaned.empty()) cleaned.pop_back();
  }
  return cleaned;
}

struct ClearBoxText {
  std::string_view title;
  std::string_view paragraphs[3];
};

// The box's accepting button says what it does; the system's OK would not.
constexpr std::string_view kClearAccept = "Delete all";

constexpr ClearBoxText kClearEverywhereBox{"Delete all clips everywhere?",
                                           {"Delete all synced clips from every Kestralon device?",
                                            "This removes text, images, and file clips on all your devices.",
                                            "Pinned clips are also deleted. This cannot be undone."}};
constexpr ClearBoxText kClearThisDeviceBox{
    "Delete all clips on this device?",
    {"Delete all clips stored on this device?",
     "This removes text, images, and file clips on this device only. Your other devices keep their copies.",
     "Pinned clips are also deleted. This cannot be undone."}};

}  // namespace

std::string clip_file_default_name(std::string_view name) {
  if (auto safe = format::safe_file_name(name)) return std::move(safe).value();
  std::string cleaned = clip_name_cleaned(name);
  if (format::safe_file_name(cleaned)) return cleaned;
  return "file";
}

json::RecordSpec kst_record(const PickFolderArgs*) {
  return json::record("PickFolderArgs", json::field("title", &PickFolderArgs::title),
                      json::field("start", &PickFolderArgs::start));
}

platform::FolderDialogRequest pick_folder_request(const PickFolderArgs& args) {
  // A window title, not a place for a page's whole text.
  constexpr std::size_t kTitleChars = 80;
  platform::FolderDialogRequest request;
  request.title = text_truncate_chars(settings::trim_unicode_space(args.title.value_or("")), kTitleChars);
  if (request.title.empty()) request.title = "Choose a folder";
  if (args.start && !args.start->empty() && std::filesystem::path(*args.start).is_absolute())
    request.start_folder = std::filesystem::path(*args.start);
  return request;
}

CmdResult<std::optional<std::string>> pick_folder_path(GeneralRuntime& rt, const platform::FolderDialogRequest& request,
                                                       std::string_view context) {
  auto answer = rt.dialogs.pick_folder(request);
  if (!answer) return dialog_failure(context, answer.error());
  if (!answer.value()) return std::optional<std::string>{};
  auto path = dialog_chosen_path(context, *answer.value());
  if (!path.ok()) return std::move(path.error());
  return std::optional(platform::dialog_path_text(path.value()));
}

CmdResult<std::vector<std::string>> pick_files_for_send(GeneralRuntime& rt) {
  constexpr std::string_view kContext = "pick_files_for_send";
  auto answer = rt.dialogs.pick_files();
  if (!answer) return dialog_failure(kContext, answer.error());
  std::vector<std::string> out;
  if (!answer.value()) return out;
  out.reserve(answer.value()->size());
  for (const platform::DialogEntry& entry : *answer.value()) {
    auto path = dialog_chosen_path(kContext, entry);
    if (!path.ok()) return std::move(path.error());  // no partial list
    out.push_back(platform::dialog_path_text(path.value()));
  }
  return out;
}

CmdResult<std::optional<std::string>> set_save_dir(GeneralRuntime& rt) {
  constexpr std::string_view kContext = "set_save_dir";
  // Opened where received files go now.
  auto answer = rt.dialogs.pick_folder({"Choose where received files are saved",
                                        settings::app_config_save_dir_or_default(*rt.store.snapshot(), rt.folders)});
  if (!answer) return dialog_failure(kContext, answer.error());
  if (!answer.value()) return std::optional<std::string>{};
  auto path = dialog_chosen_path(kContext, *answer.value());
  if (!path.ok()) return std::move(path.error());
  // The settings lock is held through the save and released before the engine copy's lock is
  // taken; a failed save keeps the folder in memory and leaves the engine's copy alone.
  Status saved = rt.store.change([&](settings::AppConfig& c) { c.save_dir = path.value(); });
  if (!saved) return commands::command_error(kContext, saved.error());
  {
    auto copy = rt.live.save_dir.lock();
    *copy = path.value();
  }
  log_line("download folder selected");
  return std::optional(platform::dialog_path_text(path.value()));
}

CmdStatus save_clip_file(GeneralRuntime& rt, std::uint64_t id) {
  constexpr std::string_view kContext = "save_clip_file";
  std::optional<std::string> clip_name = rt.history.recent_clip_name(id);
  if (!clip_name) return commands::command_error_from_message("No such history item.");
  auto clip = rt.history.load_clip(*clip_name);
  if (!clip) return commands::command_error_from_message(clip.error().message());
  auto file = format::file_payload_decode(clip.value().payload);
  if (!file) {
    const CoreError* core = as_core_error(file.error());
    return core ? commands::command_error_with_context(kContext, *core)
                : commands::command_error(kContext, file.error());
  }
  const ByteView bytes = ByteView(clip.value().payload).subspan(file.value().offset, file.value().length);

  std::optional<std::filesystem::path> start = rt.store.snapshot()->save_dir;
  if (!start) start = rt.folders.downloads_dir();
  auto answer = rt.dialogs.save_file({clip_file_default_name(file.value().meta.name), std::move(start)});
  if (!answer) return dialog_failure(kContext, answer.error());
  if (!answer.value()) return commands::cmd_ok();
  auto path = dialog_chosen_path(kContext, *answer.value());
  if (!path.ok()) return std::move(path.error());

  // Through a temporary and a rename: a failed write leaves the file the user chose as it was.
  Status written = format::atomic_write_replace(path.value(), bytes);
  if (!written) return dialog_write_failure(kContext, written.error());
  rt.history.mark_saved(id, path.value());
  log_fmt("saved file clip ({} bytes)", bytes.size());
  return commands::cmd_ok();
}

CmdResult<std::string> accept_clip_file(GeneralRuntime& rt, std::uint64_t id) {
  std::optional<std::string> clip_name = rt.history.recent_clip_name(id);
  if (!clip_name) return commands::command_error_from_message("No such history item.");
  auto clip = rt.history.load_clip(*clip_name);
  if (!clip) return commands::command_error_from_message(clip.error().message());
  std::optional<std::filesystem::path> folder = rt.store.snapshot()->save_dir;
  if (!folder) folder = rt.folders.downloads_dir();
  if (!folder) return commands::command_error_from_message("No save folder is available; set one in File Send.");
  // Never over an existing file, and a name that is not safe is refused.
  auto saved = ::kst::sync::save_received_clip_file(*folder, clip.value().payload);
  if (!saved) return commands::command_error_from_message(saved.error().message());
  rt.history.mark_saved(id, saved.value());
  log_line("accepted received file");
  const std::string name = utf8::lossy(saved.value().filename().string());
  if (rt.arrivals && !name.empty()) recent_received_push(*rt.arrivals, ArrivedFile{name, saved.value().string()});
  return saved.value().string();
}

CmdResult<bool> save_support_report(GeneralRuntime& rt) {
  constexpr std::string_view kContext = "save_support_report";
  // Gathered before the dialog opens: the file shows the state at the moment of the request.
  const std::string text = rt.report.support_report_text();
  auto answer = rt.dialogs.save_file({std::string(kSupportReportFileName), std::nullopt});
  if (!answer) return dialog_failure(kContext, answer.error());
  if (!answer.value()) return false;
  auto path = dialog_chosen_path(kContext, *answer.value());
  if (!path.ok()) return std::move(path.error());
  Status written = format::atomic_write_replace(path.value(), as_bytes(text));
  if (!written) return dialog_write_failure(kContext, written.error());
  return true;
}

CmdStatus clear_remote_history(GeneralRuntime& rt) {
  constexpr std::string_view kContext = "clear_remote_history";
  // The value read now decides, even if the setting changes while the box is open, so the
  // request always matches the text the user confirmed.
  const bool everywhere = rt.store.snapshot()->delete_everywhere;
  const ClearBoxText& box = everywhere ? kClearEverywhereBox : kClearThisDeviceBox;
  platform::MessageBoxRequest request;
  request.title = std::string(box.title);
  request.message = fmt::format("{}\n\n{}\n\n{}", box.paragraphs[0], box.paragraphs[1], box.paragraphs[2]);
  request.accept_label = std::string(kClearAccept);
  auto confirmed = rt.dialogs.confirm(request);
  if (!confirmed) return dialog_failure(kContext, confirmed.error());
  if (!confirmed.value()) return commands::command_error_from_message("Delete cancelled.");
  if (rt.engine) {
    if (everywhere)
      settings::engine_command_send(*rt.engine, settings::ClearRemoteHistoryRequest{});
    else
      settings::engine_command_send(*rt.engine, settings::ClearLocalHistoryRequest{});
  }
  return commands::cmd_ok();
}

}  // namespace kst::desktop::general
