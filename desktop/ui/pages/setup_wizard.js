// The set-up pane: which screen is up, step 1 with its LAN presence sweep, the re-open screen,
// the closing screen, the toolbar with Setup home. The first device's step 2 is first_device.js,
// the pairing screen pair_wait.js; all three share wizard_state.js.
import { $, invoke, setText } from "./bridge.js";
import { failureText } from "./format.js";
import {
  NOT_SET,
  escapeGoesHome,
  freshStartQuestion,
  folderHints,
  paneHeld,
  planPane,
  reopenTexts,
  resumeSentence,
} from "./setup_model.js";
import { handleError } from "./ui_errors.js";
import { invalidateUpdateState } from "./update_state.js";
import { confirmDialog, topmostOverlay } from "./overlays.js";
import { wireMinimumLength } from "./password_form.js";
import { doCreateVault, showFirstDeviceMethodStep, showSharedFolderStep, wireFirstDevice } from "./first_device.js";
import { showPairWait, stopPairWaitPoll, wirePairWait } from "./pair_wait.js";
import {
  clearErrorBanner,
  onSetupSection,
  recoverVault,
  refreshStatus,
  setup,
  showSetupSection,
} from "./wizard_state.js";
import { every, stopEvery } from "./ticker.js";

const kSweepMs = 4000;

// --- Which pane: part of every status refresh. Answers whether the running pane is shown.
export function routeSetupPane(s) {
  setup.lastStatus = s;
  const plan = planPane(s, setup);
  if (plan.pane === "running") {
    stopSetupChoiceProbe();
    return true;
  }
  if (paneHeld(setup)) return false;
  if (!s.running) $("migration-banner").hidden = !s.needs_migration;
  if (plan.route === "reopen") {
    setup.setupMode = "reopen";
    showSetupSection("setup-reopen");
  } else if (plan.route === "choice") {
    setup.setupMode = "choice";
    showSetupSection("setup-choice");
  }
  if (setup.setupMode === "reopen") renderReopen(s);
  setText("folder", s.sync_root || NOT_SET);
  const hints = folderHints(setup.folderFlowMode, s.sync_root || "");
  if (hints) {
    setText("folder-flow-hint", hints.flow);
    setText("vault-hint", hints.vault);
  }
  updateSetupResume(s);
  return false;
}

function renderReopen(s) {
  const t = reopenTexts(s);
  const att = $("reopen-storage-attention");
  if (t.attention) setText("reopen-storage-attention", t.attention);
  att.hidden = !t.attention;
  setText("reopen-folder", t.folder);
  setText("reopen-primary", t.primary);
}

export function updateSetupResume(s) {
  const sentence = resumeSentence(s);
  $("setup-resume").hidden = sentence === null;
  if (sentence !== null) setText("setup-resume-text", sentence);
}

export function showSetupWizard() {
  setup.setupMode = null;
  setup.awaitingRecoveryChoice = false;
  setup.awaitingWizDone = false;
  setup.lanFound = false;
  setup.waitingFound = false;
  showRunningPane(false);
  showSetupSection("setup-choice");
  refreshStatus();
}

// The running pane or the set-up pane. The header's run, web and sharing pills speak of a device
// that is set up: during set-up they are hidden, so none leads to a tab that is not there.
export function showRunningPane(running) {
  $("running").style.display = running ? "" : "none";
  $("setup").style.display = running ? "none" : "";
  $("run-pill").hidden = !running;
  document.body.classList.toggle("in-setup", !running);
}

// "Use recovery password" of the device-list panel: the set-up pane comes up over the running
// app, held there, on the shared-folder joining screen with the recovery field ready.
export async function recoverFromVaultTrust() {
  setup.awaitingVaultTrustRecovery = true;
  setup.folderFlowMode = "join-v3";
  setup.joinLanOnly = false;
  showRunningPane(false);
  // The running pane never wrote the folder line that the joining screen checks.
  setText("folder", (setup.lastStatus && setup.lastStatus.sync_root) || NOT_SET);
  await showPairWait();
  $("pair-wait-other").open = true;
  $("pair-wait-recovery-pass").focus();
}

export function goToSetupHome() {
  clearErrorBanner();
  stopPairWaitPoll();
  stopSetupChoiceProbe();
  setup.awaitingRecoveryChoice = false;
  setup.awaitingWizDone = false;
  setup.awaitingVaultTrustRecovery = false;
  setup.folderFlowMode = null;
  setup.joinLanOnly = false;
  setup.setupMode = "choice";
  for (const id of ["reopen-pass", "pair-wait-recovery-pass", "setup-recovery-pass", "pair-wait-lan-code"]) {
    const f = $(id);
    if (f) {
      f.value = "";
      f.dispatchEvent(new Event("input"));
    }
  }
  if (setup.lastStatus) updateSetupResume(setup.lastStatus);
  showSetupSection("setup-choice");
}

// --- The LAN presence sweep of step 1: it tells the user that a set of devices, or another
// device in set-up, is on this network; it never blocks the screen.
const onStepOne = () => setup.currentSetupSection === "setup-choice" && $("setup").style.display !== "none";

function startSetupChoiceProbe() {
  if (setup.probeTimer) return;
  const gen = ++setup.probeGen;
  setup.probeLive = true;
  const beginSweeping = () => {
    if (gen !== setup.probeGen || !onStepOne() || setup.lanFound) return;
    runSetupChoiceSweep();
    setup.probeTimer = every(runSetupChoiceSweep, kSweepMs);
  };
  invoke("setup_waiting_start", {}).then(
    () => {
      if (gen !== setup.probeGen || !onStepOne()) {
        invoke("setup_waiting_stop", {}).catch(() => {});
        return;
      }
      beginSweeping();
    },
    () => beginSweeping(),
  );
}

