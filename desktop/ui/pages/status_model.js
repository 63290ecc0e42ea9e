// Texts the status refresh draws from the status record: the run pill, the sync line and the
// signature that keeps the update banner from being rewritten every 2 seconds.
import { agoFromSecs, agoText } from "./format.js";
import { healthWorstText } from "./diagnostics_model.js";
import { SYNC_LAN_ONLY, syncMethod } from "./sync_methods.js";

export function runPill(s) {
  if (!s || !s.running) return { text: "not running", ok: false };
  const lanIdle = syncMethod(s.sync_mode).word === SYNC_LAN_ONLY && !(s.peers_connected > 0);
  let text;
  if (s.paused) text = "paused";
  else if (!s.other_devices_seen) text = "ready";
  else if (lanIdle) text = "waiting";
  else text = "syncing";
  const ok = !s.paused && !(lanIdle && s.other_devices_seen);
  return { text, ok };
}

// `deviceHealth`: the last `device_health` answer ({upToDate, counted, worst}), or null. Once it
// counts a device the line says how many have saved every clip, and which one is furthest behind.
export function peerPart(s, deviceHealth, locale = undefined) {
  const counted = Number(deviceHealth && deviceHealth.counted) || 0;
  if (counted > 0) {
    const upToDate = Number(deviceHealth.upToDate) || 0;
    const worst = deviceHealth.worst ? " - " + healthWorstText(deviceHealth.worst, (secs) => agoFromSecs(secs, locale)) : "";
    return upToDate + " of " + counted + " devices up to date" + worst;
  }
  const n = Number(s.peers_connected) || 0;
  if (n <= 0) return "no other device connected";
  const word = n === 1 ? "1 other" : n + " others";
  return n + 1 + " devices connected (this one and " + word + ")";
}

// The sync line's sentence and whether it is drawn in the danger colour. It names the way this
// device syncs: a LAN-only device has no folder or server to reach (its own local folder is read
// at once), so its line speaks of the devices on the network.
export function healthSentence(s, nowMs, deviceHealth) {
  const peers = peerPart(s, deviceHealth);
  const method = syncMethod(s.sync_mode);
  const lan = method.word === SYNC_LAN_ONLY;
  const connected = Number(s.peers_connected) > 0;
  if (lan && connected && (s.sync_ok || s.last_sync_ms === 0)) {
    return { text: "Syncing over your local network - " + peers, danger: false };
  }
  if (s.last_sync_ms === 0 && !lan) {
    return { text: method.connecting + " - " + peers, danger: false };
  }
  if (s.sync_ok || s.last_sync_ms === 0) {
    if (!s.other_devices_seen) {
      return { text: "Ready - add Kestralon on another device to start syncing", danger: false };
    }
    if (lan) {
      return { text: "No devices on your network - clips will sync when one comes online", danger: false };
    }
    return { text: "Last sync check: " + agoText(s.last_sync_ms, nowMs) + " - " + peers, danger: false };
  }
  return {
    text: "Sync error - folder or server unreachable (last ok " + agoText(s.last_sync_ms, nowMs) + ")",
    danger: true,
  };
}

// The header's word while the system clipboard cannot be reached: copies made meanwhile are not
// captured, and the program keeps connecting. Empty while the clipboard works.
export function clipboardNotice(s) {
  if (!s || !s.clipboard_attention) return "";
  return "Clipboard not connected - copies are not captured until it is back (" + String(s.clipboard_attention) + ")";
}

// Whether the status names the outside server `which` ("account", "report", "telemetry"): a
// control that needs one is offered only then. Before the first status none is taken as named,
// so nothing is offered, or shown ticked, that may have no server behind it.
export const serverNamed = (s, which) => !!s && s[which + "_server"] === true;

// The label of every button that opens the report dialog: it sends only where a report server is.
export const reportOpenerLabel = (s) => (serverNamed(s, "report") ? "Send bug report" : "Report a problem");

// What the switches say where their server is missing.
export const kNoReportServerSwitch = "This build has no report server, so no report is sent automatically.";
export const kNoTelemetryServerSwitch = "This build has no statistics server, so none are shared.";

// A build with no update server can never check: its pages say how to update instead. A version
// is called the latest only once a check has succeeded.
export const kNoUpdateServer =
  "This build does not check for updates: it has no update server. To update, install a newer version from " +
  "https://kestralon.app/updates/ over this one; your clips, folders and devices stay.";

export function updateStateSig(s) {
  const avail = s.update_available;
  if (avail && avail !== s.app_version) return "avail:" + avail + ":" + s.app_version;
  if (s.update_server === false) return "noserver:" + s.app_version;
  if (!s.last_update_check_ms) return "unchecked:" + s.app_version;
  return "latest:" + s.app_version;
}

export const isReconnectingKind = (kind) => kind === "network" || kind === "storage" || kind === "server";

// What the update state writes in its four places, from the status record alone.
export function updateView(s) {
  const sig = updateStateSig(s);
  const have = "v" + s.app_version;
  if (sig.startsWith("avail:")) {
    const v = "v" + s.update_available;
    return {
      sig,
      available: true,
      toolbar: "Update " + v + " is available.",
      line: "Update available: " + v + " (you have " + have + ").",
      banner: "Kestralon " + v + " is available. ",
    };
  }
  if (sig.startsWith("noserver:")) return { sig, available: false, noServer: true, toolbar: "", line: kNoUpdateServer, banner: "" };
  if (sig.startsWith("unchecked:"))
    return { sig, available: false, toolbar: "", line: "Not checked for updates yet (you have " + have + ").", banner: "" };
  return { sig, available: false, toolbar: "", line: "You are on the latest version (" + have + ").", banner: "" };
}

// The sentence after an install that found nothing to install (the feed no longer offers the
// version the status named).
export const kNoUpdateToInstall = "No update is available right now. Kestralon will keep checking.";
