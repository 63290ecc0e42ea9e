// The contacts panel of the Send files tab, shown while an internet account is linked: add a
// contact by address (or invite one who is not reachable), answer incoming requests, see the
// requests still waiting and the accepted contacts, unblock senders. It also keeps the two
// snapshots the send tiles draw: the accepted contacts and the account's own devices.
import { $, invoke } from "./bridge.js";
import { boundPeerEmail, boundPeerText, commandMissing, failureText } from "./format.js";
import { clearActionError, clearQuietFailure, handleError, noteQuietFailure } from "./ui_errors.js";
import { acct } from "./account_section.js";
import {
  CONTACTS_POLL_MS,
  ENTER_EMAIL,
  NO_ACCEPTED,
  OWN_DEVICES_FAILED,
  POLL_FAILED,
  addFailedText,
  addOutcomeText,
  blockedSig,
  contactsView,
  contactsViewSig,
  inviteFailedText,
  invitedText,
  makeStatusLine,
  notFoundText,
  requestFailedText,
  requestSentText,
  respondedText,
  respondingText,
} from "./contacts_model.js";
import { every, stopEvery } from "./ticker.js";

// Read by the send tiles; `redrawTiles` is theirs to set.
export const contactsState = {
  lastContacts: [],
  lastOwnDevices: [],
  viewSig: null,
  blockedSig: null,
  redrawTiles: () => {},
};

// One line, two writers: the user's actions and the poll (the 8 s rule is the model's).
const statusLine = makeStatusLine((text) => {
  const el = $("contact-status");
  if (el) el.textContent = text;
});

export const setContactStatus = (text) => statusLine.user(text);
export const setContactStatusFromPoll = (text) => statusLine.poll(text);

function item(text, ...buttons) {
  const li = document.createElement("li");
  li.className = "row";
  const label = document.createElement("span");
  label.className = "grow";
  label.textContent = text;
  li.append(label, ...buttons);
  return li;
}

function button(label, onClick, accessibleName) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = label;
  if (accessibleName) b.setAttribute("aria-label", accessibleName);
  b.addEventListener("click", () => onClick(b));
  return b;
}

async function respond(contact, accept, buttons) {
  const address = boundPeerEmail(contact.email);
  for (const b of buttons) b.disabled = true;
  setContactStatus(respondingText(accept, address));
  try {
    await invoke("contact_respond", { accountId: contact.accountId, accept });
  } catch (e) {
    for (const b of buttons) b.disabled = false;
    setContactStatus("");
    handleError(e);
    return;
  }
  setContactStatus(respondedText(accept, address));
  await refreshContacts();
}

function requestRow(contact) {
  const address = boundPeerEmail(contact.email);
  const pair = [];
  const accept = button("Accept", () => respond(contact, true, pair), "Accept request from " + address);
  const decline = button("Decline", () => respond(contact, false, pair), "Decline request from " + address);
  pair.push(accept, decline);
  return item(address, accept, decline);
}

// "Send file" fills the recipient of the send-by-e-mail card with the raw address and opens it.
function sendFileTo(rawEmail) {
  const to = $("fs-to-email");
  if (!to) return;
  to.value = rawEmail;
  const card = to.closest("details");
  if (card) card.open = true;
  to.focus();
}

function rebuildServerLists(view) {
  $("contact-requests").replaceChildren(...view.pending.map(requestRow));
  $("contacts-pending-out-wrap").hidden = view.pendingOut.length === 0;
  $("contacts-pending-out").replaceChildren(...view.pendingOut.map((c) => item(boundPeerEmail(c.email))));
  const suggestions = $("fs-contacts-list");
  if (suggestions)
    suggestions.replaceChildren(
      ...view.accepted.map((c) => {
        const o = document.createElement("option");
        o.value = String(c.email ?? "");
        return o;
      }),
    );
  const accepted = $("contact-accepted");
  if (view.accepted.length === 0) {
    const li = document.createElement("li");
    li.className = "empty";
    li.textContent = NO_ACCEPTED;
    accepted.replaceChildren(li);
  } else {
    accepted.replaceChildren(
      ...view.accepted.map((c) => item(boundPeerEmail(c.email), button("Send file", () => sendFileTo(String(c.email ?? ""))))),
    );
  }
}

async function unblock(accountId) {
  try {
    await invoke("contacts_unblock", { accountId });
  } catch (e) {
    handleError(e);
    return;
  }
  await refreshContacts();
}

function rebuildBlocked(blocked) {
  $("contacts-blocked-hint").hidden = blocked.length === 0;
  $("contacts-blocked").replaceChildren(
    ...blocked.map((id) => {
      // The ids came from the server once; shown bounded, sent back as stored.
      const shown = boundPeerText(id, 80);
      return item(shown, button("Unblock", () => unblock(id), "Unblock " + shown));
    }),
  );
}

