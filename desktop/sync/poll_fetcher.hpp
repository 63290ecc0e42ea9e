#pragma once
// The location's half of a poll, off the capture path. The "sync-poll" thread writes this
// device's watermark, then reads the clip and marker files a poll asked for, every watermark
// and the listing, all without the engine lock; the sync loop then runs the poll itself over what
// was read (`PollSnapshot`), under the lock but with no network wait. A file the poll wanted and
// the fetch lacked is read by the next fetch, which the loop asks for at once, so a new clip
// costs two fetches instead of one.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/storage/sync_backend.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::sync {

struct PollFetchRequest {
  std::optional<storage::DeviceFile> own_watermark;  // written before anything is read
  std::set<std::string> reads;                       // clip and marker files to read
  bool list = true;                                  // false: only the write and the reads, with no answer back
};

struct PollFetch {
  Result<std::vector<storage::DeviceFile>> device_files = std::vector<storage::DeviceFile>{};
  Result<std::vector<std::string>> listing = std::vector<std::string>{};
  std::map<std::string, Result<Bytes>, std::less<>> reads;
};

// A location that answers one poll from a fetch. A read of a file the fetch lacks fails as "would
// block", which the poll passes over without counting an attempt, and is noted as wanted; the
// watermark the poll writes is kept for the next fetch. The other operations go to `real`.
class PollSnapshot final : public storage::SyncBackend {
 public:
  PollSnapshot(PollFetch fetch, std::shared_ptr<storage::SyncBackend> real);

  Result<std::optional<Bytes>> read_vault() const override { return real_->read_vault(); }
  Status write_vault_create_only(ByteView bytes) override { return real_->write_vault_create_only(bytes); }
  Status write_vault_replace(ByteView bytes) override { return real_->write_vault_replace(bytes); }
  std::string vault_location_text() const override { return real_->vault_location_text(); }
  const kst::vault::SyncFolder* folder() const override { return real_->folder(); }
  Status overwrite_clip(std::string_view name, ByteView bytes) override { return real_->overwrite_clip(name, bytes); }
  Status put_clip(std::string_view name, ByteView bytes) override { return real_->put_clip(name, bytes); }
  Status delete_clip(std::string_view name) override { return real_->delete_clip(name); }

  Status put_device_file(std::string_view device_id, ByteView bytes) override;
  Result<std::vector<storage::DeviceFile>> read_device_files() override;
  Result<Bytes> read(std::string_view name) override;
  Result<std::vector<std::string>> list_entries() override;

  // What the poll left for the next fetch.
  PollFetchRequest follow_up();

 private:
  PollFetch fetch_;
  std::shared_ptr<storage::SyncBackend> real_;
  std::optional<storage::DeviceFile> own_watermark_;
  std::set<std::string> wanted_;
};

// The "sync-poll" thread: one fetch at a time; a request made meanwhile is merged into the next.
// `on_done` runs on the thread after each answered fetch (the loop rings its wake there).
class PollFetcher {
 public:
  PollFetcher(std::shared_ptr<storage::SyncBackend> backend, std::function<void()> on_done);
  ~PollFetcher();
  PollFetcher(const PollFetcher&) = delete;
  PollFetcher& operator=(const PollFetcher&) = delete;

  Status start(platform::ThreadLauncher& threads);
  void ask(PollFetchRequest request);
  // The newest answered fetch not taken yet.
  std::optional<PollFetch> take();
  // A fetch asked for or under way, or an answer not taken.
  bool busy();
  // Ends the thread once its current fetch is done; requests not begun are dropped.
  void stop();

 private:
  void run();

  std::shared_ptr<storage::SyncBackend> backend_;
  std::function<void()> on_done_;
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<PollFetchRequest> asked_;
  std::optional<PollFetch> answered_;
  bool fetching_ = false;
  bool stop_ = false;
  std::unique_ptr<platform::ThreadHandle> thread_;
};

}  // namespace kst::desktop::sync
