/*
 * Sorts I/O kinds into permission, network or storage with one switch; a kind without its own
 * case, including one added later, falls to storage through the default.
 */
#include "core/error/io_error_kind.hpp"

namespace kst {

ErrorKind io_error_kind(IoKind kind) {
  switch (kind) {
    case IoKind::kPermissionDenied:
      return ErrorKind::kPermission;
    case IoKind::kConnectionRefused:
    case IoKind::kConnectionReset:
    case IoKind::kConnectionAborted:
    case IoKind::kNotConnected:
    case IoKind::kAddrInUse:
    case IoKind::kAddrNotAvailable:
    case IoKind::kBrokenPipe:
    case IoKind::kWouldBlock:
    case IoKind::kTimedOut:
    case IoKind::kInterrupted:
      return ErrorKind::kNetwork;
    default:
      return ErrorKind::kStorage;
  }
}

}  // namespace kst
