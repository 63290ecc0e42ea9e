import { test } from "node:test";
import assert from "node:assert/strict";
import {
  MIN_EDITOR,
  buildWorkspaceModel,
  crossingEdges,
  drawnRect,
  innerShape,
  keepPositions,
  placeGroup,
  resolveOverlap,
  surfaceView,
  useSystemArrangement,
  workspaceHints,
  workspaceSignature,
  workspaceToSave,
  zoomAbout,
} from "../../../../desktop/ui/pages/workspace_model.js";

// This computer ("me") with one display, one confirmed peer ("lap") with one stored screen.
const display = (key, x = 0, y = 0, w = 1920, h = 1080) => ({ key, name: "Built-in", logicalX: x, logicalY: y, logicalW: w, logicalH: h, scale: 1 });
const peer = (devicePub, meshId, extra = {}) => ({ devicePub, meshId, name: "Laptop", online: true, granted: false, controllable: true, capable: true, keyBound: !!devicePub, candidateCount: 0, peerGrantsUs: false, ...extra });
const place = (displayKey, devicePub, x, y, w = 1920, h = 1080) => ({ displayKey, devicePub, workspaceX: x, workspaceY: y, logicalW: w, logicalH: h, scale: 1, available: true });
const twoDevices = (lapX = 1920, lapY = 0) =>
  buildWorkspaceModel(
    [display("D1")],
    { participants: [{ devicePub: "me", name: "Desk", enabled: true }], placements: [place("D1", "me", 0, 0), place("P1", "lap", lapX, lapY)], userArranged: true, edgeMapping: "exact" },
    [peer("lap", "m-lap")],
  );
const starts = (model, group) => model.blocks.filter((b) => b.group === group).map((b) => ({ x: b.workspaceX, y: b.workspaceY }));

test("the model gives every device its own group, derives this computer and fills in placeholders", () => {
  const m = buildWorkspaceModel(
    [display("SAME")],
    { participants: [{ devicePub: "me", name: "", enabled: true }], placements: [place("SAME", "me", 0, 0), place("SAME", "lap", 1920, 0), place("X", "stranger", 0, 2000)] },
    [peer("lap", "m-lap"), peer(null, "m-new", { name: "New box" }), peer("tv", "m-tv", { capable: false })],
    " Study ",
  );
  assert.equal(m.self, "me");
  // Two devices with the same panel model: two blocks, two groups; a stranger's screen is left out.
  assert.deepEqual(m.blocks.map((b) => b.id), ["k:me/SAME", "k:lap/SAME", "m:m-new"]);
  assert.deepEqual(m.groups.map((g) => [g.id, g.label]), [["self", "This computer (Study)"], ["d:lap", "Laptop"], ["m:m-new", "New box"]]);
  const placeholder = m.blocks[2];
  assert.equal(placeholder.placeholder, true);
  assert.deepEqual([placeholder.workspaceX, placeholder.workspaceY, placeholder.logicalW, placeholder.logicalH], [0, -1400, 1920, 1080]);
  assert.equal(m.edgeMapping, "stretch");
  // Without participants, the own placement is the one no device row owns.
  const guessed = buildWorkspaceModel([display("D1", 5, 6)], { placements: [place("D1", "mine", 100, 200)] }, [peer("lap", "m")]);
  assert.equal(guessed.self, "mine");
  assert.deepEqual([guessed.blocks[0].workspaceX, guessed.blocks[0].workspaceY], [100, 200]);
  // Nothing stored: the display's own position, no owner, and nothing to save.
  const bare = buildWorkspaceModel([display("D1", 5, 6)], null, []);
  assert.deepEqual([bare.blocks[0].devicePub, bare.blocks[0].workspaceX], [null, 5]);
  assert.deepEqual(workspaceToSave(bare, "stretch"), { participants: [], placements: [], edgeMapping: "stretch" });
  assert.equal(workspaceHints(bare).card, "Arrange screens here. Saving needs at least one paired device.");
});

test("the signature follows what is drawn and leaves the revision out", () => {
  const ws = { revision: 1, placements: [place("D1", "me", 0, 0)] };
  const sig = workspaceSignature([display("D1")], ws, [peer("lap", "m")]);
  assert.equal(workspaceSignature([display("D1")], { ...ws, revision: 7 }, [peer("lap", "m")]), sig);
  assert.notEqual(workspaceSignature([display("D1")], ws, [peer("lap", "m", { online: false })]), sig);
  assert.notEqual(workspaceSignature([display("D1", 1)], ws, [peer("lap", "m")]), sig);
});

test("a dragged device snaps to a near edge, else to the grid, and the tolerance follows the zoom", () => {
  const cases = [
    // [drop x, drop y, scale, expected x, expected y]
    ["within 24 px at zoom 0.5: touches the right edge", 1940, 30, 0.5, 1920, 40],
    ["far from every edge: on the 40 px grid", 2333, 517, 0.5, 2320, 520],
    ["an alignment needs no nearness on the other axis", 3000, 10, 0.5, 3000, 0],
    ["halves go upwards on the grid", 2340, 1100, 0.5, 2360, 1080],
    ["at zoom 0.02 the tolerance is 600 px", 2400, 500, 0.02, 1920, 0],
  ];
  for (const [what, x, y, scale, wantX, wantY] of cases) {
    const m = twoDevices(5000, 5000);
    const s = starts(m, "d:lap");
    placeGroup(m, "d:lap", s, x - s[0].x, y - s[0].y, scale);
    const lap = m.blocks.find((b) => b.group === "d:lap");
    assert.deepEqual([lap.workspaceX, lap.workspaceY], [wantX, wantY], what);
  }
});

