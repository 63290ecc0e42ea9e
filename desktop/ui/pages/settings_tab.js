// The Settings tab: the overview card, General (device name, autostart, hotkey, updates), Sync
// and storage (the method and its editor, the toggles), History and privacy, File transfers,
// Security and recovery, Advanced and the reset block, and "Delete all clips..." of the Clipboard tab. Every control shows the last status and sends a
// change at once; a tick never overwrites the control the user is in.
import { $, SMOOTH, invoke, setHidden, setText } from "./bridge.js";
import { failureText, fmtBytes } from "./format.js";
import { deviceNameProblem } from "./errors.js";
import { settingsOverview, syncMethodSummary } from "./setup_model.js";
import { serverNamed } from "./status_model.js";
import {
  DEFAULT_HOTKEY,
  PATTERN_PRESETS,
  appendPattern,
  autoSaveHint,
  cancelledByUser,
  clearedText,
  eventToAccel,
  frequencyToSend,
  historyPrivacyArgs,
  hotkeyDisplay,
  mediaBudgetMb,
  resetReportText,
  saveDirLine,
  syncFolderLine,
  syncMethodConfirm,
  syncMethodPlan,
  updateFreqView,
} from "./settings_model.js";
import { clearActionError, clearFieldError, handleError, showFieldError, showStatus } from "./ui_errors.js";
import { confirmDialog, infoDialog } from "./overlays.js";
import { wirePasswordRules } from "./password_form.js";
import { checkPendingReadmit, devicesState, refreshTrustedDevices, wireDevicesPanel } from "./devices_panel.js";
import { wireAddDevice } from "./add_device.js";
import { showPairedBanner } from "./paired_banner.js";
import { invalidateUpdateState } from "./update_state.js";

const settings = {
  status: null,
  media: null,
  refresh: async () => {},
  showSetupWizard: () => {},
  applyFolderSync: () => {},
  pendingSyncFolder: null,
  currentAccel: DEFAULT_HOTKEY,
  currentOs: "",
  recordingHotkey: false,
  recoveryRule: () => {},
};

const focused = (el) => document.activeElement === el;

function setValueUnlessFocused(id, value) {
  const el = $(id);
  if (el && !focused(el) && el.value !== value) el.value = value;
}

// The history and privacy form is saved as a whole: a field changed since the last save keeps the
// user's value through the refresh ticks even once focus has moved on (to a preset button or to
// "Save"), or a tick would quietly undo it before it is saved.
const privacyEdited = new Set();
function setPrivacyValue(id, value) {
  if (!privacyEdited.has(id)) setValueUnlessFocused(id, value);
}

function fillIfEmpty(id, value) {
  const el = $(id);
  if (el && !focused(el) && el.value === "" && value !== null && value !== undefined) el.value = String(value);
}


// --- Toggles: the status field each one shows, written only while the engine runs where marked.
const kToggles = [
  { id: "paused", command: "set_paused", key: "paused", field: "paused", whileRunning: true },
  { id: "textonly", command: "set_text_only", key: "textOnly", field: "text_only", whileRunning: true },
  { id: "syncpins", command: "set_sync_pins", key: "enabled", field: "sync_pins", whileRunning: true },
  { id: "delete-everywhere", command: "set_delete_everywhere", key: "enabled", field: "delete_everywhere", whileRunning: true },
  {
    id: "mergeprog",
    command: "set_merge_progressive_selections",
    key: "enabled",
    field: "merge_progressive_selections",
    whileRunning: true,
  },
  { id: "autoupd", command: "set_auto_update", key: "enabled", field: "auto_update", whileRunning: true },
  { id: "autostart", command: "set_autostart", key: "enabled", field: "autostart", whileRunning: false },
  { id: "notify", command: "set_notifications", key: "enabled", field: "notifications", whileRunning: false },
  { id: "autosave", command: "set_auto_save_received", key: "enabled", field: "auto_save_received", whileRunning: false },
];

// --- File transfers: the receiving mode and the direct-connection policy. The policy's per-contact
// overrides are kept as loaded and sent back unchanged with a new mode.
const privacy = { mode: "ask_first", perContact: {} };

