// Settings > Devices > "Sync now": the mesh offers its pending clips to the devices online now.
// The pending state lasts at least kMinPendingMs, so a quick answer still reads as a press.
import { $, invoke } from "./bridge.js";
import { clearActionError, handleError } from "./ui_errors.js";

export const kMinPendingMs = 400;

async function syncNow(btn, refresh) {
  clearActionError();
  const started = Date.now();
  btn.disabled = true;
  btn.textContent = "Syncing...";
  try {
    await invoke("mesh_sync_now", {});
  } catch (e) {
    handleError(e);
  }
  const left = kMinPendingMs - (Date.now() - started);
  if (left > 0) await new Promise((r) => setTimeout(r, left));
  btn.textContent = "Sync now";
  btn.disabled = false;
  await refresh();
}

export function wireSyncNow({ refresh }) {
  const btn = $("sync-now");
  btn.addEventListener("click", () => {
    if (!btn.disabled) syncNow(btn, refresh);
  });
}
