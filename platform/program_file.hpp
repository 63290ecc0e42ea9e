#pragma once
// The program's own file, for installing an update: replacing it in place and starting the new
// program. On Linux a verified package is the program file itself.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"

namespace kst::platform {

class ProgramFile {
 public:
  virtual ~ProgramFile() = default;
  virtual std::filesystem::path path() const = 0;
  // Puts `contents` in place of the program file in one step (a temporary in the same folder,
  // renamed over it); the file keeps its permission bits. A running copy keeps running the old
  // file. Failures are CoreErrors of code Io with the system's reason (permission denied when
  // the folder or the file may not be written).
  virtual Status replace(ByteView contents) = 0;
  // Starts the program file as a new process with `args` (args[0] included), signals unblocked;
  // it does not wait for it. The caller ends the current process afterwards.
  virtual Status start_again(const std::vector<std::string>& args) = 0;
};

// The file the running program was started from (/proc/self/exe, read once).
Result<std::filesystem::path> running_program_path();

std::unique_ptr<ProgramFile> make_linux_program_file(std::filesystem::path path);

}  // namespace kst::platform
