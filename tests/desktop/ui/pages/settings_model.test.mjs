import { test } from "node:test";
import assert from "node:assert/strict";
import {
  appendPattern,
  autoSaveHint,
  cancelledByUser,
  clearedText,
  eventToAccel,
  frequencyToSend,
  historyPrivacyArgs,
  hotkeyDisplay,
  manualPairArgs,
  membershipExtras,
  membershipMeta,
  readmitQuestion,
  removalConfirm,
  removalReport,
  resetReportText,
  saveDirLine,
  syncMethodPlan,
  updateFreqView,
} from "../../../../desktop/ui/pages/settings_model.js";

test("the hotkey shows in the platform's words and stays stored as it is", () => {
  assert.equal(hotkeyDisplay("CmdOrCtrl+Shift+V", "linux"), "Ctrl + Shift + V");
  assert.equal(hotkeyDisplay("CmdOrCtrl+Shift+V", "macos"), "Cmd + Shift + V");
  assert.equal(hotkeyDisplay("Super+Alt+F5", "windows"), "Super + Alt + F5");
  assert.equal(hotkeyDisplay("Meta+Option+K", "macos"), "Cmd + Option + K");
  assert.equal(hotkeyDisplay("", "linux"), "Ctrl + Shift + V");
});

test("a key press becomes an accelerator only with a modifier and a supported key", () => {
  const k = (code, mods = {}) => ({ code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });
  const cases = [
    [k("ShiftLeft", { shiftKey: true }), "linux", null],
    [k("ControlLeft", { ctrlKey: true }), "linux", null],
    [k("KeyA"), "linux", null],
    [k("KeyA", { shiftKey: true }), "linux", "Shift+A"],
    [k("Comma", { ctrlKey: true }), "linux", null],
    [k("Digit7", { ctrlKey: true, altKey: true }), "linux", "Ctrl+Alt+7"],
    [k("F24", { metaKey: true }), "linux", "Super+F24"],
    [k("F25", { metaKey: true }), "linux", null],
    [k("ArrowUp", { ctrlKey: true, shiftKey: true }), "linux", "Ctrl+Shift+Up"],
    [k("Space", { metaKey: true, ctrlKey: true }), "macos", "Cmd+Ctrl+Space"],
    [k("KeyV", { ctrlKey: true, metaKey: true, altKey: true, shiftKey: true }), "linux", "Ctrl+Super+Alt+Shift+V"],
  ];
  for (const [ev, os, want] of cases) assert.equal(eventToAccel(ev, os), want, ev.code);
});

test("the update schedule: one setting behind a box and a select", () => {
  assert.deepEqual(updateFreqView("startup"), { checked: true, select: "hourly", showSchedule: true });
  assert.deepEqual(updateFreqView("manual"), { checked: false, select: null, showSchedule: false });
  assert.deepEqual(updateFreqView(undefined), { checked: true, select: "daily", showSchedule: true });
  assert.equal(frequencyToSend(false, "weekly"), "manual");
  assert.equal(frequencyToSend(true, "weekly"), "weekly");
  assert.equal(frequencyToSend(true, ""), "daily");
});

test("the history and privacy form sends base-10 integers and the trimmed pattern lines", () => {
  const args = historyPrivacyArgs({
    maxmb: "08", keep: " 500 ", shown: "1e3", mediabudget: "2048", mediaage: "30", textdays: "0", sensttl: "",
    sensmode: "local_only", ignorePats: "  \\d{6,}  \n\n\t\nsecret\n",
  });
  assert.deepEqual(args, {
    maxClipMb: 8, historyLimit: 500, displayLimit: 1, mediaBudgetMb: 2048, mediaMaxAgeDays: 30, textRetentionDays: 0,
    sensitiveTtlMinutes: NaN, sensitiveMode: "local_only", ignorePatterns: ["\\d{6,}", "secret"],
  });
});

test("a preset pattern is appended once", () => {
  assert.deepEqual(appendPattern("", "\\d{6,}"), { text: "\\d{6,}", already: false });
  assert.deepEqual(appendPattern("abc\n\n", "\\d{6,}"), { text: "abc\n\\d{6,}", already: false });
  assert.equal(appendPattern("abc\n  \\d{6,} \n", "\\d{6,}").already, true);
});

