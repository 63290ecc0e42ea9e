#pragma once
// The shared folder's status and its catalog as devices exchange them inside sealed responses and
// as the pages see them. Catalog readers skip keys they do not know, so newer peers may add some.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace kst::shared_files {

struct ShareStatus {
  std::string share_id;
  std::string name;
  bool enabled = false;
  bool available = false;  // the folder or drive is present and served
  bool internet = false;   // access through the relay is allowed
  bool remote_management = false;
  std::optional<std::string> revision;
  std::uint64_t entries = 0;
  std::uint64_t skipped = 0;
  std::optional<std::uint64_t> scanned_at;  // seconds since 1970
  std::optional<std::string> error;         // why sharing is unavailable
  friend bool operator==(const ShareStatus&, const ShareStatus&) = default;
};

// The status fields for a record C that is a ShareStatus or extends one, so that an extended
// status writes them first, in the same order.
template <class C>
std::vector<json::FieldInfo> share_status_fields() {
  using namespace kst::json;
  using S = ShareStatus;
  std::vector<FieldInfo> f;
  f.push_back(field("share_id", static_cast<std::string C::*>(&S::share_id)));
  f.push_back(field("name", static_cast<std::string C::*>(&S::name)));
  f.push_back(field("enabled", static_cast<bool C::*>(&S::enabled)));
  f.push_back(field("available", static_cast<bool C::*>(&S::available)));
  f.push_back(field("internet", static_cast<bool C::*>(&S::internet)));
  f.push_back(field("remote_management", static_cast<bool C::*>(&S::remote_management)));
  f.push_back(field("revision", static_cast<std::optional<std::string> C::*>(&S::revision)));
  f.push_back(field("entries", static_cast<std::uint64_t C::*>(&S::entries)));
  f.push_back(field("skipped", static_cast<std::uint64_t C::*>(&S::skipped)));
  f.push_back(field("scanned_at", static_cast<std::optional<std::uint64_t> C::*>(&S::scanned_at)));
  f.push_back(field("error", static_cast<std::optional<std::string> C::*>(&S::error)));
  return f;
}

inline json::RecordSpec kst_record(const ShareStatus*) {
  json::RecordSpec spec = json::record("ShareStatus");
  spec.fields = share_status_fields<ShareStatus>();
  return spec;
}

// One file or folder of a catalog.
struct Entry {
  std::string id;
  std::string parent;  // the containing folder's id; empty at the top
  std::string name;
  bool directory = false;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;  // seconds since 1970
  std::string version;                    // names this state of the file for a download
  friend bool operator==(const Entry&, const Entry&) = default;
};
inline json::RecordSpec kst_record(const Entry*) {
  using namespace kst::json;
  return record("Entry", field("id", &Entry::id), field("parent", &Entry::parent), field("name", &Entry::name),
                field("directory", &Entry::directory), field("size", &Entry::size), field("modified", &Entry::modified),
                field("version", &Entry::version));
}

// One page of a peer's catalog.
struct CatalogPage {
  std::string share_id;
  std::string revision;
  std::vector<Entry> entries;
  std::optional<std::uint64_t> next;  // the next page's cursor; null on the last page
  std::uint64_t total = 0;
  std::uint64_t skipped = 0;
  std::uint64_t scanned_at = 0;  // seconds since 1970
  friend bool operator==(const CatalogPage&, const CatalogPage&) = default;
};
inline json::RecordSpec kst_record(const CatalogPage*) {
  using namespace kst::json;
  using P = CatalogPage;
  return record("CatalogPage", field("share_id", &P::share_id), field("revision", &P::revision),
                field("entries", &P::entries), field("next", &P::next), field("total", &P::total),
                field("skipped", &P::skipped), field("scanned_at", &P::scanned_at));
}

}  // namespace kst::shared_files
