// The Settings tab's rules, apart from the page: the hotkey's display and recording, the update
// schedule, the history and privacy form, the sync-method editor's decision, and the texts of
// the device removal and reset reports. The DOM side is settings_tab.js and devices_panel.js.
import { boundPeerText } from "./format.js";
import { methodName } from "./setup_model.js";

export const DEFAULT_HOTKEY = "CmdOrCtrl+Shift+V";

const kMacNames = {
  CmdOrCtrl: "Cmd",
  CommandOrControl: "Cmd",
  Cmd: "Cmd",
  Command: "Cmd",
  Ctrl: "Ctrl",
  Control: "Ctrl",
  Super: "Cmd",
  Meta: "Cmd",
  Alt: "Option",
  Option: "Option",
  Shift: "Shift",
};
const kOtherNames = { ...kMacNames, CmdOrCtrl: "Ctrl", CommandOrControl: "Ctrl", Super: "Super", Meta: "Super", Alt: "Alt", Option: "Alt" };

// The stored accelerator in the platform's words; the stored value itself is never rewritten.
export function hotkeyDisplay(accel, os) {
  const names = os === "macos" ? kMacNames : kOtherNames;
  return String(accel || DEFAULT_HOTKEY)
    .split("+")
    .map((t) => (Object.prototype.hasOwnProperty.call(names, t) ? names[t] : t))
    .join(" + ");
}

function mainKey(code) {
  const c = String(code || "");
  let m = /^Key([A-Z])$/.exec(c);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(c);
  if (m) return m[1];
  m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(c);
  if (m) return c;
  if (c === "Space") return "Space";
  m = /^Arrow(Up|Down|Left|Right)$/.exec(c);
  return m ? m[1] : null;
}

// A key press as an accelerator, or null: a global shortcut needs a modifier and a main key,
// so it can never be a bare letter.
export function eventToAccel(ev, os) {
  const mods = [];
  if (os === "macos") {
    if (ev.metaKey) mods.push("Cmd");
    if (ev.ctrlKey) mods.push("Ctrl");
  } else {
    if (ev.ctrlKey) mods.push("Ctrl");
    if (ev.metaKey) mods.push("Super");
  }
  if (ev.altKey) mods.push("Alt");
  if (ev.shiftKey) mods.push("Shift");
  const key = mainKey(ev.code);
  if (!mods.length || !key) return null;
  return [...mods, key].join("+");
}

export const UPDATE_FREQUENCIES = ["5min", "hourly", "daily", "weekly", "monthly"];

// How the automatic-check box and the schedule select show one stored frequency.
export function updateFreqView(value) {
  const v = value === "startup" ? "hourly" : String(value || "daily");
  const auto = v !== "manual";
  return { checked: auto, select: auto ? v : null, showSchedule: auto };
}

// The frequency that a change of the box or of the select stores.
export function frequencyToSend(boxChecked, selectValue) {
  if (!boxChecked) return "manual";
  return UPDATE_FREQUENCIES.includes(selectValue) ? selectValue : "daily";
}

export const PATTERN_PRESETS = {
  cards: "\\d{13,16}",
  digits: "\\d{6,}",
  keys: "-----BEGIN [A-Z ]*PRIVATE KEY-----",
};

// A preset appended as its own line, unless a trimmed line already equals it.
export function appendPattern(text, pattern) {
  const lines = String(text ?? "").split("\n").map((l) => l.trim());
  if (lines.includes(pattern)) return { text: String(text ?? ""), already: true };
  const base = String(text ?? "").trim();
  return { text: base ? base + "\n" + pattern : pattern, already: false };
}

export function patternLines(text) {
  return String(text ?? "")
    .split("\n")
    .map((l) => l.trim())
    .filter(Boolean);
}

// The form's texts as the command's arguments; the back end is the one that refuses values.
export function historyPrivacyArgs(f) {
  const int = (v) => parseInt(String(v ?? "").trim(), 10);
  return {
    maxClipMb: int(f.maxmb),
    historyLimit: int(f.keep),
    displayLimit: int(f.shown),
    mediaBudgetMb: int(f.mediabudget),
    mediaMaxAgeDays: int(f.mediaage),
    textRetentionDays: int(f.textdays),
    sensitiveTtlMinutes: int(f.sensttl),
    sensitiveMode: String(f.sensmode || "off"),
    ignorePatterns: patternLines(f.ignorePats),
  };
}

export function mediaBudgetMb(bytes) {
  const b = Number(bytes);
  return Number.isFinite(b) && b > 0 ? Math.ceil(b / 1048576) : null;
}