async function loadPrivacy() {
  try {
    const p = await invoke("filesend_get_privacy", {});
    if (p && typeof p.mode === "string") privacy.mode = p.mode;
    privacy.perContact = p && p.perContact && typeof p.perContact === "object" ? p.perContact : {};
    setValueUnlessFocused("fsPrivacyMode", privacy.mode);
  } catch {
    // The file-send settings may not exist yet: the select keeps what it shows.
  }
}

function wireFileTransfers() {
  $("recv-mode").addEventListener("change", async () => {
    clearActionError();
    try {
      await invoke("set_receiving_mode", { mode: $("recv-mode").value });
    } catch (e) {
      handleError(e);
      await settings.refresh();
    }
  });
  $("fsPrivacyMode").addEventListener("change", async () => {
    clearActionError();
    const mode = $("fsPrivacyMode").value;
    try {
      await invoke("filesend_set_privacy", { mode, perContact: privacy.perContact });
      privacy.mode = mode;
    } catch (e) {
      handleError(e);
      await loadPrivacy();
    }
  });
}

function wireToggles() {
  for (const { id, command, key } of kToggles) {
    const box = $(id);
    box.addEventListener("change", async () => {
      const wanted = box.checked;
      box.disabled = true;
      try {
        await invoke(command, { [key]: wanted });
        await settings.refresh();
      } catch (e) {
        box.checked = !wanted;
        handleError(e);
      } finally {
        box.disabled = false;
      }
    });
  }
}

function renderToggles(s) {
  for (const { id, field, whileRunning } of kToggles) {
    const box = $(id);
    if (box.disabled) continue;
    if (whileRunning ? !s.running : focused(box)) continue;
    box.checked = !!s[field];
  }
}

// --- Overview and method summary.
export function renderSettingsOverview(s) {
  if (!s) return;
  const v = settingsOverview(s, devicesState.lastTrustedDeviceCount);
  $("settings-overview").classList.toggle("attention", v.attention);
  setText("settings-overview-title", v.title);
  setText("settings-sync-summary", v.sync);
  if (v.devices !== null) setText("settings-device-summary", v.devices);
  setText("settings-pause", v.pause);
}

function renderSyncMethodSummary(s) {
  const v = syncMethodSummary(s);
  setText("sync-current-method", v.name);
  setText("sync-current-description", v.description);
  const loc = $("sync-current-location");
  loc.hidden = v.location === null;
  if (v.location !== null) setText("sync-current-location", v.location);
}

// --- The sync-method editor.
const editorOpen = () => !$("sync-method-editor").hidden;

function syncModeShowFields() {
  const mode = $("sync-mode").value;
  $("sync-fields-lan").hidden = mode !== "lan_only";
  $("sync-fields-folder").hidden = mode !== "folder";
  $("sync-fields-webdav").hidden = mode !== "webdav";
  setText("sync-folder-path", syncFolderLine(settings.pendingSyncFolder, settings.status));
}

function closeEditor() {
  settings.pendingSyncFolder = null;
  $("sync-method-editor").hidden = true;
  $("sync-method-change").hidden = false;
  $("sync-mode").value = (settings.status && settings.status.sync_mode) || "folder";
  syncModeShowFields();
}

function wireSyncEditor() {
  $("sync-method-change").addEventListener("click", () => {
    settings.pendingSyncFolder = null;
    $("sync-mode").value = (settings.status && settings.status.sync_mode) || "lan_only";
    syncModeShowFields();
    $("sync-method-editor").hidden = false;
    $("sync-method-change").hidden = true;
    $("sync-mode").focus();
  });
  $("sync-mode").addEventListener("change", syncModeShowFields);
  $("sync-pick-folder").addEventListener("click", async () => {
    clearActionError();
    try {
      const root = settings.status && settings.status.sync_root;
      const path = await invoke("pick_folder_path", { title: "Choose the shared folder", start: root || undefined });
      if (path === null || path === undefined) return;
      settings.pendingSyncFolder = String(path);
      syncModeShowFields();
    } catch (e) {
      handleError(e);
    }
  });
  $("sync-mode-cancel").addEventListener("click", closeEditor);
  $("sync-mode-apply").addEventListener("click", async () => {
    clearActionError();
    setText("sync-folder-error", "");
    const mode = $("sync-mode").value;
    const plan = syncMethodPlan({
      status: settings.status,
      mode,
      pendingFolder: settings.pendingSyncFolder,
      webdav: { url: $("sync-dav-url").value, user: $("webdav-user").value, pass: $("webdav-pass").value },
    });
    if (plan.error) {
      setText("sync-folder-error", plan.error);
      return;
    }
    if (plan.changed && !(await confirmDialog(syncMethodConfirm(mode)))) return;
    const btn = $("sync-mode-apply");
    btn.disabled = true;
    try {
      await invoke("set_sync_mode", plan.args);
      if (mode === "webdav") $("webdav-pass").value = "";
      closeEditor();
      await settings.refresh();
    } catch (e) {
      handleError(e);
    } finally {
      btn.disabled = false;
    }
  });
}

