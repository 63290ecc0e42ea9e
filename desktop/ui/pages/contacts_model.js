// The contacts panel's pure half: the signatures that tell whether a list must be rebuilt, the
// status line shared by the user's actions and the 3-second poll, and the panel's sentences.

// A user's sentence is left to be read this long before the poll may replace it.
export const USER_STATUS_HOLD_MS = 8000;
export const CONTACTS_POLL_MS = 3000;

export const POLL_FAILED = "Contacts unavailable (link a device first).";
export const NO_ACCEPTED = "No accepted contacts yet.";
export const ENTER_EMAIL = "Enter an email address.";
export const OWN_DEVICES_FAILED = "Could not check your linked devices. Restart Kestralon if this persists.";

const list = (v) => (Array.isArray(v) ? v : []);
const text = (v) => (v === null || v === undefined ? "" : String(v));

// The server view with every array present.
export function contactsView(answer) {
  const a = answer && typeof answer === "object" ? answer : {};
  return { accepted: list(a.accepted), pending: list(a.pending), pendingOut: list(a.pendingOut) };
}

// Changes only when a rebuilt list would look different, so an unchanged row keeps its buttons
// (and the pointer or focus on them) across polls.
export function contactsViewSig(view) {
  return JSON.stringify([
    view.pending.map((c) => [text(c.email), text(c.accountId)]),
    view.pendingOut.map((c) => text(c.email)),
    view.accepted.map((c) => text(c.email)),
  ]);
}

export const blockedSig = (blocked) => JSON.stringify(list(blocked));

// One status line, two writers: a user's action writes at once (clearing resets its clock, as an
// empty line needs no reading time); the poll writes only a different text and never within
// USER_STATUS_HOLD_MS of the last non-empty user write.
export function makeStatusLine(write, now = () => Date.now()) {
  let shown = "";
  let userAt = 0;
  return {
    user(message) {
      shown = text(message);
      userAt = shown ? now() : 0;
      write(shown);
    },
    poll(message) {
      const m = text(message);
      if (m === shown) return;
      if (userAt !== 0 && now() - userAt < USER_STATUS_HOLD_MS) return;
      shown = m;
      write(m);
    },
    get userAt() {
      return userAt;
    },
  };
}

// The failure's own words in parentheses after a sentence, bounded by the caller.
const withDetail = (sentence, detail) => sentence + (detail ? " (" + detail + ")" : "");

export const respondingText = (accept, address) =>
  (accept ? "Accepting request from " : "Declining request from ") + address + "...";
export const respondedText = (accept, address) => (accept ? "Accepted " : "Declined ") + address + ".";

export function addFailedText(detail) {
  return withDetail("Could not add contact. Check your internet connection, then press Add again.", detail);
}

// The status line after `contact_add` answered; null when the address was not reachable.
export function addOutcomeText(address, answer) {
  if (!answer || answer.requested !== true) return null;
  if (answer.noDevice === true)
    return (
      address +
      " is on Kestralon but hasn't linked a device yet. Ask them to open the app, Settings > Internet account, and link it - then sending will work."
    );
  return requestSentText(address);
}

export const requestSentText = (address) => "Request sent to " + address + ".";

export const notFoundText = (address) =>
  address +
  " isn't reachable yet. They may not be on Kestralon, or they haven't made their account discoverable. You can invite them by email, or send a request now -- if they do have an account, they can accept it and you'll be connected.";

export const invitedText = (address) => "Opened your mail app to invite " + address + ".";
export const inviteFailedText = (address, detail) =>
  withDetail("Could not open your mail app. Invite " + address + " yourself, or use Send request anyway.", detail);
export const requestFailedText = (detail) =>
  withDetail("Could not send request. Check your internet connection, then press Send request anyway again.", detail);
