// The card for a file that one of the user's own devices offers on the LAN (Save or Decline), and
// the dialog of the files just received and saved (Open, Show in folder, Close). Each reads at most every 2 s
// (the card also as soon as a receive reports its file whole) and shows one entry at a time, oldest
// first; an offer that several polls return is queued once. The card comes as soon as a receive
// starts: a Save given while the file arrives has it written into the save folder as it comes
// (its receiving row ends once it is whole), a Decline stops it; a receive that ends without a
// file takes its card away,
// while each arrivals answer hands over entries the back end then forgets. A build without the
// commands stops the poll quietly instead of answering a missing command.
//
// Arrivals wait while a card that asks the user something is up (a LAN card, an internet offer):
// the dialog never comes over a card being answered. The files that waited are then said in one
// notice rather than one dialog each, as the arrivals shown one at a time would be: twenty files
// saved on twenty cards would otherwise take twenty more clicks. One file alone keeps its dialog.
import { $, invoke, listen } from "./bridge.js";
import { commandMissing } from "./format.js";
import { overlayClosed, overlayIsShown, overlayOpenedUnlessConfirm } from "./overlays.js";
import { clearActionError, clearQuietFailure, handleError, noteQuietFailure } from "./ui_errors.js";
import {
  arrivalNotice,
  lanOfferCard,
  lanOfferFromStart,
  lanReceiveEnded,
  lanReceiveWhole,
  newLanOffers,
} from "./incoming_model.js";
import { clearLanProgressRow } from "./transfers_list.js";
import { onChange } from "./watch.js";

const POLL_MS = 2000;
// `answered`: the ids the user saved or declined, so that a receive resumed later is not offered
// again, and a file saved as it arrived ends its receiving row when it is whole.
// `shown`: the arrivals the dialog says now (none while it is hidden).
const incoming = { lanQueue: [], lanCurrent: null, busy: false, arrivals: [], shown: [], answered: new Map() };
let takeArrivals = null;
const ANSWERED_KEPT = 64;

function remember(id, command) {
  incoming.answered.set(id, command);
  while (incoming.answered.size > ANSWERED_KEPT) incoming.answered.delete(incoming.answered.keys().next().value);
}

function show(overlay, on) {
  const was = overlayIsShown(overlay);
  overlay.classList.toggle("show", on);
  if (on && !was) overlayOpenedUnlessConfirm(overlay);
  if (!on && was) overlayClosed(overlay);
}

function showNextLanFile() {
  const overlay = $("lanfile-overlay");
  incoming.lanCurrent = incoming.lanQueue.shift() || null;
  if (!incoming.lanCurrent) {
    show(overlay, false);
    // The last card's file may have been saved just now: take it, so that it is in the notice.
    if (takeArrivals) takeArrivals();
    else arrivalsWaiting();
    return;
  }
  setArrivalsAside(null);
  const card = lanOfferCard(incoming.lanCurrent, incoming.lanQueue.length);
  $("lanfile-queue").textContent = card.queueLine;
  $("lanfile-queue").hidden = !card.queueLine;
  $("lanfile-from").textContent = card.senderLine;
  $("lanfile-name").textContent = card.fileLine;
  $("lanfile-size").textContent = card.sizeLine;
  show(overlay, true);
}

const cardBeingAnswered = () => !!incoming.lanCurrent || overlayIsShown($("takeover-overlay"));

// Shows every arrival that waits, in one dialog; hides the dialog when none waits or while a
// card is being answered (the arrivals keep waiting).
function showNextArrival() {
  const overlay = $("arrival-overlay");
  incoming.shown = [];
  if (!incoming.arrivals.length || cardBeingAnswered()) return show(overlay, false);
  incoming.shown = incoming.arrivals.splice(0);
  const notice = arrivalNotice(incoming.shown);
  $("arrival-title").textContent = notice.title;
  $("arrival-names").textContent = notice.namesLine;
  $("arrival-names").hidden = !notice.namesLine;
  $("arrival-open").hidden = !notice.canOpen;
  show(overlay, true);
}

function arrivalsWaiting() {
  if (!incoming.shown.length) showNextArrival();
}

// A card that comes while the dialog is up takes its place: the arrivals it said wait again, to
// be said with any that come while the card is answered. `card` already has the focus when it
// was shown first; the dialog then gives none back.
function setArrivalsAside(card) {
  if (!incoming.shown.length) return;
  incoming.arrivals.unshift(...incoming.shown);
  incoming.shown = [];
  const overlay = $("arrival-overlay");
  if (card && overlayIsShown(card)) overlay.classList.remove("show");
  else show(overlay, false);
}

