// The set-up pane's decisions, apart from the page: which pane and which screen a status asks
// for, the texts of the re-open and folder screens, the create guard's card and the Settings
// overview. The DOM side is setup_wizard.js.
import { boundPeerText, failureText } from "./format.js";
import { syncMethod } from "./sync_methods.js";

export const SETUP_SECTIONS = [
  "setup-reopen",
  "setup-choice",
  "setup-folder-flow",
  "setup-pair-wait",
  "create-guard",
  "create-guard-replace",
  "setup-recovery",
  "wiz-done",
];

export const STEP_LABELS = {
  "setup-choice": "Step 1 of 3",
  "setup-folder-flow": "Step 2 of 3",
  "setup-pair-wait": "Step 2 of 3",
  "wiz-done": "Step 3 of 3",
};

export const NOT_SET = "not set";

// The screens that keep the pane up over an engine that already runs.
export function paneHeld(st) {
  return !!(st.awaitingRecoveryChoice || st.awaitingWizDone || st.awaitingVaultTrustRecovery);
}

// A location that holds a setup this device cannot open, or storage that is not ready.
export function wantsReopen(s) {
  return !!((s.sync_root && s.vault_exists) || s.storage_attention);
}

// What one status refresh does to the pane: { pane: "running" | "setup", route: null | "reopen" | "choice" }.
// Routing happens only while `setupMode` is null, so a folder chosen mid-flow never moves the screen.
export function planPane(s, st) {
  const held = paneHeld(st);
  if (s.running && !held) return { pane: "running", route: null };
  if (held || st.setupMode !== null) return { pane: "setup", route: null };
  return { pane: "setup", route: wantsReopen(s) ? "reopen" : "choice" };
}

export function folderConfigured(text) {
  const t = String(text ?? "").trim();
  return t !== "" && t !== NOT_SET;
}

export function reopenTexts(s) {
  const attention = s.storage_attention ? String(s.storage_attention) : "";
  const folder = s.sync_root ? String(s.sync_root) : "this folder";
  return {
    folder,
    attention,
    primary: attention ? "Try this folder again" : "Re-pair this device",
  };
}

export function folderHints(flowMode, syncRoot) {
  if (flowMode === "create-v3") {
    return {
      flow: "Choose a dedicated folder shared by your cloud app or NAS.",
      vault: syncRoot ? "Kestralon will use: " + syncRoot : "Choose a folder above first.",
    };
  }
  if (flowMode === "join-v3") {
    return {
      flow: "Choose the SAME folder your other devices already use.",
      vault: syncRoot
        ? "Next, this device shows its own code for an already-set-up device to scan."
        : "Choose the shared folder above first.",
    };
  }
  return null;
}

// The resume card of step 1: its sentence, or null when the card is hidden.
export function resumeSentence(s) {
  if (!s || !s.sync_root) return null;
  if (!(s.vault_exists || s.key_stored || s.storage_attention || s.needs_migration)) return null;
  return s.storage_attention
    ? "Kestralon is already configured here, but its shared folder is not ready."
    : "This computer already has a Kestralon setup that needs attention.";
}

// The closing screen's sentence. It says ready only once the engine runs: a set-up whose sync
// method did not start says so instead.
export function doneSentence(joined, running) {
  if (!running) return "Kestralon is set up on this device, but syncing has not started. Choose a sync method that works here in Settings.";
  return joined
    ? "Kestralon is connected. New clips will now appear on this device."
    : "Kestralon is ready on this device. Add another device whenever you are ready.";
}

// What the create guard shows, from its three probes: a card id and its sentence, or null.
// `probeFailed`: the look for a setup on the network could not be made (its error record), so
// "nothing found" would be a guess: the user is asked rather than a second setup made silently.
export function createGuardCard({ vaultHere = false, probe = null, incompatible = false, probeFailed = null } = {}) {
  if (vaultHere || probe) {
    const hint = probe ? boundPeerText(probe.deviceName) || boundPeerText(probe.displayHint) : "";
    return {
      card: "create-guard",
      text: hint
        ? "Kestralon is already set up here (" + hint + "). Add this device instead?"
        : "Kestralon is already set up here. Add this device instead?",
    };
  }
  if (probeFailed && !incompatible) {
    return {
      card: "create-guard",
      text:
        "Kestralon could not look for a setup on this network (" +
        (failureText(probeFailed) || "no answer").replace(/[.]$/, "") +
        "). If another device already uses Kestralon, add this device instead?",
    };
  }
  if (incompatible) {
    return {
      card: "create-guard-replace",
      text: "An older Kestralon setup is in this folder and can no longer be read. Replace it with a new one?",
    };
  }
  return null;
}

