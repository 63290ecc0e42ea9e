// The find-duplicates window: scans the history, shows identical and similar groups for review
// and removes only what the user confirms, then scans again.
import { $, invoke, listen } from "./bridge.js";
import { boundPeerText, timeText } from "./format.js";
import {
  failureText,
  groupSummary,
  identicalKeys,
  identicalSummary,
  matchRange,
  memberHint,
  moveKeeper,
  removalOutcome,
  removeConfirm,
  resetReview,
  selectedSimilarKeys,
  similarReviews,
  similarSummary,
  toggleMember,
} from "./dedupe_model.js";


const st = {
  report: null,
  reviews: [],
  thresholdUsed: 0,
  scanning: false,
  rescanWanted: false,
  removing: false,
  statusTimer: null,
  confirmResolve: null,
};

const threshold = () => Number($("threshold").value) || 0;

function setStatus(text, failure) {
  clearTimeout(st.statusTimer);
  const el = $("status-text");
  el.textContent = text;
  el.classList.toggle("fail", !!failure);
  if (!failure && text) st.statusTimer = setTimeout(() => (el.textContent = ""), 4000);
}

function confirmRemove(title, body) {
  if (st.confirmResolve) closeConfirm(false);
  $("confirm-title").textContent = title;
  const b = $("confirm-body");
  b.replaceChildren();
  for (const line of body.split("\n")) {
    if (!line) continue;
    const p = document.createElement("p");
    p.textContent = line;
    b.append(p);
  }
  $("confirm-overlay").classList.add("show");
  $("confirm-ok").focus();
  return new Promise((resolve) => {
    st.confirmResolve = resolve;
  });
}

function closeConfirm(ok) {
  const r = st.confirmResolve;
  st.confirmResolve = null;
  $("confirm-overlay").classList.remove("show");
  if (r) r(ok);
}

function resetReviewView() {
  st.report = null;
  st.reviews = [];
  $("dedupe-results").hidden = true;
  $("dedupe-truncated").hidden = true;
  $("identical-actions").hidden = true;
  $("similar-actions").hidden = true;
}

function metaLine(card, keeps) {
  const meta = document.createElement("div");
  meta.className = "dedupe-meta";
  meta.textContent = (keeps ? "keeps - " : "") + boundPeerText(card.device, 60) + " " + timeText(card.ts);
  if (card.pinned) {
    const pill = document.createElement("span");
    pill.className = "pill";
    pill.textContent = "pinned";
    meta.append(" ", pill);
  }
  return meta;
}

function dedupeRow(card, { keeps, going, controls = [], hint = null }) {
  const row = document.createElement("div");
  row.className = "dedupe-row" + (going ? " removed" : "");
  row.append(...controls);
  const main = document.createElement("div");
  main.className = "dedupe-main";
  const text = document.createElement("div");
  text.className = "dedupe-text";
  text.textContent = String(card.preview ?? "");
  main.append(text, metaLine(card, keeps));
  if (hint) main.append(hint);
  row.append(main);
  return row;
}

function drawIdentical() {
  const r = st.report;
  const view = identicalSummary(r);
  $("identical-summary").textContent = view.summary;
  const groups = $("identical-groups");
  groups.replaceChildren();
  $("identical-actions").hidden = !view.button;
  if (view.button) {
    $("remove-identical").textContent = view.button.label;
    $("remove-identical").disabled = view.button.disabled || st.removing;
  }
  $("dedupe-identical-more").hidden = !view.moreNote;
  $("dedupe-identical-more").textContent = view.moreNote || "";
  for (const g of Array.isArray(r.identical) ? r.identical : []) {
    const d = document.createElement("details");
    d.className = "dedupe-group";
    const s = document.createElement("summary");
    s.textContent = groupSummary(g);
    d.append(s, dedupeRow(g.keep, { keeps: true, going: false }));
    for (const c of g.remove || []) d.append(dedupeRow(c, { keeps: false, going: true }));
    groups.append(d);
  }
}

function updateSimilarButton() {
  const n = selectedSimilarKeys(st.reviews).length;
  $("remove-similar").textContent = "Remove " + n + " similar clips";
  $("remove-similar").disabled = n === 0 || st.removing;
}

