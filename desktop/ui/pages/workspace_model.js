// The screen arrangement of input sharing as pure data: every screen of every participating
// device is a block on one plane in logical pixels, and a device's screens move as one group.
// Built from this computer's displays, the stored workspace and the device rows; it places a
// dragged group (edge snapping, then the grid, then no overlap), finds the edges the pointer
// crosses, maps the plane to a surface and writes what a save sends.

export const GRID = 40;
export const EDGE_SNAP_PX = 12;
export const MIN_EDITOR = { w: 120, h: 70 };
export const MIN_PREVIEW = { w: 34, h: 24 };
export const PAD = 12;
export const ZOOM_MIN = 0.02;
export const ZOOM_MAX = 0.5;
export const ZOOM_IN = 1.25;
export const ZOOM_OUT = 0.8;
export const WHEEL_BASE = 0.9988;
export const FRAME_PAD = 7;
export const SURFACE_FALLBACK = { w: 560, h: 296 };
const PLACEHOLDER = { w: 1920, h: 1080, step: 2200, y: -1400 };
const TOUCH = 0.5;
const OVERLAP_PASSES = 8;

const list = (v) => (Array.isArray(v) ? v.filter((x) => x && typeof x === "object") : []);
const num = (v, fallback = 0) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const text = (v) => (typeof v === "string" ? v : "");

export const clampZoom = (z) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));

// Stable across rebuilds. The owner is part of a screen's identity because two devices with the
// same panel model report the same display key.
export function blockId(b) {
  if (b.displayKey !== null && b.displayKey !== undefined) return "k:" + (b.devicePub || b.meshId || "") + "/" + b.displayKey;
  if (b.devicePub) return "d:" + b.devicePub;
  return "m:" + (b.meshId || "");
}

function groupIdOf(b) {
  if (b.isSelf) return "self";
  if (b.devicePub) return "d:" + b.devicePub;
  return "m:" + (b.meshId || "");
}

export const rectOf = (b) => ({ x1: b.workspaceX, y1: b.workspaceY, x2: b.workspaceX + b.logicalW, y2: b.workspaceY + b.logicalH });
const overlap = (a1, a2, b1, b2) => Math.min(a2, b2) - Math.max(a1, b1);

// The exact inputs the model is built from; the revision and anything time-dependent stay out,
// so an unchanged arrangement never redraws.
export function workspaceSignature(displays, workspace, devices) {
  const ws = workspace && typeof workspace === "object" ? workspace : {};
  return JSON.stringify([
    list(displays).map((d) => [d.key, d.name, d.logicalX, d.logicalY, d.logicalW, d.logicalH, d.scale]),
    list(ws.placements).map((p) => [p.displayKey, p.devicePub, p.workspaceX, p.workspaceY, p.logicalW, p.logicalH, p.scale, p.available !== false]),
    list(ws.participants).map((p) => [p.devicePub, p.name, p.enabled === true]),
    ws.userArranged === true,
    ws.edgeMapping || "",
    list(devices).map((d) => [d.devicePub, d.meshId, d.name, d.granted === true, d.online === true, d.capable === true]),
  ]);
}

