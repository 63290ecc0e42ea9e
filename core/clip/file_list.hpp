#pragma once
// Copied-file lists in the forms the clipboards carry them, as pure functions: the
// `text/uri-list` of RFC 2483 and the `x-special/gnome-copied-files` text of Linux file managers.
// Paths are UTF-8 texts; on Linux a path is absolute when it starts
// with "/".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"

namespace kst::clip {

// One copied file as read from the clipboard: its full path and final component as UTF-8
// (invalid sequences replaced by U+FFFD) and its length in bytes.
struct ClipboardFile {
  std::string path;
  std::string name;
  std::uint64_t size = 0;

  friend bool operator==(const ClipboardFile&, const ClipboardFile&) = default;
};

bool file_path_is_absolute(std::string_view path);

// Paths compared as paths: component by component, where repeated and trailing separators and "."
// components do not count ("/a//b/./c/" equals "/a/b/c").
bool file_paths_equal(std::string_view a, std::string_view b);

// "file://" followed by the path with every byte outside the unreserved set and "/" written as
// %XX, so any byte string round-trips.
std::string file_uri_from_path(std::string_view path);

// The path of a `file:` URI naming this computer ("file:///p", "file://localhost/p",
// "file://<local_host>/p", "file:/p"), percent-decoded; nothing for other schemes, other hosts,
// malformed escapes, an encoded NUL or a path that is not absolute.
std::optional<std::string> file_uri_to_path(std::string_view uri, std::string_view local_host);

// RFC 2483: one URI a line, each line ended by CR LF.
std::string uri_list_encode(std::span<const std::string> paths);
// Lines ending in CR LF or LF; comment lines ("#...") and empty lines are skipped, and so is every
// URI that is not a local file. Order is kept.
std::vector<std::string> uri_list_decode(std::string_view text, std::string_view local_host);

// "copy", then one file URI a line, lines separated by LF.
std::string gnome_copied_files_encode(std::span<const std::string> paths);
// The URIs after a first line of "copy" or "cut"; nothing usable gives an empty list.
std::vector<std::string> gnome_copied_files_decode(std::string_view text, std::string_view local_host);

}  // namespace kst::clip
