// The "A device wants to join" banner on the Clipboard tab: the back end keeps looking for devices
// that announce they want to join while this device syncs over the LAN, so one that starts asking
// shows up here without anyone opening Add a device. It reads the same list as that screen.
import { $, invoke, setHidden } from "./bridge.js";
import { acceptNearbyRequest, openAddDevice, startNearbyPairing } from "./add_device.js";
import { nearbyRowView, waitingBannerView } from "./pairing_model.js";
import { onChange } from "./watch.js";

const kBannerPollMs = 3000;

const banner = { dismissed: "", sig: null, rows: [], key: "" };

function hideBanner() {
  banner.sig = null;
  setHidden($("pair-waiting-banner"), true);
}

export async function refreshPairWaiting() {
  // A device that is itself joining shows the set-up pane, not the running one.
  const running = $("running").style.display !== "none";
  const overlayOpen = $("adddev-overlay").classList.contains("show");
  if (!running || overlayOpen) {
    hideBanner();
    return;
  }
  let rows;
  try {
    rows = await invoke("lan_approve_browse_poll_cmd", {});
  } catch {
    return;
  }
  const view = waitingBannerView(rows, banner.dismissed);
  if (view.hidden) {
    hideBanner();
    return;
  }
  banner.rows = rows;
  banner.key = view.key;
  if (view.sig === banner.sig && !$("pair-waiting-banner").hidden) return;
  banner.sig = view.sig;
  $("pair-waiting-text").textContent = view.text;
  $("pair-waiting-show").textContent = view.primary;
  $("pair-waiting-banner").hidden = false;
}

async function showFromBanner() {
  const rows = banner.rows;
  banner.dismissed = "";
  hideBanner();
  await openAddDevice();
  if (rows.length !== 1) return;
  const row = rows[0];
  const label = nearbyRowView(row).label;
  if (row.source === "asked" && row.requestId) acceptNearbyRequest(row.requestId, label);
  else startNearbyPairing(row.hosts, row.port, label, row.pv);
}

export function wirePairWaitingBanner() {
  $("pair-waiting-show").addEventListener("click", showFromBanner);
  $("pair-waiting-later").addEventListener("click", () => {
    banner.dismissed = banner.key;
    hideBanner();
  });
  refreshPairWaiting();
  onChange("pair-waiting", refreshPairWaiting, kBannerPollMs, ["lan_approve_browse_poll_cmd"]);
}