// `selfNameFallback`: the device name as typed in Settings, for when no participant names this computer.
export function buildWorkspaceModel(displays, workspace, devices, selfNameFallback = "") {
  const ws = workspace && typeof workspace === "object" ? workspace : {};
  const rows = list(devices);
  const peers = rows.filter((d) => d.capable === true);
  const rowKeys = new Set(rows.map((d) => d.devicePub).filter(Boolean));
  const participants = list(ws.participants);
  const placements = list(ws.placements);
  const locals = list(displays);
  const localKeys = new Set(locals.map((d) => d.key));

  let self = null;
  const ownParticipant = participants.find((p) => p.devicePub && !rowKeys.has(p.devicePub));
  if (ownParticipant) self = ownParticipant.devicePub;
  else {
    const ownPlacement = placements.find((p) => localKeys.has(p.displayKey) && p.devicePub && !rowKeys.has(p.devicePub));
    if (ownPlacement) self = ownPlacement.devicePub;
  }

  const names = new Map();
  for (const p of participants) if (p.devicePub && text(p.name) && !names.has(p.devicePub)) names.set(p.devicePub, p.name);
  for (const d of peers) if (d.devicePub && text(d.name) && !names.has(d.devicePub)) names.set(d.devicePub, d.name);
  const selfName = (self && names.get(self)) || text(selfNameFallback).trim();

  const blocks = [];
  const used = new Set();
  for (const d of locals) {
    const stored = placements.find(
      (p) => !used.has(p) && p.displayKey === d.key && (self ? p.devicePub === self : !rowKeys.has(p.devicePub)),
    );
    if (stored) used.add(stored);
    blocks.push({
      displayKey: d.key ?? null,
      devicePub: stored ? stored.devicePub || null : self,
      meshId: null,
      isSelf: true,
      name: text(d.name) || "Display",
      logicalW: num(d.logicalW, 1),
      logicalH: num(d.logicalH, 1),
      scale: num(d.scale, 1),
      workspaceX: stored ? num(stored.workspaceX) : num(d.logicalX),
      workspaceY: stored ? num(stored.workspaceY) : num(d.logicalY),
      offline: false,
      unavailable: false,
      placeholder: false,
    });
  }
  for (const p of placements) {
    if (used.has(p) || !p.devicePub || p.devicePub === self) continue;
    const peer = peers.find((d) => d.devicePub && d.devicePub === p.devicePub);
    if (!peer) continue;
    blocks.push({
      displayKey: p.displayKey ?? null,
      devicePub: p.devicePub,
      meshId: peer.meshId ?? null,
      isSelf: false,
      name: names.get(p.devicePub) || "Display",
      logicalW: num(p.logicalW, 1),
      logicalH: num(p.logicalH, 1),
      scale: num(p.scale, 1),
      workspaceX: num(p.workspaceX),
      workspaceY: num(p.workspaceY),
      offline: peer.online !== true,
      unavailable: p.available === false,
      placeholder: false,
    });
  }
  let n = 0;
  for (const peer of peers) {
    if (peer.devicePub && blocks.some((b) => !b.isSelf && b.devicePub === peer.devicePub)) continue;
    blocks.push({
      displayKey: null,
      devicePub: peer.devicePub || null,
      meshId: peer.meshId ?? null,
      isSelf: false,
      name: (peer.devicePub && names.get(peer.devicePub)) || text(peer.name) || "Device",
      logicalW: PLACEHOLDER.w,
      logicalH: PLACEHOLDER.h,
      scale: 1,
      workspaceX: PLACEHOLDER.step * n,
      workspaceY: PLACEHOLDER.y,
      offline: peer.online !== true,
      unavailable: false,
      placeholder: true,
    });
    n += 1;
  }

  const groups = [];
  for (const b of blocks) {
    b.id = blockId(b);
    b.group = groupIdOf(b);
    let g = groups.find((x) => x.id === b.group);
    if (!g) {
      const label = b.isSelf
        ? "This computer" + (selfName ? " (" + selfName + ")" : "")
        : (b.devicePub && names.get(b.devicePub)) || b.name || "Device";
      g = { id: b.group, label, blocks: [] };
      groups.push(g);
    }
    g.blocks.push(b);
  }
  return {
    blocks,
    groups,
    self,
    participants,
    peers,
    displays: locals,
    userArranged: ws.userArranged === true,
    edgeMapping: ws.edgeMapping === "exact" ? "exact" : "stretch",
  };
}

// With unsaved edits, a rebuilt model keeps the moved positions of the blocks that still exist.
export function keepPositions(from, to) {
  const at = new Map(from.blocks.map((b) => [b.id, b]));
  for (const b of to.blocks) {
    const old = at.get(b.id);
    if (old) {
      b.workspaceX = old.workspaceX;
      b.workspaceY = old.workspaceY;
    }
  }
}

export function boundsOf(blocks) {
  if (blocks.length === 0) return { x1: 0, y1: 0, x2: 0, y2: 0 };
  const rs = blocks.map(rectOf);
  return {
    x1: Math.min(...rs.map((r) => r.x1)),
    y1: Math.min(...rs.map((r) => r.y1)),
    x2: Math.max(...rs.map((r) => r.x2)),
    y2: Math.max(...rs.map((r) => r.y2)),
  };
}

// The smallest move of one axis that snaps the box's edges g1 < g2 to an obstacle's, within
// the tolerance; earlier obstacles and candidates win ties. Null when none is near.
function edgeAdjust(g1, g2, obstacles, lo, hi, tolerance) {
  let best = null;
  for (const o of obstacles) {
    const o1 = o[lo];
    const o2 = o[hi];
    for (const c of [o2 - g1, o1 - g2, o1 - g1, o2 - g2]) {
      if (Math.abs(c) <= tolerance && (best === null || Math.abs(c) < Math.abs(best))) best = c;
    }
  }
  return best;
}

// The push that takes a box out of every obstacle it overlaps, cheapest move first, so that the
// result touches rather than overlaps; after the last pass the shift stands as it is.
export function resolveOverlap(box, obstacles) {
  let sx = 0;
  let sy = 0;
  for (let pass = 0; pass < OVERLAP_PASSES; pass += 1) {
    const b = { x1: box.x1 + sx, y1: box.y1 + sy, x2: box.x2 + sx, y2: box.y2 + sy };
    let best = null;
    for (const o of obstacles) {
      if (overlap(b.x1, b.x2, o.x1, o.x2) <= TOUCH || overlap(b.y1, b.y2, o.y1, o.y2) <= TOUCH) continue;
      for (const [mx, my] of [
        [o.x1 - b.x2, 0],
        [o.x2 - b.x1, 0],
        [0, o.y1 - b.y2],
        [0, o.y2 - b.y1],
      ]) {
        const cost = Math.abs(mx) + Math.abs(my);
        if (best === null || cost < best.cost) best = { mx, my, cost };
      }
    }
    if (!best) break;
    sx += best.mx;
    sy += best.my;
  }
  return { x: sx, y: sy };
}