function renderSyncEditor(s) {
  if (!editorOpen()) setValueUnlessFocused("sync-mode", s.sync_mode || "folder");
  if (s.sync_mode === "webdav") setValueUnlessFocused("sync-dav-url", String(s.webdav_url ?? ""));
  if (!(editorOpen() && settings.pendingSyncFolder)) setText("sync-folder-path", syncFolderLine(settings.pendingSyncFolder, s));
}

// --- Device name.
function wireDeviceName() {
  const field = $("device-name");
  field.addEventListener("input", () => {
    const problem = deviceNameProblem(field.value);
    if (problem) showFieldError(field, problem);
    else clearFieldError(field);
  });
  field.addEventListener("change", async () => {
    if (deviceNameProblem(field.value)) return;
    try {
      const resolved = await invoke("set_device_name", { name: field.value });
      if (typeof resolved === "string") field.value = resolved;
      clearFieldError(field);
    } catch (e) {
      handleError(e, { field });
    }
    await settings.refresh();
  });
  field.addEventListener("keydown", (ev) => {
    if (ev.key === "Enter") field.blur();
  });
}

// --- The hotkey recorder. Its key listener runs in the capture phase ahead of every other key
// handler, so Escape of an overlay or the history search never sees a recorded key.
function renderHotkey() {
  if (settings.recordingHotkey) return;
  setText("hotkey-display", hotkeyDisplay(settings.currentAccel, settings.currentOs));
}

function onRecordKey(ev) {
  ev.preventDefault();
  ev.stopPropagation();
  if (ev.key === "Escape") {
    stopRecording();
    return;
  }
  const accel = eventToAccel(ev, settings.currentOs);
  if (!accel) return;
  stopRecording();
  applyHotkey(accel, $("hotkey-on").checked);
}

function startRecording() {
  settings.recordingHotkey = true;
  setText("hotkey-display", "Press keys... (Esc to cancel)");
  setText("hotkey-change", "Cancel");
  // The modifiers as this system names them (the stored shortcut stays the same either way).
  const mods = settings.currentOs === "macos" ? "Cmd/Ctrl, Alt, Shift" : "Ctrl, Super, Alt, Shift";
  setText("hotkey-hint", "Hold a modifier (" + mods + ") and press another key.");
  window.addEventListener("keydown", onRecordKey, true);
}

function stopRecording() {
  settings.recordingHotkey = false;
  setText("hotkey-change", "Change");
  setText("hotkey-hint", "");
  window.removeEventListener("keydown", onRecordKey, true);
  renderHotkey();
}

async function applyHotkey(accel, enabled) {
  clearActionError();
  try {
    await invoke("set_hotkey", { enabled, accel });
    settings.currentAccel = accel;
  } catch (e) {
    handleError(e);
  }
  await settings.refresh();
  renderHotkey();
}

function wireHotkey() {
  $("hotkey-change").addEventListener("click", () => {
    if (settings.recordingHotkey) stopRecording();
    else startRecording();
  });
  $("hotkey-reset").addEventListener("click", () => applyHotkey(DEFAULT_HOTKEY, $("hotkey-on").checked));
  $("hotkey-on").addEventListener("change", () => applyHotkey(settings.currentAccel, $("hotkey-on").checked));
}

// --- Updates.
function renderUpdateFreq(value) {
  const v = updateFreqView(value || "daily");
  const box = $("upd-auto");
  if (!focused(box)) box.checked = v.checked;
  if (v.select) setValueUnlessFocused("upd-freq", v.select);
  $("upd-schedule-details").hidden = !v.showSchedule;
}

