// GTK's dialogs. Each request is built, shown and answered on the GTK thread; the calling
// worker waits for the answer. The dialogs are shown without a nested main loop: the "response"
// signal hands the answer over, so the GTK thread keeps serving windows while a dialog is open.

#include <gtk/gtk.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/dialogs.hpp"
#include "platform/platform_error.hpp"

// After our own headers: Xlib's macros (Status, None, Bool) would rename their words.
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
// clang-format on
#undef Status

namespace kst::platform {

namespace {

// One request's answer, given once on the GTK thread and taken by the waiting worker.
template <class T>
class DialogAnswerBox {
 public:
  void give(Result<T> value) {
    {
      std::lock_guard l(m_);
      if (value_) return;
      value_.emplace(std::move(value));
    }
    cv_.notify_all();
  }
  Result<T> wait() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return value_.has_value(); });
    return std::move(*value_);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<Result<T>> value_;
};

// Travels with the request (the posted job, then the dialog's signal data); when the last holder
// lets it go without an answer (the job was dropped unrun, the dialog died unanswered), the worker
// is told the dialog went away instead of waiting for ever.
template <class T>
class DialogAnswerPromise {
 public:
  explicit DialogAnswerPromise(std::shared_ptr<DialogAnswerBox<T>> answer) : answer_(std::move(answer)) {}
  DialogAnswerPromise(const DialogAnswerPromise&) = delete;
  DialogAnswerPromise& operator=(const DialogAnswerPromise&) = delete;
  ~DialogAnswerPromise() {
    answer_->give(platform_error(PlatformFault::kUnavailable, "The dialog closed before it answered."));
  }
  void give(Result<T> value) { answer_->give(std::move(value)); }

 private:
  std::shared_ptr<DialogAnswerBox<T>> answer_;
};

template <class T>
using DialogRequestStart = std::function<void(std::shared_ptr<DialogAnswerPromise<T>>)>;

template <class T>
Result<T> dialog_request_run(const GtkThreadPoster& post, DialogRequestStart<T> start) {
  if (g_main_context_is_owner(g_main_context_default()))
    return platform_error(PlatformFault::kInvalid, "A dialog cannot wait for its answer on the GTK thread.");
  auto answer = std::make_shared<DialogAnswerBox<T>>();
  auto promise = std::make_shared<DialogAnswerPromise<T>>(answer);
  const bool posted = post([promise, start = std::move(start)]() mutable {
    if (!gdk_display_get_default()) {
      promise->give(platform_error(PlatformFault::kUnavailable, "No display is open for the dialog."));
      return;
    }
    start(std::move(promise));
  });
  promise.reset();  // from here on only the job (and then the dialog) holds it
  if (!posted) return platform_error(PlatformFault::kUnavailable, "The GTK thread no longer takes dialogs.");
  return answer->wait();
}

using EntriesPromise = DialogAnswerPromise<std::optional<std::vector<DialogEntry>>>;

// The signal data of one file chooser: freed when the chooser is finalised.
struct ChooserSignalData {
  std::shared_ptr<EntriesPromise> promise;
};

DialogEntry chooser_entry_of(GFile* file) {
  if (char* path = g_file_get_path(file)) {
    DialogEntry e = DialogEntry::local(path);
    g_free(path);
    return e;
  }
  char* uri = g_file_get_uri(file);
  DialogEntry e = DialogEntry::of_url(uri ? uri : "");
  g_free(uri);
  return e;
}

void chooser_on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* job = static_cast<ChooserSignalData*>(data);
  if (response != GTK_RESPONSE_ACCEPT) {
    job->promise->give(std::optional<std::vector<DialogEntry>>{});
  } else {
    std::vector<DialogEntry> entries;
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it; it = it->next) entries.push_back(chooser_entry_of(G_FILE(it->data)));
    g_slist_free_full(files, g_object_unref);
    // Accepting with nothing chosen counts as cancelling.
    job->promise->give(entries.empty() ? std::nullopt : std::optional(std::move(entries)));
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void chooser_signal_data_free(gpointer data, GClosure*) { delete static_cast<ChooserSignalData*>(data); }

std::string x_window_text(Display* x, Window w, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(x, w, property, 0, 1024, False, type, &actual, &format, &count, &after, &data) == Success &&
      data && actual == type && format == 8)
    text.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return text;
}

