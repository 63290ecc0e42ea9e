#pragma once
// Making one internet share link from a local file: the file hashed and its manifest sealed under
// a fresh secret, the link created on the account server, every chunk put to the relay under the
// link's transfer id, the link finalised with its chunk count, and the URL whose fragment alone
// holds the secret. The secret and its keys are wiped when the upload returns.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/account/api_client.hpp"
#include "core/base/clock.hpp"
#include "core/base/reliability.hpp"
#include "core/base/result.hpp"

namespace kst::desktop::sharelinks {

inline constexpr std::string_view kShareLinkNotFileText = "Only a plain file can be shared as a link.";

struct UploadedLink {
  std::string url;
  std::string link_id;
  std::uint64_t expires_at = 0;
};

// The last component of `path` (trailing separators ignored); "file" when it has none.
std::string share_link_file_name(std::string_view path);

// The web address links are formed under: the API base less its trailing "/" and, from the last
// "/api/" on, its API path (empty when the base starts with it).
std::string share_link_site_base(std::string_view api_base);

// Waits between two tries of a relay call (the service sleeps; tests record the waits).
using RelayPause = std::function<void(std::chrono::milliseconds)>;
// A chunk put is tried up to four times, with these waits between the tries.
inline constexpr std::array<std::chrono::milliseconds, 3> kRelayPutRetryWaits{
    std::chrono::milliseconds(200), std::chrono::milliseconds(400), std::chrono::milliseconds(800)};

// One chunk put to the relay under `transfer_id`, each try on a new transport; the fourth
// failure is returned as it came. Each try after a failed one is a chunk sent again
// ("xfer_chunks_resent").
Status share_link_relay_put(const ::kst::account::ApiClient& client, std::string_view token,
                            const std::string& transfer_id, std::uint64_t seq, ByteView sealed, const RelayPause& pause,
                            ReliabilityCounters* reliability);

// A path that is not a regular file (a folder, a FIFO, a device) is refused before anything is
// read or sent, with kShareLinkNotFileText. A chunk that cannot be put fails the upload with the
// context "uploading chunk <n> of <count>" (counted from 1); the link is left on the server
// unfinished, where the account's list shows it. This is the program's relay upload: each chunk
// the relay took counts in "xfer_chunks_sent", as the file send's do.
Result<UploadedLink> share_link_upload(const ::kst::account::ApiClient& client, std::string_view token,
                                       const std::string& path, std::string_view site_base, std::uint64_t expires_in,
                                       std::optional<std::uint32_t> max_downloads, const Clock& clock,
                                       const RelayPause& pause, ReliabilityCounters* reliability);

}  // namespace kst::desktop::sharelinks
