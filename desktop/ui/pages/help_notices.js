// The help and notice surfaces that have a back end in this build: the self-repair notice (polled,
// since a repair can run at any time), the device-list panel's actions ("Check again", this
// device's code in its overlay, the recovery route), saving the anonymous support report to a
// file, and the update check of the help section.
import { $, invoke, setHidden } from "./bridge.js";
import { errDetail } from "./format.js";
import { handleError } from "./ui_errors.js";
import { webCopyText } from "./own_copy.js";
import { overlayClosed, overlayOpened } from "./overlays.js";
import { onChange } from "./watch.js";

export const SUPPORT_EMAIL = "support@kestralon.app";
const kSelfHealPollMs = 5000;

const help = { selfHealWhat: "", vaultTrustBusy: false };

// The kind of the repair the last self-repair notice named ("" before any).
export const selfHealWhat = () => help.selfHealWhat;

export function selfHealBody(notice) {
  return String(notice.sentence ?? "") + " Nothing to do. Sending a report helps us find the cause.";
}

async function showSelfHealIfAny() {
  let notice;
  try {
    notice = await invoke("selfheal_notice", {});
  } catch {
    return;  // a failure changes nothing
  }
  const card = $("selfheal-notice");
  if (!notice) {
    setHidden(card, true);
    return;
  }
  help.selfHealWhat = String(notice.what ?? "");
  $("selfheal-body").textContent = selfHealBody(notice);
  card.hidden = false;
}

async function vaultTrustCheck(refresh) {
  if (help.vaultTrustBusy) return;
  help.vaultTrustBusy = true;
  const btn = $("vault-trust-check");
  const out = $("vault-trust-out");
  btn.disabled = true;
  out.textContent = "Checking...";
  try {
    out.textContent = String(await invoke("vault_heal_now", {}));
    await refresh();
  } catch (e) {
    out.textContent = "Could not check just now." + errDetail(e);
  } finally {
    help.vaultTrustBusy = false;
    btn.disabled = false;
  }
}

async function saveSupportReport() {
  const out = $("support-out");
  out.textContent = "Choose where to save the report...";
  try {
    const saved = await invoke("save_support_report", {});
    out.textContent = saved ? "Anonymous report saved. Attach it to an email to " + SUPPORT_EMAIL + "." : "Save cancelled.";
  } catch (e) {
    out.textContent = "The report could not be saved.";
    handleError(e);
  }
}

// The code is this device's public pairing code: no vault key and no clip data, so it may be shown.
async function showDeviceCode() {
  const btn = $("vault-trust-code");
  btn.disabled = true;
  try {
    $("vault-code-value").textContent = String(await invoke("this_device_pairing_payload", {}));
    const overlay = $("vault-code-overlay");
    overlay.classList.add("show");
    overlayOpened(overlay);
  } catch (e) {
    $("vault-trust-out").textContent = "Could not read this device's code." + errDetail(e);
  } finally {
    btn.disabled = false;
  }
}

function closeDeviceCode() {
  const overlay = $("vault-code-overlay");
  overlay.classList.remove("show");
  overlayClosed(overlay);
}

async function checkForUpdates(refresh) {
  const btn = $("health-update-check");
  const out = $("health-action-out");
  btn.disabled = true;
  out.textContent = "Checking for updates...";
  try {
    await invoke("check_updates_now", {});
    await refresh();
    out.textContent = "Update check finished.";
  } catch (e) {
    out.textContent = "The update check failed. Check your internet connection and try again.";
    handleError(e);
  } finally {
    btn.disabled = false;
  }
}

export function wireHelpNotices({ refresh, recoverFromVaultTrust }) {
  $("vault-trust-code").addEventListener("click", showDeviceCode);
  $("vault-code-close").addEventListener("click", closeDeviceCode);
  $("vault-code-copy").addEventListener("click", () => webCopyText($("vault-code-value").textContent));
  $("vault-trust-recover").addEventListener("click", () => recoverFromVaultTrust());
  $("health-update-check").addEventListener("click", () => checkForUpdates(refresh));
  $("selfheal-dismiss").addEventListener("click", () => {
    $("selfheal-notice").hidden = true;
    invoke("dismiss_selfheal_notice", {}).catch(() => {});
  });
  $("vault-trust-check").addEventListener("click", () => vaultTrustCheck(refresh));
  $("vault-trust-diag").addEventListener("click", () => {
    $("navtab-settings").click();
    $("open-technical-diagnostics").click();
  });
  $("support-save").addEventListener("click", saveSupportReport);
  showSelfHealIfAny();
  onChange("selfheal", showSelfHealIfAny, kSelfHealPollMs, ["selfheal_notice"]);
}
