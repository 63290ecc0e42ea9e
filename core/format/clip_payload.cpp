/*
 * Encodes and decodes the payloads of file clips, and sorts MIME types and file names into the
 * kinds other code acts on. Both payload forms put a JSON line ahead of the raw bytes, and
 * decoding splits at the first line feed. JSON escapes line feeds inside strings, so a name
 * holding one cannot end that line early. For a set of files the manifest's sizes are the only
 * boundaries between them, so they are checked against the body before anything is cut.
 */
#include "core/format/clip_payload.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/base/ascii.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::format {

json::RecordSpec kst_record(const FileMeta*) {
  using namespace json;
  return record("FileMeta", field("name", &FileMeta::name), field("mime", &FileMeta::mime));
}
json::RecordSpec kst_record(const FileEntry*) {
  using namespace json;
  return record("FileEntry", field("name", &FileEntry::name), field("mime", &FileEntry::mime),
                field("size", &FileEntry::size));
}
json::RecordSpec kst_record(const FilesManifest*) {
  using namespace json;
  return record("FilesManifest", field("files", &FilesManifest::files));
}

namespace {

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

}  // namespace

Bytes file_payload_encode(std::string_view name, std::string_view mime, ByteView bytes) {
  const std::string line = json::record_encode(FileMeta{std::string(name), std::string(mime)});
  Bytes out;
  out.reserve(line.size() + 1 + bytes.size());
  append(out, line);
  out.push_back(0x0A);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// Returns positions, not bytes, so the caller must keep the payload to read the file. With a
// 40-byte meta line and a 141-byte payload, offset is 41 and length 100; an empty file has length
// 0.
Result<FilePayloadView> file_payload_decode(ByteView payload) {
  const std::size_t lf = find_byte(payload, 0x0A);
  if (lf == payload.size()) return core_error(CoreError::malformed_clip("file payload has no meta line"));
  KST_TRY(FileMeta meta, to_core(json::record_decode<FileMeta>(payload.first(lf))));
  return FilePayloadView{std::move(meta), lf + 1, payload.size() - lf - 1};
}

Bytes files_payload_encode(const std::vector<PayloadFile>& files) {
  FilesManifest m;
  std::size_t total = 0;
  m.files.reserve(files.size());
  for (const auto& f : files) {
    // The size is taken from the bytes themselves, so the sum always equals the body that
    // files_payload_decode compares it with.
    m.files.push_back(FileEntry{f.name, f.mime, f.bytes.size()});
    total += f.bytes.size();
  }
  const std::string line = json::record_encode(m);
  Bytes out;
  out.reserve(line.size() + 1 + total);
  append(out, line);
  out.push_back(0x0A);
  for (const auto& f : files) out.insert(out.end(), f.bytes.begin(), f.bytes.end());
  return out;
}

Result<std::vector<DecodedFile>> files_payload_decode(ByteView payload) {
  const std::size_t lf = find_byte(payload, 0x0A);
  if (lf == payload.size()) return core_error(CoreError::malformed_clip("files payload has no manifest line"));
  KST_TRY(FilesManifest m, to_core(json::record_decode<FilesManifest>(payload.first(lf))));
  std::uint64_t sum = 0;
  for (const auto& e : m.files) {
    // Without this check, sizes of UINT64_MAX and 6 would wrap to 5, match a 5-byte body and lead
    // to slices far outside it.
    if (e.size > UINT64_MAX - sum) return core_error(CoreError::malformed_clip("files manifest sizes overflow"));
    sum += e.size;
  }
  const ByteView body = payload.subspan(lf + 1);
  // Exact equality keeps each slice below inside the body and refuses leftover bytes. A manifest
  // with no files needs an empty body and gives an empty list.
  if (sum != body.size()) return core_error(CoreError::malformed_clip("files manifest size does not match body"));
  std::vector<DecodedFile> out;
  out.reserve(m.files.size());
  std::size_t at = 0;
  for (auto& e : m.files) {
    // No size exceeds body.size() once the sums agree, so the cast loses nothing. For sizes 3 and
    // 5 the slices start at 0 and 3.
    const auto n = static_cast<std::size_t>(e.size);
    out.push_back(DecodedFile{std::move(e), Bytes(body.begin() + at, body.begin() + at + n)});
    at += n;
  }
  return out;
}

// Exact types are tested before the prefixes, or "text/plain" would land in kOtherText. Parameters
// and case count: "text/plain; charset=utf-8" is kOtherText and "Text/plain" is kOther.
ClipContentKind clip_content_kind(std::string_view mime) {
  if (mime == kMimeText) return ClipContentKind::kText;
  if (mime == kMimePng) return ClipContentKind::kPng;
  if (mime == kMimeFileClip) return ClipContentKind::kFile;
  if (mime == kMimeFilesClip) return ClipContentKind::kFiles;
  if (mime.starts_with("text/")) return ClipContentKind::kOtherText;
  if (mime.starts_with("image/")) return ClipContentKind::kOtherImage;
  return ClipContentKind::kOther;
}

bool clip_content_is_text(ClipContentKind kind) {
  return kind == ClipContentKind::kText || kind == ClipContentKind::kOtherText;
}

bool clip_content_is_image(ClipContentKind kind) {
  return kind == ClipContentKind::kPng || kind == ClipContentKind::kOtherImage;
}

bool clip_content_goes_on_clipboard(ClipContentKind kind) {
  // Without a default label, compilers can warn when a new kind is not listed here.
  switch (kind) {
    case ClipContentKind::kText:
    case ClipContentKind::kPng:
      return true;
    case ClipContentKind::kFile:
    case ClipContentKind::kFiles:
    case ClipContentKind::kOtherText:
    case ClipContentKind::kOtherImage:
    case ClipContentKind::kOther:
      return false;
  }
  return false;
}

std::string_view mime_type_for_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A name without a dot is looked up whole, so "png" gives image/png. "Photo.JPG" becomes "jpg",
  // "a.tar.gz" is judged by "gz" alone, and "photo." gives an empty extension, which has its own
  // row.
  const std::string ext = ascii_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTable{{
      {"txt", kMimeText},
      {"pdf", "application/pdf"},
      {"png", kMimePng},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"zip", "application/zip"},
      {"mp4", "video/mp4"},
      {"mp3", "audio/mpeg"},
      {"json", "application/json"},
      {"", kMimeOctetStream},
  }};
  for (const auto& [e, mime] : kTable)
    if (e == ext) return mime;
  return kMimeOctetStream;
}

// The empty check also keeps front() valid. Suffixes match case-sensitively, so "a.tmp" is
// transient and "a.TMP" is not.
bool file_name_is_transient(std::string_view name) {
  if (name.empty()) return false;
  if (name.front() == '.' || name.front() == '~') return true;
  for (std::string_view suffix : {".tmp", ".part", ".icloud", ".crdownload"})
    if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) return true;
  return false;
}

}  // namespace kst::format
