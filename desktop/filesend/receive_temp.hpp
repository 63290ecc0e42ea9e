#pragma once
// The temporary a received file is written to before it is published under its final name:
// ".kestralon-<transfer id>.part" in the target folder, created exclusively (an existing file is
// never opened), then ".kestralon-<transfer id>-2.part" and on while a name is taken — a partial
// file a crash left, or a second receive of the same transfer. Two receives never share one, even
// within the same moment. An id that could not be a file name part (from another device) is
// replaced by "received".

#include <filesystem>
#include <string_view>

#include "core/base/result.hpp"

namespace kst::desktop::filesend {

struct ReceiveTemp {
  std::filesystem::path path;
  int fd = -1;  // open for writing, mode 0600; the caller closes it
};

Result<ReceiveTemp> receive_temp_create(const std::filesystem::path& folder, std::string_view transfer_id);

}  // namespace kst::desktop::filesend