function wireUpdates() {
  const send = async (frequency) => {
    try {
      await invoke("set_update_frequency", { frequency });
      renderUpdateFreq(frequency);
    } catch (e) {
      handleError(e);
    }
  };
  $("upd-auto").addEventListener("change", () => send(frequencyToSend($("upd-auto").checked, $("upd-freq").value)));
  $("upd-freq").addEventListener("change", () => send(frequencyToSend(true, $("upd-freq").value)));
  $("upd-check").addEventListener("click", async () => {
    clearActionError();
    const btn = $("upd-check");
    btn.disabled = true;
    invalidateUpdateState();
    setText("upd-line", "Checking for updates...");
    try {
      await invoke("check_updates_now", {});
      await settings.refresh();
    } catch (e) {
      invalidateUpdateState();
      handleError(e);
    } finally {
      btn.disabled = false;
    }
  });
}

// --- History and privacy. The usage line reads the back end's numbers, never copies kept here.
function renderMediaUsage(m) {
  setText(
    "media-usage-row",
    fmtBytes(m.used_bytes) + " of " + fmtBytes(m.budget_bytes) + " used, clips older than " + Number(m.max_age_days) + " days are pruned",
  );
}

// --- History and privacy.
function renderPrivacy(s) {
  if (s.running) {
    fillIfEmpty("maxmb", s.max_clip_mb);
    fillIfEmpty("keep", s.history_limit);
    fillIfEmpty("shown", s.display_limit);
    setPrivacyValue("textdays", String(s.text_retention_days ?? 0));
    setPrivacyValue("sensmode", String(s.sensitive_mode || "off"));
    fillIfEmpty("sensttl", s.sensitive_ttl_minutes ?? 5);
    if (settings.media) {
      fillIfEmpty("mediabudget", mediaBudgetMb(settings.media.budget_bytes));
      const age = Number(settings.media.max_age_days);
      if (age > 0) fillIfEmpty("mediaage", age);
    }
  }
  const pats = Array.isArray(s.ignore_patterns) ? s.ignore_patterns.join("\n") : "";
  setPrivacyValue("ignore-pats", pats);
  const note = String(s.sensitive_detection_note || "");
  const noteEl = $("sens-detect-note");
  setHidden(noteEl, !note);
  setText("sens-detect-note", note);
}

function wirePrivacy() {
  for (const id of ["textdays", "sensmode", "ignore-pats"]) {
    const el = $(id);
    const mark = () => privacyEdited.add(id);
    el.addEventListener("input", mark);
    el.addEventListener("change", mark);
  }
  for (const b of document.querySelectorAll("#ignore-details [data-preset]")) {
    b.addEventListener("click", () => {
      const box = $("ignore-pats");
      const r = appendPattern(box.value, PATTERN_PRESETS[b.dataset.preset]);
      if (r.already) showStatus("Already in the list.");
      else {
        box.value = r.text;
        privacyEdited.add("ignore-pats");
      }
    });
  }
  $("save-history-privacy").addEventListener("click", async () => {
    clearActionError();
    const out = $("history-privacy-out");
    out.textContent = "";
    out.classList.remove("ok-text");
    const btn = $("save-history-privacy");
    btn.disabled = true;
    const f = (id) => $(id).value;
    const args = historyPrivacyArgs({
      maxmb: f("maxmb"),
      keep: f("keep"),
      shown: f("shown"),
      mediabudget: f("mediabudget"),
      mediaage: f("mediaage"),
      textdays: f("textdays"),
      sensttl: f("sensttl"),
      sensmode: f("sensmode"),
      ignorePats: f("ignore-pats"),
    });
    try {
      await invoke("set_history_privacy_settings", args);
      privacyEdited.clear();
      out.textContent = "Saved.";
      out.classList.add("ok-text");
      await settings.refresh();
    } catch (e) {
      out.classList.remove("ok-text");
      handleError(e);
    } finally {
      btn.disabled = false;
    }
  });
}