function runSetupChoiceSweep() {
  if (!onStepOne()) {
    stopSetupChoiceProbe();
    return;
  }
  if (setup.probeInFlight) return;
  setup.probeInFlight = true;
  const gen = setup.probeGen;
  const asBool = (p) => p.then((v) => v === true, () => false);
  Promise.all([asBool(invoke("lan_setup_present", {})), asBool(invoke("setup_waiting_present", {}))]).then(([lan, waiting]) => {
    if (gen !== setup.probeGen) return;
    setup.probeInFlight = false;
    if (!onStepOne()) return;
    if (waiting) setup.waitingFound = true;
    if (lan) {
      setup.lanFound = true;
      stopEvery(setup.probeTimer);
      setup.probeTimer = null;
    }
    applySetupChoiceLanHint();
  });
}

export function stopSetupChoiceProbe() {
  if (!setup.probeLive) return;
  setup.probeLive = false;
  setup.probeGen += 1;
  stopEvery(setup.probeTimer);
  setup.probeTimer = null;
  setup.probeInFlight = false;
  invoke("setup_waiting_stop", {}).catch(() => {});
}

function applySetupChoiceLanHint() {
  $("setup-choice-found").hidden = !setup.lanFound;
  $("setup-choice-waiting").hidden = !(setup.waitingFound && !setup.lanFound);
  $("setup-connect").classList.toggle("suggested", setup.lanFound);
  $("setup-connect-suggested").hidden = !setup.lanFound;
}

// --- The re-open screen.
function wireReopen() {
  const passRule = wireMinimumLength("reopen-pass", "reopen-unlock", () => setup.unlocking);
  $("reopen-primary").addEventListener("click", async () => {
    const s = setup.lastStatus || {};
    if (!s.storage_attention) {
      setup.folderFlowMode = "join-v3";
      setup.joinLanOnly = false;
      showPairWait();
      return;
    }
    const btn = $("reopen-primary");
    const line = $("reopen-storage-attention");
    btn.disabled = true;
    line.textContent = "Checking the shared folder...";
    line.hidden = false;
    try {
      await invoke("retry_start_engine", {});
      await refreshStatus();
    } catch (e) {
      line.textContent = failureText(e);
      line.hidden = false;
    } finally {
      btn.disabled = false;
    }
  });
  $("reopen-elsewhere").addEventListener("click", () => {
    setup.setupMode = "choice";
    showSetupSection("setup-choice");
  });
  $("reopen-unlock").addEventListener("click", () => recoverVault("reopen-pass", "reopen-unlock", passRule));
  $("reopen-pass").addEventListener("keydown", (ev) => {
    if (ev.key === "Enter") $("reopen-unlock").click();
  });
  $("reopen-fresh").addEventListener("click", async () => {
    if (await confirmDialog(freshStartQuestion("reopen"))) await doCreateVault({ replace: true });
  });
}

function wireToolbar() {
  $("setup-home").addEventListener("click", goToSetupHome);
  $("setup-check-updates").addEventListener("click", async () => {
    const btn = $("setup-check-updates");
    btn.disabled = true;
    invalidateUpdateState();
    setText("setup-toolbar-status", "Checking for updates...");
    try {
      await invoke("check_updates_now", {});
      await refreshStatus();
    } catch (e) {
      invalidateUpdateState();
      setText("setup-toolbar-status", "Update check failed. Try again.");
      handleError(e);
    } finally {
      btn.disabled = false;
    }
  });
  $("setup-quit").addEventListener("click", () => {
    invoke("quit_app", {}).catch((e) => handleError(e));
  });
}

function wireStepOne() {
  $("setup-start-new").addEventListener("click", showFirstDeviceMethodStep);
  $("setup-connect").addEventListener("click", () => {
    setup.folderFlowMode = "join-v3";
    setup.joinLanOnly = true;
    showPairWait();
  });
  // The pairing screen's way over to the shared-folder route.
  $("pair-wait-use-folder").addEventListener("click", () => {
    stopPairWaitPoll();
    setup.folderFlowMode = "join-v3";
    setup.joinLanOnly = false;
    showSharedFolderStep(true);
  });
  $("setup-resume-go").addEventListener("click", () => {
    setup.setupMode = "reopen";
    showSetupSection("setup-reopen");
    refreshStatus();
  });
}

function onSetupEscape(ev) {
  if (ev.key !== "Escape" || ev.defaultPrevented) return;
  if ($("setup").style.display === "none" || topmostOverlay()) return;
  if (!escapeGoesHome(setup.currentSetupSection)) return;
  ev.preventDefault();
  goToSetupHome();
}

export function wireSetupWizard({ refresh }) {
  setup.refresh = refresh;
  wirePairWait();
  onSetupSection((id) => {
    if (id === "setup-choice") {
      applySetupChoiceLanHint();
      startSetupChoiceProbe();
    } else {
      stopSetupChoiceProbe();
    }
  });
  wireFirstDevice();
  wireToolbar();
  wireStepOne();
  wireReopen();
  $("wiz-done-btn").addEventListener("click", () => {
    setup.awaitingWizDone = false;
    refreshStatus();
  });
  document.addEventListener("keydown", onSetupEscape);
}