function drawSimilar() {
  const section = $("similar-section");
  const more = Number(st.report.similarMore) || 0;
  if (!(st.thresholdUsed > 0)) {
    section.hidden = true;
    $("similar-actions").hidden = true;
    return;
  }
  section.hidden = false;
  $("similar-heading").textContent = "Similar clips (" + st.thresholdUsed + "%)";
  $("similar-summary").textContent = similarSummary(st.reviews, st.thresholdUsed, st.report.skippedText);
  $("similar-actions").hidden = st.reviews.length === 0;
  $("dedupe-similar-more").hidden = !(more > 0 && st.reviews.length > 0);
  $("dedupe-similar-more").textContent = more + " more group(s) are not shown; remove these and scan again.";
  const box = $("similar-groups");
  box.replaceChildren();
  st.reviews.forEach((rev, gi) => {
    const g = document.createElement("div");
    g.className = "dedupe-group";
    const keeper = rev.members.find((m) => m.key === rev.keepKey) || rev.members[0];
    for (const m of rev.members) {
      const isKeeper = m.key === rev.keepKey;
      const radio = document.createElement("input");
      radio.type = "radio";
      radio.name = "keep-" + gi;
      radio.checked = isKeeper;
      radio.setAttribute("aria-label", "Keep this clip");
      radio.addEventListener("change", () => {
        moveKeeper(rev, m.key);
        drawSimilar();
      });
      const controls = [radio];
      let row;
      if (!isKeeper) {
        const tick = document.createElement("input");
        tick.type = "checkbox";
        tick.checked = rev.selected.has(m.key);
        tick.disabled = !!m.pinned;
        tick.setAttribute("aria-label", "Remove this clip");
        tick.addEventListener("change", () => {
          toggleMember(rev, m.key, tick.checked);
          row.classList.toggle("removed", rev.selected.has(m.key));
          updateSimilarButton();
        });
        controls.push(tick);
      }
      let hint = null;
      if (!isKeeper) {
        const h = memberHint(m, keeper);
        hint = document.createElement("div");
        hint.className = "dedupe-meta";
        hint.textContent = h.text;
        if (h.tail) {
          const tail = document.createElement("span");
          tail.className = "dedupe-tail";
          tail.textContent = h.tail;
          hint.append(" ", tail);
        }
      }
      row = dedupeRow(m, { keeps: isKeeper, going: rev.selected.has(m.key), controls, hint });
      g.append(row);
    }
    const actions = document.createElement("div");
    actions.className = "dedupe-group-actions";
    const range = document.createElement("span");
    range.textContent = matchRange(rev);
    const skip = document.createElement("button");
    skip.type = "button";
    skip.textContent = "Skip group";
    skip.addEventListener("click", () => {
      rev.selected.clear();
      drawSimilar();
    });
    actions.append(range, skip);
    g.append(actions);
    box.append(g);
  });
  updateSimilarButton();
}

function applyReport(report) {
  st.report = report || {};
  st.reviews = similarReviews(st.report);
  $("dedupe-hint").hidden = true;
  $("dedupe-results").hidden = false;
  $("dedupe-truncated").hidden = st.report.truncated !== true;
  drawIdentical();
  drawSimilar();
}

function setBusy(busy) {
  for (const id of ["scan", "threshold", "remove-identical", "remove-similar", "reset-choices"]) $(id).disabled = busy;
  if (!busy && st.report) {
    drawIdentical();
    updateSimilarButton();
  }
}

async function dedupeScan() {
  if (st.scanning) {
    st.rescanWanted = true;
    return;
  }
  st.scanning = true;
  st.rescanWanted = false;
  const wanted = threshold();
  resetReviewView();
  $("scan").disabled = true;
  $("dedupe-hint").hidden = false;
  $("dedupe-hint").textContent = "Scanning your clip history...";
  $("dedupe-progress").textContent = "Scanning clips...";
  try {
    const report = await invoke("dedupe_scan", { threshold: wanted });
    if (threshold() !== wanted) st.rescanWanted = true;
    else {
      st.thresholdUsed = wanted;
      applyReport(report);
    }
  } catch (e) {
    resetReviewView();
    $("dedupe-hint").hidden = false;
    $("dedupe-hint").textContent = "The scan did not finish. Try it again.";
    setStatus(failureText(e), true);
  } finally {
    st.scanning = false;
    $("scan").disabled = st.removing;
    $("dedupe-progress").textContent = "";
    if (st.rescanWanted) dedupeScan();
  }
}

async function dedupeRemove(keys) {
  if (keys.length === 0 || st.removing) return;
  const everywhere = $("everywhere").checked;
  const q = removeConfirm(keys.length, everywhere);
  if (!(await confirmRemove(q.title, q.body))) return;
  st.removing = true;
  setBusy(true);
  $("dedupe-progress").textContent = "Removing 0 of " + keys.length + "...";
  let rescan = false;
  try {
    const answer = await invoke("dedupe_delete", { keys, everywhere });
    const out = removalOutcome(answer, keys.length);
    setStatus(out.text, out.failure);
    rescan = true;
  } catch (e) {
    setStatus(failureText(e), true);
  } finally {
    st.removing = false;
    setBusy(false);
    if (!st.scanning) $("dedupe-progress").textContent = "";
  }
  if (rescan) dedupeScan();
}

const closeWindow = () => invoke("close_dedupe_window").catch(() => {});

$("scan").addEventListener("click", dedupeScan);
$("threshold").addEventListener("change", dedupeScan);
$("remove-identical").addEventListener("click", () => st.report && dedupeRemove(identicalKeys(st.report)));
$("remove-similar").addEventListener("click", () => dedupeRemove(selectedSimilarKeys(st.reviews)));
$("reset-choices").addEventListener("click", () => {
  st.reviews.forEach(resetReview);
  drawSimilar();
});
$("close").addEventListener("click", closeWindow);
$("confirm-ok").addEventListener("click", () => closeConfirm(true));
$("confirm-cancel").addEventListener("click", () => closeConfirm(false));
document.addEventListener("keydown", (ev) => {
  if (ev.key !== "Escape") return;
  ev.preventDefault();
  if (st.confirmResolve) closeConfirm(false);
  else closeWindow();
});
listen("dedupe-progress", (ev) => {
  if (!st.scanning) return;
  const p = (ev && ev.payload) || {};
  $("dedupe-progress").textContent = "Scanned " + (Number(p.scanned) || 0) + " of " + (Number(p.total) || 0) + " clips";
});
listen("dedupe-remove-progress", (ev) => {
  if (!st.removing) return;
  const p = (ev && ev.payload) || {};
  $("dedupe-progress").textContent = "Removing " + (Number(p.done) || 0) + " of " + (Number(p.total) || 0) + "...";
});

invoke("get_status").then(
  (s) => {
    if (s && typeof s.delete_everywhere === "boolean") $("everywhere").checked = s.delete_everywhere;
  },
  () => {},
);
dedupeScan();
