// The "Add a device" overlay: the trusted device admits a new one. This build offers the manual
// codes (the new device's public device code and its confirmation code, for devices that share a
// cloud or NAS folder); the back end wraps the vault key to the pasted key only when the two codes
// belong together.
import { $, invoke } from "./bridge.js";
import { failureText } from "./format.js";
import { manualPairArgs } from "./settings_model.js";
import { overlayClosed, overlayOpened } from "./overlays.js";

const addDevice = { refreshDevices: async () => {} };

function clearCodes() {
  for (const id of ["adddev-code", "adddev-name", "adddev-shortcode-in"]) $(id).value = "";
}

export function openAddDevice() {
  clearCodes();
  $("adddev-pair-out").textContent = "";
  const overlay = $("adddev-overlay");
  overlay.classList.add("show");
  overlayOpened(overlay);
}

export function closeAddDevice() {
  const overlay = $("adddev-overlay");
  if (!overlay.classList.contains("show")) return;
  overlay.classList.remove("show");
  overlayClosed(overlay);
}

async function pairByCodes() {
  const out = $("adddev-pair-out");
  out.textContent = "";
  const plan = manualPairArgs($("adddev-code").value, $("adddev-shortcode-in").value, $("adddev-name").value);
  if (plan.error) {
    out.textContent = plan.error;
    return;
  }
  const button = $("adddev-pair");
  button.disabled = true;
  try {
    await invoke("pair_new_device", plan.args);
    out.textContent = 'Added "' + plan.args.name + '".';
    clearCodes();
    await addDevice.refreshDevices();
  } catch (e) {
    out.textContent = failureText(e);
  } finally {
    button.disabled = false;
  }
}

export function wireAddDevice({ refreshDevices }) {
  addDevice.refreshDevices = refreshDevices;
  for (const id of ["adddev-open", "settings-add-device"]) {
    const b = $(id);
    if (b) b.addEventListener("click", () => openAddDevice());
  }
  $("adddev-close").addEventListener("click", closeAddDevice);
  $("adddev-pair").addEventListener("click", pairByCodes);
}