// --- Security and recovery.
function wireRecovery() {
  settings.recoveryRule = wirePasswordRules({
    field: "recovery-pass",
    button: "recovery-set",
    lenRow: "recovery-rule-len",
    strongRow: "recovery-rule-strong",
    advice: "recovery-advice",
  });
  $("recovery-set").addEventListener("click", async () => {
    setText("recovery-out", "");
    const field = $("recovery-pass");
    if (field.value.length < 8) {
      setText("recovery-out", "Use at least 8 characters for the recovery password.");
      return;
    }
    $("recovery-set").disabled = true;
    try {
      await invoke("set_vault_recovery_passphrase", { passphrase: field.value });
      field.value = "";
      setText("recovery-out", "Recovery password saved.");
    } catch (e) {
      setText("recovery-out", failureText(e));
    } finally {
      settings.recoveryRule();
    }
  });
  $("sect-recovery").addEventListener("toggle", () => {
    if (!$("sect-recovery").open) return;
    invoke("legacy_sync_passphrase_available", {}).then(
      (yes) => ($("legacy-passphrase-block").hidden = yes !== true),
      () => ($("legacy-passphrase-block").hidden = true),
    );
  });
  const hideValue = () => {
    const v = $("reveal-pass-value");
    v.textContent = "";
    v.hidden = true;
    $("reveal-pass-hide").hidden = true;
  };
  $("reveal-pass-hide").addEventListener("click", hideValue);
  window.addEventListener("blur", hideValue);
  $("reveal-pass-btn").addEventListener("click", async () => {
    setText("reveal-pass-out", "");
    const btn = $("reveal-pass-btn");
    btn.disabled = true;
    try {
      const r = (await invoke("reveal_passphrase", {})) || {};
      if (r.passphrase) {
        const v = $("reveal-pass-value");
        v.textContent = String(r.passphrase);
        v.hidden = false;
        $("reveal-pass-hide").hidden = false;
      } else if (r.guidance) {
        setText("reveal-pass-out", String(r.guidance));
      }
    } catch (e) {
      setText("reveal-pass-out", failureText(e));
    } finally {
      btn.disabled = false;
    }
  });
}

// --- Reset.
function renderResetNotes(s) {
  const lan = !!s.managed_lan_storage;
  setHidden($("reset-lan-note"), !lan);
  setHidden($("reset-shared-note"), lan);
}

function wireReset() {
  $("reset-device-btn").addEventListener("click", async () => {
    setText("reset-device-out", "");
    const btn = $("reset-device-btn");
    btn.disabled = true;
    try {
      const report = (await invoke("reset_this_device", {})) || {};
      await infoDialog({ title: "Reset complete", body: resetReportText(report) });
      settings.showSetupWizard();
    } catch (e) {
      setText("reset-device-out", failureText(e));
    } finally {
      btn.disabled = false;
    }
  });
}

// Sections open as an accordion; every one is closed when the tab is entered (main.js).
function wireAccordion() {
  const sects = [...document.querySelectorAll("#tab-settings details.settings-sect")];
  for (const d of sects) {
    d.addEventListener("toggle", () => {
      if (!d.open) return;
      for (const other of sects) if (other !== d && other.open) other.open = false;
    });
  }
}

function wireAdvanced() {
  const box = $("show-sync");
  try {
    box.checked = localStorage.getItem("showFolderSync") === "1";
  } catch {
    box.checked = false;
  }
  box.addEventListener("change", () => {
    try {
      localStorage.setItem("showFolderSync", box.checked ? "1" : "0");
    } catch {
      /* storage unavailable */
    }
    settings.applyFolderSync();
  });
}

// --- The folder for received files.
function wireSaveFolder() {
  const btn = $("fs-savedir-change");
  btn.addEventListener("click", async () => {
    clearActionError();
    btn.disabled = true;
    try {
      const path = await invoke("pick_folder_path", {
        title: "Choose where received files are saved",
        start: (settings.status && settings.status.save_dir) || undefined,
      });
      if (path) {
        await invoke("set_download_dir", { path: String(path) });
        await settings.refresh();
      }
    } catch (e) {
      handleError(e);
    } finally {
      btn.disabled = false;
    }
  });
  // The Send files tab's own "Change...": the back end asks for the folder in its own dialog.
  const tabBtn = $("change-savedir");
  tabBtn.addEventListener("click", async () => {
    clearActionError();
    tabBtn.disabled = true;
    try {
      await invoke("set_save_dir", {});
      await settings.refresh();
    } catch (e) {
      handleError(e);
    } finally {
      tabBtn.disabled = false;
    }
  });
}

