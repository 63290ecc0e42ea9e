#pragma once
// Reading a PROPFIND (Depth 1) answer: the names of the listed members. The multistatus body is
// parsed as XML (namespace-aware, no network, no document type, so no entity can expand), and each
// `response` that is not a collection yields the last path segment of its `href`, percent-decoded.
// Servers write hrefs as server-relative paths or absolute URLs, with their own percent-encoding;
// white space around a path is kept, so such an entry fails the name filters.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace kst::storage {

// The request body: only what the listing needs (whether a member is a collection), so a large
// folder's answer stays small.
inline constexpr std::string_view kPropfindListingBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/></D:prop></D:propfind>\n";

// The member names in answer order, duplicates kept. Bytes that are not UTF-8 are replaced first.
// A body that is not well-formed XML, or that carries a document type, fails (plain message).
Result<std::vector<std::string>> propfind_member_names(std::string_view body);

// The last segment of an href: trailing "/" removed, then the text after the last "/", then
// percent-decoded (a "%" not followed by two hexadecimal digits stays as it is).
std::string href_last_segment(std::string_view href);

}  // namespace kst::storage
