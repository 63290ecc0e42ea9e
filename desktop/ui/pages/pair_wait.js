// The pairing screen of a joining device. The shared-folder route shows this device's public
// code (QR image, text and confirmation code) and polls every 2.5 s until a trusted device has
// added it through the folder; the LAN route advertises this device while the screen is up.
import { $, invoke, setText } from "./bridge.js";
import { boundPeerText, commandMissing, failureText } from "./format.js";
import { normalizePairCode, pairCodeComplete, pairCodeHint } from "./errors.js";
import {
  formatPairCodeInput,
  foundDeviceView,
  foundEmptyText,
  foundSignature,
  groupFingerprint,
  joinAddressText,
  joinCodePrompt,
  joinConfirmPlan,
  noDiscoveryView,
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
  foundTimer: null,
  sessionId: null,
  dialTarget: null,
  foundSig: null,
  lookingSince: 0,
  noDiscovery: false,
  confirming: false,
  gen: 0,
  visit: 0,
  folder: null,
  lanActive: false,
  copyTimer: null,
  recoveryRule: () => {},
};

export function stopPairWaitPoll() {
  stopEvery(pair.wrapTimer);
  pair.wrapTimer = null;
  stopLanJoinPoll();
  if (pair.lanActive) {
    pair.lanActive = false;
    invoke("lan_join_reject_cmd", { id: pair.sessionId ?? "" }).catch(() => {});
  }
  pair.gen += 1;
  pair.visit += 1;
  pair.sessionId = null;
  pair.dialTarget = null;
  stopFoundPoll();
  $("pair-wait-found").replaceChildren();
  setText("pair-wait-found-empty", "");
  $("pair-wait-dial-address").value = "";
  setText("pair-wait-dial-out", "");
  setText("pair-wait-own-address", "");
  setText("pair-wait-own-fp", "");
  $("pair-wait-no-discovery").hidden = true;
  setText("pair-wait-no-discovery", "");
  $("pair-wait-lan-connect").hidden = true;
  $("pair-wait-lan-code").value = "";
  setText("pair-wait-lan-out", "");
  const rec = $("pair-wait-recovery-pass");
  if (rec && rec.value) {
    rec.value = "";
    pair.recoveryRule();
  }
  setText("pair-wait-lan-status", "");
  $("pair-wait-lan-start").disabled = false;
}

export function stopLanJoinPoll() {
  stopEvery(pair.pendingTimer);
  pair.pendingTimer = null;
}

function stopFoundPoll() {
  stopEvery(pair.foundTimer);
  pair.foundTimer = null;
  pair.foundSig = null;
  pair.lookingSince = Date.now();
  pair.noDiscovery = false;
}

function applyRouteLayout() {
  const lanOnly = setup.joinLanOnly;
  $("pair-wait-qr-block").hidden = lanOnly;
  $("pair-wait-back-row").hidden = lanOnly;
  $("pair-wait-lan-back-row").hidden = !lanOnly;
  $("pair-wait-lan-summary").hidden = true;
  $("pair-wait-lan").open = true;
  $("pair-wait-start-row").hidden = true;
  $("pair-wait-lan-steps").hidden = false;
  setText("pair-wait-lan-start", "Start LAN pairing");
  $("pair-wait-folder-offer").hidden = !lanOnly;
  $("pair-wait-other").open = false;
  $("pair-wait-dial").open = false;
}

export async function showPairWait() {
  clearErrorBanner();
  showSetupSection("setup-pair-wait");
  applyRouteLayout();
  stopPairWaitPoll();
  // The folder route's answers belong to this visit; a LAN restart on the same screen keeps them.
  const gen = pair.visit;
  await startLanJoin();
  if (gen !== pair.visit || setup.joinLanOnly || setup.currentSetupSection !== "setup-pair-wait") return;
  setText("pair-wait-status", "Waiting to be added...");
  showDeviceCode(gen);
  invoke("this_device_short_code", {}).then(
    (code) => {
      if (gen === pair.visit) setText("pair-wait-short-code", String(code ?? ""));
    },
    () => {
      if (gen === pair.visit) setText("pair-wait-short-code", "");
    },
  );
  pair.wrapTimer = every(() => pollWrap(gen), kWrapPollMs);
}

