#pragma once
// Making one internet share link from a local file: the file hashed and its manifest sealed under
// a fresh secret, the link created on the account server, every chunk put to the relay under the
// link's transfer id, the link finalised with its chunk count, and the URL whose fragment alone
// holds the secret. The secret and its keys are wiped when the upload returns.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/account/api_client.hpp"
#include "core/base/clock.hpp"
#include "core/base/result.hpp"

namespace kst::desktop::sharelinks {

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

Result<UploadedLink> share_link_upload(const ::kst::account::ApiClient& client, std::string_view token,
                                       const std::string& path, std::string_view site_base, std::uint64_t expires_in,
                                       std::optional<std::uint32_t> max_downloads, const Clock& clock);

}  // namespace kst::desktop::sharelinks
