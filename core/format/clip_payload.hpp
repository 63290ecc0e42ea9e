#pragma once
// Payloads of file clips. One file: a compact FileMeta line, a line feed, the file's bytes. A set of
// files: a compact FilesManifest line, a line feed, then every file's bytes back to back in
// manifest order. Only the first line feed ends the description line.
//
// Names in these records come from other devices and are free text: they are kept here as data.
// Anything that puts one on the file system must pass it through safe_file_name (file_name.hpp).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::format {

inline constexpr std::string_view kMimeText = "text/plain";
inline constexpr std::string_view kMimePng = "image/png";
inline constexpr std::string_view kMimeFileClip = "application/x-kestralon-file";
inline constexpr std::string_view kMimeFilesClip = "application/x-kestralon-files";
inline constexpr std::string_view kMimeOctetStream = "application/octet-stream";

// What a clip holds, decided from its type alone: the one answer every reader of a type takes
// (the history's preview and label, the web page's item, the tray, the text-only rule, the
// retention). The program makes the first four kinds itself; another device or a phone may bring
// any type, which falls into its family. Types compare byte for byte.
enum class ClipContentKind : std::uint8_t {
  kText,        // kMimeText
  kPng,         // kMimePng
  kFile,        // kMimeFileClip: one file
  kFiles,       // kMimeFilesClip: a set of files
  kOtherText,   // another "text/..." type
  kOtherImage,  // another "image/..." type
  kOther,
};
ClipContentKind clip_content_kind(std::string_view mime);
// Text of any "text/..." type.
bool clip_content_is_text(ClipContentKind kind);
// An image of any "image/..." type.
bool clip_content_is_image(ClipContentKind kind);
// Whether a clip of the kind is put on the clipboard when it arrives or a browser sends it: the
// program's own text and PNG, what the clipboards here write; the rest stays in the history,
// from where the user copies or saves it.
bool clip_content_goes_on_clipboard(ClipContentKind kind);

struct FileMeta {
  std::string name;
  std::string mime;
  friend bool operator==(const FileMeta&, const FileMeta&) = default;
};
json::RecordSpec kst_record(const FileMeta*);

struct FileEntry {
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};
json::RecordSpec kst_record(const FileEntry*);

struct FilesManifest {
  std::vector<FileEntry> files;
};
json::RecordSpec kst_record(const FilesManifest*);

// A decoded file payload: its description and where its bytes stand in the payload.
struct FilePayloadView {
  FileMeta meta;
  std::size_t offset = 0;
  std::size_t length = 0;
};

struct PayloadFile {
  std::string name;
  std::string mime;
  Bytes bytes;
};

struct DecodedFile {
  FileEntry entry;
  Bytes bytes;
};

Bytes file_payload_encode(std::string_view name, std::string_view mime, ByteView bytes);
Result<FilePayloadView> file_payload_decode(ByteView payload);

Bytes files_payload_encode(const std::vector<PayloadFile>& files);
Result<std::vector<DecodedFile>> files_payload_decode(ByteView payload);

// A MIME type guessed from the name's extension; "application/octet-stream" when unknown.
std::string_view mime_type_for_file_name(std::string_view name);

// True for names of temporary or partial files, which are never sent or listed.
bool file_name_is_transient(std::string_view name);

}  // namespace kst::format
