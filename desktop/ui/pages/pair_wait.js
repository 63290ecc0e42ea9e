// The pairing screen of a joining device. The shared-folder route shows this device's public
// code (QR image, text and confirmation code) and polls every 2.5 s until a trusted device has
// added it through the folder; the LAN route advertises this device while the screen is up.
import { $, invoke, setText } from "./bridge.js";
import { commandMissing, failureText } from "./format.js";
import {
  foundDeviceView,
  foundSignature,
  joinAddressText,
  joinConfirmPlan,
  noDiscoveryView,
  peerLabel,
} from "./pairing_model.js";
import { folderConfigured, qrImageSource } from "./setup_model.js";
import { handleError } from "./ui_errors.js";
import { wireMinimumLength } from "./password_form.js";
import {
  clearErrorBanner,
  gotoStep,
  onSetupSection,
  recoverVault,
  refreshStatus,
  setup,
  showSetupSection,
} from "./wizard_state.js";
import { every, stopEvery } from "./ticker.js";

const kWrapPollMs = 2500;
const kPendingPollMs = 1500;
const kNoLanPairing =
  "Pairing over the local network is not available in this version yet. Add this computer through a shared cloud folder instead (Other ways to add this device, below).";

const pair = {
  wrapTimer: null,
  pendingTimer: null,
  sessionId: null,
  dialId: null,
  foundSig: null,
  confirming: false,
  gen: 0,
  lanActive: false,
  copyTimer: null,
  recoveryRule: () => {},
};

export function stopPairWaitPoll() {
  stopEvery(pair.wrapTimer);
  pair.wrapTimer = null;
  stopEvery(pair.pendingTimer);
  pair.pendingTimer = null;
  pair.sessionId = null;
  pair.dialId = null;
  pair.foundSig = null;
  $("pair-wait-code-row").hidden = true;
  $("pair-wait-address-row").hidden = true;
  $("pair-wait-no-discovery").hidden = true;
  $("pair-wait-found-block").hidden = true;
  $("pair-wait-found").replaceChildren();
  setText("pair-wait-dial-out", "");
  $("pair-wait-code").value = "";
  setText("pair-wait-code-out", "");
  if (pair.lanActive) {
    pair.lanActive = false;
    invoke("lan_join_reject_cmd", { id: "" }).catch(() => {});
  }
  pair.gen += 1;
  const rec = $("pair-wait-recovery-pass");
  if (rec && rec.value) {
    rec.value = "";
    pair.recoveryRule();
  }
  setText("pair-wait-lan-status", "");
  $("pair-wait-lan-start").disabled = false;
}

function applyRouteLayout() {
  const lanOnly = setup.joinLanOnly;
  $("pair-wait-qr-block").hidden = lanOnly;
  $("pair-wait-back-row").hidden = lanOnly;
  $("pair-wait-lan-back-row").hidden = !lanOnly;
  $("pair-wait-start-row").hidden = true;
  $("pair-wait-lan-steps").hidden = false;
  setText("pair-wait-lan-start", "Start LAN pairing");
  $("pair-wait-folder-offer").hidden = !lanOnly;
  $("pair-wait-other").open = false;
}

export async function showPairWait() {
  clearErrorBanner();
  showSetupSection("setup-pair-wait");
  applyRouteLayout();
  stopPairWaitPoll();
  const gen = pair.gen;
  await startLanJoin();
  if (gen !== pair.gen || setup.joinLanOnly || setup.currentSetupSection !== "setup-pair-wait") return;
  setText("pair-wait-status", "Waiting to be added...");
  showDeviceCode(gen);
  invoke("this_device_short_code", {}).then(
    (code) => {
      if (gen === pair.gen) setText("pair-wait-short-code", String(code ?? ""));
    },
    () => {
      if (gen === pair.gen) setText("pair-wait-short-code", "");
    },
  );
  pair.wrapTimer = every(() => pollWrap(gen), kWrapPollMs);
}

async function showDeviceCode(gen) {
  let code;
  try {
    code = String(await invoke("this_device_pairing_payload", {}));
  } catch (e) {
    if (gen === pair.gen) handleError(e);
    return;
  }
  if (gen !== pair.gen) return;
  setText("pair-wait-full-code", code);
  renderPairQr(code, gen);
}

// The drawing goes in as an image of its own document: it never becomes markup of this page.
async function renderPairQr(code, gen) {
  const img = $("pair-wait-qr-img");
  const err = $("pair-wait-qr-error");
  let src = null;
  try {
    src = qrImageSource(await invoke("render_qr", { text: code }));
  } catch {
    src = null;
  }
  if (gen !== pair.gen) return;
  img.hidden = !src;
  err.hidden = !!src;
  if (src) img.src = src;
  else {
    img.removeAttribute("src");
    err.textContent = "Could not draw the QR code. Use the code below instead.";
  }
}