// Moves the group `groupId` from its blocks' `starts` (block order) by (dx, dy) logical px at the
// view scale `scale`. Answers whether any block moved.
export function placeGroup(model, groupId, starts, dx, dy, scale) {
  const moved = model.blocks.filter((b) => b.group === groupId);
  if (moved.length === 0) return false;
  const obstacles = model.blocks.filter((b) => !b.placeholder && b.group !== groupId).map(rectOf);
  const boxAt = (ox, oy) => {
    const rs = moved.map((b, i) => ({ x1: starts[i].x + ox, y1: starts[i].y + oy, x2: starts[i].x + ox + b.logicalW, y2: starts[i].y + oy + b.logicalH }));
    return {
      x1: Math.min(...rs.map((r) => r.x1)),
      y1: Math.min(...rs.map((r) => r.y1)),
      x2: Math.max(...rs.map((r) => r.x2)),
      y2: Math.max(...rs.map((r) => r.y2)),
    };
  };
  const tolerance = EDGE_SNAP_PX / Math.max(scale, 0.0001);
  const box = boxAt(dx, dy);
  const ax = edgeAdjust(box.x1, box.x2, obstacles, "x1", "x2", tolerance);
  const ay = edgeAdjust(box.y1, box.y2, obstacles, "y1", "y2", tolerance);
  const onGrid = (start, d) => Math.round((start + d) / GRID) * GRID - start;
  let fx = ax !== null ? dx + ax : onGrid(starts[0].x, dx);
  let fy = ay !== null ? dy + ay : onGrid(starts[0].y, dy);
  const push = resolveOverlap(boxAt(fx, fy), obstacles);
  fx += push.x;
  fy += push.y;
  let changed = false;
  moved.forEach((b, i) => {
    const x = starts[i].x + fx;
    const y = starts[i].y + fy;
    if (x !== b.workspaceX || y !== b.workspaceY) changed = true;
    b.workspaceX = x;
    b.workspaceY = y;
  });
  return changed;
}

// The sides where the pointer crosses from one device's screen to another's: a shared edge with
// more than a touch of overlap along it. A corner alone is no crossing.
export function crossingEdges(blocks) {
  const sides = new Map(blocks.map((b) => [b.id, new Set()]));
  const real = blocks.filter((b) => !b.placeholder);
  for (let i = 0; i < real.length; i += 1) {
    for (let j = i + 1; j < real.length; j += 1) {
      const a = real[i];
      const b = real[j];
      if (a.group === b.group) continue;
      const ra = rectOf(a);
      const rb = rectOf(b);
      const mark = (x, xSide, y, ySide) => {
        sides.get(x.id).add(xSide);
        sides.get(y.id).add(ySide);
      };
      if (overlap(ra.y1, ra.y2, rb.y1, rb.y2) > TOUCH) {
        if (Math.abs(ra.x2 - rb.x1) <= TOUCH) mark(a, "right", b, "left");
        if (Math.abs(rb.x2 - ra.x1) <= TOUCH) mark(b, "right", a, "left");
      }
      if (overlap(ra.x1, ra.x2, rb.x1, rb.x2) > TOUCH) {
        if (Math.abs(ra.y2 - rb.y1) <= TOUCH) mark(a, "bottom", b, "top");
        if (Math.abs(rb.y2 - ra.y1) <= TOUCH) mark(b, "bottom", a, "top");
      }
    }
  }
  return sides;
}

// How a surface of W x H css px shows the plane: the fitted scale, the scale in use (the zoom
// when set) and the offsets (the pan when set, else centred).
export function surfaceView(blocks, W, H, zoom = null, pan = null) {
  const w0 = W > 0 ? W : SURFACE_FALLBACK.w;
  const h0 = H > 0 ? H : SURFACE_FALLBACK.h;
  const b = boundsOf(blocks);
  const bw = Math.max(1, b.x2 - b.x1);
  const bh = Math.max(1, b.y2 - b.y1);
  const fit = clampZoom(Math.min(Math.max(1, w0 - 2 * PAD) / bw, Math.max(1, h0 - 2 * PAD) / bh));
  const scale = zoom === null ? fit : clampZoom(zoom);
  const offX = pan ? pan.x : Math.max(PAD, (w0 - bw * scale) / 2);
  const offY = pan ? pan.y : Math.max(PAD, (h0 - bh * scale) / 2);
  return { scale, fit, minX: b.x1, minY: b.y1, offX, offY, width: w0, height: h0 };
}

