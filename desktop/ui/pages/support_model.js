// The pure parts of the help section: the health check's verdict once the connection checks are
// in, the report dialog's size line, the last report line and the crash notice's two parts.

export const kReportNoteMax = 1000;

// "About <n> KB will be sent.", n the size in KB rounded, at least 1.
export function reportSizeLine(bytes) {
  const n = Math.max(1, Math.round((Number(bytes) || 0) / 1024));
  return "About " + n + " KB will be sent.";
}

const two = (n) => String(n).padStart(2, "0");

// The stored {id, ts} as "Last report sent: <id>, yyyy-mm-dd hh:mm" in local time; null when the
// stored text is missing, not JSON or holds no id.
export function lastReportLine(stored) {
  if (typeof stored !== "string") return null;
  let v;
  try {
    v = JSON.parse(stored);
  } catch {
    return null;
  }
  if (!v || typeof v !== "object" || v.id === undefined || v.id === null || v.id === "") return null;
  const d = new Date(Number(v.ts));
  if (Number.isNaN(d.getTime())) return "Last report sent: " + String(v.id);
  const date = d.getFullYear() + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate());
  return "Last report sent: " + String(v.id) + ", " + date + " " + two(d.getHours()) + ":" + two(d.getMinutes());
}

const needsAttention = (c) => c && (c.status === "warning" || c.status === "problem");

// The health answer with the connection checks appended: any warning or problem among them turns
// the verdict to attention. `failed` means the network check could not finish.
export function healthWithNetwork(health, checks, failed) {
  const out = { ...health, checks: [...(health.checks || [])] };
  if (failed) {
    out.overall = "attention";
    out.title = "Network check could not finish";
    out.summary = "Choose Check again to retry the connection checks.";
    return out;
  }
  out.checks.push(...(checks || []));
  if ((checks || []).some(needsAttention)) {
    out.overall = "attention";
    out.title = "Kestralon found something to check";
    out.summary = "Follow the suggestion beside each highlighted item.";
  }
  return out;
}

// The marker before a check: a drawn tick for "ok", "i" for "info", "!" otherwise.
export function healthMarker(status) {
  if (status === "ok") return "";
  return status === "info" ? "i" : "!";
}

// The crash notice's text: its first line is the title, the rest the body.
export function crashNoticeParts(text) {
  const lines = String(text).split(/\r?\n/);
  return { title: lines[0], body: lines.slice(1).join(" ").trim() };
}

// The report kind the dialog sends: "crash" or "auto" as asked, else "manual".
export const reportKindOf = (kind) => (kind === "crash" || kind === "auto" ? kind : "manual");
