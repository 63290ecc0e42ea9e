#pragma once
// The layout every sync location shares: `clips/` holds sealed clip files and their ".del" and
// ".pin" markers, `vv/` one signed watermark file per device, and `vault.json` sits at the root.
// These filters decide which names of a listing count, and every backend operation refuses a name
// they would drop, so nothing a listing holds can steer an access outside those two folders.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"

namespace kst::storage {

inline constexpr std::uint64_t kClipReadCap = 209'715'200;  // one clip file
// The start of a clip file read before the rest: the header line (a few hundred bytes) with room to
// spare, and the whole of most text clips.
inline constexpr std::size_t kClipHeadReadBytes = 4096;
inline constexpr std::uint64_t kWatermarkReadCap = 65'536;  // one watermark file (longer ones are cut)
inline constexpr std::uint64_t kVaultReadCap = 1'000'000;   // vault.json over WebDAV (cut there)

inline constexpr std::string_view kClipsDir = "clips";
inline constexpr std::string_view kWatermarkDir = "vv";
inline constexpr std::string_view kVaultFileName = "vault.json";

// One device's watermark file as a scan returns it.
struct DeviceFile {
  std::string device_id;
  Bytes bytes;

  friend bool operator==(const DeviceFile&, const DeviceFile&) = default;
};

// A clip file name, or one followed by ".del" or ".pin".
bool listing_name_accepted(std::string_view name);

// Exactly 8 characters of 0-9 and a-f.
bool device_id_valid(std::string_view id);

// The device id of a watermark file name ("0123abcd.vv"), or nothing.
std::optional<std::string> watermark_name_device_id(std::string_view name);

// `MalformedWatermark`("invalid device_id") unless the id is valid.
Status device_id_check(std::string_view id);
// `MalformedClip`("overwrite_clip accepts clip filenames only") unless a clip file name.
Status overwrite_name_check(std::string_view name);
// `MalformedClip` unless the name passes the listing filter.
Status entry_name_check(std::string_view name);

}  // namespace kst::storage
