#pragma once
// Reading a PROPFIND (Depth 1) answer: the names of the listed members. The multistatus body is
// parsed as XML as it arrives (a push parser: namespace-aware, no network, no document type, so no
// entity can expand), and each `response` that is not a collection yields the last path segment of
// its `href`, percent-decoded. Only the names are kept, at most `kListingEntriesMax` of them, so a
// large folder's answer costs time, not memory.
// Servers write hrefs as server-relative paths or absolute URLs, with their own percent-encoding;
// white space around a path is kept, so such an entry fails the name filters.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

struct _xmlParserCtxt;  // libxml2's parser context

namespace kst::storage {

// The request body: only what the listing needs (whether a member is a collection), so a large
// folder's answer stays small.
inline constexpr std::string_view kPropfindListingBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/></D:prop></D:propfind>\n";

inline constexpr std::size_t kListingEntriesMax = 1'000'000;

// Fed the answer in pieces of any size; bytes that are not UTF-8 are replaced first. A body that is
// not well-formed XML, that carries a document type, or that lists more than `max_names` members
// fails (plain message).
class PropfindNameReader {
 public:
  explicit PropfindNameReader(std::size_t max_names = kListingEntriesMax);
  ~PropfindNameReader();
  PropfindNameReader(const PropfindNameReader&) = delete;
  PropfindNameReader& operator=(const PropfindNameReader&) = delete;
  // False once the answer has failed: the rest need not be read.
  bool feed(std::string_view chunk);
  // The member names in answer order, duplicates kept.
  Result<std::vector<std::string>> finish();

 private:
  struct Sax;
  void keep(std::string name);
  void fail(std::string why);
  std::size_t max_names_;
  std::unique_ptr<Sax> sax_;
  ::_xmlParserCtxt* ctxt_ = nullptr;
  std::string pending_;  // the start of a UTF-8 sequence the next piece completes
  std::vector<std::string> names_;
  std::optional<std::string> error_;
};

// A whole answer at once, through the same reader.
Result<std::vector<std::string>> propfind_member_names(std::string_view body,
                                                       std::size_t max_names = kListingEntriesMax);

// The last segment of an href: trailing "/" removed, then the text after the last "/", then
// percent-decoded (a "%" not followed by two hexadecimal digits stays as it is).
std::string href_last_segment(std::string_view href);

}  // namespace kst::storage
