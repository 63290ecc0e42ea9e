#pragma once
// The targets file managers offer for a copy of files, each with the text they put beside the file
// list (the paths, or file: URLs), and a text-only copy of a URL for contrast: the cases a
// clipboard must tell files from text by.

#include <string>
#include <vector>

#include "core/clip/file_list.hpp"

namespace kst::test {

struct FileManagerCopy {
  std::string who;
  std::vector<std::pair<std::string, std::string>> targets;  // target, bytes
  bool files = true;                                         // offers a file list
};

inline std::vector<FileManagerCopy> file_manager_copies(const std::string& path) {
  const std::vector<std::string> paths{path};
  const std::string gnome = clip::gnome_copied_files_encode(paths);
  const std::string uris = clip::uri_list_encode(paths);
  return {
      // GNOME Files: its own list and the paths as text.
      {"nautilus",
       {{"x-special/gnome-copied-files", gnome}, {"UTF8_STRING", path}, {"text/plain;charset=utf-8", path}}},
      // Dolphin: a URI list and the paths as text in several forms.
      {"dolphin", {{"text/uri-list", uris}, {"text/plain;charset=utf-8", path}, {"UTF8_STRING", path}}},
      // Thunar: both lists and the paths as text.
      {"thunar", {{"x-special/gnome-copied-files", gnome}, {"text/uri-list", uris}, {"UTF8_STRING", path}}},
      // A browser copying a file: link is text, not a copy of files.
      {"a file: link copied as text", {{"UTF8_STRING", "file://" + path}, {"text/plain;charset=utf-8", path}}, false},
  };
}

}  // namespace kst::test
