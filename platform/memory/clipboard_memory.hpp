#pragma once
// A scripted clipboard in memory, for tests.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"

namespace kst::platform {

// What the memory clipboard holds, as one owner put it there.
struct MemoryClipboardContent {
  std::optional<std::string> text;
  std::optional<clip::RgbaImage> image;
  std::optional<std::vector<std::string>> files;
  bool sensitive_marker = false;
  // Put there by someone keeping what a quitting owner held, not by a new copy.
  bool kept_after_owner_quit = false;
};

// A scripted clipboard. The content and the sequence change on every write (its own or one made
// through `set_external`), and each change rings the change wake; faults make the next operations
// fail as a real clipboard would.
class MemoryClipboard final : public Clipboard {
 public:
  bool available() const override;
  std::string status_text() const override;
  std::uint32_t sequence() override;
  Result<std::string> read_text() override;
  Result<clip::RgbaImage> read_image() override;
  bool has_sensitive_marker() override;
  bool offers_file_list() override;
  bool kept_after_owner_quit() override;
  Result<std::vector<std::string>> read_file_paths() override;
  Status write_text(std::string_view text, bool sensitive) override;
  Status write_image(const clip::RgbaImage& image, bool sensitive) override;
  Status set_clipboard_file_list(std::span<const std::string> paths, bool replace) override;

  // Another program copies something.
  void set_external(MemoryClipboardContent content);
  MemoryClipboardContent content() const;
  // How many writes were tried (failed ones included).
  int write_attempts() const;

  // Faults. `unavailable`: no clipboard at all. `held_by_other`: another party holds it open, so
  // every write fails (text and image kOccupied; file lists at open with `held_os_error`).
  // `write_failures`: the next writes fail with these kinds, one each, front first. `read_fails`:
  // reads fail with kOther. `drop_last_file_on_read`: a read of the file list loses its last path.
  // `change_after_write`: another program copies this right after each of our writes.
  struct Faults {
    bool unavailable = false;
    bool held_by_other = false;
    int held_os_error = 5;
    std::deque<ClipboardFailure> write_failures;
    bool read_fails = false;
    bool drop_last_file_on_read = false;
    std::optional<MemoryClipboardContent> change_after_write;
  };
  void set_faults(Faults faults);

 private:
  Status begin_write();  // under m_
  void bump();           // under m_

  mutable std::mutex m_;
  MemoryClipboardContent content_;
  std::uint32_t sequence_ = 1;
  int write_attempts_ = 0;
  Faults faults_;
};

}  // namespace kst::platform
