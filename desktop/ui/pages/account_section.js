// The "Internet account (optional)" section of the Settings tab: the linked view, the view that
// waits for the e-mail verification of a new account, and the choice of creating an account,
// signing in or linking with a code. It also keeps the account state that the Send files tab
// reads (`acct`). The status is never polled: every read touches the system's credential store,
// so it is read at start-up, after each action here and on "account-status-update".
import { $, SMOOTH, invoke, listen, setText } from "./bridge.js";
import { failureText } from "./format.js";
import { clearActionError, handleError } from "./ui_errors.js";
import { confirmDialog } from "./overlays.js";
import {
  RESEND_HOLD_MS,
  UNLINK_DECLINED,
  UNLINK_QUESTION,
  accountView,
  createProblem,
  linkCodeProblem,
  signInProblem,
  statusFailureLine,
  verifyCodeProblem,
} from "./account_model.js";

// Read by the Send files tab: whether this device is linked and the account's own address.
export const acct = { linked: false, email: "", serverConfigured: true, onChange: [] };

function showOnly(id, on) {
  const el = $(id);
  if (el) el.hidden = !on;
}

// The Send files tab's gate and contact sending follow the account state, where the tab has them.
function applySharedState(linked, email, serverConfigured) {
  const changed = acct.linked !== linked || acct.email !== email || acct.serverConfigured !== serverConfigured;
  acct.linked = linked;
  acct.email = email;
  acct.serverConfigured = serverConfigured;
  showOnly("filesend-gate", !linked);
  setText("filesend-gate-text", serverConfigured ? GATE_LINE : NO_SERVER_GATE_LINE);
  showOnly("filesend-gate-link", serverConfigured);
  showOnly("filesend-section", linked);
  if (changed) for (const fn of acct.onChange) fn(acct);
}

// The Send files tab's line for a device with no account: how to get one, or that this build has none.
const GATE_LINE = "Link an internet account to send files to anyone by email or by link, from anywhere. ";
const NO_SERVER_GATE_LINE =
  "This build has no account server, so files cannot be sent by email or by link; they go to your own devices.";

function draw(view) {
  applySharedState(view.linked, view.email, view.serverConfigured);
  setText("acct-status", view.statusLine);
  showOnly("acct-status-row", view.view !== "pending");
  showOnly("acct-pending", view.view === "pending");
  setText("acct-pending-row", view.pendingText);
  showOnly("acct-choice", view.view === "choice");
  showOnly("acct-fp-row", view.view === "linked" && view.fingerprint !== "");
  setText("acct-fp", view.fingerprint);
  showOnly("acct-unlink-row", view.view === "linked");
  showOnly("acct-discoverable-hint", view.view === "linked");
}

// Each answer redraws the whole view; an older answer that arrives late never wins.
let statusSeq = 0;
export async function refreshAccount() {
  const mine = ++statusSeq;
  try {
    const status = await invoke("account_status");
    if (mine === statusSeq) draw(accountView(status));
  } catch (e) {
    if (mine !== statusSeq) return;
    draw({ ...accountView(null), statusLine: statusFailureLine(e) });
  }
}

// Opens the account section (the accordion closes the others) and brings it to the top.
export function openAccountSection() {
  $("navtab-settings").click();
  const sect = $("sect-account");
  sect.open = true;
  sect.scrollIntoView({ block: "start", behavior: SMOOTH });
}

function inlineProblem(lineId, problem) {
  setText(lineId, problem.text);
  $(problem.field).focus();
}

// Disables `button` while `body` runs and enables it again whatever the outcome.
async function whileBusy(button, body) {
  button.disabled = true;
  try {
    await body();
  } finally {
    button.disabled = false;
  }
}

// Runs one account action: success empties its fields and reloads the status; a failure is said
// on the card's own line beside its button (`out`), the first field taking the focus where it is
// the user's to mend.
async function actThenReload({ command, args, fields, out, done = () => {} }) {
  try {
    await invoke(command, args);
  } catch (e) {
    setText(out, failureText(e));
    if (e && typeof e === "object" && e.kind === "validation") $(fields[0]).focus();
    return;
  }
  for (const id of fields) $(id).value = "";
  done();
  await refreshAccount();
}

