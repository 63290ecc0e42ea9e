// Settings > Advanced > "Manual network connection": dial a device by address where discovery on
// the network does not reach it.
import { $, invoke } from "./bridge.js";
import { clearActionError, handleError } from "./ui_errors.js";
import { manualPeerFound, manualPeerFoundText, manualPeerLookingText, manualPeerSilentText } from "./manual_peer_model.js";

// How long the line waits for the device at a typed address to answer before it says nothing did.
const ANSWER_WAIT_MS = 10000;
const ANSWER_POLL_MS = 1000;
let watch = 0;

// The address is saved and dialled: the line says what answered there, not only that it was taken.
async function watchAnswer(typed) {
  const mine = ++watch;
  const line = $("peer-addr-status");
  line.textContent = manualPeerLookingText(typed);
  const deadline = Date.now() + ANSWER_WAIT_MS;
  while (mine === watch) {
    const peers = await invoke("get_peers", {}).catch(() => null);
    if (mine !== watch) return;
    const name = manualPeerFound(peers, typed);
    if (name) {
      line.textContent = manualPeerFoundText(name, typed);
      return;
    }
    if (Date.now() >= deadline) {
      line.textContent = manualPeerSilentText(typed);
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, ANSWER_POLL_MS));
  }
}

async function connect(refresh) {
  clearActionError();
  const field = $("peer-addr");
  const line = $("peer-addr-error");
  line.textContent = "";
  watch += 1;
  $("peer-addr-status").textContent = "";
  const address = field.value.trim();
  if (!address) {
    line.textContent = "Enter the address of the other device.";
    return field.focus();
  }
  try {
    await invoke("add_manual_peer", { address });
    field.value = "";
    await refresh();
    watchAnswer(address);
  } catch (e) {
    handleError(e);
  }
}

export function wireManualPeer({ refresh }) {
  $("peer-add").addEventListener("click", () => connect(refresh));
  $("peer-addr").addEventListener("keydown", (ev) => {
    if (ev.key !== "Enter") return;
    ev.preventDefault();
    connect(refresh);
  });
}
