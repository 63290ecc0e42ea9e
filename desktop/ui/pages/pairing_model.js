// What the pairing screens show, as pure functions: the nearby rows, the code's countdown line,
// the fingerprint in groups, and how a failed attempt is read (dead code, redial, unconfirmed).
import { boundPeerText } from "./format.js";

export const NEARBY_EMPTY_GRACE_MS = 6000;
const kFallbackSentence = "That device could not be added. Ask it to try again.";

// Letters and digits only, cut into groups of four; nothing for an empty value.
export function groupFingerprint(fp) {
  const bare = String(fp ?? "").replace(/[^0-9A-Za-z]/g, "");
  return (bare.match(/.{1,4}/g) || []).join(" ");
}

export function peerLabel(name) {
  return boundPeerText(name) || "A nearby device";
}

// The paired banner's sentence for the device just added.
export const pairedBannerText = (name) => "Added " + peerLabel(name) + ". It will sync with this computer automatically.";

// The row's button text, its meta line and its accessible name.
export function nearbyRowView(row) {
  const label = boundPeerText(row.name) || "(unnamed device)";
  let meta = "";
  if (row.member) meta = "already one of your devices";
  else if (row.source === "asked") meta = "asked to join";
  else if (row.source === "via" && row.via) meta = "found via " + boundPeerText(row.via);
  return { label, meta, aria: "Connect to " + label, fingerprint: groupFingerprint(row.fingerprint) };
}

// Rows drawn again only when this changes, so focus on a row survives the poll.
export function nearbySignature(rows) {
  return JSON.stringify(rows.map((r) => [r.name, r.hosts, r.port, r.pv, r.source, r.requestId, r.via, r.member]));
}

export function showStillLooking(rowCount, nowMs, lookingSinceMs) {
  return rowCount === 0 && nowMs - lookingSinceMs > NEARBY_EMPTY_GRACE_MS;
}

// "Expires in 2m 5s -- 3 tries left." from the back end's status; "" when the code is gone.
export function codeExpiryLine(status) {
  if (!status) return "";
  const s = Number(status.secondsLeft) || 0;
  const time = s >= 60 ? Math.floor(s / 60) + "m " + (s % 60) + "s" : s + "s";
  const n = Number(status.attemptsLeft) || 0;
  return "Expires in " + time + " -- " + (n === 1 ? "1 try left" : n + " tries left") + ".";
}

// A failed attempt: the record's pairing code ("setup_failed" without one), and what to do.
export function nearbyPairingError(e) {
  const rec = e && typeof e === "object" ? e : null;
  const code = rec && typeof rec.pairing === "string" && rec.pairing ? rec.pairing : "setup_failed";
  const retryable = rec ? rec.retryable === true : false;
  const verdict = code.startsWith("pair_");
  const message = rec ? String(rec.message ?? "") : String(e ?? "");
  return {
    code,
    dead: verdict && !retryable,
    redial: code === "pair_wrong_code",
    unconfirmed: code === "pair_unconfirmed",
    sentence: message || kFallbackSentence,
  };
}

// The outcome of an accepted request: paired with its name, or the sentence to show. A refusal
// closed the joiner's connection, so nothing is retried here; a dead code says to start again.
export function acceptOutcomeView(answer, heldName) {
  if (answer && answer.ok === true) return { paired: true, name: String(answer.name || heldName || "") };
  const error = String(answer?.error ?? "").trim() || kFallbackSentence;
  const dead = Boolean(answer?.code) && answer?.retryable !== true;
  return { paired: false, sentence: dead ? error + " Pick that device again to get a fresh code." : error };
}

// A device already set up, as the joining device lists it.
export function foundDeviceView(row) {
  const label = boundPeerText(row?.name) || "(unnamed device)";
  return { label, aria: "Connect to " + label };
}

// The found list is drawn again only when this changes.
export function foundSignature(rows) {
  return JSON.stringify(rows.map((r) => [r.name, r.id, r.hosts, r.port]));
}

// The notice card for a parked join request, or null when none waits. A request that names a
// device already in is no new device: most likely an old request something on the network plays
// back, so the card says so rather than inviting a code.
export function requestNoticeView(answer) {
  if (!answer || typeof answer !== "object" || !answer.id) return null;
  const name = peerLabel(answer.name);
  if (answer.member) {
    return {
      id: String(answer.id),
      name,
      body:
        peerLabel(answer.member) +
        " is already one of your devices. Unless you set it up again, dismiss this: something on your network " +
        "may be repeating an old request.",
    };
  }
  return { id: String(answer.id), name, body: name + " wants to join Kestralon." };
}

// A failed pairing call as {code, message, retryable}: the confirm's own record as it comes, a
// front-end error record by its `pairing` field, a text or message holding such a record as JSON,
// else "setup_failed" with the text.
export function pairingInvokeError(e) {
  const fromRecord = (r) => ({ code: String(r.code), message: String(r.message ?? ""), retryable: r.retryable === true });
  if (e && typeof e === "object" && typeof e.code === "string" && e.code) return fromRecord(e);
  if (e && typeof e === "object" && typeof e.kind === "string") {
    return { code: e.pairing || "setup_failed", message: String(e.message ?? ""), retryable: e.retryable === true };
  }
  const text = e && typeof e === "object" ? e.message : e;
  if (typeof text === "string" && text.trim().startsWith("{")) {
    try {
      const r = JSON.parse(text);
      if (r && typeof r.code === "string" && r.code) return fromRecord(r);
    } catch {
      // not a record: the text itself is the message
    }
  }
  return { code: "setup_failed", message: (typeof text === "string" && text) || "Pairing failed.", retryable: true };
}

