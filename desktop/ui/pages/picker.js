// The clip picker: lists the history, filters as the user types, copies the chosen clip and
// hides itself so the user can paste at once where they came from. A hidden picker stays loaded
// for its next show, with its list emptied, and reads the history anew at each show; the window
// shows its view again only once this page has drawn the new list (`drawn`), so a show never
// flashes the clips of the one before (one may have been deleted since).
import { $, drawn, invoke } from "./bridge.js";
import { clampIndex, pickerFilter, pickerKindLabel } from "./history_model.js";

let items = [];
let filtered = [];
let sel = 0;
let armed = false;
let armTimer = null;

const hide = () => invoke("hide_picker").catch(() => {});

function draw() {
  const list = $("list");
  const search = $("search");
  list.replaceChildren();
  filtered = pickerFilter(items, search.value);
  sel = clampIndex(sel, filtered.length);
  if (filtered.length === 0) {
    const li = document.createElement("li");
    li.className = "empty";
    li.setAttribute("role", "option");
    li.setAttribute("aria-disabled", "true");
    li.setAttribute("aria-selected", "false");
    li.textContent = "No clips";
    list.append(li);
    search.removeAttribute("aria-activedescendant");
    return;
  }
  filtered.forEach((it, i) => {
    const li = document.createElement("li");
    li.id = "opt-" + i;
    li.setAttribute("role", "option");
    li.setAttribute("aria-selected", i === sel ? "true" : "false");
    if (i === sel) li.className = "sel";
    const t = document.createElement("span");
    t.className = "t";
    t.textContent = String(it.preview ?? "");
    const m = document.createElement("span");
    m.className = "m";
    m.textContent = pickerKindLabel(it);
    li.append(t, m);
    li.addEventListener("click", () => copy(i));
    list.append(li);
  });
  search.setAttribute("aria-activedescendant", "opt-" + sel);
  const row = $("opt-" + sel);
  if (row) row.scrollIntoView({ block: "nearest" });
}

async function copy(index) {
  const it = filtered[index];
  if (!it) return;
  try {
    await invoke("copy_history_item", { id: it.id });
  } catch {
    $("status").textContent =
      "Error: Could not copy that clip. Press Enter to try again, or copy it from the Kestralon window.";
    return;
  }
  $("status").textContent = "";
  hide();
}

// A show both focuses the window and makes its page visible; the two ask once between them.
let loading = null;
function load() {
  if (loading) return loading;
  loading = (async () => {
    try {
      const answer = await invoke("get_history");
      items = Array.isArray(answer) ? answer : [];
    } catch {
      items = [];
    }
    sel = 0;
    $("search").value = "";
    draw();
    $("search").focus();
    drawn();
  })().finally(() => {
    loading = null;
  });
  return loading;
}

// Focus hand-over while the window is being shown must not hide it at once.
function arm() {
  armed = false;
  clearTimeout(armTimer);
  armTimer = setTimeout(() => {
    armed = true;
  }, 400);
}

$("search").addEventListener("input", () => {
  sel = 0;
  draw();
});
document.addEventListener("keydown", (ev) => {
  if (ev.key === "Escape") {
    ev.preventDefault();
    hide();
  } else if (ev.key === "ArrowDown") {
    ev.preventDefault();
    sel = Math.min(sel + 1, Math.max(0, filtered.length - 1));
    draw();
  } else if (ev.key === "ArrowUp") {
    ev.preventDefault();
    sel = Math.max(sel - 1, 0);
    draw();
  } else if (ev.key === "Enter") {
    ev.preventDefault();
    copy(sel);
  }
});
window.addEventListener("focus", () => {
  arm();
  load();
});
window.addEventListener("blur", () => {
  if (armed) hide();
});
document.addEventListener("visibilitychange", () => {
  // Shown without the focus (a window manager may keep it elsewhere), the list is still read.
  if (document.visibilityState === "visible") return void load();
  items = [];
  filtered = [];
  sel = 0;
  $("search").value = "";
  $("status").textContent = "";
  $("list").replaceChildren();
  $("search").removeAttribute("aria-activedescendant");
});
arm();
load();