// The question before a fresh start over a setup that is already there: what the devices that use
// it lose is said before anything is replaced. `kind` is the button: "anyway" (the create guard
// found a setup in the folder or on the network), "replace" (an older, unreadable setup in the
// folder), "reopen" (this device's own folder, whose key it lost).
export function freshStartQuestion(kind, { vaultHere = false } = {}) {
  const kept = "The setup file in this folder is kept as a copy beside the new one, never deleted, so it can be put back.";
  if (kind === "replace") {
    return {
      title: "Replace the older setup?",
      body:
        "Replace the older Kestralon setup in this folder with a new one?\n" +
        kept +
        "\nAny device still using the older setup stops syncing through this folder.",
      confirmLabel: "Replace",
      danger: true,
    };
  }
  if (kind === "reopen") {
    return {
      title: "Start over in this folder?",
      body:
        "Start a new setup in this folder? The clips already here become unreadable.\n" +
        kept +
        "\nYour other devices that use this folder stop syncing with this computer: they cannot read anything it copies from now on, until you add them to the new setup.",
      confirmLabel: "Reset",
      danger: true,
    };
  }
  if (vaultHere) {
    return {
      title: "Start a separate setup here?",
      body:
        "The devices that use this folder now lose it: their setup is replaced by a new one, they stop syncing, and the clips already here become unreadable to them until you add them to the new setup.\n" +
        kept,
      confirmLabel: "Start fresh",
      danger: true,
    };
  }
  return {
    title: "Start a separate setup?",
    body: "Your devices already set up on this network keep their own setup. They will not sync with this computer, and it cannot read their clips, unless you add this device to their setup instead.",
    confirmLabel: "Start fresh",
    danger: true,
  };
}

export function methodName(mode) {
  return syncMethod(mode).name;
}

export function syncMethodSummary(s) {
  const method = syncMethod(s && s.sync_mode);
  const root = s && s.sync_root ? String(s.sync_root) : "";
  return {
    name: method.name,
    description: method.description,
    location: !method.showsStorage || !root ? null : "Storage: " + root,
  };
}

export function otherDevicesSentence(count) {
  const others = Math.max(0, (Number(count) || 0) - 1);
  if (others === 0) return "No other devices added yet.";
  if (others === 1) return "1 other device has access.";
  return others + " other devices have access.";
}

// The overview card of the Settings tab; `deviceCount` is null when no count is held.
export function settingsOverview(s, deviceCount) {
  const healthy = !!s.running && !s.paused && !s.last_error;
  let title = "Kestralon needs attention";
  if (s.paused) title = "Syncing is paused";
  else if (healthy) title = "Kestralon is working";
  return {
    attention: !healthy,
    title,
    sync: "Sync method: " + methodName(s.sync_mode),
    devices: deviceCount === null || deviceCount === undefined ? null : otherDevicesSentence(deviceCount),
    pause: s.paused ? "Resume syncing" : "Pause syncing",
  };
}

// Escape on the pane: Setup home from every screen but step 1.
export function escapeGoesHome(section) {
  return !!section && section !== "setup-choice";
}

// The QR drawing as an image source: the document stays data and never becomes markup of the page.
export function qrImageSource(svg) {
  const text = String(svg ?? "");
  if (!/^\s*(<\?xml[^>]*>\s*)?<svg[\s>]/.test(text)) return null;
  return "data:image/svg+xml;charset=utf-8," + encodeURIComponent(text);
}

// What the location line says of a chosen folder. A folder that holds no setup yet gets a
// "Kestralon" folder inside it (as a shared folder does, so another device finds the same place),
// and the line says so: the path shown is not the one the user picked.
export function lanCustomStatus(root) {
  const made = /[\\/]Kestralon[\\/]?$/.test(String(root ?? ""));
  return (
    " Custom location selected." +
    (made ? ' Kestralon keeps its clips in the "Kestralon" folder inside the folder you chose.' : "") +
    " Reset will disconnect it but will not delete it automatically."
  );
}