export const isPairingVerdict = (code) => typeof code === "string" && code.startsWith("pair_");

// What the joiner does after a refused code: "retype" (the code still lives: redial or wait for the
// other device), "dead" (spent or timed out: start again), "other" (not a verdict on the code).
export function joinConfirmPlan(e) {
  const f = pairingInvokeError(e);
  if (isPairingVerdict(f.code) && f.retryable) {
    return { kind: "retype", sentence: f.message || "That code was not accepted. Check the code on the other device and try again." };
  }
  if (isPairingVerdict(f.code)) {
    return { kind: "dead", sentence: f.message || "That code no longer works. Start again on the other device to get a fresh one." };
  }
  const fallback =
    f.code === "save_failed_after_pairing"
      ? "The devices connected, but this setup could not be saved. Fix the folder or permission problem, then start pairing again."
      : "Pairing could not start. Check this device's storage and try again.";
  return { kind: "other", sentence: f.message || fallback };
}

// The code panel's prompt and peer line for the device that shows the code.
export function joinCodePrompt(name) {
  const label = boundPeerText(name);
  if (!label) return { prompt: "Type the code shown on the other device:", peer: "" };
  return { prompt: 'Type the code shown on "' + label + '":', peer: '"' + label + '" is showing the code.' };
}

export const kNoDiscoveryText =
  "No nearby devices have been discovered. Make sure Kestralon is open on the other device and both devices " +
  "use the same network. If they still cannot find each other, open Advanced to connect by address and check " +
  "that your firewall allows Kestralon.";

// Without a multicast DNS responder here the note names that cause, as Add a device does; else it
// says that nothing was heard.
export function noDiscoveryView(info) {
  const off = typeof info?.discoveryOff === "string" ? info.discoveryOff.trim() : "";
  return {
    warn: info?.noDiscovery === true,
    text: off ? "Could not look for nearby devices: " + off : kNoDiscoveryText,
  };
}

// The found list's empty note: still looking, then after 15 s the hint that nothing answered;
// none while the no-discovery note says it (the screen says it once).
export const FOUND_EMPTY_GRACE_MS = 15000;
export function foundEmptyText(nowMs, lookingSinceMs, noDiscovery = false) {
  if (noDiscovery) return "";
  return nowMs - lookingSinceMs >= FOUND_EMPTY_GRACE_MS
    ? "No devices found yet. Open Kestralon on your other device and check that both devices use the same network. You can also open Advanced to connect by address."
    : "Looking for devices that are already using Kestralon...";
}

// The joiner's own address as the other computer's address form takes it: the first host with
// the port ("[v6]:port" for IPv6); nothing without a host or a port.
export function joinAddressText(info) {
  const port = Number(info?.port) || 0;
  const host = Array.isArray(info?.hosts) && info.hosts.length ? String(info.hosts[0]) : "";
  if (!port || !host) return "";
  return (host.includes(":") && !host.startsWith("[") ? "[" + host + "]" : host) + ":" + port;
}

// The "A device wants to join" banner over the same list as the add-a-device screen: hidden when
// no device waits or the user said "Not now" to this very set; `key` names the set, `sig` what is
// drawn (so an unchanged banner keeps the focus on its button).
export function waitingBannerView(rows, dismissedKey) {
  const list = Array.isArray(rows) ? rows : [];
  const key = list
    .map((r) => String(r?.name ?? "") + "@" + (Array.isArray(r?.hosts) ? r.hosts.join(",") : "") + ":" + (r?.port ?? ""))
    .join("|");
  if (!list.length || key === dismissedKey) return { hidden: true, key, sig: null };
  const sig = key + "#" + list.length + "#" + list.map((r) => r?.pv ?? "").join(",");
  const one = list.length === 1;
  return {
    hidden: false,
    key,
    sig,
    text: one
      ? '"' + peerLabel(list[0].name) + '" wants to join. It only gets in once you show it a code.'
      : list.length + " devices want to join. Each one only gets in once you show it a code.",
    primary: one ? "Show it a code" : "Choose a device",
  };
}

// The join screen's code field as it is typed: letters and digits only, upper case, with one "-"
// after the first group (4 when more than 6 characters remain, else 3). Nothing is ever cut, since
// a device may show a code of any length. `caret` is where the caret was in `text`; the answer
// keeps it at the same count of letters and digits, one further once that count passes the dash.
export function formatPairCodeInput(text, caret) {
  const value = String(text ?? "");
  const at = Math.max(0, Math.min(Number.isInteger(caret) ? caret : value.length, value.length));
  const keep = (s) => s.replace(/[^0-9A-Za-z]/g, "").toUpperCase();
  const code = keep(value);
  const before = keep(value.slice(0, at)).length;
  const group = code.length > 6 ? 4 : 3;
  if (code.length <= group) return { text: code, caret: before };
  return {
    text: code.slice(0, group) + "-" + code.slice(group),
    caret: before > group ? before + 1 : before,
  };
}
