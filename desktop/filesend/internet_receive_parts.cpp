/*
 * Turns a sender's file name into a local one, pins peer device keys in the settings, and writes a
 * received file to disk. The sink starts with either open (new temporary) or reopen (partial one),
 * takes chunks through append, and ends with publish, which links the temporary under a cleaned
 * name. Its descriptor and temporary path are the shared state: they tell append and publish
 * whether they may run, and the destructor what is left to clean up.
 */
#include "desktop/filesend/internet_receive_parts.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/utf8.hpp"
#include "core/error/core_error.hpp"
#include "core/format/fd_write.hpp"
#include "desktop/filesend/receive_temp.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::filesend {
namespace {

namespace fs = std::filesystem;

Error sink_errno_error() { return core_error(CoreError::from_errno(errno)); }

// Leaves room below the usual 255-byte file name limit for a fallback suffix such as " (9999)".
constexpr std::size_t kNameBytesMax = 200;
constexpr int kFallbacksMax = 9'999;

bool dropped_char(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF;
}

// Tabs and line breaks are already dropped as control characters, so "a\tb" becomes "ab"; spaces
// inside a name stay.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Upper-cases ASCII only, so the locale has no effect. "com1" matches, "COM0" and "COM10" do not.
bool reserved_device_name(std::string_view stem) {
  std::string upper;
  for (const char c : stem) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace

std::string internet_download_name(std::string_view name) {
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name = name.substr(slash + 1);
  std::u32string text;
  for (const char32_t c : utf8::code_points(name))
    if (!dropped_char(c)) text += c;
  // Repeats until nothing changes, because removing a dot can expose white space and the reverse:
  // ". .a" needs a second pass to become "a".
  for (std::u32string before; before != text;) {
    before = text;
    while (!text.empty() && white_space(text.front())) text.erase(text.begin());
    while (!text.empty() && white_space(text.back())) text.pop_back();
    while (!text.empty() && text.front() == U'.') text.erase(text.begin());
  }
  std::string out;
  // Cuts between code points, so a multi-byte character is never split: at 199 bytes a two-byte
  // one ends the name.
  for (const char32_t c : text) {
    std::string one;
    utf8::append(one, c);
    if (out.size() + one.size() > kNameBytesMax) break;
    out += one;
  }
  if (out.empty() || out == "." || out == "..") return "download";
  if (reserved_device_name(std::string_view(out).substr(0, out.find('.')))) out.insert(0, "_");
  return out;
}

// Only the last dot starts the extension, so "a.tar.gz" with 2 gives "a.tar (2).gz"; a leading dot
// does not count.
std::string internet_download_fallback(std::string_view name, int n) {
  const auto dot = name.rfind('.');
  const bool has_ext = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = has_ext ? name.substr(0, dot) : name;
  std::string out = fmt::format("{} ({})", stem, n);
  if (has_ext) out += name.substr(dot);
  return out;
}

Result<std::optional<std::string>> SettingsPinnedKeys::get(const std::string& device_id) {
  const auto config = settings_->snapshot();
  const auto it = config->filesend_pinned_keys.find(device_id);
  if (it == config->filesend_pinned_keys.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status SettingsPinnedKeys::put(const std::string& device_id, const std::string& key_b64) {
  // emplace leaves an existing pin alone and yields false, so the callback reports a change only
  // for a new device.
  return settings_->change_if(
      [&](settings::AppConfig& c) { return c.filesend_pinned_keys.emplace(device_id, key_b64).second; });
}

// After a successful publish both members are reset, so nothing is closed or removed here.
FolderDownloadSink::~FolderDownloadSink() {
  if (fd_ >= 0) ::close(fd_);
  std::error_code ignored;
  if (!temp_.empty() && !keep_) fs::remove(temp_, ignored);
}

Status FolderDownloadSink::open(const ::kst::filesend::Manifest& manifest) {
  expected_ = manifest.size;
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return Error("could not create download folder: " + ec.message());
  KST_TRY(ReceiveTemp temp, receive_temp_create(folder_, transfer_id_));
  temp_ = std::move(temp.path);
  fd_ = temp.fd;
  return {};
}

Status FolderDownloadSink::reopen(const ::kst::filesend::Manifest& manifest, const fs::path& temp,
                                  std::uint64_t length) {
  if (fd_ >= 0) return core_error(CoreError::api("download sink already open"));
  expected_ = manifest.size;
  // Without O_CREAT a missing partial file is an error, and O_NOFOLLOW refuses a symbolic link in
  // its place.
  fd_ = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) return sink_errno_error();
  // Set only after the open succeeded, so a failed open never makes the destructor delete the
  // file.
  temp_ = temp;
  // Bytes past the verified part are dropped, so the file never holds what a check refused.
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0 || ::lseek(fd_, 0, SEEK_END) < 0) return sink_errno_error();
  return {};
}

Status FolderDownloadSink::append(ByteView plaintext) {
  if (fd_ < 0) return core_error(CoreError::api("on_chunk before on_manifest"));
  if (!format::fd_write_all(fd_, as_text(plaintext))) return sink_errno_error();
  return {};
}

Result<fs::path> FolderDownloadSink::publish(const ::kst::filesend::Manifest& manifest) {
  if (fd_ < 0) return core_error(CoreError::api("on_chunk before on_manifest"));
  // Flushed before linking, so the final name never appears ahead of its contents.
  if (::fsync(fd_) != 0) return sink_errno_error();
  ::close(fd_);
  // Keeps the destructor from closing a descriptor number that may since have been reused.
  fd_ = -1;
  const std::string name = internet_download_name(manifest.filename);
  for (int n = 1; n <= kFallbacksMax; ++n) {
    const fs::path to = folder_ / (n == 1 ? name : internet_download_fallback(name, n));
    // A hard link fails on a taken name instead of replacing it, so two receives never collide.
    if (::link(temp_.c_str(), to.c_str()) == 0) {
      std::error_code ec;
      fs::remove(temp_, ec);
      if (ec) return Error("could not remove download temp file: " + ec.message());
      temp_.clear();
      return to;
    }
    // Only a taken name is worth another number; other errors end the search.
    if (errno != EEXIST) return Error(std::string("could not publish completed download: ") + std::strerror(errno));
  }
  return Error("could not find an available download filename");
}

}  // namespace kst::desktop::filesend
