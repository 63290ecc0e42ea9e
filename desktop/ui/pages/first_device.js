// Step 2 of a first device: the sync method, the storage location (local folder, a shared
// folder or a WebDAV server), the create guard, creating the vault and the recovery offer.
import { $, invoke, setText } from "./bridge.js";
import { boundServerText, failureText } from "./format.js";
import { webdavUrlProblem } from "./errors.js";
import { createGuardCard, folderConfigured, freshStartQuestion, lanCustomStatus } from "./setup_model.js";
import { clearQuietFailure, handleError, noteQuietFailure, showStatus } from "./ui_errors.js";
import { confirmDialog } from "./overlays.js";
import { wirePasswordRules } from "./password_form.js";
import { clearErrorBanner, focusStep, gotoStep, onSetupSection, refreshStatus, setup, showSetupSection } from "./wizard_state.js";
import { showPairWait } from "./pair_wait.js";
import { SYNC_FOLDER, SYNC_LAN_ONLY, SYNC_WEBDAV } from "./sync_methods.js";

const first = {
  storageMode: SYNC_LAN_ONLY,
  lanCustomRoot: false,
  cloudGen: 0,
  webdavTesting: false,
  guardFoundVault: false,
  recoveryRule: () => {},
};

const folderText = () => $("folder").textContent;

// The local-network card's line: its last sentence is true only of the default folder.
const LAN_CARD_LEAD = "Best for most people. Devices sync directly on the same Wi-Fi or wired network. No cloud folder needed.";
const LAN_CARD_DEFAULT = LAN_CARD_LEAD + " Kestralon chooses the private local folder for you.";
const LAN_CARD_CUSTOM = LAN_CARD_LEAD + " Your clips are kept in the local folder shown below.";

// The folder screen's result line, just above its buttons; `warn` for what stops the main button.
function methodLine(text, warn = false) {
  setText("setup-method-out", text);
  $("setup-method-out").classList.toggle("danger-text", warn);
}

function showMethodView() {
  $("setup-method-actions").hidden = false;
  $("setup-lan-storage-row").hidden = false;
  $("shared-folder-panel").hidden = true;
  setText("folder-step-heading", "How should Kestralon sync?");
  setText("folder-step-intro", "Choose how your devices exchange clips.");
  methodLine("");
}

export function showFirstDeviceMethodStep() {
  setup.folderFlowMode = "create-v3";
  setup.joinLanOnly = false;
  first.storageMode = SYNC_LAN_ONLY;
  first.lanCustomRoot = false;
  showMethodView();
  setText("setup-lan-label", "Default local folder:");
  setText("setup-lan-path", "Loading...");
  setText("setup-lan-location-status", "");
  $("setup-lan-default-note").hidden = false;
  setText("setup-use-lan-hint", LAN_CARD_DEFAULT);
  setText("unlock", "Create");
  showSetupSection("setup-folder-flow");
  invoke("default_lan_storage_path", {}).then(
    (path) => {
      if (!first.lanCustomRoot && setup.folderFlowMode === "create-v3") setText("setup-lan-path", String(path ?? ""));
    },
    () => {
      if (!first.lanCustomRoot && setup.folderFlowMode === "create-v3") setText("setup-lan-path", "Kestralon private app-data folder");
    },
  );
}

export function showSharedFolderStep(joining) {
  $("setup-method-actions").hidden = true;
  $("setup-lan-storage-row").hidden = true;
  $("shared-folder-panel").hidden = false;
  setText("folder-step-heading", joining ? "Choose the shared folder" : "Choose cloud storage");
  setText(
    "folder-step-intro",
    joining ? "Choose the same cloud or NAS folder used by your other devices." : "Choose or create one dedicated folder for Kestralon.",
  );
  setText("unlock", joining ? "Continue" : "Create");
  methodLine("");
  if ($("setup-folder-flow").hidden) {
    showSetupSection("setup-folder-flow");
  } else {
    loadCloudFolderChoices();
    // The card that was pressed is hidden now: the focus would fall to the page's body.
    focusStep($("setup-folder-flow"));
  }
}