async function createAccount() {
  clearActionError();
  setText("acct-create-out", "");
  const passField = $("acct-create-pass");
  const email = $("acct-create-email").value.trim();
  const password = passField.value;
  const problem = createProblem(email, password);
  if (problem) return inlineProblem("acct-create-out", problem);
  await whileBusy($("acct-create-btn"), async () => {
    let advice = null;
    try {
      advice = await invoke("password_check", { password });
    } catch {
      advice = null;  // the server checks the same rules and says so if they are broken
    }
    if (typeof advice === "string" && advice) {
      setText("acct-create-out", advice);
      passField.focus();
      return;
    }
    await actThenReload({
      command: "create_account",
      args: { email, password },
      fields: ["acct-create-email", "acct-create-pass"],
      out: "acct-create-out",
    });
  });
}

// Leaving the new password field says the first broken rule; a failed check changes nothing.
async function adviseNewPassword() {
  const password = $("acct-create-pass").value;
  if (password === "") {
    setText("acct-create-out", "");
    return;
  }
  try {
    const advice = await invoke("password_check", { password });
    setText("acct-create-out", typeof advice === "string" ? advice : "");
  } catch {
    /* the line stays as it is */
  }
}

async function signIn() {
  clearActionError();
  setText("acct-signin-out", "");
  const email = $("acct-signin-email").value.trim();
  const password = $("acct-signin-pass").value;
  const problem = signInProblem(email, password);
  if (problem) return inlineProblem("acct-signin-out", problem);
  await whileBusy($("acct-signin-btn"), () =>
    actThenReload({
      command: "sign_in",
      args: { email, password },
      fields: ["acct-signin-email", "acct-signin-pass"],
      out: "acct-signin-out",
    }),
  );
}

async function linkWithCode() {
  clearActionError();
  setText("acct-link-out", "");
  const box = $("acct-code");
  const code = box.value.trim();
  const problem = linkCodeProblem(code);
  if (problem) {
    setText("acct-link-out", problem);
    box.focus();
    return;
  }
  await whileBusy($("acct-link"), () =>
    actThenReload({
      command: "account_link",
      args: { code },
      fields: ["acct-code"],
      out: "acct-link-out",
      done: () => showOnly("acct-deeplink-note", false),
    }),
  );
}

async function verifyCode() {
  const box = $("acct-verify-code");
  const code = box.value;
  const problem = verifyCodeProblem(code);
  if (problem) {
    setText("acct-code-out", problem);
    box.focus();
    return;
  }
  await whileBusy($("acct-code-verify"), async () => {
    try {
      setText("acct-code-out", String(await invoke("verify_code", { code })));
      box.value = "";
    } catch (e) {
      setText("acct-code-out", failureText(e));
      box.focus();
    }
  });
}

async function resendCode() {
  const button = $("acct-code-resend");
  button.disabled = true;
  setTimeout(() => {
    button.disabled = false;
  }, RESEND_HOLD_MS);
  try {
    setText("acct-code-out", String(await invoke("resend_verification")));
  } catch (e) {
    setText("acct-code-out", failureText(e));
  }
}

async function cancelPending() {
  clearActionError();
  try {
    await invoke("account_cancel_pending");
  } catch (e) {
    handleError(e);
  }
  await refreshAccount();
}

async function unlink() {
  clearActionError();
  if (!(await confirmDialog(UNLINK_QUESTION))) {
    setText("acct-status", UNLINK_DECLINED);
    return;
  }
  try {
    await invoke("account_unlink");
  } catch (e) {
    handleError(e);
  }
  await refreshAccount();
}

export function wireAccountSection() {
  $("acct-create-btn").addEventListener("click", createAccount);
  $("acct-create-pass").addEventListener("blur", adviseNewPassword);
  $("acct-signin-btn").addEventListener("click", signIn);
  $("acct-link").addEventListener("click", linkWithCode);
  $("acct-code-verify").addEventListener("click", verifyCode);
  $("acct-verify-code").addEventListener("keydown", (ev) => {
    if (ev.key !== "Enter") return;
    ev.preventDefault();
    verifyCode();
  });
  $("acct-code-resend").addEventListener("click", resendCode);
  $("acct-pending-cancel").addEventListener("click", cancelPending);
  $("acct-unlink").addEventListener("click", unlink);
  $("filesend-gate-link")?.addEventListener("click", (ev) => {
    ev.preventDefault();
    openAccountSection();
  });
  listen("account-status-update", () => refreshAccount());
  refreshAccount();
}
