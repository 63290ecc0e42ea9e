// Share links in the Send files tab: the link card (the expiry choice, "Get a link" and the result
// block of the link just made) and the list "Your links". Links need a linked account; without one
// the card is hidden and the list is emptied, not fetched. A link is copied through the program's
// own clipboard write, which the clip history knows not to keep: the address carries the key.
import { $, invoke } from "./bridge.js";
import { acct } from "./account_section.js";
import { commandMissing } from "./format.js";
import { fileBasename } from "./send_model.js";
import { clearActionError, handleError, noteQuietFailure, clearQuietFailure, showStatus } from "./ui_errors.js";
import {
  copyState,
  expirySeconds,
  linkMeta,
  linkName,
  linksReadyMessage,
  mailHref,
  shareHint,
  visibleLinks,
} from "./share_links_model.js";

const share = { rows: [], current: null };

function failureOf(e, headline) {
  const base = e && typeof e === "object" ? e : { message: String(e ?? "") };
  return { ...base, message: headline, detail: base.detail || base.message };
}

export function showShareLink(link) {
  share.current = link;
  $("share-card").hidden = false;
  $("share-result").hidden = false;
  $("share-url").value = link.url || "";
  $("share-email").href = mailHref(link.url);
  $("share-hint").textContent = shareHint(link);
  $("share-card").scrollIntoView({ block: "nearest" });
}

export function hideShareLink() {
  share.current = null;
  $("share-result").hidden = true;
  $("share-url").value = "";
  $("share-email").href = "#";
  $("share-hint").textContent = "";
}

async function copyLink(link) {
  try {
    await invoke("copy_share_link", { linkId: link.linkId });
    showStatus("Copied.");
  } catch {
    showStatus("Could not copy. Select and copy the text instead.");
  }
}

async function revokeLink(linkId) {
  clearActionError();
  try {
    await invoke("share_revoke", { linkId });
    if (share.current && share.current.linkId === linkId) hideShareLink();
    showStatus("Link revoked.");
  } catch (e) {
    handleError(failureOf(e, "Could not revoke that link."));
  }
  await refreshShareLinks();
}

function linkRow(row) {
  const li = document.createElement("li");
  li.className = "share-link-row";
  const name = document.createElement("strong");
  name.textContent = linkName(row);
  const meta = document.createElement("div");
  meta.className = "hint";
  meta.textContent = linkMeta(row);
  const copy = document.createElement("button");
  copy.type = "button";
  copy.textContent = "Copy";
  const c = copyState(row);
  copy.disabled = c.disabled;
  copy.title = c.title;
  copy.addEventListener("click", () => {
    showShareLink(row);
    copyLink(row);
  });
  const revoke = document.createElement("button");
  revoke.type = "button";
  revoke.className = "danger";
  revoke.textContent = "Revoke";
  revoke.addEventListener("click", () => revokeLink(row.linkId));
  li.append(name, meta, copy, " ", revoke);
  return li;
}

export function renderShareLinks() {
  const rows = visibleLinks(share.rows);
  $("share-links-card").hidden = rows.length === 0;
  $("share-links").replaceChildren(...rows.map(linkRow));
}

export async function refreshShareLinks() {
  if (!acct.linked) {
    share.rows = [];
    return renderShareLinks();
  }
  try {
    const rows = await invoke("share_list", {});
    share.rows = Array.isArray(rows) ? rows : [];
    clearQuietFailure("shareLinks");
  } catch {
    share.rows = [];
    noteQuietFailure("shareLinks", "Could not list your share links.");
  }
  renderShareLinks();
}

// One link per path; answers how many were made.
export async function shareStagedFiles(paths) {
  clearActionError();
  const expiresIn = expirySeconds($("share-expiry").value);
  let made = 0;
  for (const path of paths) {
    try {
      const link = await invoke("share_file", { path, expiresIn, maxDownloads: null });
      showShareLink(link);
      made += 1;
    } catch (e) {
      handleError(failureOf(e, "Could not make a link for " + fileBasename(path) + "."));
    }
  }
  if (made > 0) {
    showStatus(linksReadyMessage(made));
    await refreshShareLinks();
  }
  return made;
}

async function getLink() {
  let picked;
  try {
    picked = await invoke("pick_files_for_send");
  } catch (e) {
    return handleError(e);
  }
  if (Array.isArray(picked) && picked.length) await shareStagedFiles(picked);
}

function showCard() {
  $("share-card").hidden = !acct.linked && !share.current;
  if (!acct.linked) {
    share.rows = [];
    renderShareLinks();
  }
}

export async function wireShareLinks() {
  if (!$("share-card")) return;
  try {
    await invoke("share_list", {});
  } catch (e) {
    if (commandMissing(e)) return;
  }
  $("share-get-link").addEventListener("click", getLink);
  $("share-copy").addEventListener("click", () => {
    if (share.current && share.current.url) copyLink(share.current);
  });
  $("share-revoke").addEventListener("click", () => {
    if (share.current) revokeLink(share.current.linkId);
  });
  acct.onChange.push(() => {
    showCard();
    refreshShareLinks();
  });
  showCard();
}
