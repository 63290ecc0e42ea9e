// The screen arrangement on the Control tab: the read-only preview of the "Workspace layout" card
// and the "Arrange screens" overlay, which moves a device's screens as one group (snapping, no
// overlap), zooms and pans, and saves the layout. It redraws only when its inputs change, and
// never while a drag runs; inputs that arrive meanwhile wait for the release.
import { $, invoke, setText } from "./bridge.js";
import { failureText } from "./format.js";
import { overlayClosed, overlayIsShown, overlayOpened } from "./overlays.js";
import { showStatus } from "./ui_errors.js";
import {
  FRAME_PAD,
  MIN_EDITOR,
  MIN_PREVIEW,
  ZOOM_IN,
  ZOOM_OUT,
  blockSizeLine,
  buildWorkspaceModel,
  crossingEdges,
  drawnRect,
  innerShape,
  keepPositions,
  placeGroup,
  surfaceView,
  useSystemArrangement,
  wheelFactor,
  workspaceHints,
  workspaceSignature,
  workspaceToSave,
  zoomAbout,
} from "./workspace_model.js";

const kSystemHint = "Screens set to this computer's system arrangement. Save the layout to keep it.";
const kSides = ["left", "right", "top", "bottom"];

const ed = {
  model: null,
  sig: null,
  dragging: false,
  parked: null,
  dirty: false,
  hint: null,
  zoom: null,
  pan: null,
  view: null,
  spaceHeld: false,
  saving: false,
  refresh: async () => {},
};

const overlay = () => $("control-ws-overlay");

// Every refresh of the Control tab hands its answers here.
export function renderWorkspace(displays, workspace, devices) {
  const sig = workspaceSignature(displays, workspace, devices);
  if (ed.dragging) {
    if (sig !== ed.sig) ed.parked = [displays, workspace, devices];
    return;
  }
  if (ed.model && sig === ed.sig) return;
  ed.sig = sig;
  const model = buildWorkspaceModel(displays, workspace, devices, $("device-name").value);
  if (ed.dirty && ed.model) keepPositions(ed.model, model);
  else $("control-ws-edge").value = model.edgeMapping;
  ed.model = model;
  paint();
}

// After a save and on Revert: the stored layout is drawn again at the next render.
export function forceWorkspaceRender() {
  ed.dirty = false;
  ed.hint = null;
  ed.sig = null;
}

function paint() {
  const m = ed.model;
  if (!m) return;
  const empty = m.blocks.length === 0;
  $("control-ws-system").disabled = !m.userArranged;
  $("control-ws-open").disabled = empty;
  $("control-ws-empty").hidden = !empty;
  $("control-ws-preview").hidden = empty;
  const hints = empty ? { card: "", overlay: "" } : ed.hint ? { card: ed.hint, overlay: ed.hint } : workspaceHints(m);
  setText("control-ws-hint", hints.card);
  setText("control-ws-overlay-hint", hints.overlay);
  if (empty) {
    $("control-ws-preview").replaceChildren();
    $("control-ws-canvas").replaceChildren();
    ed.view = null;
    return;
  }
  drawSurface($("control-ws-preview"), false);
  if (overlayIsShown(overlay())) drawSurface($("control-ws-canvas"), true);
}

