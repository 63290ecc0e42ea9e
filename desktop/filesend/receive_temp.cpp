#include "desktop/filesend/receive_temp.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "core/error/core_error.hpp"
#include "core/filesend/resume_store.hpp"

namespace kst::desktop::filesend {

namespace {
constexpr int kTempNamesMax = 1000;
}  // namespace

Result<ReceiveTemp> receive_temp_create(const std::filesystem::path& folder, std::string_view transfer_id) {
  const std::string_view id = ::kst::filesend::resume_transfer_id_valid(transfer_id) ? transfer_id : "received";
  for (int n = 1; n <= kTempNamesMax; ++n) {
    const std::filesystem::path p =
        folder / (n == 1 ? fmt::format(".kestralon-{}.part", id) : fmt::format(".kestralon-{}-{}.part", id, n));
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return ReceiveTemp{p, fd};
    if (errno != EEXIST) return core_error(CoreError::from_errno(errno));
  }
  return core_error(CoreError::from_errno(EEXIST));
}

}  // namespace kst::desktop::filesend
