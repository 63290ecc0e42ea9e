#include "desktop/updater/update_failure.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::updater {
namespace {

using K = UpdaterFailureKind;

TEST(UpdateFailureKind, EveryRowOfTheTable) {
  struct Row {
    UpdaterFailure failure;
    std::string_view word;
  };
  const Row rows[] = {
      {{K::kIo, IoKind::kConnectionRefused}, "network"},
      {{K::kIo, IoKind::kConnectionReset}, "network"},
      {{K::kIo, IoKind::kConnectionAborted}, "network"},
      {{K::kIo, IoKind::kNotConnected}, "network"},
      {{K::kIo, IoKind::kAddrInUse}, "network"},
      {{K::kIo, IoKind::kAddrNotAvailable}, "network"},
      {{K::kIo, IoKind::kBrokenPipe}, "network"},
      {{K::kIo, IoKind::kWouldBlock}, "network"},
      {{K::kIo, IoKind::kTimedOut}, "network"},
      {{K::kIo, IoKind::kInterrupted}, "network"},
      {{K::kIo, IoKind::kPermissionDenied}, "internal"},
      {{K::kIo, IoKind::kNotFound}, "storage"},
      {{K::kIo, IoKind::kHostUnreachable}, "storage"},
      {{K::kIo, IoKind::kNetworkUnreachable}, "storage"},
      {{K::kIo, IoKind::kNetworkDown}, "storage"},
      {{K::kIo, IoKind::kAlreadyExists}, "storage"},
      {{K::kIo, IoKind::kInvalidData}, "storage"},
      {{K::kIo, IoKind::kStorageFull}, "storage"},
      {{K::kIo, IoKind::kUnexpectedEof}, "storage"},
      {{K::kIo, IoKind::kOther}, "storage"},
      {{K::kNoValidManifest, {}}, "server"},
      {{K::kTargetNotFound, {}}, "server"},
      {{K::kSignatureInvalid, {}}, "server"},
      {{K::kSignatureBase64, {}}, "server"},
      {{K::kSignatureUtf8, {}}, "server"},
      {{K::kTransport, {}}, "network"},
      {{K::kDownloadStatus, {}}, "network"},
      {{K::kExtractPath, {}}, "storage"},
      {{K::kTempDirVolume, {}}, "storage"},
      {{K::kTempDirCreate, {}}, "storage"},
      {{K::kNoEndpoints, {}}, "internal"},
      {{K::kVersionParse, {}}, "internal"},
      {{K::kManifestBody, {}}, "internal"},
      {{K::kInvalidUrl, {}}, "internal"},
      {{K::kInsecureEndpoint, {}}, "internal"},
      {{K::kInvalidPackage, {}}, "internal"},
      {{K::kInstallFailed, {}}, "internal"},
      {{K::kShell, {}}, "internal"},
  };
  for (const auto& r : rows) EXPECT_EQ(update_failure_kind(r.failure), r.word) << static_cast<int>(r.failure.kind);
}

TEST(UpdateFailureKind, TheKindSurvivesContextsAndForeignErrorsAreInternal) {
  Error e = updater_io_error(IoKind::kTimedOut, "timed out");
  e.context("installing");
  EXPECT_EQ(update_failure_kind(updater_failure_of(e)), "network");
  EXPECT_EQ(update_failure_kind(updater_failure_of(Error("something else"))), "internal");
}

TEST(UpdateFailureKind, DownloadStatusTextIsBackquoted) {
  EXPECT_EQ(download_status_text(404), "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(download_status_text(503), "`Download request failed with status: 503 Service Unavailable`");
  EXPECT_EQ(download_status_text(299), "`Download request failed with status: 299`");
}

}  // namespace
}  // namespace kst::desktop::updater
