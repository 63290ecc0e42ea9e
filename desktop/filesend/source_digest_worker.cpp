#include "desktop/filesend/source_digest_worker.hpp"

#include "core/error/core_error.hpp"

namespace kst::desktop::filesend {

namespace kf = ::kst::filesend;

SourceDigestWorker::SourceDigestWorker(platform::ThreadLauncher& threads, std::filesystem::path path,
                                       kf::SourceStamp stamp, const std::atomic<bool>& cancel)
    : threads_(threads), path_(std::move(path)), stamp_(stamp), cancel_(cancel) {}

SourceDigestWorker::~SourceDigestWorker() {
  stop_ = true;
  if (thread_) thread_->join();
}

void SourceDigestWorker::start() {
  if (thread_ || digest_) return;
  auto started = threads_.start({"send-digest", 0}, [this] { read(); });
  if (started.ok()) thread_ = std::move(*started);
}

void SourceDigestWorker::read() {
  // The send's cancel and the worker's own end both stop the read between pieces.
  digest_.emplace(kf::source_digest(path_, stamp_, [this] { return cancel_.load() || stop_.load(); }));
}

Result<crypto::Bytes32> SourceDigestWorker::result() {
  if (thread_) {
    thread_->join();
    thread_.reset();
  }
  if (!digest_) digest_.emplace(kf::source_digest(path_, stamp_, [this] { return cancel_.load(); }));
  return *digest_;
}

}  // namespace kst::desktop::filesend
