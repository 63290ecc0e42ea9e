// The pure parts of the technical diagnostics panel and of Device activity: the text and colour of
// every row from the diagnostics record, the pending-deletions sentence, and the delivery,
// presence and reach texts of a device.
import { boundPeerText, groupThousands } from "./format.js";

const or = (v, fallback) => (v === null || v === undefined || v === "" ? fallback : String(v));

export function recentErrorsText(list) {
  const errors = Array.isArray(list) ? list : [];
  if (!errors.length) return { text: "none", tone: "" };
  const last = errors[errors.length - 1];
  return { text: errors.length + ", last: " + or(last.context, "") + ": " + or(last.message, ""), tone: "bad" };
}

// Deletions this device made that peers have not confirmed, each device named by its peer row.
export function pendingDeletesText(pending, peers) {
  const list = Array.isArray(pending) ? pending : [];
  if (!list.length) return "All devices up to date";
  const nameOf = (id) => {
    const p = (peers || []).find((x) => x.deviceId === id);
    return p && p.name ? p.name : String(id);
  };
  if (list.length === 1) {
    const n = Number(list[0].count) || 0;
    return "1 device (" + nameOf(list[0].deviceId) + ") has " + groupThousands(n) + (n === 1 ? " deletion waiting" : " deletions waiting");
  }
  return (
    list.length + " devices have deletions waiting: " +
    list.map((p) => nameOf(p.deviceId) + " (" + groupThousands(p.count) + ")").join(", ")
  );
}

export function deliveryText(row) {
  switch (row && row.delivery) {
    case "up_to_date":
      return "Up to date";
    case "waiting":
      return Number(row.waiting) === 1 ? "1 clip waiting" : (Number(row.waiting) || 0) + " clips waiting";
    case "old_version":
      return "Older version, cannot confirm";
    default:
      return "Waiting for first sync";
  }
}

// The header's note on the device furthest behind: "Laptop: 3 clips waiting, last seen 5 minutes
// ago" (the age only for a device that is not online and was seen). `ago` as for presenceText.
export function healthWorstText(row, ago) {
  const name = boundPeerText(row && row.name) || "Another device";
  const seen = row && row.online !== true && typeof row.lastSeenSecs === "number" ? ", last seen " + ago(row.lastSeenSecs) : "";
  return name + ": " + deliveryText(row).toLowerCase() + seen;
}

// `ago` turns a number of seconds into the relative wording.
export function presenceText(row, ago) {
  switch (row && row.presence) {
    case "online":
      return "Online now";
    case "gone":
      return "Not seen for 90+ days -- probably gone; remove it if you no longer use it";
    case "never":
      return "Not seen yet";
    default:
      return "Last seen " + (row && typeof row.lastSeenSecs === "number" ? ago(row.lastSeenSecs) : "just now");
  }
}

export function reachText(reach) {
  switch (reach) {
    case "two_way":
      return "Two-way";
    case "inbound_only":
      return "Reaches us only -- its firewall blocks incoming connections; clips still flow over its connection";
    case "outbound_only":
      return "We reach it only";
    case "unreachable":
      return "Not reachable";
    default:
      return "";
  }
}

const yesNo = (b) => (b ? "yes" : "no");
const good = (b) => (b ? "ok" : "bad");

