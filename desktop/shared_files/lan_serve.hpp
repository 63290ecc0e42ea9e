#pragma once
// One request on a LAN connection to the shared-files listener: one envelope frame in, one sealed
// reply frame out, and for a fetch the file's chunks after it, one file-send chunk frame per MiB,
// on the same connection. The connection's time-outs are set by the listener that accepted it.

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "core/base/byte_stream.hpp"
#include "core/base/result.hpp"
#include "desktop/shared_files/host_requests.hpp"

namespace kst::desktop::shared_files {

inline constexpr std::uint64_t kRequestFrameMax = sf::kEnvelopeFrameMax;

// The (sender, id) pairs being worked on, on any route: a second copy is refused while one runs.
class RequestsInProgress {
 public:
  bool add(const std::string& sender, const std::string& id);
  // Adds only while fewer than `most` are in progress.
  bool add_below(const std::string& sender, const std::string& id, std::size_t most);
  void remove(const std::string& sender, const std::string& id);

 private:
  std::mutex m_;
  std::set<std::string> pairs_;
};

// How a served download is reported: each chunk ("sending") and its end ("complete" or "error"),
// under the served transfer's id.
struct ServedReport {
  std::string id;
  std::string name;
  std::string state;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string error;
};
using ServedReporter = std::function<void(const ServedReport&)>;

Status shared_files_lan_serve(HostContext& host, RequestsInProgress& busy, ByteStream& connection,
                              const ServedReporter& report);

// Streams a served download into `sink` while sharing stays on for `sender` and the transfer is
// not cancelled, reporting each chunk and the end; the registration is released when it returns.
Status stream_served_download(HostContext& host, ServedDownload served, std::string_view sender, sf::ChunkSink& sink,
                              const ServedReporter& report);

// The client's side of the stream after a LAN reply: the chunk frames, in order.
class LanChunkSource final : public sf::ChunkSource {
 public:
  explicit LanChunkSource(ByteStream& connection) : connection_(connection) {}
  Result<sf::SourceChunk> chunk(std::uint64_t seq) override;

 private:
  ByteStream& connection_;
};

}  // namespace kst::desktop::shared_files
