// What the set-up screens share: the state object `setup`, the switch between its sections and
// the moves every screen makes (status refresh, the closing screen, recovery by password). The
// screens import this module and never each other's, so each can say what runs when a section
// comes up through `onSetupSection` instead.
import { $, invoke, setText } from "./bridge.js";
import { SETUP_SECTIONS, doneSentence } from "./setup_model.js";
import { handleError, showError, showFieldError } from "./ui_errors.js";

export const setup = {
  setupMode: null,
  folderFlowMode: null,
  joinLanOnly: false,
  awaitingRecoveryChoice: false,
  awaitingWizDone: false,
  awaitingVaultTrustRecovery: false,
  wizardCompletedByJoining: false,
  currentSetupSection: null,
  unlocking: false,
  lanFound: false,
  waitingFound: false,
  probeTimer: null,
  probeInFlight: false,
  probeGen: 0,
  probeLive: false,
  lastStatus: null,
  refresh: async () => {},
};

const sectionListeners = [];

export const refreshStatus = () => setup.refresh();

export const clearErrorBanner = () => showError("");

// `listener(id)` runs each time a section is shown, after the others were hidden.
export function onSetupSection(listener) {
  sectionListeners.push(listener);
}

// A new step takes the focus to its heading, so a keyboard or screen-reader user goes on from
// there instead of from the top of the page; focus the user put elsewhere (a dialog, the header)
// stays where it is.
export function focusStep(section) {
  const heading = section && !section.hidden ? section.querySelector("h2") : null;
  if (!heading) return;
  const a = document.activeElement;
  if (a && a !== document.body && !$("setup").contains(a)) return;
  if (!heading.hasAttribute("tabindex")) heading.tabIndex = -1;
  heading.focus();
}

export function showSetupSection(id) {
  const changed = setup.currentSetupSection !== id;
  for (const s of SETUP_SECTIONS) {
    const el = $(s);
    if (el) el.hidden = s !== id;
  }
  setup.currentSetupSection = id;
  for (const listener of sectionListeners) listener(id);
  if (changed) focusStep($(id));
}

export function gotoStep(step, joined = false) {
  if (step === 0 || step === 1) {
    showSetupSection("setup-choice");
  } else if (step === 3) {
    setup.wizardCompletedByJoining = !!joined;
    // Nothing says ready before the status shows the engine running.
    setText("wiz-done-text", "");
    setup.awaitingWizDone = true;
    showSetupSection("wiz-done");
    refreshStatus().then(() => setText("wiz-done-text", doneSentence(!!joined, !!(setup.lastStatus && setup.lastStatus.running))));
  }
}

// "Recover" on the re-open screen and under "Other ways": one request at a time.
export async function recoverVault(fieldId, buttonId, rerunRule, onSuccess = () => {}) {
  if (setup.unlocking) return;
  clearErrorBanner();
  const field = $(fieldId);
  if (field.value.length < 8) {
    showFieldError(field, "Use a recovery password of at least 8 characters.");
    return;
  }
  setup.unlocking = true;
  $(buttonId).disabled = true;
  try {
    await invoke("recover_vault_v3", { passphrase: field.value });
    field.value = "";
    onSuccess();
    await refreshStatus();
  } catch (e) {
    handleError(e);
  } finally {
    setup.unlocking = false;
    rerunRule();
  }
}
