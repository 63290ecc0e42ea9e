#pragma once
// What the share-links page reads: the links the server lists and the link just made.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/codec_fwd.hpp"

namespace kst::desktop::sharelinks {

struct ShareLinkEntry {
  std::string link_id;
  std::string status;            // the server's word ("uploading", "revoked", ...)
  std::uint64_t created_at = 0;  // seconds since the epoch
  std::uint64_t expires_at = 0;  // seconds since the epoch
  std::uint64_t downloads = 0;
  std::optional<std::uint32_t> max_downloads;  // null for no limit
  std::optional<std::string> filename;         // known only for links made on this device
  std::optional<std::string> url;              // likewise
  friend bool operator==(const ShareLinkEntry&, const ShareLinkEntry&) = default;
};
json::RecordSpec kst_record(const ShareLinkEntry*);

struct ShareLinkCreated {
  std::string url;
  std::string link_id;
  std::uint64_t expires_at = 0;  // seconds since the epoch
  std::string filename;
  friend bool operator==(const ShareLinkCreated&, const ShareLinkCreated&) = default;
};
json::RecordSpec kst_record(const ShareLinkCreated*);

}  // namespace kst::desktop::sharelinks
