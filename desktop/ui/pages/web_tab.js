// The Web tab: turns web access on and off, shows where phones reach it (with copy, open and a
// QR code), the access code, the permission every browser gets, and the signed-in browsers. One
// status answer fills every field. Copies go through the program's own clipboard write, so an
// access code or an address never becomes a clip.
import { $, invoke, listen, setAttr, setHidden, setTextContent } from "./bridge.js";
import { boundPeerText } from "./format.js";
import { qrImageSource } from "./setup_model.js";
import { handleError, showStatus } from "./ui_errors.js";
import {
  webConnectedToast,
  webHostUrl,
  webMoreAddresses,
  webPill,
  webQrUrl,
  webSessionCountText,
  webSessionRowText,
  webToggleTurnsOn,
} from "./web_model.js";
import { onChange } from "./watch.js";

const WEB_POLL_MS = 5000;

export const webState = {
  webLastStatus: null,
  webQrUserHidden: false,
  webQrDrawnUrl: null,
  moreOpen: false,
  moreSig: null,
  sessionsSig: null,
};

function setText(id, text) {
  const el = $(id);
  if (el && el.textContent !== text) el.textContent = text;
}

export function setWebPill(status) {
  const pill = $("web-pill");
  if (!pill) return;
  const p = webPill(status);
  setHidden(pill, false);
  setTextContent(pill, p.text);
  if (pill.title !== p.title) pill.title = p.title;
  pill.classList.toggle("ok", p.on);
  pill.classList.toggle("muted", !p.on);
}

export async function webCopyText(text) {
  if (!text) return;
  try {
    await invoke("web_copy_text", { text });
    showStatus("Copied.");
  } catch {
    showStatus("Could not copy. Select and copy the text instead.");
  }
}

export function webOpenUrl(url) {
  if (url) window.open(url, "_blank", "noopener,noreferrer");
}

async function drawWebQr(url) {
  const box = $("web-qr");
  const caption = document.createElement("p");
  caption.id = "web-qr-caption";
  caption.className = "hint";
  webState.webQrDrawnUrl = url;
  let src = null;
  try {
    src = qrImageSource(await invoke("render_qr", { text: url }));
  } catch {
    src = null;
  }
  if (webState.webQrDrawnUrl !== url) return;
  if (!src) {
    caption.textContent = "Could not draw the QR code.";
    box.replaceChildren(caption);
    webState.webQrDrawnUrl = null;
    return;
  }
  const frame = document.createElement("div");
  frame.className = "qr-frame";
  frame.setAttribute("role", "img");
  frame.setAttribute("aria-label", "QR code for " + url);
  const img = document.createElement("img");
  img.src = src;
  img.alt = "";
  img.width = 180;
  img.height = 180;
  frame.append(img);
  caption.textContent = "Scan to open " + url + ". The access code is not in the QR code.";
  box.replaceChildren(frame, caption);
}

export function syncWebQr(status) {
  const url = webQrUrl(status, webState.webQrUserHidden);
  const shown = url !== null;
  const toggle = $("web-host-qr");
  setTextContent(toggle, shown ? "Hide QR code" : "Show QR code");
  setAttr(toggle, "aria-expanded", shown ? "true" : "false");
  setHidden($("web-qr"), !shown);
  if (!shown) return;
  if (webState.webQrDrawnUrl !== url) drawWebQr(url);
}

function renderMore(status) {
  const more = webMoreAddresses(status);
  const list = $("web-more");
  const toggle = $("web-more-toggle");
  if (more.length === 0) webState.moreOpen = false;
  // The list is built anew only when its addresses or its state changed.
  const sig = JSON.stringify([more, webState.moreOpen]);
  if (sig === webState.moreSig) return;
  webState.moreSig = sig;
  list.replaceChildren();
  for (const m of more) {
    const li = document.createElement("li");
    const a = document.createElement("a");
    a.href = m.url;
    a.target = "_blank";
    a.rel = "noopener noreferrer";
    a.textContent = m.url;
    const group = document.createElement("span");
    group.className = "web-more-extra";
    const kind = document.createElement("span");
    kind.className = "muted";
    kind.textContent = " " + m.kind;
    const copy = document.createElement("button");
    copy.type = "button";
    copy.textContent = "Copy";
    copy.addEventListener("click", () => webCopyText(m.url));
    group.append(kind, copy);
    li.append(a, group);
    list.append(li);
  }
  toggle.hidden = more.length === 0;
  list.hidden = !webState.moreOpen || more.length === 0;
  toggle.textContent = webState.moreOpen ? "Show fewer addresses" : "Show more addresses";
}

export function renderWeb(status) {
  webState.webLastStatus = status;
  setWebPill(status);
  const on = !!status.enabled;
  const state = $("web-state");
  setTextContent(state, on ? "ON" : "OFF");
  state.classList.toggle("ok", on);
  setText("web-toggle", on ? "Turn Off Web Access" : "Turn On Web Access");
  for (const id of ["web-access", "web-code-card", "web-permission-card", "web-sessions-card"]) setHidden($(id), !on);
  if (!on) {
    webState.moreOpen = false;
    syncWebQr(status);
    renderMore(null);
    return;
  }
  setText("web-device", "Device: " + (status.device_name || ""));
  // Without an address a phone on the network can open, there is nothing to copy, open or scan:
  // the address row goes, and the IP row says why in words, not in an address's type.
  const host = webHostUrl(status);
  const ip = status.ip_url || "";
  setHidden($("web-host-row"), !host);
  setText("web-host-url", host);
  setHidden($("web-ip-url"), !ip);
  setHidden($("web-ip-actions"), !ip);
  setHidden($("web-no-address"), !!ip);
  setText("web-ip-url", ip);
  renderMore(status);
  setText("web-port", "Port " + (status.port === null || status.port === undefined ? "-" : status.port));
  setHidden($("web-firewall"), status.firewall_hint !== true);
  setText("web-code", status.code || "");
  $("web-perm-rw").checked = status.permission === "read_add";
  $("web-perm-ro").checked = status.permission !== "read_add";
  syncWebQr(status);
  refreshWebSessions();
}