// Where a block is drawn, never smaller than the surface's floor.
export function drawnRect(b, view, min) {
  return {
    left: (b.workspaceX - view.minX) * view.scale + view.offX,
    top: (b.workspaceY - view.minY) * view.scale + view.offY,
    width: Math.max(min.w, b.logicalW * view.scale),
    height: Math.max(min.h, b.logicalH * view.scale),
  };
}

// The screen's true shape inside a block the floor enlarged by more than a pixel; null otherwise.
export function innerShape(b, rect, view) {
  if (b.placeholder) return null;
  const enlarged = rect.width - b.logicalW * view.scale > 1 || rect.height - b.logicalH * view.scale > 1;
  if (!enlarged) return null;
  const s = Math.min((rect.width - 8) / b.logicalW, (rect.height - 8) / b.logicalH);
  const width = Math.max(6, b.logicalW * s);
  const height = Math.max(6, b.logicalH * s);
  return { left: (rect.width - width) / 2, top: (rect.height - height) / 2, width, height };
}

// Zooming to z about an anchor keeps the plane's point under the anchor where it is.
export function zoomAbout(view, z, anchor) {
  const zoom = clampZoom(z);
  const lx = (anchor.x - view.offX) / view.scale;
  const ly = (anchor.y - view.offY) / view.scale;
  return { zoom, pan: { x: anchor.x - lx * zoom, y: anchor.y - ly * zoom } };
}

export const wheelFactor = (deltaY, ctrlKey) => Math.pow(WHEEL_BASE, deltaY * (ctrlKey ? 2 : 1));

// This computer's screens back to the operating system's arrangement, the group keeping its
// place. Answers false when none of its screens is known among the displays.
export function useSystemArrangement(model) {
  const byKey = new Map(model.displays.map((d) => [d.key, d]));
  const own = model.blocks.filter((b) => b.isSelf && b.displayKey !== null && byKey.has(b.displayKey));
  if (own.length === 0) return false;
  const curX = Math.min(...own.map((b) => b.workspaceX));
  const curY = Math.min(...own.map((b) => b.workspaceY));
  const osX = Math.min(...own.map((b) => num(byKey.get(b.displayKey).logicalX)));
  const osY = Math.min(...own.map((b) => num(byKey.get(b.displayKey).logicalY)));
  for (const b of own) {
    const d = byKey.get(b.displayKey);
    b.workspaceX = num(d.logicalX) + (curX - osX);
    b.workspaceY = num(d.logicalY) + (curY - osY);
  }
  return true;
}

export const saveable = (b) => b.displayKey !== null && !!b.devicePub && !b.placeholder;

// The `workspace` argument of a save: the screens that have an owner, and the participants
// (stored ones as they are, then this computer, then every peer allowed to control it).
export function workspaceToSave(model, edgeChoice) {
  const placements = model.blocks.filter(saveable).map((b) => ({
    displayKey: b.displayKey,
    devicePub: b.devicePub,
    workspaceX: Math.round(b.workspaceX),
    workspaceY: Math.round(b.workspaceY),
    logicalW: b.logicalW,
    logicalH: b.logicalH,
    scale: b.scale,
  }));
  const participants = [];
  const seen = new Set();
  const add = (devicePub, enabled) => {
    if (!devicePub || seen.has(devicePub)) return;
    seen.add(devicePub);
    participants.push({ devicePub, enabled });
  };
  for (const p of model.participants) add(p.devicePub, p.enabled === true);
  add(model.self, true);
  for (const d of model.peers) if (d.granted === true) add(d.devicePub, true);
  return { participants, placements, edgeMapping: edgeChoice === "exact" ? "exact" : "stretch" };
}

// The hint lines of the card and the overlay.
export function workspaceHints(model) {
  if (model.blocks.length === 0) return { card: "", overlay: "" };
  if (!model.blocks.some((b) => b.displayKey !== null && b.devicePub)) {
    const t = "Arrange screens here. Saving needs at least one paired device.";
    return { card: t, overlay: t };
  }
  if (model.userArranged)
    return { card: "Open Arrange screens to move a computer.", overlay: "Drag a screen to move that whole computer, then Save the layout." };
  return {
    card: "Showing the system arrangement. Open Arrange screens to customize it.",
    overlay: "Showing the system arrangement. Drag a computer and Save to customize it.",
  };
}

// The size line of a block.
export function blockSizeLine(b) {
  let line = b.placeholder ? "screens not received yet" : b.logicalW + " x " + b.logicalH;
  if (b.unavailable) line += " (disconnected)";
  else if (b.offline) line += " (offline)";
  return line;
}
