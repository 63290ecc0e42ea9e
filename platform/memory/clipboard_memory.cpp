/*
 * Simulates a clipboard whose failures are scripted by a test. Reads check the faults and then
 * copy out of the held content; writes pass a common gate, replace or extend the content, and
 * advance the sequence. One mutex guards content, faults and counters, and the private helpers
 * expect it to be held already.
 */
#include "platform/memory/clipboard_memory.hpp"

namespace kst::platform {

bool MemoryClipboard::available() const {
  std::lock_guard lock(m_);
  return !faults_.unavailable;
}

// Takes no lock itself, because available() locks the non-recursive mutex.
std::string MemoryClipboard::status_text() const {
  return available() ? "memory clipboard" : "no clipboard (memory clipboard switched off)";
}

std::uint32_t MemoryClipboard::sequence() {
  std::lock_guard lock(m_);
  return faults_.unavailable ? 0 : sequence_;
}

void MemoryClipboard::bump() {
  // Zero is what sequence() reports for an unavailable clipboard, so the wrap skips it: 4294967295
  // is followed by 1.
  if (++sequence_ == 0) sequence_ = 1;
  ring_change_wake();
}

Result<std::string> MemoryClipboard::read_text() {
  std::lock_guard lock(m_);
  if (faults_.unavailable) return clipboard_error(ClipboardFailure::kNotSupported);
  if (faults_.read_fails) return clipboard_error(ClipboardFailure::kOther, "scripted read failure");
  if (!content_.text) return clipboard_error(ClipboardFailure::kContentNotAvailable);
  return *content_.text;
}

Result<clip::RgbaImage> MemoryClipboard::read_image() {
  std::lock_guard lock(m_);
  if (faults_.unavailable) return clipboard_error(ClipboardFailure::kNotSupported);
  if (faults_.read_fails) return clipboard_error(ClipboardFailure::kOther, "scripted read failure");
  if (!content_.image) return clipboard_error(ClipboardFailure::kContentNotAvailable);
  return *content_.image;
}

bool MemoryClipboard::has_sensitive_marker() {
  std::lock_guard lock(m_);
  return !faults_.unavailable && content_.sensitive_marker;
}

bool MemoryClipboard::offers_file_list() {
  std::lock_guard lock(m_);
  return !faults_.unavailable && content_.files && !content_.files->empty();
}

bool MemoryClipboard::kept_after_owner_quit() {
  std::lock_guard lock(m_);
  return !faults_.unavailable && content_.kept_after_owner_quit;
}

Result<std::vector<std::string>> MemoryClipboard::read_file_paths() {
  std::lock_guard lock(m_);
  if (faults_.unavailable) return clipboard_os_error(6, true);  // ENXIO: no clipboard to open
  if (faults_.read_fails) return clipboard_os_error(5, false);
  // No file list is an empty success here, whereas missing text or a missing image is an error.
  if (!content_.files) return std::vector<std::string>{};
  auto files = *content_.files;
  if (faults_.drop_last_file_on_read && !files.empty()) files.pop_back();
  return files;
}

// Counts the attempt before any check, so failed writes count too. Standing faults come before the
// scripted queue, so a write they refuse uses up no queued failure.
Status MemoryClipboard::begin_write() {
  ++write_attempts_;
  if (faults_.unavailable) return clipboard_error(ClipboardFailure::kNotSupported);
  if (faults_.held_by_other) return clipboard_error(ClipboardFailure::kOccupied);
  if (!faults_.write_failures.empty()) {
    const auto kind = faults_.write_failures.front();
    faults_.write_failures.pop_front();
    return clipboard_error(kind, "scripted write failure");
  }
  return {};
}

Status MemoryClipboard::write_text(std::string_view text, bool sensitive) {
  std::lock_guard lock(m_);
  KST_TRY_STATUS(begin_write());
  // Assigning the whole content drops any image and file list and resets kept_after_owner_quit to
  // false.
  content_ = {std::string(text), std::nullopt, std::nullopt, sensitive};
  bump();
  // The scripted foreign copy lands under the same lock, so no reader sees our text in between;
  // the sequence moves by two, for example from 1 to 3.
  if (faults_.change_after_write) {
    content_ = *faults_.change_after_write;
    bump();
  }
  return {};
}

Status MemoryClipboard::write_image(const clip::RgbaImage& image, bool sensitive) {
  std::lock_guard lock(m_);
  KST_TRY_STATUS(begin_write());
  content_ = {std::nullopt, image, std::nullopt, sensitive};
  bump();
  if (faults_.change_after_write) {
    content_ = *faults_.change_after_write;
    bump();
  }
  return {};
}

Status MemoryClipboard::set_clipboard_file_list(std::span<const std::string> paths, bool replace) {
  std::lock_guard lock(m_);
  // The gate's failure kinds are turned into OS errors here, since file lists report failures that
  // way; kinds without a case of their own become error 5.
  if (auto s = begin_write(); !s) {
    switch (clipboard_failure_of(s.error())) {
      case ClipboardFailure::kNotSupported:
        return clipboard_os_error(6, true);
      case ClipboardFailure::kOccupied:
        return clipboard_os_error(faults_.held_os_error, true);
      default:
        return clipboard_os_error(5, false);
    }
  }
  // Without replace, the text, image and marker already held stay beside the new list; an earlier
  // list is overwritten either way.
  if (replace) content_ = {};
  content_.files = std::vector<std::string>(paths.begin(), paths.end());
  bump();
  if (faults_.change_after_write) {
    content_ = *faults_.change_after_write;
    bump();
  }
  return {};
}

void MemoryClipboard::set_external(MemoryClipboardContent content) {
  std::lock_guard lock(m_);
  content_ = std::move(content);
  bump();
}

MemoryClipboardContent MemoryClipboard::content() const {
  std::lock_guard lock(m_);
  return content_;
}

int MemoryClipboard::write_attempts() const {
  std::lock_guard lock(m_);
  return write_attempts_;
}

// Swaps the whole script at once, so queued write failures not yet used are discarded; content and
// sequence stay as they are.
void MemoryClipboard::set_faults(Faults faults) {
  std::lock_guard lock(m_);
  faults_ = std::move(faults);
}

}  // namespace kst::platform
