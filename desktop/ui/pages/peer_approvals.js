// "Approval needed" in the Devices section: the nearby devices not yet trusted, each with
// "Approve" once it has proved its key here. The list is rebuilt only when its structure changes;
// the status texts, which age on every poll, are patched in place, so the button under the
// pointer or the keyboard focus never moves.
import { $, invoke, setHidden } from "./bridge.js";
import { approvalRows, approvalsSig, trustQuestion } from "./approvals_model.js";
import { confirmDialog } from "./overlays.js";
import { showError, showStatus } from "./ui_errors.js";

const state = { sig: null, refresh: async () => {} };

async function approve(row, button) {
  if (!(await confirmDialog(trustQuestion(row)))) {
    showStatus("Not approved. That device still has no access.");
    return;
  }
  button.disabled = true;
  try {
    await invoke("set_peer_trust", { deviceId: row.peer.device_id, name: String(row.peer.name ?? ""), trusted: true });
    await state.refresh();
  } catch (e) {
    button.disabled = false;
    showError(e);
  }
}

function rowElement(row) {
  const li = document.createElement("li");
  const text = document.createElement("div");
  const label = document.createElement("strong");
  label.className = "preview";
  label.textContent = row.label;
  label.title = String(row.peer.device_id ?? "");
  const meta = document.createElement("div");
  meta.className = "meta hint";
  meta.textContent = row.status;
  text.append(label, meta);
  li.append(text);
  if (row.canApprove) {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = "Approve";
    b.setAttribute("aria-label", "Approve " + row.label);
    b.addEventListener("click", () => approve(row, b));
    li.append(b);
  }
  return li;
}

export function renderPeerApprovals(peers) {
  const rows = approvalRows(peers);
  setHidden($("nearby-approval"), rows.length === 0);
  const list = $("peers");
  const sig = approvalsSig(rows);
  if (sig === state.sig && (list.children.length > 0 || rows.length === 0)) {
    rows.forEach((r, i) => {
      const meta = list.children[i] && list.children[i].querySelector(".meta");
      if (meta && meta.textContent !== r.status) meta.textContent = r.status;
    });
    return;
  }
  state.sig = sig;
  list.replaceChildren(...rows.map(rowElement));
}

export function wirePeerApprovals({ refresh }) {
  state.refresh = refresh;
}
