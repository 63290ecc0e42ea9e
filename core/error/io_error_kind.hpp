#pragma once
// What kind of failure an operating-system I/O error is, for everyone who reports one (the
// command errors, the updater's failure words): one answer per I/O kind.

#include "core/base/error_kind.hpp"
#include "core/error/core_error.hpp"

namespace kst {

// Permission denied is `permission`: the user can act on it (the rights of a file or folder), and
// it is neither a broken disk nor a fault of the program. The connection kinds (refused, reset,
// aborted, not connected, address in use or not available, broken pipe, would block, timed out,
// interrupted) are `network`; every other kind is `storage`.
ErrorKind io_error_kind(IoKind kind);

}  // namespace kst
