/*
 * Pairs the JSON keys of the two link payloads with their struct members for the codec; the
 * pointer parameter only picks the overload and is never read.
 */
#include "desktop/sharelinks/share_link_payloads.hpp"

#include "core/json/codec.hpp"

namespace kst::desktop::sharelinks {

json::RecordSpec kst_record(const ShareLinkEntry*) {
  using namespace kst::json;
  using S = ShareLinkEntry;
  // The keys are spelled apart from the members, so renaming a member leaves the JSON unchanged.
  return record("ShareLinkEntry", field("linkId", &S::link_id), field("status", &S::status),
                field("createdAt", &S::created_at), field("expiresAt", &S::expires_at),
                field("downloads", &S::downloads), field("maxDownloads", &S::max_downloads),
                field("filename", &S::filename), field("url", &S::url));
}

json::RecordSpec kst_record(const ShareLinkCreated*) {
  using namespace kst::json;
  using S = ShareLinkCreated;
  return record("ShareLinkCreated", field("url", &S::url), field("linkId", &S::link_id),
                field("expiresAt", &S::expires_at), field("filename", &S::filename));
}

}  // namespace kst::desktop::sharelinks
