#pragma once
// A scripted stand-in for the native dialogs, for tests: each call takes the next answer queued
// for its kind of dialog and records what it was asked. A call with nothing queued fails, so a
// dialog that should not open shows up as an error. `on_open` runs when a dialog opens, before
// it answers (a test changes the world "while the dialog is open" there).

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/dialogs.hpp"

namespace kst::platform {

class ScriptedDialogs final : public Dialogs {
 public:
  enum class Opened : std::uint8_t { kFolder, kFiles, kSave, kConfirm };

  void answer_folder(Result<std::optional<DialogEntry>> answer);
  void answer_files(Result<std::optional<std::vector<DialogEntry>>> answer);
  void answer_save(Result<std::optional<DialogEntry>> answer);
  void answer_confirm(Result<bool> answer);
  std::function<void(Opened)> on_open;

  Result<std::optional<DialogEntry>> pick_folder(const FolderDialogRequest& request) override;
  Result<std::optional<std::vector<DialogEntry>>> pick_files() override;
  Result<std::optional<DialogEntry>> save_file(const SaveDialogRequest& request) override;
  Result<bool> confirm(const MessageBoxRequest& request) override;

  std::vector<Opened> opened() const;
  std::vector<FolderDialogRequest> folder_requests() const;
  std::vector<SaveDialogRequest> save_requests() const;
  std::vector<MessageBoxRequest> confirm_requests() const;

 private:
  void note_open(Opened kind);
  mutable std::mutex m_;
  std::deque<Result<std::optional<DialogEntry>>> folders_;
  std::deque<Result<std::optional<std::vector<DialogEntry>>>> files_;
  std::deque<Result<std::optional<DialogEntry>>> saves_;
  std::deque<Result<bool>> confirms_;
  std::vector<Opened> opened_;
  std::vector<FolderDialogRequest> folder_requests_;
  std::vector<SaveDialogRequest> save_requests_;
  std::vector<MessageBoxRequest> confirm_requests_;
};

}  // namespace kst::platform
