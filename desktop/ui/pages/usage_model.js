// The pure parts of the Usage tab: the one table of categories and transports (order, label,
// colour), the totals bars and their legends, the details per category, the relay meter and the
// device lines, from the answer of `usage_detail`.

export const USAGE_CATEGORIES = [
  {
    key: "clipboard",
    label: "Clipboard",
    color: "#3b82f6",
    transports: [
      { key: "folder", label: "Folder", color: "#3b82f6" },
      { key: "webdav", label: "WebDAV", color: "#2563eb" },
      { key: "lan", label: "LAN", color: "#60a5fa" },
    ],
  },
  {
    key: "filesend",
    label: "File send",
    color: "#22c55e",
    transports: [
      { key: "lan", label: "LAN", color: "#22c55e" },
      { key: "direct", label: "Direct", color: "#16a34a" },
      { key: "relay", label: "Relay", color: "#4ade80" },
    ],
  },
  { key: "foldersync", label: "Folder jobs", color: "#f59e0b", transports: [{ key: "local", label: "Local", color: "#f59e0b" }] },
];

const rowsOf = (answer) => (Array.isArray(answer && answer.rows) ? answer.rows : []);
const bytesOf = (r) => Number(r.bytes) || 0;

// The bar of one direction: the total over every row (unknown categories included) and one
// segment per known category with bytes, in table order.
export function totalsBar(rows, direction) {
  const ofDir = rows.filter((r) => r.direction === direction);
  const total = ofDir.reduce((n, r) => n + bytesOf(r), 0);
  const segments = [];
  for (const c of USAGE_CATEGORIES) {
    const bytes = ofDir.filter((r) => r.category === c.key).reduce((n, r) => n + bytesOf(r), 0);
    if (total > 0 && bytes > 0) segments.push({ label: c.label, color: c.color, bytes, width: (bytes * 100) / total });
  }
  return { total, segments };
}

// The legend of one direction: category and transport pairs that have a row.
export function legendEntries(rows, direction) {
  const out = [];
  for (const c of USAGE_CATEGORIES)
    for (const t of c.transports)
      if (rows.some((r) => r.direction === direction && r.category === c.key && r.transport === t.key))
        out.push({ text: c.label + " - " + t.label, color: t.color });
  return out;
}

// One detail per known category that has rows: out and in bytes, and the split by transport.
export function categoryDetails(rows) {
  const out = [];
  for (const c of USAGE_CATEGORIES) {
    const mine = rows.filter((r) => r.category === c.key);
    if (!mine.length) continue;
    const sum = (f) => mine.filter(f).reduce((n, r) => n + bytesOf(r), 0);
    const outBytes = sum((r) => r.direction === "out");
    const inBytes = sum((r) => r.direction === "in");
    const total = outBytes + inBytes;
    const segments = [];
    for (const t of c.transports) {
      const bytes = sum((r) => r.transport === t.key);
      if (total > 0 && bytes > 0) segments.push({ label: t.label, color: t.color, bytes, width: (bytes * 100) / total });
    }
    out.push({ label: c.label, outBytes, inBytes, segments });
  }
  return out;
}

// The relay meter: null when there is no relay summary; a cap of 0 is no limit.
export function relayMeter(quota) {
  const relay = quota && quota.relay;
  if (!relay) return null;
  const used = Number(relay.used_today) || 0;
  const cap = Number(relay.cap) || 0;
  const max = Number(relay.transfer_max_bytes) || 0;
  const capped = cap > 0;
  const pct = capped ? Math.min(100, Math.round((used * 100) / cap)) : 0;
  return { used, cap, capped, pct, transferMax: max };
}

// A device line's label and tooltip: the label when there is one, else the short id.
export function deviceLabel(dev) {
  const label = typeof dev.label === "string" ? dev.label : "";
  const id = typeof dev.deviceId === "string" ? dev.deviceId : "";
  if (label) return { text: label, title: label };
  if (!id) return { text: "Unknown device", title: "Unknown device" };
  return { text: id.length > 10 ? id.slice(0, 10) + "..." : id, title: id };
}

// Whether "All your devices" can be chosen.
export const allScopeAvailable = (answer) => Boolean(answer && (answer.linked || Number(answer.peerCount) > 0));

export { rowsOf };