function pollWrap(gen) {
  invoke("join_by_wrap_v3", {}).then(
    (joined) => {
      if (gen !== pair.gen || joined !== true) return;
      stopPairWaitPoll();
      gotoStep(3, true);
      refreshStatus();
    },
    () => {},
  );
}

// The LAN route: this device advertises itself while the screen is up. Its code panel and the
// found-devices list come with LAN pairing.
async function startLanJoin() {
  clearErrorBanner();
  if (!setup.joinLanOnly && !folderConfigured($("folder").textContent)) {
    handleError({ kind: "storage", message: "Choose a synced folder first.", detail: "", retryable: false, context: "lan_join" });
    return;
  }
  const gen = pair.gen;
  const btn = $("pair-wait-lan-start");
  btn.disabled = true;
  setText("pair-wait-lan-status", "Starting...");
  try {
    await invoke("lan_join_start_cmd", {});
    if (gen !== pair.gen) {
      invoke("lan_join_reject_cmd", { id: "" }).catch(() => {});
      return;
    }
    pair.lanActive = true;
    // The address line goes in before the status says the screen waits, so the screen settles in
    // one step and no button below moves after the user (or a test) has aimed at it.
    await showJoinAddress(gen);
    if (gen !== pair.gen) return;
    setText("pair-wait-lan-status", "Waiting for your other device...");
    stopEvery(pair.pendingTimer);
    pair.pendingTimer = every(() => {
      pollPending(gen);
      pollFound(gen);
      showJoinAddress(gen);
    }, kPendingPollMs);
    pollFound(gen);
  } catch (e) {
    if (gen !== pair.gen) return;
    if (commandMissing(e)) {
      // This build cannot pair over the network: say so and lead to the ways that work, with no
      // retry that could only fail again.
      setText("pair-wait-lan-status", kNoLanPairing);
      $("pair-wait-lan-steps").hidden = true;
      $("pair-wait-other").open = true;
      return;
    }
    setText("pair-wait-lan-status", failureText(e));
    btn.disabled = false;
    setText("pair-wait-lan-start", "Try again");
    $("pair-wait-start-row").hidden = false;
  }
}

async function showJoinAddress(gen) {
  let info;
  try {
    info = await invoke("lan_join_address_cmd", {});
  } catch {
    return;
  }
  if (gen !== pair.gen) return;
  const text = joinAddressText(info);
  if ($("pair-wait-address").textContent !== text) setText("pair-wait-address", text);
  $("pair-wait-address-row").hidden = !text;
  // Nobody can be found from here, nor find this computer: the address route is opened for the user.
  const nd = noDiscoveryView(info);
  const warning = $("pair-wait-no-discovery");
  if (nd.warn && warning.hidden) {
    setText("pair-wait-no-discovery", nd.text);
    warning.hidden = false;
    $("pair-wait-dial").open = true;
  } else if (!nd.warn && !warning.hidden) {
    warning.hidden = true;
  }
}

// An approver connected and waits for the code its screen shows: the newest session is the one
// the typed code goes to.
async function pollPending(gen) {
  if (pair.confirming) return;
  let rows;
  try {
    rows = await invoke("lan_join_pending_cmd", {});
  } catch {
    return;
  }
  if (gen !== pair.gen || pair.confirming || !Array.isArray(rows) || rows.length === 0) return;
  const row = rows[0];
  if (row.id === pair.sessionId || pair.dialId) return;
  pair.sessionId = row.id;
  setText("pair-wait-code-prompt", "Type the code shown on " + peerLabel(row.approverName) + ".");
  $("pair-wait-code-row").hidden = false;
  codeEntryEnabled(true);
  $("pair-wait-code").focus();
}

// The devices already set up that this computer sees; asking one sends it this device's request.
async function pollFound(gen) {
  let rows;
  try {
    rows = await invoke("lan_join_found_cmd", {});
  } catch {
    return;
  }
  if (gen !== pair.gen || !Array.isArray(rows)) return;
  const sig = foundSignature(rows);
  if (sig === pair.foundSig) return;
  pair.foundSig = sig;
  const list = $("pair-wait-found");
  list.replaceChildren();
  for (const row of rows) {
    const view = foundDeviceView(row);
    const li = document.createElement("li");
    const button = document.createElement("button");
    button.type = "button";
    button.className = "nearby-row";
    button.textContent = view.label;
    button.setAttribute("aria-label", view.aria);
    button.addEventListener("click", () => askDevice("lan_join_dial_cmd", { hosts: row.hosts, port: row.port, name: view.label }, view.label));
    li.append(button);
    list.append(li);
  }
  $("pair-wait-found-block").hidden = rows.length === 0;
}

