// Incoming internet file offers that wait for this user's answer: the takeover card over the
// whole window (the first pending offer, with Accept, Decline and Options) and the answer that the
// card and the Transfers list's offer rows share. Offers are read every 3 s while an account is
// linked. Another device of the account may answer first: the card then says so and takes no
// answer until the next poll. Sender and file names come from another party and go in as text.
import { $, invoke, listen, SMOOTH } from "./bridge.js";
import { overlayClosed, overlayIsShown, overlayOpenedUnlessConfirm } from "./overlays.js";
import { clearActionError, clearQuietFailure, handleError, noteQuietFailure } from "./ui_errors.js";
import { WITHDRAWN_CARD, revokedTransferId, takeoverCard } from "./incoming_model.js";
import { filesendErrorMessage } from "./transfers_model.js";
import { refreshTransfers, setOfferResponder, setOfferRows } from "./transfers_list.js";
import { acct } from "./account_section.js";
import { every, stopEvery } from "./ticker.js";

const OFFERS_MS = 3000;
const offers = { current: null, sig: null, answering: new Set(), timer: null };

function setButtons(enabled) {
  $("takeover-accept").disabled = !enabled;
  $("takeover-decline").disabled = !enabled;
}

function hideCard() {
  const overlay = $("takeover-overlay");
  const was = overlayIsShown(overlay);
  overlay.classList.remove("show");
  if (was) overlayClosed(overlay);
}

export function renderTakeover(list) {
  const overlay = $("takeover-overlay");
  const card = takeoverCard(list);
  if (!card) {
    hideCard();
    offers.current = null;
    offers.sig = null;
    return;
  }
  const wasShown = overlayIsShown(overlay);
  offers.current = card.offer;
  setButtons(true);
  if (card.sig !== offers.sig) {
    offers.sig = card.sig;
    $("takeover-queue").textContent = card.queueLine;
    $("takeover-queue").hidden = !card.queueLine;
    $("takeover-from").textContent = card.senderLine;
    $("takeover-name").textContent = card.fileLine;
    $("takeover-size").textContent = card.sizeLine;
  }
  overlay.classList.add("show");
  // The dialog is named by its sender line, so the focus moves in only once that is written; it
  // lands on Decline, so that a stray Enter never takes another person's file.
  if (!wasShown) overlayOpenedUnlessConfirm(overlay);
}

export async function refreshFilesendOffers() {
  let list;
  try {
    list = await invoke("filesend_offers");
  } catch {
    noteQuietFailure("filesendOffers", "Could not check for incoming file offers. Restart Kestralon if this persists.");
    return;
  }
  clearQuietFailure("filesendOffers");
  const pending = Array.isArray(list) ? list : [];
  renderTakeover(pending);
  setOfferRows(pending);
}

// The transfer rows always; the offers only while an account is linked.
export function refreshFilesend() {
  return Promise.all([acct.linked ? refreshFilesendOffers() : null, refreshTransfers()]);
}

// Accepting resolves only once the file is in (or its receive failed); the back end drops the
// offer from its pending list at once, so the 3 s polls move the card on meanwhile.
export async function respondToOffer(offer, accept, trustSender) {
  if (!offer) return;
  const id = String(offer.transferId);
  clearActionError();
  offers.answering.add(id);
  try {
    await invoke("filesend_respond", { transferId: id, accept, trustSender });
  } catch (e) {
    handleError({ ...(e && typeof e === "object" ? e : {}), message: filesendErrorMessage(e, offer.fromEmail) });
  } finally {
    offers.answering.delete(id);
  }
  await refreshFilesend();
}

export function offerRevoked(payload) {
  const id = revokedTransferId(payload);
  if (!id || !offers.current || String(offers.current.transferId) !== id) return;
  offers.current = null;
  offers.sig = null;
  $("takeover-queue").hidden = true;
  $("takeover-from").textContent = WITHDRAWN_CARD.senderLine;
  $("takeover-name").textContent = WITHDRAWN_CARD.fileLine;
  $("takeover-size").textContent = WITHDRAWN_CARD.sizeLine;
  setButtons(false);
}

// Options and the Receiving block's "Settings" link lead to the file-receiving settings; an
// offer still pending brings the card back with the next poll.
export function openFileSettings() {
  hideCard();
  $("navtab-settings").click();
  const sect = $("sect-file-settings");
  sect.open = true;
  sect.scrollIntoView({ block: "start", behavior: SMOOTH });
}

function followAccount() {
  stopEvery(offers.timer);
  offers.timer = null;
  if (!acct.linked) {
    renderTakeover([]);
    setOfferRows([]);
    return;
  }
  refreshFilesendOffers();
  offers.timer = every(refreshFilesendOffers, OFFERS_MS);
}

export function wireInternetOffers() {
  if (!$("takeover-overlay")) return;
  setOfferResponder(respondToOffer);
  // A second press while the answer to the same offer is on its way sends nothing; the buttons
  // stay enabled meanwhile, so the focus stays on the card when the next offer takes its place.
  const answerCard = (accept) => {
    const offer = offers.current;
    if (offer && !offers.answering.has(String(offer.transferId))) respondToOffer(offer, accept, false);
  };
  $("takeover-accept").addEventListener("click", () => answerCard(true));
  $("takeover-decline").addEventListener("click", () => answerCard(false));
  $("takeover-options").addEventListener("click", openFileSettings);
  $("filesend-autosave-link").addEventListener("click", openFileSettings);
  const link = $("filesend-autosave-link");
  if (link) link.addEventListener("click", openFileSettings);
  listen("filesend-offer-revoked", (ev) => offerRevoked(ev && ev.payload));
  acct.onChange.push(followAccount);
  followAccount();
}
