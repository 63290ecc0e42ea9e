// The clip history's pure rules, shared by the Clipboard tab and the picker: which rows match,
// the render signature that lets an unchanged list survive the 2-second refresh, the counter,
// the highlighter's pieces and the bounded cache of decrypted previews.

export const FILE_MIME = "application/x-kestralon-file";
export const FILES_MIME = "application/x-kestralon-files";
export const PREVIEW_CACHE_MAX = 40;
export const DEFAULT_BATCH = 10;

export const isFileClip = (item) => !!item && item.mime === FILE_MIME;

export function batchSize(displayLimit) {
  return typeof displayLimit === "number" && displayLimit > 0 ? displayLimit : DEFAULT_BATCH;
}

export function historyMatches(allItems, query, archive) {
  if (query && archive && archive.results && archive.query === query) return archive.results;
  return (allItems || []).filter(
    (it) => !isFileClip(it) && (!query || String(it.preview ?? "").toLowerCase().includes(query)),
  );
}

// A row's label text is redrawn when a device's name becomes known, so the labels are in it.
export function renderSignature(query, shown, matchCount, rows, labelOf = (r) => r.device) {
  return JSON.stringify([query, shown, matchCount, rows.map((r) => [r.id, r.pinned === true, labelOf(r)])]);
}

// Device id -> name, from this device's status and the peers the mesh knows (trusted members
// offline included); a peer's name is its own, so it is bounded where it is shown.
export function deviceNames(status, peers) {
  const names = new Map();
  for (const p of Array.isArray(peers) ? peers : []) {
    if (p && typeof p.device_id === "string" && typeof p.name === "string" && p.name.trim()) names.set(p.device_id, p.name);
  }
  if (status && typeof status.device_id === "string" && typeof status.device_name === "string" && status.device_name.trim())
    names.set(status.device_id, status.device_name);
  return names;
}

// The text a history row names its device by: the device's name where known, else its id.
export function deviceLabelText(device, names) {
  const id = String(device ?? "");
  return (names && names.get(id)) || id;
}

export function counterText(query, matchCount, shown) {
  if (!query) return "";
  const base = matchCount === 1 ? "1 match" : matchCount + " matches";
  return matchCount > shown ? base + " - scroll for more" : base;
}

// Case-insensitive pieces of `text` for `query`: [{text, hit}], the hits keeping their own case.
export function highlightSegments(text, query) {
  const src = String(text ?? "");
  if (!query) return [{ text: src, hit: false }];
  const lower = src.toLowerCase();
  const q = query.toLowerCase();
  const out = [];
  let at = 0;
  for (;;) {
    const i = lower.indexOf(q, at);
    if (i < 0 || q.length === 0) break;
    if (i > at) out.push({ text: src.slice(at, i), hit: false });
    out.push({ text: src.slice(i, i + q.length), hit: true });
    at = i + q.length;
  }
  if (at < src.length || out.length === 0) out.push({ text: src.slice(at), hit: false });
  return out;
}

export function copyMessage(item) {
  if (item && item.thumb) return "Image copied. Paste it into your file manager or an image app.";
  if (item && item.mime === FILES_MIME) return "Files copied. Paste them into your file manager.";
  return "Copied to clipboard.";
}

// The question before a clip is deleted says where it goes: the back end deletes on every device
// only while "Delete on all devices" is on, and a device that has seen no other has no "ALL" to
// speak of.
export function deleteQuestion(everywhere, otherDevicesSeen = true) {
  if (everywhere && !otherDevicesSeen) {
    return { title: "Delete this clip?", body: "Delete this clip? This cannot be undone.", confirmLabel: "Delete", danger: true };
  }
  return everywhere
    ? {
        title: "Delete this clip everywhere?",
        body: "Delete this clip from ALL your devices? This cannot be undone.",
        confirmLabel: "Delete",
        danger: true,
      }
    : {
        title: "Delete this clip?",
        body: "Delete this clip from this device? Your other devices keep their copies. This cannot be undone.",
        confirmLabel: "Delete",
        danger: true,
      };
}

// Decrypted previews, dropped oldest-inserted first past the cap, and by id on delete.
export function makePreviewCache(max = PREVIEW_CACHE_MAX) {
  const map = new Map();
  return {
    get: (id) => map.get(id),
    has: (id) => map.has(id),
    set(id, record) {
      map.delete(id);
      map.set(id, record);
      while (map.size > max) map.delete(map.keys().next().value);
    },
    evict: (id) => map.delete(id),
    get size() {
      return map.size;
    },
  };
}

// The row to focus after deleting the clip at `ids[index]`: the next, else the previous.
export function deleteFocusTarget(ids, id) {
  const i = ids.indexOf(id);
  if (i < 0) return null;
  if (i + 1 < ids.length) return ids[i + 1];
  if (i > 0) return ids[i - 1];
  return null;
}

// Where one arrow press lands: {index, grow} with grow meaning "build one more batch first".
export function stepSelection(selectedIndex, rowCount, step, moreMatches) {
  if (rowCount === 0) return null;
  if (selectedIndex < 0) return { index: step > 0 ? 0 : rowCount - 1, grow: false, jumped: true };
  const next = Math.max(0, selectedIndex + step);
  if (next > rowCount - 1) return moreMatches ? { index: next, grow: true } : { index: rowCount - 1, grow: false };
  return { index: next, grow: false };
}

// The picker: received files are not clips; the filter is a plain lower-cased substring.
export function pickerFilter(items, search) {
  const q = String(search ?? "").toLowerCase();
  return (items || []).filter((it) => !isFileClip(it) && String(it.preview ?? "").toLowerCase().includes(q));
}

export const pickerKindLabel = (item) => (item && item.mime === "image/png" ? "image" : "text");

export function clampIndex(sel, length) {
  if (length <= 0) return 0;
  return Math.min(Math.max(0, sel), length - 1);
}

export function acceptBannerText(waiting) {
  if (!(waiting > 0)) return "";
  return (waiting === 1 ? "1 file is" : waiting + " files are") + " waiting for you to accept. ";
}

// What the approval band above the search box shows for the copied files and their band:
// null (hidden), {text} alone, or {text, button: "send" | "open-files"}. Sizes come formatted.
export function approvalBandView(files, band, size) {
  if (!files || files.length === 0 || !band || band.band === "auto") return null;
  if (band.band === "unsafe_names") return { text: String(band.message ?? "") };
  const count = band.count === 1 ? "1 file" : band.count + " files";
  if (band.band === "too_large") {
    return {
      text:
        count + " (" + size(band.total) + ") copied is too large to sync as a clip (limit " + size(band.hard_bytes) +
        '). Raise "Max clip size" in Settings, or use Send files instead.',
      button: "open-files",
    };
  }
  return { text: count + " (" + size(band.total) + ") copied. Sync as a clip?", button: "send" };
}