// Each load replaces the row; only the last answer of overlapping loads is drawn.
function loadCloudFolderChoices() {
  const gen = ++first.cloudGen;
  const row = $("cloud-folders");
  row.replaceChildren();
  invoke("detect_cloud_folders", {}).then(
    (list) => {
      if (gen !== first.cloudGen) return;
      clearQuietFailure("cloudFolders");
      row.replaceChildren();
      const folders = Array.isArray(list) ? list : [];
      if (!folders.length) {
        const p = document.createElement("span");
        p.className = "hint";
        p.textContent = "No cloud folders detected on this computer.";
        row.append(p);
        return;
      }
      for (const f of folders) {
        const b = document.createElement("button");
        b.type = "button";
        b.textContent = String(f.name ?? "");
        b.title = String(f.path ?? "");
        b.addEventListener("click", () => useFolder(String(f.path ?? "")));
        row.append(b);
      }
    },
    () => {
      if (gen !== first.cloudGen) return;
      noteQuietFailure("cloudFolders", 'Could not list your cloud folders. Use "Choose a different folder..." to pick one yourself.');
    },
  );
}

export async function useFolder(path) {
  clearErrorBanner();
  first.storageMode = SYNC_FOLDER;
  try {
    await invoke("set_sync_folder", { path });
    methodLine("");
    await refreshStatus();
  } catch (e) {
    handleError(e);
  }
}

// Answers whether it put a card on screen instead of creating.
export async function runCreateGuard() {
  const folder = folderText();
  const hasFolder = folderConfigured(folder);
  const vaultHere = hasFolder ? await invoke("vault_exists", { path: folder }).then((v) => v === true, () => false) : false;
  // A probe that could not look is not "nobody there": the card then says so and asks.
  let probeFailed = null;
  const probe = await invoke("probe_lan_vault", {}).then(
    (v) => (v && typeof v === "object" ? v : null),
    (e) => {
      probeFailed = e || {};
      return null;
    },
  );
  let incompatible = false;
  if (!vaultHere && !probe && hasFolder) {
    incompatible = await invoke("incompatible_vault_exists", { path: folder }).then((v) => v === true, () => false);
  }
  const card = createGuardCard({ vaultHere, probe, incompatible, probeFailed });
  first.guardFoundVault = vaultHere;
  if (!card) return false;
  if (card.card === "create-guard") setText("create-guard-text", card.text);
  showSetupSection(card.card);
  return true;
}

// `replace`: a fresh start over a setup already in the folder, which the back end keeps aside;
// every other path creates only where none is.
export async function doCreateVault({ replace = false } = {}) {
  clearErrorBanner();
  try {
    await (replace ? invoke("replace_vault_v3", {}) : invoke("create_new_vault_v3", {}));
  } catch (e) {
    handleError(e);
    return false;
  }
  $("setup-recovery-pass").value = "";
  setText("setup-recovery-out", "");
  first.recoveryRule();
  setup.awaitingRecoveryChoice = true;
  showSetupSection("setup-recovery");
  return true;
}

export function finishSetupAfterRecovery() {
  $("setup-recovery-pass").value = "";
  setText("setup-recovery-out", "");
  first.recoveryRule();
  setup.awaitingRecoveryChoice = false;
  setup.setupMode = null;
  gotoStep(3);
  refreshStatus();
}

async function useLan() {
  if (setup.unlocking) return;
  clearErrorBanner();
  first.storageMode = SYNC_LAN_ONLY;
  const buttons = [$("setup-use-lan"), $("setup-use-cloud"), $("unlock")];
  setup.unlocking = true;
  for (const b of buttons) b.disabled = true;
  methodLine("Checking this network...");
  try {
    if (!first.lanCustomRoot) await invoke("set_sync_mode", { mode: SYNC_LAN_ONLY });
    await refreshStatus();
    if (await runCreateGuard()) return;
    methodLine("Creating your Kestralon setup...");
    if (!(await doCreateVault())) methodLine("");
  } catch (e) {
    handleError(e);
    methodLine("");
  } finally {
    setup.unlocking = false;
    for (const b of buttons) b.disabled = false;
  }
}