bool x_window_is(Display* x, Window w, const GtkDialogsParent& want) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(x, w, &attrs) || attrs.map_state != IsViewable) return false;
  XClassHint hint{};
  if (!XGetClassHint(x, w, &hint)) return false;
  const bool cls = hint.res_class && want.window_class == hint.res_class;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  if (!cls) return false;
  const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
  std::string title = x_window_text(x, w, XInternAtom(x, "_NET_WM_NAME", False), utf8);
  if (title.empty()) title = x_window_text(x, w, XA_WM_NAME, XA_STRING);
  return title == want.window_title;
}

// The shown top-level window of `want`'s class and title, as a foreign GdkWindow (the caller's
// reference), or null. The window manager's client list names the top-level windows where one
// runs; without one they are the root's children.
GdkWindow* chooser_parent_window(const GtkDialogsParent& want) {
  GdkDisplay* display = gdk_display_get_default();
  if (want.window_class.empty() || !display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const Window root = DefaultRootWindow(x);
  std::vector<Window> candidates;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, root, XInternAtom(x, "_NET_CLIENT_LIST", False), 0, 4096, False, XA_WINDOW, &actual,
                         &format, &count, &after, &data) == Success &&
      data && actual == XA_WINDOW && format == 32) {
    const auto* ids = reinterpret_cast<const unsigned long*>(data);  // Xlib hands 32-bit items as longs
    candidates.assign(ids, ids + count);
  }
  if (data) XFree(data);
  if (candidates.empty()) {
    Window tree_root = 0;
    Window tree_parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(x, root, &tree_root, &tree_parent, &children, &n) && children)
      candidates.assign(children, children + n);
    if (children) XFree(children);
  }
  gdk_x11_display_error_trap_push(display);  // a window may go while it is looked at
  Window found = 0;
  for (Window w : candidates)
    if (x_window_is(x, w, want)) {
      found = w;
      break;
    }
  gdk_x11_display_error_trap_pop_ignored(display);
  return found ? gdk_x11_window_foreign_new_for_display(display, found) : nullptr;
}

// A label as a button's mnemonic text: an underscore in it stays an underscore.
std::string mnemonic_escaped(std::string_view label) {
  std::string out;
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// Makes `dialog` (realized) transient for the window it serves where that window shows.
void dialog_set_parent(GtkWidget* dialog, const GtkDialogsParent& parent) {
  if (GdkWindow* over = chooser_parent_window(parent)) {
    gdk_window_set_transient_for(gtk_widget_get_window(dialog), over);
    g_object_unref(over);
  }
}

// A file chooser built on the GTK thread: titled for its action, in a real folder, transient for
// the window it serves where that window is found.
Result<std::optional<std::vector<DialogEntry>>> chooser_request_run(
    const GtkThreadPoster& post, GtkFileChooserAction action, bool multiple, std::string title,
    std::optional<std::filesystem::path> start, std::optional<std::string> save_name, GtkDialogsParent parent) {
  return dialog_request_run<std::optional<std::vector<DialogEntry>>>(
      post, [action, multiple, title = std::move(title), start = std::move(start), save_name = std::move(save_name),
             parent = std::move(parent)](std::shared_ptr<EntriesPromise> promise) {
        const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "_Save"
                             : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select"
                                                                               : "_Open";
        GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                        accept, GTK_RESPONSE_ACCEPT, nullptr);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        if (multiple) gtk_file_chooser_set_select_multiple(chooser, TRUE);
        std::error_code ec;
        const std::filesystem::path folder =
            start && std::filesystem::is_directory(*start, ec) ? *start : std::filesystem::path(g_get_home_dir());
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        if (save_name) {
          gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
          gtk_file_chooser_set_current_name(chooser, save_name->c_str());
        }
        g_signal_connect_data(dialog, "response", G_CALLBACK(chooser_on_response),
                              new ChooserSignalData{std::move(promise)}, chooser_signal_data_free, GConnectFlags{});
        gtk_widget_realize(dialog);
        dialog_set_parent(dialog, parent);
        gtk_window_present(GTK_WINDOW(dialog));
      });
}

Result<std::optional<DialogEntry>> chooser_first_entry(Result<std::optional<std::vector<DialogEntry>>> r) {
  KST_TRY(auto entries, std::move(r));
  if (!entries) return std::optional<DialogEntry>{};
  return std::optional<DialogEntry>(std::move(entries->front()));
}