let refreshSeq = 0;
export async function refreshContacts() {
  if (!$("contact-requests")) return;
  const mine = ++refreshSeq;
  let view;
  try {
    view = contactsView(await invoke("contacts_sync"));
  } catch {
    if (mine === refreshSeq) setContactStatusFromPoll(POLL_FAILED);
    return;
  }
  if (mine !== refreshSeq) return;
  contactsState.lastContacts = view.accepted;
  contactsState.redrawTiles();
  const sig = contactsViewSig(view);
  if (sig !== contactsState.viewSig) {
    contactsState.viewSig = sig;
    rebuildServerLists(view);
  }
  let local;
  try {
    local = await invoke("contacts_list");
  } catch {
    return;
  }
  if (mine !== refreshSeq) return;
  const blocked = Array.isArray(local && local.blocked) ? local.blocked : [];
  const bsig = blockedSig(blocked);
  if (bsig === contactsState.blockedSig) return;
  contactsState.blockedSig = bsig;
  rebuildBlocked(blocked);
}

export async function refreshOwnDevices() {
  try {
    const devices = await invoke("filesend_own_devices");
    contactsState.lastOwnDevices = Array.isArray(devices) ? devices : [];
    clearQuietFailure("ownDevices");
  } catch (e) {
    contactsState.lastOwnDevices = [];
    // A build without the command has no own devices to show; that is no failure to report.
    if (!commandMissing(e)) noteQuietFailure("ownDevices", OWN_DEVICES_FAILED);
  }
  contactsState.redrawTiles();
}

function notFound(address) {
  $("contact-notfound-msg").textContent = notFoundText(address);
  $("contact-notfound").hidden = false;
  // The two buttons act on this address, even when the field is edited meanwhile.
  $("contact-invite-btn").onclick = () => invite(address);
  $("contact-sendanyway-btn").onclick = () => requestAnyway(address);
}

async function invite(address) {
  try {
    await invoke("contact_invite", { email: address });
  } catch (e) {
    setContactStatus(inviteFailedText(address, failureText(e)));
    return;
  }
  setContactStatus(invitedText(address));
  $("contact-notfound").hidden = true;
  $("contact-email").value = "";
}

async function requestAnyway(address) {
  try {
    await invoke("contact_request", { email: address });
  } catch (e) {
    setContactStatus(requestFailedText(failureText(e)));
    return;
  }
  setContactStatus(requestSentText(address));
  $("contact-notfound").hidden = true;
  $("contact-email").value = "";
  await refreshContacts();
}

async function addContact() {
  clearActionError();
  setContactStatus("");
  $("contact-notfound").hidden = true;
  const field = $("contact-email");
  const address = field.value.trim();
  if (!address) {
    setContactStatus(ENTER_EMAIL);
    field.focus();
    return;
  }
  const add = $("contact-request");
  add.disabled = true;
  add.textContent = "Sending...";
  let answer;
  try {
    answer = await invoke("contact_add", { email: address });
  } catch (e) {
    setContactStatus(addFailedText(failureText(e)));
    return;
  } finally {
    add.disabled = false;
    add.textContent = "Add";
  }
  const sentence = addOutcomeText(address, answer);
  if (sentence === null) {
    notFound(address);
    return;
  }
  setContactStatus(sentence);
  field.value = "";
  await refreshContacts();
}

// The panel lives in the Send files tab's collapsed "Contacts and receiving" block, which the
// account state shows only while linked.
function mountPanel() {
  const template = $("contacts-panel-template");
  const host = $("filesend-secondary");
  if (!template || !host || $("contacts-panel")) return;
  host.append(template.content.cloneNode(true));
}

// While linked the panel refreshes every 3 s; unlinking empties both snapshots and the tiles.
let pollTimer = null;
function followAccount() {
  const panel = $("contacts-panel");
  if (panel) panel.hidden = !acct.linked;
  stopEvery(pollTimer);
  pollTimer = null;
  if (!acct.linked) {
    contactsState.lastContacts = [];
    contactsState.lastOwnDevices = [];
    contactsState.viewSig = null;
    contactsState.blockedSig = null;
    contactsState.redrawTiles();
    return;
  }
  const tick = () => {
    refreshContacts();
    refreshOwnDevices();
  };
  tick();
  pollTimer = every(tick, CONTACTS_POLL_MS);
}

export function wireContactsPanel() {
  mountPanel();
  if (!$("contacts-panel")) return;
  $("contacts-panel").hidden = true;
  $("contact-request").addEventListener("click", addContact);
  $("contact-email").addEventListener("keydown", (ev) => {
    if (ev.key !== "Enter") return;
    ev.preventDefault();
    addContact();
  });
  acct.onChange.push(followAccount);
}