async function showDeviceCode(gen) {
  let code;
  try {
    code = String(await invoke("this_device_pairing_payload", {}));
  } catch (e) {
    if (gen === pair.visit) handleError(e);
    return;
  }
  if (gen !== pair.visit) return;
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
  if (gen !== pair.visit) return;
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
      if (gen !== pair.visit || joined !== true) return;
      stopPairWaitPoll();
      gotoStep(3, true);
      refreshStatus();
    },
    () => {},
  );
}

// The LAN route: this device advertises itself and, at the same time, lists the devices already
// set up, so whichever direction the network allows works. The code is always minted over there.
async function startLanJoin() {
  clearErrorBanner();
  resetLanJoinUi();
  if (!setup.joinLanOnly && !folderConfigured($("folder").textContent)) {
    handleError({ kind: "storage", message: "Choose a synced folder first.", detail: "", retryable: false, context: "lan_join" });
    return;
  }
  const gen = pair.gen;
  const folder = setup.joinLanOnly ? null : $("folder").textContent;
  $("pair-wait-lan-start").disabled = true;
  setText("pair-wait-lan-status", "Starting...");
  startFoundPoll(pair.visit);
  try {
    await invoke("lan_join_start_cmd", {});
  } catch (e) {
    if (gen !== pair.gen) return;
    if (commandMissing(e)) {
      // This build cannot pair over the network: say so and lead to the ways that work, with no
      // retry that could only fail again.
      stopFoundPoll();
      setText("pair-wait-lan-status", kNoLanPairing);
      $("pair-wait-lan-steps").hidden = true;
      $("pair-wait-other").open = true;
      return;
    }
    setText("pair-wait-lan-status", failureText(e));
    offerLanRetry();
    return;
  }
  if (gen !== pair.gen) {
    invoke("lan_join_reject_cmd", { id: "" }).catch(() => {});
    return;
  }
  pair.lanActive = true;
  pair.folder = folder;
  setText("pair-wait-lan-status", "Waiting for your other device...");
  armLanJoinPoll(gen);
}

function offerLanRetry() {
  setText("pair-wait-lan-start", "Try again");
  $("pair-wait-lan-start").disabled = false;
  $("pair-wait-start-row").hidden = false;
}

// Kept apart from the start: after a wrong code the other device dials again with the same code,
// which arrives as a new attempt this screen binds to.
function armLanJoinPoll(gen) {
  stopLanJoinPoll();
  pair.pendingTimer = every(() => pollPending(gen), kPendingPollMs);
}

async function pollPending(gen) {
  if (pair.sessionId) return;
  let rows;
  try {
    rows = await invoke("lan_join_pending_cmd", {});
  } catch {
    return;
  }
  if (gen !== pair.gen || pair.sessionId || !Array.isArray(rows) || rows.length === 0) return;
  // The newest attempt is the one the typed code goes to. Its name travels outside the
  // authenticated exchange: a hint about who asks, never a check.
  bindAttempt(String(rows[0].id), rows[0].approverName);
  const active = document.activeElement;
  if (!active || active === document.body || $("pair-wait-lan-connect").contains(active)) $("pair-wait-lan-code").focus();
  stopLanJoinPoll();
}

function bindAttempt(id, name) {
  pair.sessionId = id;
  const view = joinCodePrompt(name);
  setText("pair-wait-code-prompt", view.prompt);
  setText("pair-wait-code-peer", view.peer);
  $("pair-wait-lan-connect").hidden = false;
  setText("pair-wait-lan-status", "");
  codeEntryEnabled(true);
}

function startFoundPoll(gen) {
  stopFoundPoll();
  const poll = () => {
    pollFound(gen);
    showJoinAddress(gen);
  };
  poll();
  pair.foundTimer = every(poll, kPendingPollMs);
}

// The devices already set up that this computer sees; names come from an unauthenticated
// broadcast, so they only label a row.
async function pollFound(gen) {
  let rows;
  try {
    rows = await invoke("lan_join_found_cmd", {});
  } catch {
    return;
  }
  if (gen !== pair.visit || !Array.isArray(rows) || pair.sessionId) return;
  const empty = $("pair-wait-found-empty");
  const note = rows.length ? "" : foundEmptyText(Date.now(), pair.lookingSince, pair.noDiscovery);
  empty.hidden = note === "";
  if (empty.textContent !== note) empty.textContent = note;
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
    button.setAttribute("aria-label", view.aria);
    const label = document.createElement("span");
    label.textContent = view.label;
    const go = document.createElement("span");
    go.className = "nearby-go";
    go.setAttribute("aria-hidden", "true");
    go.textContent = "Connect >";
    button.append(label, go);
    const name = boundPeerText(row.name);
    button.addEventListener("click", () => connectToFoundDevice(row.hosts, row.port, name));
    li.append(button);
    list.append(li);
  }
}