using ConfirmPromise = DialogAnswerPromise<bool>;

struct ConfirmSignalData {
  std::shared_ptr<ConfirmPromise> promise;
};

void confirm_on_response(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<ConfirmSignalData*>(data)->promise->give(response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void confirm_signal_data_free(gpointer data, GClosure*) { delete static_cast<ConfirmSignalData*>(data); }

// Once mapped, the dialog asks for the keyboard (the window manager's activation, or the X
// focus itself where none runs), stamped with the X server's time now.
gboolean dialog_on_map_take_focus(GtkWidget* dialog, GdkEvent*, gpointer) {
  GdkWindow* window = gtk_widget_get_window(dialog);
  if (window && GDK_IS_X11_WINDOW(window))
    gtk_window_present_with_time(GTK_WINDOW(dialog), gdk_x11_get_server_time(window));
  return FALSE;
}

// Shows `dialog` with the keyboard. The question comes from another process's window (the page
// asked), so this process has no user time of its own and a window manager would open it
// unfocused beside the window: the X server's time now stands for the click that asked.
void dialog_present_focused(GtkWidget* dialog) {
  GdkWindow* window = gtk_widget_get_window(dialog);
  if (!window || !GDK_IS_X11_WINDOW(window)) {
    gtk_window_present(GTK_WINDOW(dialog));
    return;
  }
  const guint32 now = gdk_x11_get_server_time(window);
  gdk_x11_window_set_user_time(window, now);
  g_signal_connect(dialog, "map-event", G_CALLBACK(dialog_on_map_take_focus), nullptr);
  gtk_window_present_with_time(GTK_WINDOW(dialog), now);
}

class GtkNativeDialogs final : public Dialogs {
 public:
  GtkNativeDialogs(GtkThreadPoster post, GtkDialogsParent parent)
      : post_(std::move(post)), parent_(std::move(parent)) {}

  Result<std::optional<DialogEntry>> pick_folder(const FolderDialogRequest& request) override {
    return chooser_first_entry(chooser_request_run(post_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false,
                                                   request.title.empty() ? "Choose a folder" : request.title,
                                                   request.start_folder, std::nullopt, parent_));
  }
  Result<std::optional<std::vector<DialogEntry>>> pick_files() override {
    return chooser_request_run(post_, GTK_FILE_CHOOSER_ACTION_OPEN, true, "Choose files", std::nullopt, std::nullopt,
                               parent_);
  }
  Result<std::optional<DialogEntry>> save_file(const SaveDialogRequest& request) override {
    return chooser_first_entry(chooser_request_run(post_, GTK_FILE_CHOOSER_ACTION_SAVE, false, "Save as",
                                                   request.start_folder, request.default_name, parent_));
  }
  Result<bool> confirm(const MessageBoxRequest& request) override {
    return dialog_request_run<bool>(post_, [request, parent = parent_](std::shared_ptr<ConfirmPromise> promise) {
      GtkWidget* box = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                              request.message.c_str());
      gtk_window_set_title(GTK_WINDOW(box), request.title.c_str());
      GtkWidget* cancel = gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
      const std::string accept = request.accept_label.empty() ? "_OK" : mnemonic_escaped(request.accept_label);
      gtk_dialog_add_button(GTK_DIALOG(box), accept.c_str(), GTK_RESPONSE_OK);
      g_signal_connect_data(box, "response", G_CALLBACK(confirm_on_response), new ConfirmSignalData{std::move(promise)},
                            confirm_signal_data_free, GConnectFlags{});
      // A stray Enter or Space answers no to a question that may end in "Delete all".
      gtk_widget_grab_focus(cancel);
      gtk_widget_realize(box);
      dialog_set_parent(box, parent);
      dialog_present_focused(box);
    });
  }

 private:
  GtkThreadPoster post_;
  GtkDialogsParent parent_;
};

gboolean posted_job_run(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void posted_job_free(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

GtkThreadPoster gtk_default_context_poster() {
  return [](std::function<void()> job) {
    // An idle source is always dispatched by the thread running the loop, never by the poster.
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, posted_job_run, new std::function<void()>(std::move(job)), posted_job_free);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    return true;
  };
}

std::unique_ptr<Dialogs> make_gtk_dialogs(GtkThreadPoster post, GtkDialogsParent parent) {
  return std::make_unique<GtkNativeDialogs>(std::move(post), std::move(parent));
}

}  // namespace kst::platform
