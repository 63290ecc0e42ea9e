// The card for a file that one of the user's own devices offers on the LAN: Save or Decline. It
// polls every 2 s and shows one offer at a time, oldest first; an offer that several polls return
// is queued once. A build without the LAN file commands stops the poll quietly instead of
// answering a missing command.
import { $, invoke } from "./bridge.js";
import { commandMissing } from "./format.js";
import { overlayClosed, overlayIsShown, overlayOpenedUnlessConfirm } from "./overlays.js";
import { clearActionError, clearQuietFailure, handleError, noteQuietFailure } from "./ui_errors.js";
import { lanOfferCard, newLanOffers } from "./incoming_model.js";
import { clearLanProgressRow } from "./transfers_list.js";

const POLL_MS = 2000;
const incoming = { lanQueue: [], lanCurrent: null, busy: false };

function show(overlay, on) {
  const was = overlayIsShown(overlay);
  overlay.classList.toggle("show", on);
  if (on && !was) overlayOpenedUnlessConfirm(overlay);
  if (!on && was) overlayClosed(overlay);
}

function showNextLanFile() {
  const overlay = $("lanfile-overlay");
  incoming.lanCurrent = incoming.lanQueue.shift() || null;
  if (!incoming.lanCurrent) return show(overlay, false);
  const card = lanOfferCard(incoming.lanCurrent, incoming.lanQueue.length);
  $("lanfile-queue").textContent = card.queueLine;
  $("lanfile-queue").hidden = !card.queueLine;
  $("lanfile-from").textContent = card.senderLine;
  $("lanfile-name").textContent = card.fileLine;
  $("lanfile-size").textContent = card.sizeLine;
  show(overlay, true);
}

async function answerLanFile(command) {
  const offer = incoming.lanCurrent;
  if (!offer || incoming.busy) return;
  incoming.busy = true;
  if (command === "save_incoming_lan_file") clearActionError();
  try {
    await invoke(command, { transferId: offer.transferId });
  } catch (e) {
    handleError(e);
  } finally {
    incoming.busy = false;
    showNextLanFile();
  }
}

// Polls `command` every 2 s until the build turns out not to have it.
function poll(command, site, sentence, take) {
  const timer = setInterval(async () => {
    try {
      const answer = await invoke(command);
      clearQuietFailure(site);
      take(answer);
    } catch (e) {
      if (commandMissing(e)) return clearInterval(timer);
      noteQuietFailure(site, sentence);
    }
  }, POLL_MS);
}

export function wireIncomingFiles() {
  if (!$("lanfile-overlay")) return;
  $("lanfile-save").addEventListener("click", () => answerLanFile("save_incoming_lan_file"));
  $("lanfile-decline").addEventListener("click", () => answerLanFile("decline_incoming_lan_file"));
  poll("poll_incoming_lan_files", "lanOffers",
    "Could not check for incoming LAN file offers. Restart Kestralon if this persists.", (offers) => {
      // The offer card takes the place of the receive's live row.
      for (const o of Array.isArray(offers) ? offers : []) clearLanProgressRow(String(o.transferId));
      incoming.lanQueue.push(...newLanOffers(offers, incoming.lanQueue, incoming.lanCurrent));
      if (!incoming.lanCurrent) showNextLanFile();
    });
}