// "Use this method": what to send, or the reason nothing is sent.
// Returns { error } | { changed, args }; `args` are those of set_sync_mode.
export function syncMethodPlan({ status, mode, pendingFolder, webdav = {} }) {
  const current = status ? status.sync_mode || "folder" : null;
  const folderNow = status && current === "folder" && status.sync_root ? String(status.sync_root) : "";
  if (mode === "folder" && !pendingFolder && !folderNow) return { error: "Choose the shared cloud or NAS folder first." };
  const changed = !status || mode !== current || !!pendingFolder;
  if (mode === "webdav") {
    return {
      changed,
      args: { mode, webdavUrl: webdav.url ?? "", webdavUser: webdav.user ?? "", webdavPass: webdav.pass ?? "", syncRoot: null },
    };
  }
  return { changed, args: { mode, syncRoot: mode === "folder" ? pendingFolder || null : null } };
}

export function syncMethodConfirm(mode) {
  return {
    title: "Change the sync method?",
    body: [
      "Change how Kestralon syncs?",
      "New method: " + methodName(mode),
      "Existing clips are not deleted. Your connected Kestralon devices will be told to use this method too.",
    ].join("\n"),
    confirmLabel: "Change method",
  };
}

// The folder line of the editor.
export function syncFolderLine(pendingFolder, status) {
  if (pendingFolder) return pendingFolder;
  if (status && status.sync_mode === "folder" && status.sync_root) return String(status.sync_root);
  return "Choose a folder";
}

export function memberNames(list) {
  return (Array.isArray(list) ? list : [])
    .map((n) => boundPeerText(n))
    .filter(Boolean)
    .join(", ");
}

// The meta text of one device row: "This device", or what the membership view and the peers say.
const kNeedsPairing = "Needs to be paired again";

export function membershipMeta(device, view, peers) {
  if (device.isThisDevice) return "This device";
  if (!view || !device.meshId) return "";
  const parts = [];
  const member = (view.members || []).find((m) => m.device_id === device.meshId);
  const via = member ? boundPeerText(member.added_via) : "";
  if (via) parts.push("Added via " + via);
  if (member && member.needs_pairing === true) parts.push(kNeedsPairing);
  const list = Array.isArray(peers) ? peers : [];
  const name = boundPeerText(device.name);
  const peer = list.find((p) => p.device_id === device.meshId) || list.find((p) => name && boundPeerText(p.name) === name);
  if (peer && !peer.online && (peer.last_seen_secs === undefined || peer.last_seen_secs === null)) {
    parts.push("offline, catching up when it returns");
  }
  return parts.join(" - ");
}

export function removalConfirm(name, syncMode) {
  const n = '"' + boundPeerText(name) + '"';
  if (syncMode === "lan_only") {
    return {
      title: "Remove this device from the list?",
      body: [
        "Remove " + n + " from this device's list?",
        "On a local network setup, every device keeps its own copy of the encryption key, so removing it here cannot take that key away from it.",
        "It is removed from this mesh: this device stops syncing with it, and your other devices on this version stop too once they hear about the removal. It is removed, not locked out: it still has the key.",
        "To lock a device out for good, set Kestralon up again on the devices you are keeping and pair them with each other.",
      ].join("\n"),
      confirmLabel: "Remove device",
      danger: true,
    };
  }
  return {
    title: "Remove this device?",
    body: [
      "Remove " + n + "?",
      "It will stop receiving new clips and lose access to clips that are still in your shared Kestralon storage.",
      "Anything already saved on that device cannot be erased remotely.",
      "Your other devices keep working. For security, you will need to set your recovery password again.",
    ].join("\n"),
    confirmLabel: "Remove device",
    danger: true,
  };
}

// The information dialog after a removal, or null when there is nothing to report. The re-seal
// is reported as it happened: clips that were not reached stay readable by the removed device.
export function removalReport(r) {
  if (!r) return null;
  const count = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
  if (r.rekeyed) {
    const lines = ["Device removed. Your other devices will update automatically."];
    const done = count(r.clipsResealed);
    const missed = count(r.clipsNotResealed);
    if (missed > 0) {
      lines.push(
        done +
          " stored clips were secured again, but " +
          missed +
          " could not be reached. Reconnect the shared folder, then remove the device again to retry.",
      );
    } else if (done > 0) {
      lines.push(done + " stored clips were secured again.");
    }
    const files = Array.isArray(r.filesNotResealed) ? r.filesNotResealed.filter((f) => typeof f === "string") : [];
    if (files.length > 0) {
      lines.push(
        "Some of this device's own files could not be secured again (" +
          files.join(", ") +
          "). They keep the old key for now; Kestralon tries again when it next starts.",
      );
    }
    if (r.recoveryCleared) lines.push("Set your recovery password again under Security and recovery. The old one no longer works.");
    return { title: "Device removed", body: lines.join("\n") };
  }
  if (r.removed) {
    return {
      title: "Device removed",
      body: r.meshRemoved
        ? "It is removed from this mesh. Your other devices stop syncing with it once they hear about the removal."
        : "It is no longer listed on this device. Its network identity is not known here, so your other devices are not told about the removal.",
    };
  }
  return null;
}

