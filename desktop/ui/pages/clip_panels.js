// The smaller surfaces that share the Clipboard tab's refresh: the accept banner (with the count
// on the Send files tab), and for files copied in the file manager the approval band and the card
// that sends each of them on its own.
import { $, invoke } from "./bridge.js";
import { humanSize } from "./format.js";
import { acceptBannerText, approvalBandView } from "./history_model.js";
import { clearQuietFailure, handleError, noteQuietFailure } from "./ui_errors.js";
import { page } from "./page_state.js";

let acceptBannerSig = null;
let clipFilesSig = null;
let clipFilesInFlight = 0;
const kRedrawAfterSendMs = 1500;

export function updateAcceptBanner(waiting) {
  if (waiting === acceptBannerSig) return;
  acceptBannerSig = waiting;
  const tab = $("navtab-files");
  tab.replaceChildren("Send files");
  if (waiting > 0) {
    const badge = document.createElement("span");
    badge.className = "badge";
    badge.textContent = String(waiting);
    tab.append(badge);
  }
  const banner = $("accept-banner");
  banner.replaceChildren();
  if (!(waiting > 0)) {
    banner.hidden = true;
    return;
  }
  const review = document.createElement("button");
  review.type = "button";
  review.textContent = "Review in Send files";
  review.addEventListener("click", () => $("navtab-files").click());
  banner.append(acceptBannerText(waiting), review);
  banner.hidden = false;
}

function renderBand(files, band) {
  const box = $("file-clip-approval");
  box.replaceChildren();
  const view = approvalBandView(files, band, humanSize);
  box.hidden = !view;
  if (!view) return;
  const p = document.createElement("p");
  p.textContent = view.text;
  box.append(p);
  if (view.button === "open-files") {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = "Open Send files";
    // The copied files go with it: the tab stages them (or says there is no device to send to).
    const paths = files.map((f) => String(f.path || "")).filter((p) => p);
    b.addEventListener("click", () => {
      if (page.sendFilesTake) return page.sendFilesTake(paths);
      const tab = $("navtab-files");
      if (tab) tab.click();
    });
    box.append(b);
  } else if (view.button === "send") {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "primary";
    b.textContent = "Send";
    b.addEventListener("click", () => sendFrom(b, () => invoke("approve_file_clip", {})));
    box.append(b);
  }
}

// A Send on a file row or in the band: one call at a time per button, and the next tick rebuilds
// the rows whatever the outcome, so an unchanged selection can be sent again.
async function sendFrom(button, call) {
  button.disabled = true;
  button.textContent = "Sending...";
  clipFilesInFlight += 1;
  try {
    await call();
    button.textContent = "Sent";
  } catch (e) {
    handleError(e);
    button.disabled = false;
    button.textContent = "Send";
  } finally {
    clipFilesInFlight -= 1;
    clipFilesSig = null;
    // The rows come back as they were, so an unchanged selection can be sent again.
    setTimeout(refreshClipFiles, kRedrawAfterSendMs);
  }
}

function renderClipFilesCard(files) {
  const list = $("clip-files");
  list.replaceChildren();
  $("clip-files-card").hidden = files.length === 0;
  for (const f of files) {
    const li = document.createElement("li");
    const name = document.createElement("span");
    name.className = "preview";
    name.textContent = String(f.name || "");
    const size = document.createElement("span");
    size.className = "meta";
    size.textContent = humanSize(Number(f.size) || 0);
    const send = document.createElement("button");
    send.type = "button";
    send.className = "primary";
    send.textContent = "Send";
    send.addEventListener("click", () => sendFrom(send, () => invoke("send_file_path", { path: f.path })));
    li.append(name, size, send);
    list.append(li);
  }
}

export async function refreshClipFiles() {
  let files;
  try {
    files = (await invoke("get_clipboard_files", {})) || [];
    clearQuietFailure("clipboardFiles");
  } catch {
    noteQuietFailure("clipboardFiles", "Clipboard file check is unavailable. Restart Kestralon if this persists.");
    return;
  }
  let band = null;
  if (files.length > 0) {
    try {
      band = await invoke("file_clip_band", {});
      clearQuietFailure("clipBand");
    } catch {
      noteQuietFailure("clipBand", "Could not check the file size limit for copied files. Restart Kestralon if this persists.");
    }
  }
  if (clipFilesInFlight > 0) return;
  const sig = JSON.stringify([files.map((f) => [f.path, f.size]), band]);
  if (sig === clipFilesSig) return;
  clipFilesSig = sig;
  renderBand(files, band);
  renderClipFilesCard(files);
}
