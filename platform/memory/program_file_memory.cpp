/*
 * Plays the installed program while an update is tested: a replace stores the bytes and a restart
 * stores the arguments, all under one mutex, and the getters hand the test copies.
 */
#include "platform/memory/program_file_memory.hpp"

namespace kst::platform {

Status MemoryProgramFile::replace(ByteView contents) {
  std::lock_guard l(m_);
  // A refused replace returns before the assignment, so the contents of an earlier one stay.
  if (fail_replace) return core_error(CoreError::from_io(io_failure(*fail_replace, "refused by the test")));
  contents_ = Bytes(contents.begin(), contents.end());
  return ok_status();
}

Status MemoryProgramFile::start_again(const std::vector<std::string>& args) {
  std::lock_guard l(m_);
  starts_.push_back(args);
  return ok_status();
}

std::optional<Bytes> MemoryProgramFile::contents() const {
  std::lock_guard l(m_);
  return contents_;
}

std::vector<std::vector<std::string>> MemoryProgramFile::starts() const {
  std::lock_guard l(m_);
  return starts_;
}

}  // namespace kst::platform
