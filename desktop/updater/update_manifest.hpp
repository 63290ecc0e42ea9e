#pragma once
// The release document the update server publishes, and the version order releases are compared
// by (semantic versions: numbers compared as numbers, a pre-release before its release, build
// text ignored; a leading "v" allowed).

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec_fwd.hpp"

namespace kst::desktop::updater {

struct UpdatePlatformEntry {
  std::string url;
  std::string signature;
};
json::RecordSpec kst_record(const UpdatePlatformEntry*);

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, UpdatePlatformEntry>> platforms;
  std::optional<std::string> url;  // a document made for one target
  std::optional<std::string> signature;
};
json::RecordSpec kst_record(const UpdateManifest*);

struct ReleaseVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty for a release
};
std::optional<ReleaseVersion> release_version_parse(std::string_view text);
std::strong_ordering release_version_compare(const ReleaseVersion& a, const ReleaseVersion& b);

// The package entry for `target`: the platforms map first, then a one-target document's own.
std::optional<UpdatePlatformEntry> update_manifest_entry(const UpdateManifest& manifest, std::string_view target);

}  // namespace kst::desktop::updater