export async function refreshWeb() {
  let status;
  try {
    status = await invoke("web_status", {});
  } catch {
    return;
  }
  if (status && typeof status === "object") renderWeb(status);
}

export async function refreshWebSessions() {
  let sessions;
  try {
    sessions = await invoke("web_sessions", {});
  } catch {
    return;
  }
  if (!Array.isArray(sessions)) return;
  const list = $("web-sessions");
  const permission = webState.webLastStatus ? webState.webLastStatus.permission : "read_only";
  const sig = JSON.stringify([sessions, permission]);
  if (sig === webState.sessionsSig && list.children.length > 0) return;
  webState.sessionsSig = sig;
  list.replaceChildren();
  for (const s of sessions) {
    const li = document.createElement("li");
    li.id = "web-session-" + s.id;
    const text = document.createElement("span");
    text.textContent = webSessionRowText({ ...s, agent: boundPeerText(s.agent, 120), ip: boundPeerText(s.ip, 64) }, permission);
    const end = document.createElement("button");
    end.type = "button";
    end.textContent = "Disconnect";
    end.addEventListener("click", () =>
      invoke("web_disconnect", { id: s.id }).then(refreshWebSessions, (e) => handleError(e)),
    );
    li.append(text, end);
    list.append(li);
  }
  if (sessions.length === 0) {
    const li = document.createElement("li");
    li.className = "empty";
    li.textContent = "No browser is connected.";
    list.append(li);
  }
  setText("web-session-count", webSessionCountText(sessions.length));
}

async function toggleWeb() {
  $("web-error").hidden = true;
  try {
    if (webToggleTurnsOn(webState.webLastStatus)) {
      renderWeb(await invoke("web_start", {}));
    } else {
      await invoke("web_stop", {});
      renderWeb(await invoke("web_status", {}));
    }
  } catch (e) {
    $("web-error-text").textContent = e && typeof e === "object" && e.message ? e.message : String(e ?? "");
    $("web-error").hidden = false;
  }
}

async function regenerate() {
  try {
    const code = await invoke("web_regenerate_code", {});
    if (webState.webLastStatus) webState.webLastStatus.code = code;
    setText("web-code", code);
    showStatus("Code regenerated.");
  } catch (e) {
    handleError(e);
  }
}

async function permissionChanged() {
  const mode = $("web-perm-rw").checked ? "read_add" : "read_only";
  try {
    await invoke("web_set_permission", { mode });
    if (webState.webLastStatus) webState.webLastStatus.permission = mode;
    refreshWebSessions();
  } catch (e) {
    handleError(e);
  }
}

function webTabEntered(entered) {
  if (entered) refreshWeb();
}

// The tab bar's entry: entering the tab from another one reads the status afresh.
export const tabEntry = { id: "web", wire: () => wireWebTab(), entered: (shown, again) => webTabEntered(shown && !again) };

function wireWebTab() {
  $("web-toggle").addEventListener("click", toggleWeb);
  $("web-regenerate").addEventListener("click", regenerate);
  $("web-code-copy").addEventListener("click", () => webCopyText(webState.webLastStatus && webState.webLastStatus.code));
  $("web-host-copy").addEventListener("click", () =>
    webCopyText(webState.webLastStatus && webState.webLastStatus.preferred_url),
  );
  $("web-host-open").addEventListener("click", () =>
    webOpenUrl(webState.webLastStatus && webState.webLastStatus.preferred_url),
  );
  $("web-ip-copy").addEventListener("click", () => webCopyText(webState.webLastStatus && webState.webLastStatus.ip_url));
  $("web-ip-open").addEventListener("click", () => webOpenUrl(webState.webLastStatus && webState.webLastStatus.ip_url));
  $("web-host-qr").addEventListener("click", () => {
    if (!webState.webLastStatus || !webState.webLastStatus.preferred_url) return;
    webState.webQrUserHidden = !webState.webQrUserHidden;
    syncWebQr(webState.webLastStatus);
  });
  $("web-more-toggle").addEventListener("click", () => {
    webState.moreOpen = !webState.moreOpen;
    renderMore(webState.webLastStatus);
  });
  $("web-perm-ro").addEventListener("change", permissionChanged);
  $("web-perm-rw").addEventListener("change", permissionChanged);
  $("web-disconnect-all").addEventListener("click", () =>
    invoke("web_disconnect_all", {}).then(refreshWebSessions, (e) => handleError(e)),
  );
  $("web-pill").addEventListener("click", () => {
    const tab = $("navtab-web");
    if (tab) tab.click();
  });
  listen("web-status-changed", () => refreshWeb());
  listen("web-session-connected", (ev) => {
    const payload = ev && typeof ev === "object" && "payload" in ev ? ev.payload : ev;
    showStatus(webConnectedToast({ agent: boundPeerText(payload && payload.agent, 120), ip: boundPeerText(payload && payload.ip, 64) }));
  });
  refreshWeb();
  onChange("web", refreshWeb, WEB_POLL_MS, ["web_status", "web_sessions"]);
}
