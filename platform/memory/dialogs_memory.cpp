/*
 * Plays back queued answers for dialogs. A dialog call logs its request if it has one, logs the
 * opening, runs the hook, and then takes the front answer from the queue of its kind. One mutex
 * guards the queues and logs, and it is released between these steps so that the hook can call
 * back into the object.
 */
#include "platform/memory/dialogs_memory.hpp"

#include "platform/platform_error.hpp"

namespace kst::platform {

namespace {

// Takes the lock itself, so the caller must not hold m. An empty queue gives an error at once
// instead of waiting for an answer.
template <class T>
Result<T> scripted_next(std::mutex& m, std::deque<Result<T>>& queue) {
  std::lock_guard l(m);
  if (queue.empty()) return platform_error(PlatformFault::kUnavailable, "no scripted answer for this dialog");
  Result<T> next = std::move(queue.front());
  queue.pop_front();
  return next;
}

}  // namespace

void ScriptedDialogs::answer_folder(Result<std::optional<DialogEntry>> answer) {
  std::lock_guard l(m_);
  folders_.push_back(std::move(answer));
}
void ScriptedDialogs::answer_files(Result<std::optional<std::vector<DialogEntry>>> answer) {
  std::lock_guard l(m_);
  files_.push_back(std::move(answer));
}
void ScriptedDialogs::answer_save(Result<std::optional<DialogEntry>> answer) {
  std::lock_guard l(m_);
  saves_.push_back(std::move(answer));
}
void ScriptedDialogs::answer_confirm(Result<bool> answer) {
  std::lock_guard l(m_);
  confirms_.push_back(std::move(answer));
}

void ScriptedDialogs::note_open(Opened kind) {
  {
    std::lock_guard l(m_);
    opened_.push_back(kind);
  }
  // Runs with m_ released: the hook may queue the answer for the dialog that is just opening, or
  // read the logs, and each of those calls locks m_.
  if (on_open) on_open(kind);
}

Result<std::optional<DialogEntry>> ScriptedDialogs::pick_folder(const FolderDialogRequest& request) {
  {
    std::lock_guard l(m_);
    // Stored before the hook runs, so the hook already finds this request at the end of
    // folder_requests().
    folder_requests_.push_back(request);
  }
  note_open(Opened::kFolder);
  return scripted_next(m_, folders_);
}

Result<std::optional<std::vector<DialogEntry>>> ScriptedDialogs::pick_files() {
  note_open(Opened::kFiles);
  return scripted_next(m_, files_);
}

Result<std::optional<DialogEntry>> ScriptedDialogs::save_file(const SaveDialogRequest& request) {
  {
    std::lock_guard l(m_);
    save_requests_.push_back(request);
  }
  note_open(Opened::kSave);
  return scripted_next(m_, saves_);
}

Result<bool> ScriptedDialogs::confirm(const MessageBoxRequest& request) {
  {
    std::lock_guard l(m_);
    confirm_requests_.push_back(request);
  }
  note_open(Opened::kConfirm);
  return scripted_next(m_, confirms_);
}

std::vector<ScriptedDialogs::Opened> ScriptedDialogs::opened() const {
  // The copy is made under the lock, so the caller's list does not change when more dialogs open.
  std::lock_guard l(m_);
  return opened_;
}
std::vector<FolderDialogRequest> ScriptedDialogs::folder_requests() const {
  std::lock_guard l(m_);
  return folder_requests_;
}
std::vector<SaveDialogRequest> ScriptedDialogs::save_requests() const {
  std::lock_guard l(m_);
  return save_requests_;
}
std::vector<MessageBoxRequest> ScriptedDialogs::confirm_requests() const {
  std::lock_guard l(m_);
  return confirm_requests_;
}

}  // namespace kst::platform