test("the sync-method editor: what is sent, and when nothing is", () => {
  const folder = { sync_mode: "folder", sync_root: "/s" };
  const lan = { sync_mode: "lan_only", sync_root: "/lan" };
  assert.deepEqual(syncMethodPlan({ status: folder, mode: "folder", pendingFolder: null }), { changed: false, args: { mode: "folder", syncRoot: null } });
  assert.deepEqual(syncMethodPlan({ status: lan, mode: "folder", pendingFolder: null }), { error: "Choose the shared cloud or NAS folder first." });
  assert.deepEqual(syncMethodPlan({ status: lan, mode: "folder", pendingFolder: "/n" }), { changed: true, args: { mode: "folder", syncRoot: "/n" } });
  assert.deepEqual(syncMethodPlan({ status: folder, mode: "webdav", pendingFolder: "/ignored", webdav: { url: "http://127.0.0.1/d", user: "u", pass: "p" } }), {
    changed: true, args: { mode: "webdav", webdavUrl: "http://127.0.0.1/d", webdavUser: "u", webdavPass: "p", syncRoot: null },
  });
  assert.equal(syncMethodPlan({ status: null, mode: "lan_only" }).changed, true);
});

test("device rows and removal texts depend on the method and on what was re-sealed", () => {
  const view = { members: [{ device_id: "m2", added_via: "Desk\u0007PC" }] };
  assert.equal(membershipMeta({ isThisDevice: true, meshId: "m1" }, view, []), "This device");
  assert.equal(membershipMeta({ name: "Lap", meshId: null }, view, []), "");
  assert.equal(membershipMeta({ name: "Lap", meshId: "m2" }, view, [{ device_id: "m2", online: false }]), "Added via Desk PC - offline, catching up when it returns");
  assert.equal(membershipMeta({ name: "Lap", meshId: "m2" }, view, [{ device_id: "m2", online: false, last_seen_secs: 30 }]), "Added via Desk PC");
  assert.equal(removalConfirm("Lap", "lan_only").title, "Remove this device from the list?");
  assert.ok(!removalConfirm("Lap", "lan_only").body.includes("recovery password again"));
  assert.equal(removalConfirm("Lap", "webdav").body.split("\n")[0], 'Remove "Lap"?');
  assert.deepEqual(removalReport({ rekeyed: true, clipsResealed: 5, clipsNotResealed: 2, recoveryCleared: true }).body.split("\n"), [
    "Device removed. Your other devices will update automatically.",
    "5 stored clips were secured again, but 2 could not be reached. Reconnect the shared folder, then remove the device again to retry.",
    "Set your recovery password again under Security and recovery. The old one no longer works.",
  ]);
  assert.equal(removalReport({ rekeyed: true, clipsResealed: 0, clipsNotResealed: 0 }).body, "Device removed. Your other devices will update automatically.");
  assert.deepEqual(removalReport({ rekeyed: true, filesNotResealed: ["share_links.enc", 7] }).body.split("\n"), [
    "Device removed. Your other devices will update automatically.",
    "Some of this device's own files could not be secured again (share_links.enc). They keep the old key for now; Kestralon tries again when it next starts.",
  ]);
  assert.ok(removalReport({ removed: true, meshRemoved: false }).body.startsWith("It is no longer listed on this device."));
  assert.equal(removalReport({ removed: false, rekeyed: false }), null);
});

test("the reset report names what stayed and what could not be done", () => {
  const text = resetReportText({ sync_root: "/s", was_connected_to_mesh: true, left_vault: false, managed_local_clips_deleted: false, local_wipe_complete: false });
  assert.deepEqual(text.split("\n"), [
    "Kestralon has been reset on this computer.",
    "Your clips are still in:",
    "/s",
    "Your other devices are still using that folder, so do not delete it.",
    "This device could not be removed from your other devices' list automatically. Remove it from one of them when convenient.",
    "Some local Kestralon files could not be erased. Close the app, open it again, and retry the reset before setting this device up.",
  ]);
  assert.equal(resetReportText({ managed_local_clips_deleted: true, local_wipe_complete: true }).split("\n").length, 2);
});

test("the manual codes are trimmed and both are needed before anything is sent", () => {
  assert.deepEqual(manualPairArgs(" Zm9v== ", " 7XSK-0AV9-NS06Y\n", "  "), { args: { newPubB64: "Zm9v==", shortCode: "7XSK-0AV9-NS06Y", name: "New device" } });
  assert.equal(manualPairArgs("Zm9v", "C", " Laptop ").args.name, "Laptop");
  assert.deepEqual(manualPairArgs(" ", "C", "n"), { error: "Paste the new device's device code first." });
  assert.deepEqual(manualPairArgs("Zm9v", " ", "n"), { error: "Enter the confirmation code shown on the new device." });
});

