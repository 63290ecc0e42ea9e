// The Usage tab: bytes this device, or every device, moved today or over 30 days, by feature and
// transport, the relay allowance of a linked account and one line per device. Loaded when the
// tab is entered or a toggle pressed, never on a timer; only the latest request's answer draws.
import { $, invoke } from "./bridge.js";
import { boundServerText, fmtBytes, pctText } from "./format.js";
import { handleError } from "./ui_errors.js";
import { page } from "./page_state.js";
import { serverNamed } from "./status_model.js";
import {
  allScopeAvailable,
  categoryDetails,
  deviceLabel,
  legendEntries,
  relayMeter,
  rowsOf,
  totalsBar,
} from "./usage_model.js";

const usage = { scope: "device", windowDays: 30, seq: 0 };

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function muted(text) {
  return el("p", "muted", text);
}

function paintToggles() {
  const set = (id, on) => {
    const b = $(id);
    b.classList.toggle("on", on);
    b.setAttribute("aria-pressed", on ? "true" : "false");
  };
  set("usage-scope-device", usage.scope === "device");
  set("usage-scope-all", usage.scope === "all");
  set("usage-window-today", usage.windowDays === 1);
  set("usage-window-30", usage.windowDays === 30);
}

function bar(segments, emptyName) {
  const b = el("div", "usagebar");
  b.setAttribute("role", "img");
  for (const s of segments) {
    const seg = el("span");
    seg.style.width = s.width + "%";
    seg.style.background = s.color;
    seg.title = s.label + ": " + fmtBytes(s.bytes);
    b.append(seg);
  }
  b.setAttribute(
    "aria-label",
    segments.length ? segments.map((s) => s.label + " " + fmtBytes(s.bytes)).join(", ") : emptyName,
  );
  return b;
}

function relayBlock(quota) {
  const out = [el("h3", "", "Relay quota today")];
  const m = relayMeter(quota);
  if (!m) return [...out, muted("Relay quota unavailable.")];
  out.push(
    el("p", "", m.capped ? fmtBytes(m.used) + " of " + fmtBytes(m.cap) + " (" + pctText(m.pct) + ")" : fmtBytes(m.used) + " today (no limit)"),
  );
  if (m.capped) {
    const b = el("div", "bar");
    b.setAttribute("role", "progressbar");
    b.setAttribute("aria-valuemin", "0");
    b.setAttribute("aria-valuemax", "100");
    b.setAttribute("aria-valuenow", String(m.pct));
    b.setAttribute("aria-label", "Relay quota used today");
    const fill = el("span");
    fill.style.width = m.pct + "%";
    b.append(fill);
    out.push(b);
  }
  out.push(muted(m.transferMax > 0 ? "Per-transfer cap: " + fmtBytes(m.transferMax) : "Per-transfer cap: no limit"));
  return out;
}

function directionBlock(rows, direction, heading) {
  const t = totalsBar(rows, direction);
  const out = [el("h3", "", heading), bar(t.segments, "No activity yet")];
  out.push(muted(t.total > 0 ? fmtBytes(t.total) + " total" : "No activity yet"));
  const legend = legendEntries(rows, direction);
  if (legend.length) {
    const ul = el("ul", "usage-legend");
    for (const entry of legend) {
      const li = el("li");
      const sw = el("span", "swatch");
      sw.style.background = entry.color;
      li.append(sw, document.createTextNode(entry.text));
      ul.append(li);
    }
    out.push(ul);
  }
  return out;
}

// Falls back to this device when "All your devices" cannot be chosen; true when it fetched again.
function scopeCheck(answer) {
  const available = allScopeAvailable(answer);
  const all = $("usage-scope-all");
  if (!available && document.activeElement === all) $("usage-scope-device").focus();
  all.disabled = !available;
  const hint = $("usage-scope-hint");
  hint.hidden = available;
  const how = serverNamed(page.lastStatus, "account") ? "Link your account or connect" : "Connect";
  hint.textContent = available ? "" : how + " a peer device on your LAN to see usage across all your devices.";
  if (!available && usage.scope === "all") {
    usage.scope = "device";
    paintToggles();
    fetchAndRender();
    return true;
  }
  paintToggles();
  return false;
}

function render(answer) {
  const body = $("usage-body");
  const rows = rowsOf(answer);
  // The relay is the account server's: without one there is no quota to show.
  const parts = serverNamed(page.lastStatus, "account") ? [...relayBlock(answer.quota)] : [];
  if (answer.source === "local" && answer.scope === "all" && answer.linked)
    parts.push(el("p", "hint", "Server unreachable - showing local data."));
  parts.push(...directionBlock(rows, "out", "Sent"), ...directionBlock(rows, "in", "Received"));
  const details = categoryDetails(rows);
  if (details.length) {
    parts.push(el("h3", "", "By category"));
    for (const d of details) {
      const row = el("div", "usage-row");
      const meta = el("div", "rowmeta");
      meta.append(el("strong", "", d.label), el("span", "muted", " Out " + fmtBytes(d.outBytes) + " / In " + fmtBytes(d.inBytes)));
      row.append(meta, bar(d.segments, "No activity yet"));
      parts.push(row);
    }
  }
  if (answer.scope === "all") {
    parts.push(el("h3", "", "By device"));
    const devices = Array.isArray(answer.devices) ? answer.devices : [];
    if (!devices.length) parts.push(muted("No device activity yet."));
    for (const dev of devices) {
      const label = deviceLabel(dev);
      const line = el("div", "usage-device");
      const name = el("span", "usage-device-label", dev.label ? boundServerText(label.text) : label.text);
      name.title = dev.label ? boundServerText(label.title) : label.title;
      line.append(name, el("span", "muted", "Sent " + fmtBytes(dev.bytesOut) + " / Received " + fmtBytes(dev.bytesIn)));
      parts.push(line);
    }
  }
  body.replaceChildren(...parts);
  scopeCheck(answer);
}

async function fetchAndRender() {
  const body = $("usage-body");
  body.replaceChildren(muted("Loading..."));
  const mine = ++usage.seq;
  try {
    const answer = await invoke("usage_detail", { scope: usage.scope, windowDays: usage.windowDays });
    if (mine !== usage.seq) return;
    render(answer || {});
  } catch (e) {
    if (mine !== usage.seq) return;
    body.replaceChildren(muted("Usage unavailable. Try again after the next sync."));
    handleError(e);
  }
}

function loadUsage() {
  paintToggles();
  fetchAndRender();
}

// The tab bar's entry: entering the tab reads the usage afresh.
export const tabEntry = {
  id: "usage",
  wire: () => wireUsageTab(),
  entered: (shown) => {
    if (shown) loadUsage();
  },
};

function wireUsageTab() {
  $("usage-scope-device").addEventListener("click", () => {
    usage.scope = "device";
    loadUsage();
  });
  $("usage-scope-all").addEventListener("click", () => {
    if ($("usage-scope-all").disabled) return;
    usage.scope = "all";
    loadUsage();
  });
  $("usage-window-today").addEventListener("click", () => {
    usage.windowDays = 1;
    loadUsage();
  });
  $("usage-window-30").addEventListener("click", () => {
    usage.windowDays = 30;
    loadUsage();
  });
  paintToggles();
}