test("a device dropped onto another slides to the nearest touching place and the shared edge is marked", () => {
  const m = twoDevices(5000, 5000);
  const s = starts(m, "d:lap");
  assert.equal(placeGroup(m, "d:lap", s, 1500 - s[0].x, 200 - s[0].y, 0.5), true);
  const lap = m.blocks.find((b) => b.group === "d:lap");
  assert.deepEqual([lap.workspaceX, lap.workspaceY], [1920, 200]);
  const edges = crossingEdges(m.blocks);
  assert.deepEqual([...edges.get("k:me/D1")], ["right"]);
  assert.deepEqual([...edges.get("k:lap/P1")], ["left"]);
  // Meeting at a corner only is no crossing; a placeholder never has one.
  const corner = twoDevices(1920, 1080);
  assert.equal(crossingEdges(corner.blocks).get("k:me/D1").size, 0);
  const below = twoDevices(0, 1080);
  assert.deepEqual([...crossingEdges(below.blocks).get("k:me/D1")], ["bottom"]);
});

test("overlap resolution takes the cheapest move against each overlapping obstacle", () => {
  const obstacles = [{ x1: 0, y1: 0, x2: 100, y2: 100 }];
  assert.deepEqual(resolveOverlap({ x1: 90, y1: 10, x2: 190, y2: 60 }, obstacles), { x: 10, y: 0 });
  assert.deepEqual(resolveOverlap({ x1: 10, y1: -40, x2: 60, y2: 5 }, obstacles), { x: 0, y: -5 });
  assert.deepEqual(resolveOverlap({ x1: 100, y1: 0, x2: 150, y2: 50 }, obstacles), { x: 0, y: 0 }, "touching is no overlap");
  // Pushed out of one into the next: the passes go on until it is free (the first of equal moves wins).
  const step = [obstacles[0], { x1: 100, y1: 0, x2: 200, y2: 50 }];
  assert.deepEqual(resolveOverlap({ x1: 90, y1: 40, x2: 140, y2: 90 }, step), { x: 10, y: 10 });
});

test("at the smallest zoom a screen is drawn at its floor with its true shape inside", () => {
  const m = twoDevices();
  const view = { ...surfaceView(m.blocks, 800, 600, 0.02), minX: 0, minY: 0, offX: 0, offY: 0 };
  const rect = drawnRect(m.blocks[0], view, MIN_EDITOR);
  assert.deepEqual([rect.width, rect.height], [120, 70]);
  const inner = innerShape(m.blocks[0], rect, view);
  assert.ok(Math.abs(inner.width - 110.2) < 0.1 && Math.abs(inner.height - 62) < 0.01, JSON.stringify(inner));
  assert.ok(Math.abs(inner.left - (120 - inner.width) / 2) < 1e-9);
  // At a scale where the drawing is true to size there is no inner shape.
  assert.equal(innerShape(m.blocks[0], drawnRect(m.blocks[0], { ...view, scale: 0.5 }, MIN_EDITOR), { ...view, scale: 0.5 }), null);
});

test("the view fits and centres the arrangement, and zooming keeps the point under the anchor", () => {
  const m = twoDevices();
  const v = surfaceView(m.blocks, 560, 296);
  assert.equal(v.scale, v.fit);
  assert.ok(Math.abs(v.fit - Math.min(536 / 3840, 272 / 1080)) < 1e-12);
  assert.ok(Math.abs(v.offX - (560 - 3840 * v.fit) / 2) < 1e-9);
  assert.equal(surfaceView(m.blocks, 0, 0).width, 560);
  const anchor = { x: 200, y: 100 };
  const { zoom, pan } = zoomAbout(v, v.scale * 1.25, anchor);
  const before = (anchor.x - v.offX) / v.scale;
  assert.ok(Math.abs((anchor.x - pan.x) / zoom - before) < 1e-9);
  assert.equal(zoomAbout(v, 9, anchor).zoom, 0.5);
});

test("unsaved moves survive a rebuild for the blocks that still exist", () => {
  const m = twoDevices();
  m.blocks[1].workspaceX = -1920;
  const again = twoDevices();
  keepPositions(m, again);
  assert.equal(again.blocks[1].workspaceX, -1920);
  const gone = buildWorkspaceModel([display("D1")], { participants: [{ devicePub: "me", name: "Desk", enabled: true }], placements: [place("D1", "me", 0, 0)] }, []);
  keepPositions(m, gone);
  assert.equal(gone.blocks.length, 1);
});

test("the system arrangement moves this computer's screens together, and a save sends owners only", () => {
  const m = buildWorkspaceModel(
    [display("A", 0, 0), display("B", 1920, 200)],
    { participants: [{ devicePub: "me", name: "Desk", enabled: false }], placements: [place("A", "me", 400, 400), place("B", "me", 4000, 4000)] },
    [peer("lap", "m-lap", { granted: true }), peer("old", "m-old", { granted: true }), peer(null, "m-new", { granted: true })],
  );
  assert.equal(useSystemArrangement(m), true);
  assert.deepEqual(m.blocks.slice(0, 2).map((b) => [b.workspaceX, b.workspaceY]), [[400, 400], [2320, 600]]);
  const saved = workspaceToSave(m, "exact");
  assert.deepEqual(saved.participants, [{ devicePub: "me", enabled: false }, { devicePub: "lap", enabled: true }, { devicePub: "old", enabled: true }]);
  assert.deepEqual(saved.placements.map((p) => p.displayKey), ["A", "B"], "placeholders are never saved");
  assert.equal(saved.edgeMapping, "exact");
  assert.equal(useSystemArrangement(buildWorkspaceModel([], null, [peer("lap", "m")])), false);
});
