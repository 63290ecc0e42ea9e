#pragma once
// The internet share links this device made, kept sealed in share_links.enc. The keys mirror the
// server's own records (camelCase). Only this device holds a link's url: it carries the link key,
// which the server never sees.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::shared_files {

struct ShareLinkRecord {
  std::string link_id;  // the server's id of the link; revoking names it
  std::string filename;
  std::uint64_t created_ms = 0;
  std::uint64_t expires_at = 0;  // seconds since the Unix epoch, as the server gave it; 0: no expiry shown
  std::string url;

  friend bool operator==(const ShareLinkRecord&, const ShareLinkRecord&) = default;
};

json::RecordSpec kst_record(const ShareLinkRecord*);

inline constexpr std::uint32_t kShareLinksFileVersion = 1;

struct ShareLinksFile {
  std::uint32_t v = kShareLinksFileVersion;  // any value reads; only version 1 holds usable links
  std::vector<ShareLinkRecord> links;        // oldest first

  friend bool operator==(const ShareLinksFile&, const ShareLinksFile&) = default;
};

json::RecordSpec kst_record(const ShareLinksFile*);

// The opened body of share_links.enc.
Result<ShareLinksFile> share_links_file_deserialize(std::string_view body);
std::string share_links_file_serialize(const ShareLinksFile& file);

}  // namespace kst::shared_files
