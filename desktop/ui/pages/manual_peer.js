// Settings > Advanced > "Manual network connection": dial a device by address where discovery on
// the network does not reach it.
import { $, invoke } from "./bridge.js";
import { clearActionError, handleError } from "./ui_errors.js";

async function connect(refresh) {
  clearActionError();
  const field = $("peer-addr");
  const line = $("peer-addr-error");
  line.textContent = "";
  const address = field.value.trim();
  if (!address) {
    line.textContent = "Enter the address of the other device.";
    return field.focus();
  }
  try {
    await invoke("add_manual_peer", { address });
    field.value = "";
    await refresh();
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