// --- "Delete all clips..." of the Clipboard tab: the back end asks in its own dialog.
function wireClearHistory() {
  const btn = $("clear");
  btn.addEventListener("click", async () => {
    clearActionError();
    btn.disabled = true;
    try {
      await invoke("clear_remote_history", {});
      showStatus(clearedText($("delete-everywhere").checked));
      await settings.refresh();
    } catch (e) {
      if (!cancelledByUser(e)) handleError(e);
    } finally {
      btn.disabled = false;
    }
  });
}

// "Troubleshoot" and a request for the help page open the help section of this tab.
export function openTroubleshooting() {
  const sect = $("sect-help");
  sect.open = true;
  sect.scrollIntoView({ block: "start", behavior: SMOOTH });
  const first = sect.querySelector("button");
  if (first) first.focus({ preventScroll: true });
}

function wireOverviewButtons() {
  $("settings-help").addEventListener("click", openTroubleshooting);
  $("settings-pause").addEventListener("click", async () => {
    const s = settings.status;
    if (!s) return;
    try {
      await invoke("set_paused", { paused: !s.paused });
      await settings.refresh();
    } catch (e) {
      handleError(e);
    }
  });
}

// Every status tick: `media` is the last media-usage answer, or null.
export function renderSettings(s, media) {
  settings.status = s;
  if (media) settings.media = media;
  settings.currentOs = String(s.os || "");
  settings.currentAccel = s.hotkey || DEFAULT_HOTKEY;
  renderSettingsOverview(s);
  renderSyncMethodSummary(s);
  renderSyncEditor(s);
  renderToggles(s);
  const hk = $("hotkey-on");
  if (!focused(hk)) hk.checked = s.hotkey_enabled !== false;
  renderHotkey();
  // The desktop may answer a shortcut request and bind nothing: then the way to bind it by hand.
  const unbound = s.hotkey_attention ? "The shortcut is not active: " + String(s.hotkey_attention) + "." : "";
  setText("hotkey-unbound", unbound);
  setHidden($("hotkey-unbound"), !unbound);
  renderUpdateFreq(s.update_frequency);
  setValueUnlessFocused("device-name", String(s.device_name || ""));
  renderPrivacy(s);
  setText("fs-savedir", saveDirLine(s.save_dir));
  setText("savedir", saveDirLine(s.save_dir));
  setText("autosave-hint", autoSaveHint(s.auto_save_received === true));
  // Contacts and the relay are the account server's: without one their choices are not offered.
  setHidden($("fs-contact-settings"), !serverNamed(s, "account"));
  if (s.receiving_mode) setValueUnlessFocused("recv-mode", String(s.receiving_mode));
  loadPrivacy();
  if (s.running && settings.media) renderMediaUsage(settings.media);
  renderResetNotes(s);
  if (s.running) {
    refreshTrustedDevices(s);
    checkPendingReadmit();
  }
}

// The tab bar's entry: entering the tab from another one shows its sections closed.
export const tabEntry = {
  id: "settings",
  wire: ({ refresh, showSetupWizard, applyFolderSync }) => wireSettingsTab({ refresh, showSetupWizard, applyFolderSync }),
  entered: (shown, again) => {
    if (shown && !again) for (const d of document.querySelectorAll("#tab-settings details")) d.open = false;
  },
};

function wireSettingsTab({ refresh, showSetupWizard, applyFolderSync }) {
  settings.refresh = refresh;
  settings.showSetupWizard = showSetupWizard;
  settings.applyFolderSync = applyFolderSync;
  wireAccordion();
  wireOverviewButtons();
  wireToggles();
  wireSyncEditor();
  wireDeviceName();
  wireHotkey();
  wireUpdates();
  wirePrivacy();
  wireRecovery();
  wireReset();
  wireAdvanced();
  wireSaveFolder();
  wireFileTransfers();
  wireClearHistory();
  wireDevicesPanel({ refresh, onCount: () => renderSettingsOverview(settings.status) });
  wireAddDevice({
    refreshDevices: () => {
      devicesState.sig = null;
      return refreshTrustedDevices();
    },
    onPaired: showPairedBanner,
  });
}
