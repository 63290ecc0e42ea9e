#include "desktop/history/web_clip_source.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "core/clip/png_thumbnail.hpp"
#include "core/format/clip_payload.hpp"
#include "core/history/clip_rows.hpp"
#include "desktop/history/history_search.hpp"

namespace kst::desktop::history {

namespace {

using kst::history::ClipAudience;
using kst::history::PageCursor;

constexpr std::string_view kLoopUnavailable = "sync loop unavailable";
constexpr std::string_view kLoopTimedOut = "timed out waiting for the sync loop";

// Used while no engine runs: nothing opens, so items are built from their rows alone.
class NoEngineOpener final : public ClipOpener {
 public:
  // Failing here is enough: the item builder falls back to the row, and the body lookup answers
  // none.
  Result<format::OpenedClip> open_clip(ByteView) override { return Error("Sync is not running."); }
};

WebClipContent web_content_of(std::string mime, std::optional<std::string> filename, Bytes bytes) {
  // Taken before the bytes are moved into the reader.
  const std::uint64_t size = bytes.size();
  return WebClipContent{std::move(mime), std::move(filename), WebClipBodyReader(std::move(bytes)), size};
}

// File `index` of a file-set body; none when the set does not decode or is shorter.
std::optional<WebClipContent> web_set_file(ByteView set, std::uint64_t index) {
  auto files = format::files_payload_decode(set);
  // The index is compared at its full width before it is narrowed below, so a huge one cannot wrap
  // round to a valid file.
  if (!files || index >= files.value().size()) return std::nullopt;
  auto& f = files.value()[static_cast<std::size_t>(index)];
  return web_content_of(std::move(f.entry.mime), std::move(f.entry.name), std::move(f.bytes));
}

}  // namespace

// Hands out the body in pieces: ten bytes read through a four-byte buffer give 4, 4, 2 and then 0.
// Zero means the end, or an empty buffer. `at_` never passes the size, so the subtraction cannot
// wrap.
std::size_t WebClipBodyReader::read(std::span<std::uint8_t> out) {
  const std::size_t n = std::min(out.size(), bytes_.size() - at_);
  if (n > 0) std::memcpy(out.data(), bytes_.data() + at_, n);
  at_ += n;
  return n;
}

std::unordered_map<std::string, std::string> web_device_names(
    const std::vector<settings::ConfigTrustedDevice>& devices) {
  std::unordered_map<std::string, std::string> out;
  // With a repeated id the first name stays, as emplace does not overwrite.
  for (const auto& d : devices) out.emplace(d.id, d.name);
  return out;
}

Result<WebAddResult> web_source_submit(const std::shared_ptr<HistoryLoop>& sender, const Clock& clock,
                                       std::string_view mime, Bytes payload) {
  if (!sender) return Error(std::string(kLoopUnavailable));
  // Each request has its own reply channel, so simultaneous additions cannot receive each other's
  // answers.
  auto [reply_to, replies] = loop_channel<WebCaptureReply>();
  // Taken before the send, so the wait is bounded however soon the loop takes the request.
  const auto deadline = clock.monotonic() + kWebSubmitWait;
  if (!sender->post(WebCaptureRequest{std::string(mime), std::move(payload), std::move(reply_to)}))
    return Error(std::string(kLoopUnavailable));
  auto [status, reply] = replies.receive_until(clock, deadline);
  // Any end of the wait without a message is reported as a timeout. The request is already posted
  // by then, so the loop may still add the clip.
  if (status != LoopReceive::kMessage) return Error(std::string(kLoopTimedOut));
  if (reply->error) return Error(std::move(*reply->error));
  // The reply carries no kind; kText only fills the field until the caller sets the one it worked
  // out.
  return WebAddResult{std::move(reply->id), reply->duplicate, WebClipKind::kText};
}

DesktopWebClipSource::DesktopWebClipSource(WebClipSourceParts parts, const Clock& clock)
    : parts_(std::move(parts)), clock_(clock), no_engine_(std::make_shared<NoEngineOpener>()) {
  // Filled in once, so that making a thumbnail needs no check for a missing function.
  if (!parts_.thumbnails) parts_.thumbnails = clip::preview_thumbnail;
}

// Returns a plain reference, so the caller must keep its shared pointer to the engine for as long
// as it uses the opener.
ClipOpener& DesktopWebClipSource::opener_or_none(const std::shared_ptr<ClipOpener>& engine) {
  return engine ? *engine : *no_engine_;
}

// Copies the pointer under the slot's lock and lets the lock go on return; the copy keeps the
// opener alive through the read even if the slot changes. A poisoned slot counts as no engine.
std::shared_ptr<ClipOpener> DesktopWebClipSource::engine() {
  if (!parts_.engine) return nullptr;
  auto slot = parts_.engine->lock();
  if (slot.was_poisoned()) return nullptr;
  return *slot;
}

kst::history::WithheldNames& DesktopWebClipSource::withheld() { return parts_.shared->history_file->withheld; }

std::string DesktopWebClipSource::device_name() { return parts_.device_name; }

Result<WebClipPage> DesktopWebClipSource::list(const std::optional<WebClipCursor>& cursor, std::uint64_t limit) {
  // Needed even when the queue fills the page, because every item reads its envelope from the
  // store.
  KST_TRY(auto store, history_db_open_or_text(parts_.history_db, parts_.shared->history_file));
  std::vector<WebClipRow> taken;
  std::unordered_set<std::string> names;
  std::optional<PageCursor> after;
  if (cursor) {
    // The page cursor's time is unsigned: a negative one from the browser would turn into a huge
    // value, so it becomes 0.
    after = PageCursor{static_cast<std::uint64_t>(std::max<std::int64_t>(cursor->ts, 0)), cursor->name};
  } else {
    // The first page comes from the loop's queue where it can. The queue's lock is held only for
    // the copy: the withheld-name sets have locks of their own.
    std::vector<WebClipRow> queued;
    {
      auto recent = parts_.shared->recent.lock();
      queued.reserve(recent->size());
      for (const auto& e : *recent) queued.push_back({e.name, static_cast<std::int64_t>(e.ts), e.pinned, e.mime});
    }
    for (auto& e : queued) {
      if (taken.size() >= limit) break;
      // The insert stands last, so only names that are really taken are recorded as seen.
      if (e.name.empty() || withheld().is_withheld(e.name) || !names.insert(e.name).second) continue;
      // The history is read on from the last clip taken from the queue. The name is copied here,
      // before the entry is moved.
      after = PageCursor{static_cast<std::uint64_t>(e.ts), e.name};
      taken.push_back(std::move(e));
    }
  }
  // A row the queue already gave is skipped; the history is read on until the page is full or
  // it has no more rows, so a skipped row never ends the listing early.
  while (taken.size() < limit) {
    // With a limit of 50 and 20 clips from the queue this asks for 30; if 5 of those are repeats,
    // the next round asks for 5.
    const std::uint64_t want = limit - taken.size();
    const auto rows = kst::history::history_list_page(store, after, want, ClipAudience::kOtherDevices);
    for (const auto& r : rows) {
      // Moves past skipped rows as well, otherwise the next round would read the same ones again.
      after = PageCursor{r.ts, r.name};
      if (names.insert(r.name).second) taken.push_back({r.name, static_cast<std::int64_t>(r.ts), r.pinned, r.mime});
    }
    // Fewer rows than asked for means the history has ended.
    if (rows.size() < want) break;
  }
  WebClipPage page;
  // A full page always gets a cursor, so the page after it may turn out empty. The test for zero
  // keeps `back()` from being called on an empty list.
  if (limit > 0 && taken.size() == limit) page.next_cursor = WebClipCursor{taken.back().ts, taken.back().name};
  const auto keys = engine();
  page.items.reserve(taken.size());
  for (const auto& row : taken)
    page.items.push_back(web_clip_item_from_row(parts_.device_names, opener_or_none(keys), store, row));
  return page;
}

Result<std::vector<WebClipItem>> DesktopWebClipSource::search(std::string_view query, std::uint64_t limit) {
  KST_TRY(auto store, history_db_open_or_text(parts_.history_db, parts_.shared->history_file));
  std::vector<HistoryEntry> recent;
  {
    auto q = parts_.shared->recent.lock();
    // A poisoned queue is left out, and the search runs on the stored history alone.
    if (!q.was_poisoned()) recent = history_search_copies(*q);
  }
  // Done on the copies, after the queue's lock is released.
  std::erase_if(recent, [this](const HistoryEntry& e) { return withheld().is_withheld(e.name); });
  // The engine's own opener takes its lock for each clip, so capture goes on during a search.
  const auto keys = engine();
  ClipOpener& opener = opener_or_none(keys);
  auto found = history_search(
      store, recent, [&opener](ByteView sealed) { return clip_envelope_text(opener, sealed); }, search_cache_,
      parts_.shared->next_id, HistorySearchRequest{std::string(query), limit, 0});
  std::vector<WebClipItem> items;
  for (const auto& hit : found.items) {
    // Checked again because the first pass saw only the queue's copies, and a name may have been
    // withheld during the search. Nothing replaces a dropped hit, so the answer can be shorter
    // than `limit`.
    if (withheld().is_withheld(hit.name)) continue;
    items.push_back(web_clip_item_from_row(parts_.device_names, opener, store,
                                           {hit.name, static_cast<std::int64_t>(hit.ts), hit.pinned, hit.mime}));
  }
  return items;
}

Result<std::optional<WebClipItem>> DesktopWebClipSource::get(std::string_view id) {
  KST_TRY(auto store, history_db_open_or_text(parts_.history_db, parts_.shared->history_file));
  // Asks as another device, like the listing, so a clip that such a device may not see answers
  // none, the same as an unknown id.
  auto row = kst::history::history_visible_clip(store, id, ClipAudience::kOtherDevices);
  if (!row) return std::optional<WebClipItem>{};
  const auto keys = engine();
  return std::optional<WebClipItem>{
      web_clip_item_from_row(parts_.device_names, opener_or_none(keys), store,
                             {row->name, static_cast<std::int64_t>(row->ts), row->pinned, row->mime})};
}

Result<std::optional<WebClipContent>> DesktopWebClipSource::content(std::string_view id) {
  if (withheld().is_withheld(id)) return std::optional<WebClipContent>{};
  KST_TRY(auto store, history_db_open_or_text(parts_.history_db, parts_.shared->history_file));
  const auto keys = engine();
  KST_TRY(auto body, web_clip_file_entry(opener_or_none(keys), store, id));
  if (!body) return std::optional<WebClipContent>{};
  // A file set has no single body to download, so its first file stands for it; the others are
  // reached by index through `clip_file`.
  if (body->mime == format::kMimeFilesClip) return web_set_file(body->bytes, 0);
  return std::optional<WebClipContent>{
      web_content_of(std::move(body->mime), std::move(body->filename), std::move(body->bytes))};
}

Result<std::optional<WebClipContent>> DesktopWebClipSource::clip_file(std::string_view id, std::uint64_t index) {
  if (withheld().is_withheld(id)) return std::optional<WebClipContent>{};
  KST_TRY(auto store, history_db_open_or_text(parts_.history_db, parts_.shared->history_file));
  const auto keys = engine();
  KST_TRY(auto body, web_clip_file_entry(opener_or_none(keys), store, id));
  // A clip that is not a file set has no numbered files, not even at index 0.
  if (!body || body->mime != format::kMimeFilesClip) return std::optional<WebClipContent>{};
  return web_set_file(body->bytes, index);
}

Result<std::optional<Bytes>> DesktopWebClipSource::thumbnail(std::string_view id) {
  // Checked before the cache, so a clip made local-only or deleted since is no longer shown.
  if (withheld().is_withheld(id)) return std::optional<Bytes>{};
  {
    auto cache = thumbnails_.lock();
    // The cached value may itself be none: a clip found to have no thumbnail is not opened again.
    if (auto hit = cache->values.find(std::string(id)); hit != cache->values.end()) return hit->second;
  }
  KST_TRY(auto store, history_db_open_or_text(parts_.history_db, parts_.shared->history_file));
  const auto keys = engine();
  KST_TRY(auto body, web_clip_file_entry(opener_or_none(keys), store, id));
  std::optional<Bytes> value;
  // A missing clip, one that is not an image and an image that cannot be scaled all leave the
  // value none.
  if (body && format::clip_content_is_image(format::clip_content_kind(body->mime))) {
    auto made = parts_.thumbnails(body->bytes, kWebThumbnailSide);
    if (made) value = std::move(made).value();
  }
  // Without an engine nothing opens: that says nothing about the clip, so it is not remembered.
  if (!keys) return value;
  // The lock was free while the image was made, so two requests may both have made it; the later
  // result replaces the earlier.
  auto cache = thumbnails_.lock();
  auto [slot, added] = cache->values.insert_or_assign(std::string(id), value);
  // An id joins the order only when it is new to the map, so each stands there once and the two
  // stay the same size. The oldest addition leaves first; a hit does not renew an entry.
  if (added) {
    cache->order.push_back(slot->first);
    while (cache->order.size() > kWebThumbnailEntries) {
      cache->values.erase(cache->order.front());
      cache->order.pop_front();
    }
  }
  return value;
}

Result<WebAddResult> DesktopWebClipSource::add_text(std::string_view text) {
  const WebClipKind kind = web_clip_kind(format::kMimeText, std::nullopt, std::string(text));
  KST_TRY(auto added, web_source_submit(parts_.sender, clock_, format::kMimeText, Bytes(text.begin(), text.end())));
  added.kind = kind;
  return added;
}

Result<WebAddResult> DesktopWebClipSource::upload(std::string_view file_name, std::string_view mime, ByteView bytes) {
  // Both the declared type and the bytes must say PNG for the upload to become an image clip,
  // which does not carry the file name. Anything else is wrapped as a file clip with its name and
  // type.
  if (mime == format::kMimePng && web_png_header(bytes)) {
    KST_TRY(auto added, web_source_submit(parts_.sender, clock_, format::kMimePng, Bytes(bytes.begin(), bytes.end())));
    added.kind = WebClipKind::kImage;
    return added;
  }
  // With a file name given, the answer is PDF or file and nothing else: "report.PDF" is a PDF,
  // "a.jpg" a file.
  const WebClipKind kind = web_clip_kind(mime, std::string(file_name), std::nullopt);
  KST_TRY(auto added, web_source_submit(parts_.sender, clock_, format::kMimeFileClip,
                                        format::file_payload_encode(file_name, mime, bytes)));
  added.kind = kind;
  return added;
}

}  // namespace kst::desktop::history
