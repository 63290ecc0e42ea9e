#pragma once
// Copied-file lists on the system clipboard: putting a list there (alone, or beside the bitmap
// just written), with retries and a read-back check, and reading the list back as the files that
// can be sent. The texts of the failures are the user's; they are returned as the error message.

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/clip/file_list.hpp"
#include "platform/clipboard.hpp"

namespace kst::platform {

inline constexpr std::string_view kFilesNothingToPut = "Nothing to put on the clipboard.";
inline constexpr std::string_view kFilesNotAbsolute = "Only absolute file paths can be put on the clipboard.";
inline constexpr std::string_view kFilesAddNotAbsolute =
    "Only non-empty absolute file paths can be added to the clipboard.";
inline constexpr std::string_view kFilesCouldNotOpen = "Could not open the clipboard: ";
inline constexpr std::string_view kFilesCouldNotPut = "Could not put the files on the clipboard: ";
inline constexpr std::string_view kFilesCouldNotVerify = "Could not verify the clipboard file list: ";
inline constexpr std::string_view kFilesNotRetained = "The clipboard did not retain the complete file list.";

inline constexpr int kFileListWriteAttempts = 12;

// The pause between attempts; tests pass one that records instead of sleeping. None sleeps.
using ClipboardPause = std::function<void(std::chrono::milliseconds)>;
// Sleeps the calling thread.
ClipboardPause clipboard_pause_sleep();

// The pause after attempt i (0-based): 50 ms + min(25 ms x i, 200 ms).
std::chrono::milliseconds file_list_retry_pause(int attempt);

// Replaces the clipboard's content by the file list. Refuses an empty list and any path that is
// not absolute before touching the clipboard.
Status clipboard_put_files(Clipboard& clipboard, std::span<const std::string> paths, const ClipboardPause& pause);
// Adds the file list beside what is on the clipboard (the bitmap the caller just wrote).
Status clipboard_add_files(Clipboard& clipboard, std::span<const std::string> paths, const ClipboardPause& pause);
// Up to 12 attempts of write, read back and compare as paths, pausing after each failed one; the
// last attempt's text on failure.
Status clipboard_write_file_list(Clipboard& clipboard, std::span<const std::string> paths, bool replace,
                                 const ClipboardPause& pause);

// The clipboard's copied files that can be sent, in clipboard order: regular files only, judged
// without following links (folders, symbolic links, devices and paths without a final component
// are left out, and so is what cannot be examined). Never fails: an unreadable list is empty.
std::vector<clip::ClipboardFile> clipboard_read_file_list(Clipboard& clipboard);

}  // namespace kst::platform