// Every row of the panel as [element id, text, tone]; tone "ok", "bad" or "" (neutral), red kept
// for faults (a choice such as LAN off or no account is neutral); text null leaves the row out, for
// what cannot apply on this platform. `when` turns a millisecond time into the relative wording,
// `date` into a date.
export function diagnosticsRows(d, { when, date }) {
  const checked = Number(d.lastHealAt) > 0;
  const notYet = (v) => (checked ? or(v, "-") : "not checked yet");
  const capture = d.clipboardCaptureAvailable !== false;
  const backup = d.vaultBackupPresent
    ? "present (" + d.vaultBackupDevices + (Number(d.vaultBackupDevices) === 1 ? " device)" : " devices)")
    : "none yet";
  const errors = recentErrorsText(d.recentErrors);
  const pending = Array.isArray(d.pendingDeletes) ? d.pendingDeletes : [];
  const p2p = d.p2pSupported === true;
  return [
    ["diag-errors", errors.text, errors.tone],
    ["diag-crash", d.crashLastRun ? "crashed: " + d.crashLastRun : "ended normally", d.crashLastRun ? "bad" : ""],
    ["diag-logpath", or(d.logPath, "unavailable"), ""],
    ["diag-version", or(d.appVersion, "-"), ""],
    [
      "diag-clipboard",
      capture ? or(d.clipboardBackend, "-") : or(d.clipboardBackend, "none") + " - automatic capture unavailable",
      capture ? "" : "bad",
    ],
    ["diag-clipboard-detail", or(d.clipboardBackendDetail, "-"), capture ? "" : "bad"],
    ["diag-sensitive-detection", or(d.sensitiveDetection, "-"), ""],
    ["diag-keychain", (d.keychainOk ? "OK - " : "FAILED - ") + or(d.keychainDetail, ""), good(d.keychainOk)],
    [
      "diag-identity",
      Number(d.deviceIdentityCreatedAt) > 0 ? date(Number(d.deviceIdentityCreatedAt)) : "before this was recorded",
      d.deviceIdentityRegenerated ? "bad" : "",
    ],
    ["diag-keyprot", or(d.keyProtection, "-"), d.keyProtectionHardware ? "ok" : ""],
    ["diag-keyprot-detail", or(d.keyProtectionDetail, "-"), d.keyProtectionHardware ? "ok" : ""],
    ["diag-vault-version", notYet(d.vaultVersion), ""],
    ["diag-key-epoch", notYet(d.keyEpoch), ""],
    ["diag-trusted-count", notYet(d.trustedDeviceCount), ""],
    ["diag-this-listed", checked ? yesNo(d.thisDeviceListed) : "not checked yet", checked ? good(d.thisDeviceListed) : ""],
    [
      "diag-proof",
      checked ? (d.proofPresent ? "yes" : "no - another device must start Kestralon once") : "not checked yet",
      checked ? good(d.proofPresent) : "",
    ],
    ["diag-vault-backup", backup, good(d.vaultBackupPresent)],
    ["diag-heal-result", or(d.lastHealResult, "never"), ""],
    ["diag-heal-at", checked ? when(Number(d.lastHealAt)) : "never", ""],
    ["diag-heal-next", Number(d.nextHealAllowedInS) > 0 ? "in " + d.nextHealAllowedInS + "s" : "now", ""],
    ["diag-linked", yesNo(d.accountLinked), d.accountLinked ? "ok" : ""],
    ["diag-email", or(d.accountEmail, or(d.accountPendingEmail, "-")), ""],
    ["diag-drift", or(d.keyDrift, "-"), ""],
    ["diag-device", or(d.deviceId, "-"), ""],
    ["diag-pubkey", or(d.filesendKeyPrefix, "-"), ""],
    ["diag-lan", d.lanEnabled ? "on" : "off", d.lanEnabled ? "ok" : ""],
    ["diag-adv", or(d.lanAdvertising, "no"), d.lanEnabled ? good(String(d.lanAdvertising ?? "").startsWith("yes")) : ""],
    ["diag-browsing", yesNo(d.lanBrowsing), d.lanEnabled ? good(d.lanBrowsing) : ""],
    ["diag-peers", String(Number(d.peersConnected) || 0), ""],
    ["diag-lastpeer", or(d.lastLanPeer, "none"), ""],
    ["diag-transport", or(d.transport, "-"), ""],
    ["diag-p2p", p2p ? or(d.p2pState, "-") : null, ""],
    ["diag-p2p-counts", p2p ? (Number(d.p2pLinks) || 0) + " / " + (Number(d.p2pFailures) || 0) : null, ""],
    ["diag-p2p-failure", p2p ? or(d.p2pLastFailure, "none") : null, d.p2pLastFailure ? "bad" : ""],
    ["diag-forced", or(d.forcedTransport, "auto"), ""],
    ["diag-folder", or(d.syncRoot, "-"), ""],
    ["diag-backend", or(d.syncBackend, "-"), ""],
    ["diag-lastsync", Number(d.lastSyncMs) > 0 ? when(Number(d.lastSyncMs)) : "never", Number(d.lastSyncMs) > 0 ? good(d.syncOk) : ""],
    ["diag-pending-deletes", pendingDeletesText(pending, d.peers), pending.length ? "bad" : ""],
    ["diag-error", or(d.lastError, "none"), d.lastError ? "bad" : ""],
  ];
}
