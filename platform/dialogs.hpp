#pragma once
// Native dialogs: pick a folder, pick files, choose where to save, and a yes-or-no question.
// Every call blocks its caller until the user closes the dialog, so callers run it on a worker,
// never on the window thread. A closed or cancelled dialog is an answer (nothing, or false), not
// a failure; a failure means the dialog could not be shown or its thread went away.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace kst::platform {

// One chosen entry as the dialog answered it: a local path, or a URL for a place the dialog
// could not name as one (a remote share, a virtual folder).
struct DialogEntry {
  enum class Kind : std::uint8_t { kPath, kUrl };
  Kind kind = Kind::kPath;
  std::filesystem::path path;  // kPath
  std::string url;             // kUrl

  static DialogEntry local(std::filesystem::path p) { return {Kind::kPath, std::move(p), {}}; }
  static DialogEntry of_url(std::string u) { return {Kind::kUrl, {}, std::move(u)}; }
  friend bool operator==(const DialogEntry&, const DialogEntry&) = default;
};

// The entry as a local path. A URL becomes one only when its scheme is "file" and its host is
// empty or "localhost" (its percent escapes decoded); any other URL fails, kInvalid.
Result<std::filesystem::path> dialog_entry_local_path(const DialogEntry& entry);

// A path as text for the pages: parts that are not valid UTF-8 become U+FFFD; valid paths come
// back unchanged.
std::string dialog_path_text(const std::filesystem::path& path);

struct FolderDialogRequest {
  std::string title;                                  // what the folder is chosen for
  std::optional<std::filesystem::path> start_folder;  // where it opens; none, or not a folder: home
};

struct SaveDialogRequest {
  std::string default_name;                           // the name offered in the name field
  std::optional<std::filesystem::path> start_folder;  // none: the system's default
};

struct MessageBoxRequest {
  std::string title;
  std::string message;
  // The accepting button's word, the action it starts ("Delete all"); empty: the system's OK.
  std::string accept_label;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // One folder, or nothing when cancelled.
  virtual Result<std::optional<DialogEntry>> pick_folder(const FolderDialogRequest& request) = 0;
  // One or more files in the dialog's order, or nothing when cancelled.
  virtual Result<std::optional<std::vector<DialogEntry>>> pick_files() = 0;
  // A place to save one file, or nothing when cancelled.
  virtual Result<std::optional<DialogEntry>> save_file(const SaveDialogRequest& request) = 0;
  // A question with Cancel and the accepting button (its label, else the system's OK), over the
  // window the dialogs belong to and with the keyboard, Cancel focused: true for the accepting
  // button; Cancel and closing the box answer false.
  virtual Result<bool> confirm(const MessageBoxRequest& request) = 0;
};

// Runs `job` on the GTK thread (the thread that runs the GTK main loop); false when that loop no
// longer takes jobs. A job that is dropped unrun also counts as refused.
using GtkThreadPoster = std::function<bool(std::function<void()> job)>;

// Posts to GLib's default main context, where the GTK main loop runs.
GtkThreadPoster gtk_default_context_poster();

// The window the dialogs belong to. It may live in another process (the program's windows do):
// on X11 it is found among the shown top-level windows by its WM_CLASS class and its title, and
// each dialog is made transient for it, so the window manager keeps the dialog over that window.
// Elsewhere (a Wayland display), or while no such window shows, a dialog has no parent.
struct GtkDialogsParent {
  std::string window_class;
  std::string window_title;
};

// GtkFileChooserDialog and GtkMessageDialog, each built, shown and answered on the GTK thread
// through `post`; the calling worker waits for the answer. A file chooser opens in a real folder
// (the one asked for, else the home folder), never on its recent-files view, where a typed path
// does nothing; no dialog gets a file-type filter. Must not be called on the GTK thread itself (it
// fails, kInvalid, rather than wait for itself).
std::unique_ptr<Dialogs> make_gtk_dialogs(GtkThreadPoster post, GtkDialogsParent parent = {});

}  // namespace kst::platform
