#include "desktop/updater/update_manifest.hpp"

#include <charconv>
#include <tuple>

#include "core/json/codec.hpp"

namespace kst::desktop::updater {
namespace {

std::optional<std::uint64_t> release_number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool release_identifier_numeric(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::vector<std::string_view> release_split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto p = s.find(sep);
    parts.push_back(s.substr(0, p));
    if (p == std::string_view::npos) return parts;
    s.remove_prefix(p + 1);
  }
}

}  // namespace

json::RecordSpec kst_record(const UpdatePlatformEntry*) {
  using namespace kst::json;
  return record("UpdatePlatformEntry", field("url", &UpdatePlatformEntry::url),
                field("signature", &UpdatePlatformEntry::signature));
}

json::RecordSpec kst_record(const UpdateManifest*) {
  using namespace kst::json;
  using M = UpdateManifest;
  return record("UpdateManifest", field("version", &M::version), field("notes", &M::notes),
                field("pub_date", &M::pub_date), field("platforms", &M::platforms), field("url", &M::url),
                field("signature", &M::signature));
}

std::optional<ReleaseVersion> release_version_parse(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  text = text.substr(0, text.find('+'));
  ReleaseVersion v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : release_split(text.substr(dash + 1), '.')) {
      if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                            std::string_view::npos)
        return std::nullopt;
      if (release_identifier_numeric(id) && !release_number(id)) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto nums = release_split(text, '.');
  if (nums.size() != 3) return std::nullopt;
  auto a = release_number(nums[0]), b = release_number(nums[1]), c = release_number(nums[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

std::strong_ordering release_version_compare(const ReleaseVersion& a, const ReleaseVersion& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A pre-release comes before its release.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const bool an = release_identifier_numeric(a.pre[i]), bn = release_identifier_numeric(b.pre[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (an && bn) {
      c = *release_number(a.pre[i]) <=> *release_number(b.pre[i]);
    } else if (an != bn) {
      c = an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = a.pre[i].compare(b.pre[i]) <=> 0;
    }
    if (c != 0) return c;
  }
  return a.pre.size() <=> b.pre.size();
}

std::optional<UpdatePlatformEntry> update_manifest_entry(const UpdateManifest& manifest, std::string_view target) {
  if (manifest.platforms) {
    if (auto it = manifest.platforms->find(std::string(target)); it != manifest.platforms->end()) return it->second;
  }
  if (manifest.url && manifest.signature) return UpdatePlatformEntry{*manifest.url, *manifest.signature};
  return std::nullopt;
}

}  // namespace kst::desktop::updater
