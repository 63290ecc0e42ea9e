#pragma once
// The in-memory program file for tests.

#include <mutex>
#include <optional>

#include "core/error/core_error.hpp"
#include "platform/program_file.hpp"

namespace kst::platform {

// For tests: keeps the replaced contents and each start; `fail_replace` makes replace fail with
// that I/O kind.
class MemoryProgramFile final : public ProgramFile {
 public:
  std::filesystem::path path() const override { return "/opt/kestralon/kestralon"; }
  Status replace(ByteView contents) override;
  Status start_again(const std::vector<std::string>& args) override;

  std::optional<Bytes> contents() const;
  std::vector<std::vector<std::string>> starts() const;
  std::optional<IoKind> fail_replace;

 private:
  mutable std::mutex m_;
  std::optional<Bytes> contents_;
  std::vector<std::vector<std::string>> starts_;
};

}  // namespace kst::platform
