/*
 * Turns one local file into a share link in a fixed order: open and check the file, prepare the
 * manifest, create the link, put the chunks, finalize, build the URL. Each step needs what the one
 * before returned, such as the transfer id the chunks go under, and the first failure ends the
 * upload. Chunk puts alone are retried here, in share_link_relay_put.
 */
#include "desktop/sharelinks/share_link_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/account/share_usage_endpoints.hpp"
#include "core/account/transfer_endpoints.hpp"
#include "core/base/utf8.hpp"
#include "core/error/core_error.hpp"
#include "core/shared_files/share_link_upload.hpp"

namespace kst::desktop::sharelinks {

namespace api = ::kst::account;
namespace sf = ::kst::shared_files;

namespace {

// Closes the descriptor on every way out of the upload, early returns included. It must not be
// copied, as both copies would close the same descriptor.
struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string share_link_file_name(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  // Both separators count: "a/b/" is first trimmed to "a/b" and gives "b", while "/" is trimmed to
  // nothing and gives "file".
  const auto sep = path.find_last_of("/\\");
  const std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
  if (last.empty() || last == "." || last == "..") return "file";
  return utf8::lossy(last);
}

std::string share_link_site_base(std::string_view api_base) {
  std::string base = api::api_base_trim(api_base);
  // The last match is cut, so "h/x/api/v1" gives "h/x"; a base without "/api/" comes back whole,
  // only trimmed.
  const auto at = base.rfind("/api/");
  if (at == std::string::npos) return base;
  return base.substr(0, at);
}

Status share_link_relay_put(const api::ApiClient& client, std::string_view token, const std::string& transfer_id,
                            std::uint64_t seq, ByteView sealed, const RelayPause& pause,
                            ReliabilityCounters* reliability) {
  Status last;
  for (std::size_t attempt = 0;; ++attempt) {
    if (attempt > 0) reliability_add(reliability, Reliability::kXferChunksResent);
    // A fresh transport for every attempt, as a broken one may hold a stale connection.
    api::RelayTransport relay{client, std::string(token), transfer_id, std::nullopt, std::nullopt};
    last = api::api_relay_put(relay, seq, sealed);
    // Any failure is retried, whatever its kind. Attempts 0, 1 and 2 are followed by waits of 200,
    // 400 and 800 ms; attempt 3 returns here, which also keeps the index below within the array.
    if (last || attempt >= kRelayPutRetryWaits.size()) return last;
    pause(kRelayPutRetryWaits[attempt]);
  }
}

Result<UploadedLink> share_link_upload(const api::ApiClient& client, std::string_view token, const std::string& path,
                                       std::string_view site_base, std::uint64_t expires_in,
                                       std::optional<std::uint32_t> max_downloads, const Clock& clock,
                                       const RelayPause& pause, ReliabilityCounters* reliability) {
  OpenFile file;
  // Opened without waiting (a FIFO would hold the command for ever), then refused unless it is a
  // regular file; reads of one never block, so the flag goes again.
  file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file.fd < 0) return core_error(CoreError::from_errno(errno));
  struct stat st {};
  // Asked of the open descriptor and not of the path, so the file checked is the one that is read
  // even if the path is replaced meanwhile.
  if (::fstat(file.fd, &st) != 0) return core_error(CoreError::from_errno(errno));
  if (!S_ISREG(st.st_mode))
    return core_error(CoreError::from_io(io_failure(S_ISDIR(st.st_mode) ? IoKind::kIsADirectory : IoKind::kInvalidInput,
                                                    std::string(kShareLinkNotFileText))));
  if (const int flags = ::fcntl(file.fd, F_GETFL); flags >= 0) ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);
  KST_TRY(const sf::PreparedShareLink link, sf::share_link_prepare(file.fd, share_link_file_name(path), clock));
  KST_TRY(const api::ShareCreateResp created,
          api::api_share_create(client, token, link.sealed_manifest_b64, link.size_bucket, expires_in, max_downloads));
  // The link stays on the server as it was created (unfinished, listed with its server status)
  // when a chunk cannot be put: the failure says which chunk.
  KST_TRY_STATUS(sf::share_link_send_chunks(file.fd, link, [&](std::uint64_t seq, bool, ByteView sealed) -> Status {
    // seq counts from 0 and the message from 1: seq 2 of 5 chunks fails as "uploading chunk 3 of
    // 5".
    KST_TRY_STATUS(share_link_relay_put(client, token, created.transfer_id, seq, sealed, pause, reliability)
                       .context("uploading chunk " + std::to_string(seq + 1) + " of " +
                                std::to_string(link.manifest.chunk_count)));
    // Reached only once the put succeeded, so a chunk that took three tries adds two to the resent
    // count and one to this.
    reliability_add(reliability, Reliability::kXferChunksSent);
    return ok_status();
  }));
  KST_TRY(const api::FinalizeOutcome finalized,
          api::api_share_finalize(client, token, created.link_id, link.manifest.chunk_count));
  // A call that went through can still report that the link is not complete, so the outcome's kind
  // is checked before any URL is handed out.
  if (finalized.kind == api::FinalizeKind::kMissing)
    return core_error(CoreError::transport("the server is still missing " + std::to_string(finalized.missing) +
                                           " of this link's chunks"));
  if (finalized.kind == api::FinalizeKind::kAlreadyFinalized)
    return core_error(CoreError::transport("this link was already finalized with a different chunk count"));
  return UploadedLink{sf::share_link_url(site_base, created.link_id, crypto::key_view(link.secret)), created.link_id,
                      created.expires_at};
}

}  // namespace kst::desktop::sharelinks
