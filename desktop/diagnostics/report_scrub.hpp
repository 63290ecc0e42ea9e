#pragma once
// What support reports and the crash backtrace in the log must hide before they leave the device:
// the profile folder and the user names inside user-folder paths, this device's and the other
// devices' names (as stable anonymous labels, so two reports about one device can be matched),
// URL user info, e-mail addresses, public IP addresses and long token-like runs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "desktop/settings/app_config_fwd.hpp"

namespace kst::desktop::diagnostics {

// Built once per report; read-only afterwards, so threads may share it.
struct ReportScrubber {
  std::vector<std::string> paths;                          // profile folders, longest first
  std::vector<std::pair<std::string, std::string>> terms;  // (private word, its label), longest first
};

// "device-" and the first 3 bytes of the text's SHA-256 in hex: "abc" → "device-ba7816".
std::string anonymous_device_label(std::string_view text);

// Each raw term trimmed; kept from 3 characters on, with its label; longest first.
std::vector<std::pair<std::string, std::string>> report_scrub_terms(const std::vector<std::string>& raw);

// Paths are trimmed and lose trailing separators; those under 4 bytes are dropped; a path with a
// backslash also gets its JSON-escaped twin.
ReportScrubber report_scrubber_new(const std::vector<std::string>& paths, const std::vector<std::string>& raw_terms);

// The profile folders of this user: the home folder and, when set, USERPROFILE (a profile a
// Windows-side tool may have written into a shared log).
std::vector<std::string> report_user_profile_terms(const std::optional<std::filesystem::path>& home);

// This device's name as set and as shown (the computer's name when none is set), the computer's
// host name and its first label, the trusted devices' names and `peer_names` (the mesh's and the
// peer book's), each also as the web host label made from it ("Ann's Laptop" is served as
// anns-laptop.local). Each is replaced in any ASCII case where it stands as a whole word: inside a
// longer word ("dev" in "developer") or as a folder between two path separators ("/dev/sda") it
// is some other word, and the report stays readable.
ReportScrubber report_scrub_terms_collect(const settings::AppConfig& config,
                                          const std::optional<std::filesystem::path>& home,
                                          const std::vector<std::string>& peer_names,
                                          const std::optional<std::string>& host);
// The same with this computer's host name.
ReportScrubber report_scrub_terms_collect(const settings::AppConfig& config,
                                          const std::optional<std::filesystem::path>& home,
                                          const std::vector<std::string>& peer_names = {});

// Drops the user name after each (ASCII case-insensitive) `marker`, writing "~" in place of the
// marker and the name.
std::string report_scrub_user_folder(std::string_view text, std::string_view marker, std::string_view separator);

std::string report_scrub_text(const ReportScrubber& scrubber, std::string_view text);
json::Value report_scrub_json(const ReportScrubber& scrubber, const json::Value& value);

// True when the text still looks like it holds a user folder or one of `listed` (ASCII case ignored).
bool report_text_is_private(std::string_view text, const std::vector<std::string>& listed);
// Removes, at every depth, the array elements and object members that are private strings.
void report_value_prune(json::Value& value, const std::vector<std::string>& listed);

}  // namespace kst::desktop::diagnostics