function drawSurface(surface, interactive) {
  const m = ed.model;
  const box = surface.getBoundingClientRect();
  const view = interactive ? surfaceView(m.blocks, box.width, box.height, ed.zoom, ed.pan) : surfaceView(m.blocks, box.width, box.height);
  const drawn = { ...view, min: interactive ? MIN_EDITOR : MIN_PREVIEW, blocks: new Map(), frames: new Map() };
  surface.replaceChildren();
  for (const g of m.groups) {
    const frame = document.createElement("div");
    frame.className = "ws-frame";
    const label = document.createElement("span");
    label.className = "ws-frame-label";
    label.textContent = g.label;
    frame.append(label);
    surface.append(frame);
    drawn.frames.set(g.id, frame);
  }
  for (const b of m.blocks) {
    const el = document.createElement("div");
    el.className = "ws-block";
    el.classList.toggle("self", b.isSelf);
    el.classList.toggle("offline", b.offline);
    el.classList.toggle("unavailable", b.unavailable);
    el.classList.toggle("placeholder", b.placeholder);
    const shape = document.createElement("div");
    shape.className = "ws-shape";
    const name = document.createElement("div");
    name.className = "ws-name";
    name.textContent = b.name;
    // A block is drawn to its screen's scale, so a long name is cut: the tooltip holds it whole.
    name.title = b.name;
    const size = document.createElement("div");
    size.className = "ws-size";
    size.textContent = blockSizeLine(b);
    el.append(shape, name, size);
    if (interactive) el.addEventListener("pointerdown", (ev) => pressBlock(ev, b));
    surface.append(el);
    drawn.blocks.set(b.id, { el, shape });
  }
  layout(drawn);
  if (interactive) ed.view = drawn;
}

// Positions, crossing highlights and frames of what is drawn; nothing is created or removed.
function layout(drawn) {
  const m = ed.model;
  const edges = crossingEdges(m.blocks);
  const rects = new Map();
  for (const b of m.blocks) {
    const d = drawn.blocks.get(b.id);
    if (!d) continue;
    const r = drawnRect(b, drawn, drawn.min);
    rects.set(b.id, r);
    Object.assign(d.el.style, { left: r.left + "px", top: r.top + "px", width: r.width + "px", height: r.height + "px" });
    const sides = edges.get(b.id) || new Set();
    for (const side of kSides) d.el.classList.toggle("edge-" + side, sides.has(side));
    const inner = innerShape(b, r, drawn);
    d.shape.hidden = !inner;
    if (inner)
      Object.assign(d.shape.style, { left: inner.left + "px", top: inner.top + "px", width: inner.width + "px", height: inner.height + "px" });
  }
  for (const g of m.groups) {
    const frame = drawn.frames.get(g.id);
    const rs = g.blocks.map((b) => rects.get(b.id)).filter(Boolean);
    if (!frame || rs.length === 0) continue;
    const left = Math.min(...rs.map((r) => r.left)) - FRAME_PAD;
    const top = Math.min(...rs.map((r) => r.top)) - FRAME_PAD;
    const right = Math.max(...rs.map((r) => r.left + r.width)) + FRAME_PAD;
    const bottom = Math.max(...rs.map((r) => r.top + r.height)) + FRAME_PAD;
    Object.assign(frame.style, { left: left + "px", top: top + "px", width: right - left + "px", height: bottom - top + "px" });
  }
}

// Follows one pointer on `el` until its release or cancel, with the pointer captured there.
function trackPointer(el, id, onMove, onEnd) {
  try {
    el.setPointerCapture(id);
  } catch {
    /* a refused capture only loses moves outside the element */
  }
  const move = (e) => {
    if (e.pointerId === id) onMove(e);
  };
  const end = (e) => {
    if (e.pointerId !== id) return;
    el.removeEventListener("pointermove", move);
    el.removeEventListener("pointerup", end);
    el.removeEventListener("pointercancel", end);
    try {
      el.releasePointerCapture(id);
    } catch {
      /* already released */
    }
    onEnd();
  };
  el.addEventListener("pointermove", move);
  el.addEventListener("pointerup", end);
  el.addEventListener("pointercancel", end);
}

function pressBlock(ev, block) {
  if (ev.button !== 0 || ed.spaceHeld || block.placeholder || !ed.view) return;
  ev.preventDefault();
  ev.stopPropagation();
  const group = block.group;
  const starts = ed.model.blocks.filter((b) => b.group === group).map((b) => ({ x: b.workspaceX, y: b.workspaceY }));
  const x0 = ev.clientX;
  const y0 = ev.clientY;
  ed.dragging = true;
  trackPointer(
    ev.currentTarget,
    ev.pointerId,
    (e) => {
      if (!ed.view) return;
      const scale = ed.view.scale;
      if (placeGroup(ed.model, group, starts, (e.clientX - x0) / scale, (e.clientY - y0) / scale, scale)) ed.dirty = true;
      layout(ed.view);
    },
    () => {
      ed.dragging = false;
      paint();
      const parked = ed.parked;
      ed.parked = null;
      if (parked) renderWorkspace(...parked);
    },
  );
}