// Open (one file) or Show in folder (the folder of the first: received files go to one save
// folder); success or not, the arrivals that came meanwhile follow.
async function openArrival(command) {
  const shown = incoming.shown;
  if (!shown.length || (command === "open_received_path" && shown.length > 1)) return;
  try {
    await invoke(command, { path: String(shown[0].path || "") });
  } catch (e) {
    handleError(e);
  } finally {
    if (incoming.shown === shown) showNextArrival();
  }
}

async function answerLanFile(command) {
  const offer = incoming.lanCurrent;
  if (!offer || incoming.busy) return;
  incoming.busy = true;
  if (command === "save_incoming_lan_file") clearActionError();
  remember(String(offer.transferId), command);
  try {
    await invoke(command, { transferId: offer.transferId });
  } catch (e) {
    handleError(e);
  } finally {
    incoming.busy = false;
    showNextLanFile();
  }
}

// Reads `command` now and again whenever it has something new (at most every 2 s), until the
// build turns out not to have it; answers the read, to run it at once between its turns.
function poll(command, site, sentence, take) {
  let handle = null;
  let missing = false;
  const run = async () => {
    if (missing) return;
    try {
      const answer = await invoke(command);
      clearQuietFailure(site);
      take(answer);
    } catch (e) {
      if (commandMissing(e)) {
        missing = true;
        return handle && handle.stop();
      }
      noteQuietFailure(site, sentence);
    }
  };
  run();
  handle = onChange(command, run, POLL_MS, [command]);
  return run;
}

export function wireIncomingFiles() {
  if (!$("lanfile-overlay")) return;
  if ($("arrival-overlay")) {
    $("arrival-open").addEventListener("click", () => openArrival("open_received_path"));
    $("arrival-reveal").addEventListener("click", () => openArrival("reveal_received_path"));
    $("arrival-close").addEventListener("click", showNextArrival);
    takeArrivals = poll("take_arrivals", "arrivals", "Could not check for received files. Restart Kestralon if this persists.",
      (arrivals) => {
        incoming.arrivals.push(...(Array.isArray(arrivals) ? arrivals.filter((a) => a && a.path) : []));
        arrivalsWaiting();
      });
    // An internet offer's card going away lets the arrivals that waited behind it be shown.
    const takeover = $("takeover-overlay");
    if (takeover) {
      new MutationObserver(() => {
        if (overlayIsShown(takeover)) setArrivalsAside(takeover);
        else arrivalsWaiting();
      }).observe(takeover, { attributes: true, attributeFilter: ["class"] });
    }
  }
  $("lanfile-save").addEventListener("click", () => answerLanFile("save_incoming_lan_file"));
  $("lanfile-decline").addEventListener("click", () => answerLanFile("decline_incoming_lan_file"));
  const pollOffers = poll("poll_incoming_lan_files", "lanOffers",
    "Could not check for incoming LAN file offers. Restart Kestralon if this persists.", (offers) => {
      // The offer card takes the place of the receive's live row.
      const waiting = Array.isArray(offers) ? offers : [];
      for (const o of waiting) clearLanProgressRow(String(o.transferId));
      // A Save that failed leaves its file waiting: it is offered again.
      for (const o of waiting) incoming.answered.delete(String(o.transferId));
      incoming.lanQueue.push(...newLanOffers(waiting, incoming.lanQueue, incoming.lanCurrent));
      if (!incoming.lanCurrent) showNextLanFile();
    });
  listen("lanfile-progress", (ev) => {
    const payload = ev && ev.payload;
    const started = lanOfferFromStart(payload);
    if (started) {
      if (incoming.answered.has(started.transferId)) return;
      incoming.lanQueue.push(...newLanOffers([started], incoming.lanQueue, incoming.lanCurrent));
      if (!incoming.lanCurrent) showNextLanFile();
      return;
    }
    const ended = lanReceiveEnded(payload);
    if (ended) {
      incoming.lanQueue = incoming.lanQueue.filter((o) => String(o.transferId) !== ended);
      if (incoming.lanCurrent && String(incoming.lanCurrent.transferId) === ended && !incoming.busy) showNextLanFile();
      return;
    }
    if (!lanReceiveWhole(payload)) return;
    // Saved as it arrived: the file is whole in the save folder, and its row has nothing to follow.
    if (incoming.answered.get(String(payload.id)) === "save_incoming_lan_file") {
      clearLanProgressRow(String(payload.id));
      return;
    }
    // A file that arrived whole is waiting already: its card should not wait for the next turn.
    pollOffers();
  });
}