// This device asks the other one to let it in; the other one's user accepts and shows a code,
// which is typed here for this dial.
async function askDevice(command, args, label) {
  const gen = pair.gen;
  setText("pair-wait-dial-out", "");
  let id;
  try {
    id = await invoke(command, args);
  } catch (e) {
    if (gen === pair.gen) setText("pair-wait-dial-out", failureText(e));
    return;
  }
  if (gen !== pair.gen) return;
  const name = label || "the other device";
  pair.sessionId = String(id);
  pair.dialId = pair.sessionId;
  setText("pair-wait-code-prompt", "Asked " + name + ". Choose 'Show code' there, then type the code it shows.");
  setText("pair-wait-code-out", "");
  $("pair-wait-code-row").hidden = false;
  codeEntryEnabled(true);
  $("pair-wait-code").focus();
}

// Typing is possible only while an approver waits for the code: between its tries there is none.
function codeEntryEnabled(on) {
  $("pair-wait-code").disabled = !on;
  $("pair-wait-code-go").disabled = !on;
}

async function confirmCode() {
  const id = pair.sessionId;
  if (!id || pair.confirming) return;
  const gen = pair.gen;
  pair.confirming = true;
  codeEntryEnabled(false);
  setText("pair-wait-code-out", "Connecting...");
  const folder = setup.joinLanOnly ? null : $("folder").textContent;
  try {
    await invoke("lan_join_confirm_cmd", { id, code: $("pair-wait-code").value, folder });
    if (gen !== pair.gen) return;
    pair.lanActive = false;
    stopPairWaitPoll();
    gotoStep(3, true);
    refreshStatus();
  } catch (e) {
    if (gen !== pair.gen) return;
    const plan = joinConfirmPlan(e);
    const dialled = id === pair.dialId;
    pair.sessionId = null;
    pair.dialId = null;
    $("pair-wait-code").value = "";
    if (dialled && !plan.final) {
      // A dial is one request: after a refusal the other device must be asked again.
      setText("pair-wait-code-out", plan.sentence + " Ask that device again to get a fresh code.");
    } else if (plan.final) {
      setText("pair-wait-code-out", plan.sentence);
      invoke("lan_join_reject_cmd", { id }).catch(() => {});
      pair.lanActive = false;
      stopEvery(pair.pendingTimer);
      pair.pendingTimer = null;
      $("pair-wait-start-row").hidden = false;
      setText("pair-wait-lan-start", "Start again");
      $("pair-wait-lan-start").disabled = false;
    } else {
      setText("pair-wait-code-out", plan.sentence + " Waiting for the other device to try again...");
    }
  } finally {
    pair.confirming = false;
  }
}

function leavePairWait() {
  stopPairWaitPoll();
  if (setup.awaitingVaultTrustRecovery) {
    setup.awaitingVaultTrustRecovery = false;
    setup.joinLanOnly = false;
    refreshStatus();
    return;
  }
  setup.joinLanOnly = false;
  showSetupSection("setup-choice");
}

async function copyDeviceCode() {
  setText("pair-wait-copy-out", "");
  clearTimeout(pair.copyTimer);
  try {
    await invoke("copy_this_device_pairing_code", {});
    setText("pair-wait-copy-out", "Copied.");
    pair.copyTimer = setTimeout(() => {
      if ($("pair-wait-copy-out").textContent === "Copied.") setText("pair-wait-copy-out", "");
    }, 4000);
  } catch (e) {
    setText("pair-wait-copy-out", "Could not copy: " + failureText(e));
  }
}

export function wirePairWait() {
  $("pair-wait-back").addEventListener("click", leavePairWait);
  $("pair-wait-lan-back").addEventListener("click", leavePairWait);
  $("pair-wait-lan-start").addEventListener("click", () => startLanJoin());
  $("pair-wait-copy").addEventListener("click", copyDeviceCode);
  $("pair-wait-code-go").addEventListener("click", confirmCode);
  $("pair-wait-code").addEventListener("keydown", (e) => {
    if (e.key === "Enter") confirmCode();
  });
  const dialAddress = () =>
    askDevice("lan_join_dial_address_cmd", { text: $("pair-wait-dial-address").value.trim() }, "");
  $("pair-wait-dial-go").addEventListener("click", dialAddress);
  $("pair-wait-dial-address").addEventListener("keydown", (e) => {
    if (e.key === "Enter") dialAddress();
  });
  onSetupSection((id) => {
    if (id !== "setup-pair-wait") stopPairWaitPoll();
  });
  pair.recoveryRule = wireMinimumLength("pair-wait-recovery-pass", "pair-wait-recovery-go", () => setup.unlocking);
  $("pair-wait-recovery-go").addEventListener("click", () =>
    recoverVault("pair-wait-recovery-pass", "pair-wait-recovery-go", pair.recoveryRule, () => {
      setup.awaitingVaultTrustRecovery = false;
    }),
  );
}
