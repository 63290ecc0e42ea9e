// GTK's native dialogs. Each request is built, shown and answered on the GTK thread; the calling
// worker waits for the answer. The dialogs are shown without a nested main loop: the "response"
// signal hands the answer over, so the GTK thread keeps serving windows while a dialog is open.

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>

#include "platform/dialogs.hpp"
#include "platform/platform_error.hpp"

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

void chooser_on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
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
  g_object_unref(dialog);  // the emission holds its own reference until the handler returns
}

void chooser_signal_data_free(gpointer data, GClosure*) { delete static_cast<ChooserSignalData*>(data); }

Result<std::optional<std::vector<DialogEntry>>> chooser_request_run(const GtkThreadPoster& post,
                                                                    GtkFileChooserAction action, bool multiple,
                                                                    std::optional<SaveDialogRequest> save) {
  return dialog_request_run<std::optional<std::vector<DialogEntry>>>(
      post, [action, multiple, save = std::move(save)](std::shared_ptr<EntriesPromise> promise) {
        GtkFileChooserNative* native = gtk_file_chooser_native_new(nullptr, nullptr, action, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        if (multiple) gtk_file_chooser_set_select_multiple(chooser, TRUE);
        if (save) {
          gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
          if (save->start_folder) gtk_file_chooser_set_current_folder(chooser, save->start_folder->c_str());
          gtk_file_chooser_set_current_name(chooser, save->default_name.c_str());
        }
        g_signal_connect_data(native, "response", G_CALLBACK(chooser_on_response),
                              new ChooserSignalData{std::move(promise)}, chooser_signal_data_free, GConnectFlags{});
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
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

class GtkNativeDialogs final : public Dialogs {
 public:
  explicit GtkNativeDialogs(GtkThreadPoster post) : post_(std::move(post)) {}

  Result<std::optional<DialogEntry>> pick_folder() override {
    return chooser_first_entry(chooser_request_run(post_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, std::nullopt));
  }
  Result<std::optional<std::vector<DialogEntry>>> pick_files() override {
    return chooser_request_run(post_, GTK_FILE_CHOOSER_ACTION_OPEN, true, std::nullopt);
  }
  Result<std::optional<DialogEntry>> save_file(const SaveDialogRequest& request) override {
    return chooser_first_entry(chooser_request_run(post_, GTK_FILE_CHOOSER_ACTION_SAVE, false, request));
  }
  Result<bool> confirm(const MessageBoxRequest& request) override {
    return dialog_request_run<bool>(post_, [request](std::shared_ptr<ConfirmPromise> promise) {
      GtkWidget* box = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, GTK_MESSAGE_INFO, GTK_BUTTONS_OK_CANCEL, "%s",
                                              request.message.c_str());
      gtk_window_set_title(GTK_WINDOW(box), request.title.c_str());
      g_signal_connect_data(box, "response", G_CALLBACK(confirm_on_response), new ConfirmSignalData{std::move(promise)},
                            confirm_signal_data_free, GConnectFlags{});
      gtk_window_present(GTK_WINDOW(box));
    });
  }

 private:
  GtkThreadPoster post_;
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

std::unique_ptr<Dialogs> make_gtk_dialogs(GtkThreadPoster post) {
  return std::make_unique<GtkNativeDialogs>(std::move(post));
}

}  // namespace kst::platform