async function changeLanRoot() {
  clearErrorBanner();
  const ok = await confirmDialog({
    title: "Pick a local folder",
    body: "Choose a folder on this computer. Do not choose cloud storage or a network drive.",
    confirmLabel: "Choose folder",
  });
  if (!ok) {
    showStatus("No folder chosen. Nothing was changed.");
    return;
  }
  try {
    const path = await invoke("choose_folder", { title: "Choose a local folder for Kestralon" });
    if (path === null || path === undefined) return;
    await invoke("set_setup_lan_root", { path: String(path) });
    first.storageMode = SYNC_LAN_ONLY;
    first.lanCustomRoot = true;
    setText("setup-lan-label", "Selected local folder:");
    setText("setup-lan-path", String(path));
    setText("setup-lan-location-status", lanCustomStatus(path));
    // The default folder's note, and the card's, would say the opposite of the line above.
    $("setup-lan-default-note").hidden = true;
    setText("setup-use-lan-hint", LAN_CARD_CUSTOM);
    await refreshStatus();
  } catch (e) {
    handleError(e);
  }
}

async function pickFolder() {
  clearErrorBanner();
  first.storageMode = SYNC_FOLDER;
  try {
    if ((await invoke("choose_folder", { title: "Choose the shared folder" })) !== null) methodLine("");
    await refreshStatus();
  } catch (e) {
    handleError(e);
  }
}

// The folder screen's main button: "Create" or "Continue". On the method view it creates with the
// local network, the card whose storage row stands above it; a folder setup is made only from the
// shared-folder view.
async function unlockPressed() {
  if (setup.unlocking) return;
  clearErrorBanner();
  if (setup.folderFlowMode === "create-v3" && $("shared-folder-panel").hidden) {
    await useLan();
    return;
  }
  if (!folderConfigured(folderText())) {
    // Said beside the button, not in the card at the top of the page.
    methodLine("Choose a synced folder first.", true);
    return;
  }
  methodLine("");
  const btn = $("unlock");
  setup.unlocking = true;
  btn.disabled = true;
  try {
    if (setup.folderFlowMode === "join-v3") {
      showPairWait();
      return;
    }
    if (first.storageMode !== SYNC_WEBDAV) {
      await invoke("set_sync_mode", { mode: SYNC_FOLDER });
      await refreshStatus();
    }
    if (await runCreateGuard()) return;
    await doCreateVault();
  } catch (e) {
    handleError(e);
  } finally {
    setup.unlocking = false;
    btn.disabled = false;
  }
}

function folderFlowBack() {
  if (setup.folderFlowMode === "create-v3" && !$("shared-folder-panel").hidden) {
    showMethodView();
    return;
  }
  showSetupSection("setup-choice");
}

// The set-up WebDAV form: live rules, "Test connection" and "Use WebDAV".
function davFormCheck() {
  const url = $("dav-url").value;
  const problem = webdavUrlProblem(url);
  const userMissing = !$("dav-user").value.trim();
  const valid = !problem && !userMissing;
  $("dav-test").disabled = !valid;
  $("dav-save").disabled = !valid;
  if (first.webdavTesting) return;
  let line = "";
  if (url.trim() && problem) line = problem;
  else if (url.trim() && userMissing) line = "Enter the username for this server.";
  setText("dav-out", line);
}