// A press on the background, on a placeholder, or anywhere while Space is held pans the view.
function pressCanvas(ev) {
  if (ev.button !== 0 || !ed.view || ed.dragging) return;
  const canvas = $("control-ws-canvas");
  ev.preventDefault();
  ed.zoom = ed.view.scale;
  const from = { x: ed.view.offX, y: ed.view.offY };
  const x0 = ev.clientX;
  const y0 = ev.clientY;
  trackPointer(
    canvas,
    ev.pointerId,
    (e) => {
      ed.pan = { x: from.x + (e.clientX - x0), y: from.y + (e.clientY - y0) };
      drawSurface(canvas, true);
    },
    () => {},
  );
}

function zoomTo(z, anchor) {
  if (!ed.view) return;
  const box = $("control-ws-canvas").getBoundingClientRect();
  const at = anchor || { x: box.width / 2, y: box.height / 2 };
  const next = zoomAbout(ed.view, z, at);
  ed.zoom = next.zoom;
  ed.pan = next.pan;
  paint();
}

function openEditor() {
  if (!ed.model || ed.model.blocks.length === 0) return;
  ed.zoom = null;
  ed.pan = null;
  overlay().classList.add("show");
  paint();
  overlayOpened(overlay());
}

function closeEditor() {
  overlay().classList.remove("show");
  ed.view = null;
  $("control-ws-canvas").replaceChildren();
  overlayClosed(overlay());
}

async function save() {
  if (ed.saving || !ed.model) return;
  ed.saving = true;
  const btn = $("control-ws-save");
  btn.disabled = true;
  try {
    await invoke("control_workspace_set", { workspace: workspaceToSave(ed.model, $("control-ws-edge").value) });
    forceWorkspaceRender();
    await ed.refresh();
  } catch (e) {
    showStatus(failureText(e));
  } finally {
    ed.saving = false;
    btn.disabled = false;
  }
}

export function wireWorkspaceEditor({ refresh }) {
  ed.refresh = refresh;
  $("control-ws-open").addEventListener("click", openEditor);
  $("control-ws-close").addEventListener("click", closeEditor);
  $("control-ws-save").addEventListener("click", save);
  $("control-ws-revert").addEventListener("click", () => {
    forceWorkspaceRender();
    ed.refresh();
  });
  $("control-ws-system").addEventListener("click", () => {
    if (!ed.model || !useSystemArrangement(ed.model)) return;
    ed.dirty = true;
    ed.hint = kSystemHint;
    paint();
  });
  $("control-ws-edge").addEventListener("change", () => {
    ed.dirty = true;
  });
  $("control-ws-zoom-in").addEventListener("click", () => ed.view && zoomTo(ed.view.scale * ZOOM_IN));
  $("control-ws-zoom-out").addEventListener("click", () => ed.view && zoomTo(ed.view.scale * ZOOM_OUT));
  $("control-ws-fit").addEventListener("click", () => {
    ed.zoom = null;
    ed.pan = null;
    paint();
  });
  const canvas = $("control-ws-canvas");
  canvas.addEventListener("pointerdown", pressCanvas);
  canvas.addEventListener(
    "wheel",
    (ev) => {
      if (!ed.view) return;
      ev.preventDefault();
      const box = canvas.getBoundingClientRect();
      zoomTo(ed.view.scale * wheelFactor(ev.deltaY, ev.ctrlKey), { x: ev.clientX - box.left, y: ev.clientY - box.top });
    },
    { passive: false },
  );
  window.addEventListener("keydown", (ev) => {
    if (ev.key === " " && overlayIsShown(overlay())) ed.spaceHeld = true;
  });
  window.addEventListener("keyup", (ev) => {
    if (ev.key === " ") ed.spaceHeld = false;
  });
  window.addEventListener("resize", () => {
    if (!ed.dragging) paint();
  });
}
