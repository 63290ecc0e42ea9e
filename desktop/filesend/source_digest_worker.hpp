#pragma once
// The whole-file digest a chunked send ends with, read on a thread of its own while the chunks go,
// so the send's own reader and socket never wait for it. Started at the first attempt that needs
// it, read once for the whole send however many attempts it takes.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/filesend/source_file.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::filesend {

class SourceDigestWorker {
 public:
  // `cancel` ends the read early; it must outlive the worker.
  SourceDigestWorker(platform::ThreadLauncher& threads, std::filesystem::path path, ::kst::filesend::SourceStamp stamp,
                     const std::atomic<bool>& cancel);
  ~SourceDigestWorker();  // stops the read and joins
  SourceDigestWorker(const SourceDigestWorker&) = delete;
  SourceDigestWorker& operator=(const SourceDigestWorker&) = delete;

  // Starts the read unless it runs or ran; without a thread the digest is read by result().
  void start();
  // Waits for the digest (from the caller's thread when no read was started).
  Result<crypto::Bytes32> result();

 private:
  void read();

  platform::ThreadLauncher& threads_;
  const std::filesystem::path path_;
  const ::kst::filesend::SourceStamp stamp_;
  const std::atomic<bool>& cancel_;
  std::atomic<bool> stop_{false};
  std::unique_ptr<platform::ThreadHandle> thread_;
  std::optional<Result<crypto::Bytes32>> digest_;  // written by the read, read after its join
};

}  // namespace kst::desktop::filesend