// The reset's report as dialog paragraphs (one per line).
export function resetReportText(r) {
  const lines = ["Kestralon has been reset on this computer."];
  if (r.managed_local_clips_deleted) {
    lines.push("Clips in Kestralon's private LAN folder on this computer were erased.");
  } else if (r.sync_root) {
    lines.push("Your clips are still in:", String(r.sync_root));
    lines.push(
      r.was_connected_to_mesh
        ? "Your other devices are still using that folder, so do not delete it."
        : "Kestralon did not delete that folder. If you no longer need it, you can delete it yourself.",
    );
  }
  if (r.was_connected_to_mesh) {
    lines.push(
      r.left_vault
        ? "This computer was disconnected from your other Kestralon devices."
        : "This device could not be removed from your other devices' list automatically. Remove it from one of them when convenient.",
    );
  }
  if (r.local_wipe_complete === false) {
    lines.push("Some local Kestralon files could not be erased. Close the app, open it again, and retry the reset before setting this device up.");
  }
  return lines.join("\n");
}

// The reset block's mesh note: this device and at least one other are in the list.
export function meshNoteShown(devices) {
  const list = Array.isArray(devices) ? devices : [];
  return list.some((d) => d.isThisDevice) && list.some((d) => !d.isThisDevice);
}

// The manual-codes form of "Add a device": the arguments of `pair_new_device`, or the sentence
// that stops the submit before anything is sent.
export function manualPairArgs(code, shortCode, name) {
  const newPubB64 = String(code ?? "").trim();
  const short = String(shortCode ?? "").trim();
  if (!newPubB64) return { error: "Paste the new device's device code first." };
  if (!short) return { error: "Enter the confirmation code shown on the new device." };
  return { args: { newPubB64, shortCode: short, name: String(name ?? "").trim() || "New device" } };
}

// The folder line of received files.
export function saveDirLine(saveDir) {
  const dir = String(saveDir ?? "");
  return dir || "Downloads (unavailable)";
}

// The receiving card's line on automatic saving, as the setting stands.
export function autoSaveHint(on) {
  return on
    ? "With automatic saving on, incoming files are saved without asking first."
    : "Automatic saving is off: you are asked before an incoming file is saved.";
}

// After "Delete all clips...": the status line, by the box the user saw ticked.
export function clearedText(everywhere) {
  return everywhere ? "History cleared on all devices." : "History cleared on this device.";
}

// The back end's refusal when the user said no in its dialog: nothing to report.
export function cancelledByUser(e) {
  const message = e && typeof e === "object" ? e.message : e;
  return String(message ?? "").includes("Delete cancelled");
}

// What the membership view adds around the device list: who removed this device, the devices too
// old to learn of new ones, and the removed devices. `sig` changes only when one of them does.
export function membershipExtras(view) {
  const v = view && typeof view === "object" ? view : {};
  const removedBy = memberNames(v.self_removed_by);
  const outdated = (Array.isArray(v.outdated) ? v.outdated : []).map((n) => boundPeerText(n)).filter(Boolean);
  const removed = (Array.isArray(v.removed) ? v.removed : []).filter((r) => r && typeof r === "object");
  const items = removed.map((r) => ({
    name: boundPeerText(r.name) || boundPeerText(r.device_id),
    meta: "Removed on " + memberNames(r.removed_on) + ". Pair again to re-add.",
  }));
  // Members with no device key on record: this device cannot tell them from another device that
  // uses their id, so they do not sync on this network until they are paired again.
  const repair = (Array.isArray(v.members) ? v.members : [])
    .filter((m) => m && typeof m === "object" && m.needs_pairing === true)
    .map((m) => ({
      deviceId: String(m.device_id ?? ""),
      name: boundPeerText(m.name) || boundPeerText(m.device_id),
      meta: "Paired before devices proved who they are, so it does not sync on this network. Pair it again to sync with it.",
    }));
  return {
    sig: JSON.stringify([
      removedBy,
      outdated,
      removed.map((r) => [r.device_id, boundPeerText(r.name), memberNames(r.removed_on)]),
      repair.map((r) => [r.deviceId, r.name]),
    ]),
    repairItems: repair,
    banner: removedBy ? "Removed from the mesh by " + removedBy + "." : "",
    outdatedLines: outdated.map((n) => "Update " + n + " so it learns new devices."),
    removedSummary: "Removed devices (" + items.length + ")",
    removedItems: items,
  };
}

// The question put once for a removed device that asks to be admitted again.
export function readmitQuestion(pending) {
  const name = boundPeerText(pending.name) || boundPeerText(pending.mesh_id);
  return {
    title: "Re-add " + name + "?",
    body: name + " was removed on " + memberNames(pending.removed_on) + "; pairing again re-admits it.\nRe-add it to this mesh?",
    confirmLabel: "Re-add",
  };
}