async function davTest() {
  if ($("dav-test").disabled) return;
  first.webdavTesting = true;
  const btn = $("dav-test");
  btn.disabled = true;
  btn.textContent = "Testing...";
  setText("dav-out", "Contacting the server...");
  try {
    const answer = await invoke("webdav_test", { url: $("dav-url").value, user: $("dav-user").value, password: $("dav-pass").value });
    setText("dav-out", boundServerText(answer));
  } catch (e) {
    setText("dav-out", failureText(e));
  } finally {
    btn.textContent = "Test connection";
    davFormCheck();
    first.webdavTesting = false;
  }
}

async function davSave() {
  clearErrorBanner();
  // A test's answer from before would stand beside this switch's outcome.
  setText("dav-out", "");
  try {
    await invoke("set_sync_mode", {
      mode: SYNC_WEBDAV,
      webdavUrl: $("dav-url").value,
      webdavUser: $("dav-user").value,
      webdavPass: $("dav-pass").value,
    });
    // Only a switch that went through makes Create use WebDAV: a failed one changed nothing.
    first.storageMode = SYNC_WEBDAV;
    $("dav-pass").value = "";
    await refreshStatus();
  } catch (e) {
    handleError(e);
  }
}

function wireGuard() {
  $("create-guard-join").addEventListener("click", () => {
    setup.folderFlowMode = "join-v3";
    setup.joinLanOnly = first.storageMode === SYNC_LAN_ONLY;
    showPairWait();
  });
  // Both start fresh after saying what the devices that use the setup there lose.
  const busyCreate = (id, kind) => async () => {
    const b = $(id);
    if (!(await confirmDialog(freshStartQuestion(kind, { vaultHere: first.guardFoundVault })))) return;
    b.disabled = true;
    try {
      await doCreateVault({ replace: true });
    } finally {
      b.disabled = false;
    }
  };
  $("create-guard-fresh").addEventListener("click", busyCreate("create-guard-fresh", "anyway"));
  $("create-guard-replace-go").addEventListener("click", busyCreate("create-guard-replace-go", "replace"));
  const back = () => showSetupSection("setup-folder-flow");
  $("create-guard-cancel").addEventListener("click", back);
  $("create-guard-replace-cancel").addEventListener("click", back);
}

function wireRecoveryOffer() {
  first.recoveryRule = wirePasswordRules({
    field: "setup-recovery-pass",
    button: "setup-recovery-save",
    lenRow: "setup-recovery-rule-len",
    strongRow: "setup-recovery-rule-strong",
    advice: "setup-recovery-advice",
  });
  $("setup-recovery-save").addEventListener("click", async () => {
    const field = $("setup-recovery-pass");
    if (field.value.length < 8) {
      setText("setup-recovery-out", "Use at least 8 characters for the recovery password, or skip for now.");
      field.focus();
      return;
    }
    const btn = $("setup-recovery-save");
    btn.disabled = true;
    try {
      await invoke("set_vault_recovery_passphrase", { passphrase: field.value });
      field.value = "";
      finishSetupAfterRecovery();
    } catch (e) {
      setText("setup-recovery-out", failureText(e));
    } finally {
      first.recoveryRule();
    }
  });
  $("setup-recovery-skip").addEventListener("click", finishSetupAfterRecovery);
}

export function wireFirstDevice() {
  $("setup-use-lan").addEventListener("click", useLan);
  $("setup-use-cloud").addEventListener("click", () => {
    first.storageMode = SYNC_FOLDER;
    showSharedFolderStep(false);
  });
  $("setup-lan-change").addEventListener("click", changeLanRoot);
  $("pick").addEventListener("click", pickFolder);
  $("unlock").addEventListener("click", unlockPressed);
  $("folder-flow-back").addEventListener("click", folderFlowBack);
  for (const id of ["dav-url", "dav-user", "dav-pass"]) $(id).addEventListener("input", davFormCheck);
  $("dav-test").addEventListener("click", davTest);
  $("dav-save").addEventListener("click", davSave);
  davFormCheck();
  wireGuard();
  wireRecoveryOffer();
  onSetupSection((id) => {
    if (id === "setup-folder-flow") loadCloudFolderChoices();
  });
}