async function showJoinAddress(gen) {
  let info;
  try {
    info = await invoke("lan_join_address_cmd", {});
  } catch {
    return;
  }
  if (gen !== pair.visit) return;
  const addr = joinAddressText(info);
  const addrLine = addr ? "This computer's address: " + addr : "";
  if ($("pair-wait-own-address").textContent !== addrLine) setText("pair-wait-own-address", addrLine);
  const fp = groupFingerprint(info?.fingerprint);
  const fpLine = fp ? "This computer's fingerprint: " + fp : "";
  if ($("pair-wait-own-fp").textContent !== fpLine) setText("pair-wait-own-fp", fpLine);
  const nd = noDiscoveryView(info);
  pair.noDiscovery = nd.warn;
  const warning = $("pair-wait-no-discovery");
  if (nd.warn) {
    if (warning.textContent !== nd.text) setText("pair-wait-no-discovery", nd.text);
    warning.hidden = false;
    // The found list's empty note would say the same again.
    $("pair-wait-found-empty").hidden = true;
  } else if (!warning.hidden) {
    warning.hidden = true;
    setText("pair-wait-no-discovery", "");
  }
}

async function connectToFoundDevice(hosts, port, name) {
  clearErrorBanner();
  const gen = pair.gen;
  setText("pair-wait-dial-out", "");
  setText("pair-wait-lan-out", "");
  setText("pair-wait-lan-status", "Connecting to " + (name || "that computer") + "...");
  let id;
  try {
    id = await invoke("lan_join_dial_cmd", { hosts, port, name: name || null });
  } catch (e) {
    if (gen !== pair.gen) return;
    pair.dialTarget = null;
    setText("pair-wait-lan-status", failureText(e));
    offerLanRetry();
    return;
  }
  if (gen !== pair.gen) return;
  pair.dialTarget = { hosts, port, name: name || "", text: null };
  beginDialCode(String(id), name);
}

async function connectByAddress() {
  clearErrorBanner();
  const gen = pair.gen;
  const text = $("pair-wait-dial-address").value.trim();
  setText("pair-wait-dial-out", "");
  setText("pair-wait-lan-out", "");
  let id;
  try {
    id = await invoke("lan_join_dial_address_cmd", { text });
  } catch (e) {
    if (gen !== pair.gen) return;
    pair.dialTarget = null;
    setText("pair-wait-dial-out", failureText(e));
    return;
  }
  if (gen !== pair.gen) return;
  pair.dialTarget = { hosts: null, port: 0, name: "", text };
  beginDialCode(String(id), "");
}

function beginDialCode(id, name) {
  stopLanJoinPoll();
  bindAttempt(id, name);
  $("pair-wait-lan-code").focus();
}

// A refused code closes the dialled socket: the retry is a fresh dial to the same target.
async function redialAfterRefusal(gen) {
  const t = pair.dialTarget;
  if (!t) return false;
  try {
    const id =
      t.text !== null
        ? await invoke("lan_join_dial_address_cmd", { text: t.text })
        : await invoke("lan_join_dial_cmd", { hosts: t.hosts, port: t.port, name: t.name || null });
    if (gen !== pair.gen) return false;
    pair.sessionId = String(id);
    return true;
  } catch {
    return false;
  }
}

// Typing is possible only while an attempt is bound.
function codeEntryEnabled(on) {
  $("pair-wait-lan-code").disabled = !on;
  $("pair-wait-lan-add").disabled = !on;
  if (on) checkCode(false);
}

// The live check of the code field: "Add this device" lights up for a complete code while an
// attempt is bound (after a refusal the other device dials again with the same code, and until
// its attempt binds there is nothing to send the code to). What the user typed also sets the hint;
// enabling the entry alone leaves the line as it is, so a refusal's sentence stays until the next
// keystroke. While the entry is off (a check is running) neither changes.
function checkCode(typed) {
  const field = $("pair-wait-lan-code");
  if (field.disabled) return;
  $("pair-wait-lan-add").disabled = !pair.sessionId || !pairCodeComplete(field.value);
  if (typed) setText("pair-wait-lan-out", pairCodeHint(field.value));
}

