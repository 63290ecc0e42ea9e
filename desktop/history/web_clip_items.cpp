/*
 * Turns a history row and its opened envelope into the item a web page lists, or into the body it
 * downloads. An item starts from the row alone and is refined from the payload once the clip
 * opens, so a failed step still leaves a usable item. The payload's MIME type picks how it is
 * decoded: an inner file, a file set, an image or text. The kind is judged in one shared function,
 * which later steps call again when they know more.
 */
#include "desktop/history/web_clip_items.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"
#include "core/format/clip_payload.hpp"
#include "core/history/clip_rows.hpp"
#include "core/json/codec.hpp"

namespace kst::desktop::history {

namespace {

// Works on code points rather than bytes, so multi-byte white space goes too and no character is
// split. Text of white space alone comes back empty.
std::string web_trim(std::string_view s) {
  const std::u32string cps = utf8::code_points(s);
  std::size_t b = 0, e = cps.size();
  while (b < e && utf8::is_white_space(cps[b])) ++b;
  while (e > b && utf8::is_white_space(cps[e - 1])) --e;
  std::string out;
  for (std::size_t i = b; i < e; ++i) utf8::append(out, cps[i]);
  return out;
}

bool web_is_url(const std::string& t) {
  for (char32_t c : utf8::code_points(t))
    if (utf8::is_white_space(c)) return false;
  const auto sep = t.find("://");
  if (sep == std::string::npos) return false;
  const std::string scheme = ascii_lower(std::string_view(t).substr(0, sep));
  if (scheme != "http" && scheme != "https") return false;
  const std::string_view rest = std::string_view(t).substr(sep + 3);
  return rest.substr(0, rest.find_first_of("/?#")).size() > 0;
}

std::string web_text_of(ByteView p) {
  return utf8::lossy(std::string_view(reinterpret_cast<const char*>(p.data()), p.size()));
}

// Big-endian, so 00 00 02 80 gives 640. There is no length check: the caller must have made sure
// that four bytes follow `at`.
std::uint32_t web_be32(ByteView p, std::size_t at) {
  return (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) | (std::uint32_t{p[at + 2]} << 8) |
         std::uint32_t{p[at + 3]};
}

}  // namespace

bool web_png_header(ByteView p) {
  static constexpr std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The length is tested first, which keeps the indexed reads in range. 24 bytes cover the
  // signature (8), the chunk's length and type (8), and the width and height (8) that the decoder
  // reads next.
  return p.size() >= 24 && std::equal(kSig, kSig + 8, p.begin()) && p[12] == 'I' && p[13] == 'H' && p[14] == 'D' &&
         p[15] == 'R';
}

Result<kst::history::HistoryStore> history_db_open_or_text(const std::filesystem::path& path,
                                                           std::shared_ptr<kst::history::HistoryFileState> file) {
  auto store = kst::history::open_history_db(path, std::move(file));
  if (!store) return Error(store.error().to_string());
  return std::move(store).value();
}

json::RecordSpec kst_record(const WebClipFile*) {
  using namespace kst::json;
  return record("WebClipFile", field("name", &WebClipFile::name), field("mime", &WebClipFile::mime),
                field("size", &WebClipFile::size));
}

json::RecordSpec kst_record(const WebClipItem*) {
  using namespace kst::json;
  using I = WebClipItem;
  // Only `text` carries kSkipIfNone; the other optional fields are declared without it.
  return record("WebClipItem", field("id", &I::id), field("kind", &I::kind), field("mime", &I::mime),
                field("preview", &I::preview), field("text", &I::text, kSkipIfNone), field("device", &I::device),
                field("ts", &I::ts), field("size", &I::size), field("filename", &I::filename),
                field("pinned", &I::pinned), field("width", &I::width), field("height", &I::height),
                field("files", &I::files));
}

// The order of the tests decides. The PDF type wins over everything, then a file name settles it
// alone, so "image/png" named "a.png" is a file and not an image. Only a nameless clip is judged
// by its content kind.
WebClipKind web_clip_kind(std::string_view mime, const std::optional<std::string>& file_name,
                          const std::optional<std::string>& text) {
  const std::string lower = ascii_lower(mime);
  if (lower == "application/pdf") return WebClipKind::kPdf;
  if (file_name) return ascii_lower(*file_name).ends_with(".pdf") ? WebClipKind::kPdf : WebClipKind::kFile;
  switch (format::clip_content_kind(mime)) {
    case format::ClipContentKind::kFile:
      return WebClipKind::kFile;
    case format::ClipContentKind::kFiles:
      return WebClipKind::kFiles;
    case format::ClipContentKind::kPng:
    case format::ClipContentKind::kOtherImage:
      return WebClipKind::kImage;
    case format::ClipContentKind::kOther:
      return WebClipKind::kOther;
    case format::ClipContentKind::kText:
    case format::ClipContentKind::kOtherText:
      break;
  }
  // Without the text a link cannot be told apart, so a row that has not been opened shows as text.
  if (!text) return WebClipKind::kText;
  const std::string t = web_trim(*text);
  return !t.empty() && web_is_url(t) ? WebClipKind::kUrl : WebClipKind::kText;
}

// "17-ab-cd-x9.kst" loses its suffix; the first dash is at 2 and the last at 8, so the five
// characters between them, "ab-cd", are the device. "17-x9" has a single dash and gives an empty
// string.
std::string clip_device_of_name(std::string_view name) {
  if (name.size() >= 4 && name.ends_with(".kst")) name.remove_suffix(4);
  const auto first = name.find('-');
  const auto last = name.rfind('-');
  if (first == std::string_view::npos || first == last) return {};
  return std::string(name.substr(first + 1, last - first - 1));
}

WebClipItem web_clip_item_new(std::string_view name, std::string_view mime, std::string device, std::int64_t ts,
                              bool pinned) {
  WebClipItem it;
  it.id = std::string(name);
  it.kind = web_clip_kind(mime, std::nullopt, std::nullopt);
  it.mime = std::string(mime);
  it.device = std::move(device);
  it.ts = ts;
  it.pinned = pinned;
  return it;
}

namespace {

WebClipItem web_clip_item_of_file(WebClipItem item, ByteView payload) {
  auto f = format::file_payload_decode(payload);
  // When the wrapper does not decode, the item keeps the outer MIME type and the whole payload's
  // size, both set by the caller.
  if (!f) {
    item.kind = WebClipKind::kFile;
    return item;
  }
  item.mime = f.value().meta.mime;
  item.preview = f.value().meta.name;
  item.filename = f.value().meta.name;
  // The inner file's length replaces the payload's size, which also counts the wrapper.
  item.size = f.value().length;
  item.kind = web_clip_kind(item.mime, item.filename, std::nullopt);
  return item;
}

WebClipItem web_clip_item_of_files(WebClipItem item, ByteView payload) {
  // Set before decoding, so a set that cannot be read is still shown as files, with the payload's
  // size and no list.
  item.kind = WebClipKind::kFiles;
  auto set = format::files_payload_decode(payload);
  if (!set) return item;
  std::uint64_t total = 0;
  std::vector<WebClipFile> files;
  for (const auto& f : set.value()) {
    // The total counts the bytes held in the set, while each listed file carries the size its
    // entry states.
    total += f.bytes.size();
    files.push_back({f.entry.name, f.entry.mime, f.entry.size});
  }
  item.size = total;
  item.preview = fmt::format("{} files", files.size());
  item.files = std::move(files);
  return item;
}

}  // namespace

WebClipItem web_clip_item_decode(WebClipItem item, std::string_view mime, ByteView payload) {
  item.mime = std::string(mime);
  item.size = payload.size();
  switch (format::clip_content_kind(mime)) {
    case format::ClipContentKind::kFile:
      return web_clip_item_of_file(std::move(item), payload);
    case format::ClipContentKind::kFiles:
      return web_clip_item_of_files(std::move(item), payload);
    case format::ClipContentKind::kPng:
    case format::ClipContentKind::kOtherImage:
      item.kind = WebClipKind::kImage;
      // Any image type is tested by its bytes, so the size comes from the header and not from the
      // declared type. An image without a PNG header gets neither dimensions nor a preview.
      if (web_png_header(payload)) {
        item.width = web_be32(payload, 16);
        item.height = web_be32(payload, 20);
        item.preview = fmt::format("{}x{}", *item.width, *item.height);
      }
      return item;
    case format::ClipContentKind::kText:
    case format::ClipContentKind::kOtherText: {
      std::string t = web_text_of(payload);
      item.kind = web_clip_kind(mime, std::nullopt, t);
      // A link is previewed whole, since a cut one would no longer lead anywhere; other text is
      // cut to kWebPreviewChars after trimming.
      item.preview =
          item.kind == WebClipKind::kUrl ? web_trim(t) : std::string(utf8::cut(web_trim(t), kWebPreviewChars));
      // Comes last because the move empties `t`, which the kind and the preview still read. The
      // limit is inclusive and counts bytes of the untrimmed text: 8192 travel inline, 8193 do
      // not.
      if (t.size() <= kWebInlineTextBytes) item.text = std::move(t);
      return item;
    }
    case format::ClipContentKind::kOther:
      break;
  }
  // Asked again instead of set to kOther, because the PDF type is recognised before the content
  // kind is looked at.
  item.kind = web_clip_kind(mime, std::nullopt, std::nullopt);
  return item;
}

WebClipItem web_clip_item_from_row(const std::unordered_map<std::string, std::string>& device_names, ClipOpener& opener,
                                   kst::history::HistoryStore& store, const WebClipRow& row) {
  std::string device = clip_device_of_name(row.name);
  // A device without a known name keeps its id.
  if (auto it = device_names.find(device); it != device_names.end()) device = it->second;
  const std::string mime = row.mime.value_or(std::string(format::kMimeText));
  WebClipItem base = web_clip_item_new(row.name, mime, std::move(device), row.ts, row.pinned);
  auto raw = kst::history::history_clip_raw(store, row.name);
  // A failed read, a missing clip and, below, an envelope that does not open all end in the same
  // row-only item.
  if (!raw || !raw.value()) return base;
  auto opened = opener.open_clip(*raw.value());
  if (!opened) return base;
  // The envelope's own content type replaces the row's, which may be absent and then counted as
  // plain text.
  return web_clip_item_decode(std::move(base), opened.value().header.content_type, opened.value().payload);
}

Result<std::optional<WebClipBody>> web_clip_file_entry(ClipOpener& opener, kst::history::HistoryStore& store,
                                                       std::string_view name) {
  auto raw = kst::history::history_clip_raw(store, name);
  // Only a database failure is an error. A clip that is missing, does not open or does not decode
  // answers none.
  if (!raw) return Error(raw.error().message());
  if (!raw.value()) return std::optional<WebClipBody>{};
  auto opened = opener.open_clip(*raw.value());
  if (!opened) return std::optional<WebClipBody>{};
  const std::string& mime = opened.value().header.content_type;
  // Only a single-file clip is unwrapped here. A file set goes out whole under its own MIME type,
  // and the caller picks a file from it.
  if (mime == format::kMimeFileClip) {
    const Bytes& p = opened.value().payload;
    auto f = format::file_payload_decode(p);
    if (!f) return std::optional<WebClipBody>{};
    // Offset and length mark the inner file within the payload; that range alone is copied out.
    const auto from = p.begin() + static_cast<std::ptrdiff_t>(f.value().offset);
    return std::optional<WebClipBody>{WebClipBody{
        f.value().meta.mime, Bytes(from, from + static_cast<std::ptrdiff_t>(f.value().length)), f.value().meta.name}};
  }
  return std::optional<WebClipBody>{WebClipBody{mime, std::move(opened.value().payload), std::nullopt}};
}

}  // namespace kst::desktop::history

namespace kst::desktop::history {

json::EnumSpec kst_enum(const WebClipKind*) {
  // The names stand in the order of the enumerators, from kText to kOther; a new kind needs its
  // name at the same place.
  return json::enumeration("WebClipKind", "text", "url", "image", "pdf", "file", "files", "other");
}

}  // namespace kst::desktop::history
