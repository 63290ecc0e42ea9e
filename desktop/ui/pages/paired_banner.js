// The window-wide confirmation of a finished pairing. It stands outside the Add a device overlay,
// which closes itself on success, and withdraws itself after 15 s; a later pairing replaces it.
import { $ } from "./bridge.js";
import { pairedBannerText } from "./pairing_model.js";

const SHOWN_MS = 15000;
let withdrawTimer = null;

export function showPairedBanner(name) {
  const banner = $("paired-banner");
  if (!banner) return;
  clearTimeout(withdrawTimer);
  banner.textContent = pairedBannerText(name);
  banner.hidden = false;
  withdrawTimer = setTimeout(() => {
    withdrawTimer = null;
    banner.hidden = true;
    banner.textContent = "";
  }, SHOWN_MS);
}