function wireCodeField() {
  const field = $("pair-wait-lan-code");
  field.addEventListener("input", (e) => {
    if (e.isComposing) return;
    const shaped = formatPairCodeInput(field.value, field.selectionStart);
    if (shaped.text !== field.value) {
      field.value = shaped.text;
      field.setSelectionRange(shaped.caret, shaped.caret);
    }
    checkCode(true);
  });
  // A pasted code goes in folded, without separators, and unshaped: what was pasted is what the hint judges.
  field.addEventListener("paste", (e) => {
    e.preventDefault();
    const pasted = e.clipboardData ? e.clipboardData.getData("text") : "";
    field.value = normalizePairCode(pasted).slice(0, field.maxLength > 0 ? field.maxLength : undefined);
    checkCode(true);
  });
  // Folding changes nothing the hint judges, so leaving the field leaves the line alone: a refusal's
  // sentence that vanished on the way to "Add this device" would move the button under the pointer.
  field.addEventListener("blur", () => {
    const folded = normalizePairCode(field.value);
    if (folded !== field.value) field.value = folded;
    checkCode(false);
  });
  field.addEventListener("keydown", (e) => {
    if (e.key === "Enter") confirmCode();
  });
}

function resetLanJoinUi() {
  stopLanJoinPoll();
  pair.gen += 1;
  pair.sessionId = null;
  pair.dialTarget = null;
  $("pair-wait-lan-connect").hidden = true;
  $("pair-wait-lan-code").value = "";
  setText("pair-wait-lan-out", "");
  codeEntryEnabled(true);
  setText("pair-wait-code-prompt", "Type the code shown on the other device:");
  setText("pair-wait-code-peer", "");
  $("pair-wait-lan-start").disabled = false;
}

async function confirmCode() {
  const id = pair.sessionId;
  if (!id || pair.confirming) return;
  const gen = pair.gen;
  const field = $("pair-wait-lan-code");
  const code = normalizePairCode(field.value);
  if (!code) {
    setText("pair-wait-lan-out", "Type the code showing on the other device first.");
    field.focus();
    return;
  }
  pair.confirming = true;
  codeEntryEnabled(false);
  setText("pair-wait-lan-out", "Checking that code...");
  try {
    await invoke("lan_join_confirm_cmd", { id, code, folder: pair.folder ?? null });
    if (gen !== pair.gen) return;
    pair.lanActive = false;
    setup.joinLanOnly = false;
    resetLanJoinUi();
    setText("pair-wait-lan-status", "");
    stopPairWaitPoll();
    gotoStep(3, true);
    refreshStatus();
  } catch (e) {
    if (gen !== pair.gen) return;
    const plan = joinConfirmPlan(e);
    if (plan.kind === "retype") {
      pair.sessionId = null;
      const redialled = await redialAfterRefusal(gen);
      if (gen !== pair.gen) return;
      codeEntryEnabled(true);
      if (!redialled) armLanJoinPoll(gen);
      setText("pair-wait-lan-out", plan.sentence);
      field.focus();
      field.select();
      return;
    }
    // A dead code or a failure that is not about the code: the entry goes and a fresh start is offered.
    pair.lanActive = false;
    resetLanJoinUi();
    invoke("lan_join_reject_cmd", { id }).catch(() => {});
    offerLanRetry();
    setText("pair-wait-lan-out", plan.sentence);
  } finally {
    pair.confirming = false;
  }
}

function cancelLanJoin() {
  const id = pair.sessionId;
  resetLanJoinUi();
  pair.lanActive = false;
  if (id) invoke("lan_join_reject_cmd", { id }).catch(() => {});
  offerLanRetry();
  setText("pair-wait-lan-status", "Cancelled. Start again to get a new code.");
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
  $("pair-wait-lan-add").addEventListener("click", confirmCode);
  $("pair-wait-code-cancel").addEventListener("click", cancelLanJoin);
  wireCodeField();
  $("pair-wait-dial-go").addEventListener("click", connectByAddress);
  $("pair-wait-dial-address").addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      connectByAddress();
    }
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
