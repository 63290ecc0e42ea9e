/*
 * Checks that io_error_kind sorts I/O failures into permission, network and storage, with one
 * table row per tested IoKind.
 */
#include "core/error/io_error_kind.hpp"

#include <gtest/gtest.h>

namespace kst {
namespace {

TEST(IoErrorKind, EveryIoKindHasOneKind) {
  using K = ErrorKind;
  // kWouldBlock, kTimedOut and kInterrupted count as network here, while a CoreError wrapping the
  // same failures reports storage, so io_error_kind and core_error_kind are not interchangeable.
  // kOther, which an unmapped errno also gets, lands in storage.
  const struct {
    IoKind io;
    ErrorKind kind;
  } cases[] = {
      {IoKind::kPermissionDenied, K::kPermission},
      {IoKind::kConnectionRefused, K::kNetwork},
      {IoKind::kConnectionReset, K::kNetwork},
      {IoKind::kConnectionAborted, K::kNetwork},
      {IoKind::kNotConnected, K::kNetwork},
      {IoKind::kAddrInUse, K::kNetwork},
      {IoKind::kAddrNotAvailable, K::kNetwork},
      {IoKind::kBrokenPipe, K::kNetwork},
      {IoKind::kWouldBlock, K::kNetwork},
      {IoKind::kTimedOut, K::kNetwork},
      {IoKind::kInterrupted, K::kNetwork},
      // The rest, unreachable hosts and networks among them, are storage.
      {IoKind::kHostUnreachable, K::kStorage},
      {IoKind::kNetworkUnreachable, K::kStorage},
      {IoKind::kNetworkDown, K::kStorage},
      {IoKind::kNotFound, K::kStorage},
      {IoKind::kAlreadyExists, K::kStorage},
      {IoKind::kReadOnlyFilesystem, K::kStorage},
      {IoKind::kStorageFull, K::kStorage},
      {IoKind::kInvalidData, K::kStorage},
      {IoKind::kUnexpectedEof, K::kStorage},
      {IoKind::kOther, K::kStorage},
  };
  for (const auto& c : cases) EXPECT_EQ(io_error_kind(c.io), c.kind) << io_kind_name(c.io);
}

}  // namespace
}  // namespace kst