test("deleting all clips says where, and a no in the back end's dialog says nothing", () => {
  assert.equal(clearedText(true), "History cleared on all devices.");
  assert.equal(clearedText(false), "History cleared on this device.");
  assert.equal(cancelledByUser({ kind: "internal", message: "Delete cancelled." }), true);
  assert.equal(cancelledByUser("Delete cancelled."), true);
  assert.equal(cancelledByUser({ kind: "io", message: "The history could not be cleared." }), false);
  assert.equal(cancelledByUser(null), false);
});

test("the received-files folder line names the folder, or says it is unavailable", () => {
  assert.equal(saveDirLine("/home/ada/Downloads"), "/home/ada/Downloads");
  for (const none of ["", null, undefined]) assert.equal(saveDirLine(none), "Downloads (unavailable)");
  // The automatic-saving line says what the setting does now, not what it would do if it were on.
  assert.match(autoSaveHint(true), /saved without asking/);
  assert.match(autoSaveHint(false), /off: you are asked/);
});

test("the membership extras: who removed this device, the outdated devices and the removed ones", () => {
  const view = {
    available: true,
    members: [],
    self_removed_by: ["Laptop\u202e", "", "Desk"],
    outdated: ["Old <b>PC</b>", "\u0007"],
    removed: [
      { device_id: "m9", name: "Phone", removed_on: ["Desk", "Laptop"] },
      { device_id: "m8", name: "", removed_on: ["Desk"] },
    ],
  };
  const x = membershipExtras(view);
  assert.equal(x.banner, "Removed from the mesh by Laptop, Desk.");
  assert.deepEqual(x.outdatedLines, ["Update Old <b>PC</b> so it learns new devices."]);
  assert.equal(x.removedSummary, "Removed devices (2)");
  assert.deepEqual(x.removedItems, [
    { name: "Phone", meta: "Removed on Desk, Laptop. Pair again to re-add." },
    { name: "m8", meta: "Removed on Desk. Pair again to re-add." },
  ]);
  // The same view draws nothing new; a change in any part does.
  assert.equal(membershipExtras(structuredClone(view)).sig, x.sig);
  assert.notEqual(membershipExtras({ ...view, outdated: [] }).sig, x.sig);
  // No view, or a back end without one: nothing shown.
  const none = membershipExtras(null);
  assert.deepEqual([none.banner, none.outdatedLines, none.removedItems, none.repairItems], ["", [], [], []]);
});

test("a member with no device key on record is named as one to pair again, on its row and in the list", () => {
  const view = {
    members: [
      { device_id: "m2", name: "Lap\u202e", added_via: "", needs_pairing: true },
      { device_id: "m3", name: "", needs_pairing: true },
      { device_id: "m4", name: "Bound", needs_pairing: false },
    ],
  };
  const x = membershipExtras(view);
  assert.deepEqual(
    x.repairItems.map((r) => [r.deviceId, r.name]),
    [["m2", "Lap"], ["m3", "m3"]],
  );
  assert.ok(x.repairItems[0].meta.endsWith("Pair it again to sync with it."));
  assert.equal(membershipMeta({ name: "Lap", meshId: "m2" }, view, []), "Needs to be paired again");
  assert.equal(membershipMeta({ name: "Bound", meshId: "m4" }, view, []), "");
  // Paired again: the list empties and is drawn anew.
  const after = membershipExtras({ members: [{ ...view.members[0], needs_pairing: false }] });
  assert.deepEqual(after.repairItems, []);
  assert.notEqual(after.sig, x.sig);
});

test("the re-admit question names the device, or its mesh id, and the devices that removed it", () => {
  assert.deepEqual(readmitQuestion({ mesh_id: "m9", name: "Phone\u202e", removed_on: ["Desk", "Laptop"] }), {
    title: "Re-add Phone?",
    body: "Phone was removed on Desk, Laptop; pairing again re-admits it.\nRe-add it to this mesh?",
    confirmLabel: "Re-add",
  });
  assert.equal(readmitQuestion({ mesh_id: "m9", name: "", removed_on: [] }).title, "Re-add m9?");
});
