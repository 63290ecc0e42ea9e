// The internet account section's pure half: which view a status answer shows, the status line,
// the checks each card makes before it calls the back end, and the unlink question.
import { boundPeerEmail, boundServerText } from "./format.js";

// The server allows one resend a minute, so the button waits that long whatever the answer.
export const RESEND_HOLD_MS = 60000;

export const NOT_LINKED_LINE =
  "This device is not linked to a Kestralon account. You only need one to send files to contacts.";

// Where the build names no account server and the settings none either: said where the forms
// would be, which are then not shown.
export const NO_SERVER_LINE =
  "This build has no account server, so no account can be created or used here. Clips, the local network, " +
  "shared folders and sending files to your own devices work without one.";

const errMessage = (e) => (e && typeof e === "object" ? e.message : e);

// The status line after a failed `account_status`.
export function statusFailureLine(rejection) {
  const detail = boundServerText(errMessage(rejection));
  return "Account status unavailable." + (detail ? " (" + detail + ")" : "");
}

// What an `account_status` answer shows: exactly one of the three views, the status line (empty,
// and its row hidden, while a sign-up waits) and the state the other parts read.
export function accountView(status) {
  const s = status && typeof status === "object" ? status : {};
  const linked = s.linked === true;
  const pending = !linked && s.pending === true;
  const email = linked ? String(s.email || "") : "";
  const fingerprint = typeof s.fingerprint === "string" ? s.fingerprint : "";
  const serverConfigured = s.serverConfigured !== false;
  let line = serverConfigured ? NOT_LINKED_LINE : NO_SERVER_LINE;
  if (linked) line = "Linked as " + boundPeerEmail(email);
  else if (pending) line = "";
  return {
    linked,
    email,
    view: linked ? "linked" : pending ? "pending" : serverConfigured ? "choice" : "noserver",
    statusLine: line,
    pendingText: pending ? "Check your email to verify " + boundPeerEmail(s.pendingEmail) + "." : "",
    fingerprint: linked ? fingerprint : "",
    serverConfigured,
  };
}

const blank = (v) => String(v ?? "").trim() === "";

// The inline problem of the "Create account" card before any call, with the field to focus.
export function createProblem(email, password) {
  if (blank(email)) return { field: "acct-create-email", text: "Enter an email address." };
  if (String(password ?? "") === "") return { field: "acct-create-pass", text: "Choose a password." };
  return null;
}

export function signInProblem(email, password) {
  if (blank(email)) return { field: "acct-signin-email", text: "Enter an email address." };
  if (String(password ?? "") === "") return { field: "acct-signin-pass", text: "Enter your password." };
  return null;
}

export function linkCodeProblem(code) {
  return blank(code) ? "Enter the code from your other device." : null;
}

// The e-mailed code counts its digits only ("246 810" is six); it is still sent as typed.
export function verifyCodeProblem(code) {
  const digits = String(code ?? "").replace(/\D/g, "");
  return digits.length === 6 ? null : "Enter the 6 digits from the email.";
}

export const UNLINK_QUESTION = {
  title: "Unlink this device?",
  body: [
    "Unlink this device from your Kestralon account?",
    "File sends to and from this device stop until you sign in again, and your contacts will no longer see it as one of your devices.",
    "Your clips, your vault and devices paired over the local network are not affected.",
  ].join("\n"),
  confirmLabel: "Unlink",
  danger: true,
};

export const UNLINK_DECLINED = "Still linked. Nothing was changed.";
export const DEEP_LINK_NOTE = "Linking to an account - confirm below.";
