// The update state of the status record, drawn in its four places (the banner, the Settings line
// and its install button, the set-up toolbar's line) only when it changed, and the install that
// both "Update now" buttons run.
import { $, invoke, setHidden, setText } from "./bridge.js";
import { kNoUpdateToInstall, updateView } from "./status_model.js";
import { handleError, showStatus } from "./ui_errors.js";
import { page } from "./page_state.js";

// Anything that wrote an interim text into these places calls this, so the next refresh writes
// the state again even when it is unchanged.
export function invalidateUpdateState() {
  page.updStateSig = null;
}

export async function installUpdate(button) {
  button.textContent = "Updating...";
  button.disabled = true;
  let installed;
  try {
    installed = await invoke("check_for_update", {});
  } catch (e) {
    handleError(e);
  }
  // An update installed restarts the program; anything else gives the button back. An answer of
  // nothing found means the feed no longer offers the version the status named.
  if (installed) return;
  button.textContent = "Update now";
  button.disabled = false;
  invalidateUpdateState();
  if (installed === null) showStatus(kNoUpdateToInstall);
}

function bannerButton() {
  const b = document.createElement("button");
  b.type = "button";
  b.className = "primary";
  b.textContent = "Update now";
  b.addEventListener("click", () => installUpdate(b));
  return b;
}

// Redraws only on a changed signature: rewriting every 2 s would rebuild the banner's button
// (losing the keyboard focus on it) and make the live regions announce unchanged text again.
export function renderUpdateState(s) {
  const v = updateView(s);
  if (v.sig === page.updStateSig) return;
  page.updStateSig = v.sig;
  setText("setup-toolbar-status", v.toolbar);
  setText("upd-line", v.line);
  // Without an update server the check controls go; the line beside them says why and what to do.
  for (const id of ["upd-controls", "upd-check", "setup-check-updates", "health-update-check"]) setHidden($(id), !!v.noServer);
  const install = $("upd-install");
  if (install) install.hidden = !v.available;
  const banner = $("upd-banner");
  if (v.available) {
    banner.replaceChildren(document.createTextNode(v.banner), bannerButton());
    banner.hidden = false;
  } else {
    banner.replaceChildren();
    banner.hidden = true;
  }
}

export function wireUpdateInstall() {
  const install = $("upd-install");
  if (install) install.addEventListener("click", () => installUpdate(install));
}
