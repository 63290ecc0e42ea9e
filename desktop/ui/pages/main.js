// The main page: the frame (tabs, header, panes), the 2-second status refresh, the health
// pulse and the links. Each tab with a module of its own hands the frame its entry
// `{id, wire, entered}`; the frame walks that one list.
import { $, invoke, listen, prefetch, setClassName, setHidden, SMOOTH } from "./bridge.js";
import { clipboardNotice, healthSentence, isReconnectingKind, runPill } from "./status_model.js";
import { renderUpdateState, wireUpdateInstall } from "./update_state.js";
import {
  clearQuietFailure,
  errorState,
  handleError,
  noteQuietFailure,
  panelText,
  reanchorSyncCountdown,
  setNoticeSeverity,
  setReportOpener,
  showError,
  showSyncError,
  wireErrorPanel,
} from "./ui_errors.js";
import { wireOverlays } from "./overlays.js";
import { setHistory, tabEntry as clipTab } from "./clip_tab.js";
import { deviceNames } from "./history_model.js";
import { refreshClipFiles } from "./clip_panels.js";
import { recoverFromVaultTrust, routeSetupPane, showRunningPane, showSetupWizard, wireSetupWizard } from "./setup_wizard.js";
import { openTroubleshooting, renderSettings, tabEntry as settingsTab } from "./settings_tab.js";
import { tabEntry as folderSyncTab } from "./folder_sync_tab.js";
import { wireTransfersList } from "./transfers_list.js";
import { wireIncomingFiles } from "./incoming_files.js";
import { wireInternetOffers } from "./internet_offers.js";
import { peersChanged, tabEntry as sendFilesTab } from "./send_files_tab.js";
import { paintFilesendUnreachable, wireFilesendOutage } from "./filesend_outage.js";
import { wireManualPeer } from "./manual_peer.js";
import { wireSyncNow } from "./sync_now.js";
import { SUPPORT_EMAIL, selfHealWhat, wireHelpNotices } from "./help_notices.js";
import { openReportDialog, renderReportSwitches, wireSupportReport } from "./support_report.js";
import { tabEntry as usageTab } from "./usage_tab.js";
import { diag, refreshSyncStatus, wireDiagnosticsPanel } from "./diagnostics_panel.js";
import { tabEntry as controlTab } from "./control_tab.js";
import { wirePairRequestNotice } from "./pair_request_notice.js";
import { wirePairWaitingBanner } from "./pair_waiting_banner.js";
import { page } from "./page_state.js";
import { renderPeerApprovals, wirePeerApprovals } from "./peer_approvals.js";
import { wireAccountSection } from "./account_section.js";
import { wireContactsPanel } from "./contacts_panel.js";
import { tabEntry as sharedFilesTab } from "./shared_files_tab.js";
import { wireShareLinks } from "./share_links.js";
import { tabEntry as webTab } from "./web_tab.js";
import { fitTabs, wireTabOverflow } from "./tab_overflow.js";
import { every } from "./ticker.js";
import { onChange } from "./watch.js";

// Read by the real-app checks through WebDriver; no module of the page reads it from here.
globalThis.kstPage = page;

// The tabs with a module of their own, in the bar's order (About has none). On every switch each
// hears whether it is the one now shown and whether the click was on the tab already shown.
const TABS = [clipTab, sendFilesTab, sharedFilesTab, webTab, folderSyncTab, controlTab, usageTab, settingsTab];

const navButtons = () => [...document.querySelectorAll("nav [role=tab]")];
export const visibleNavButtons = () => navButtons().filter((b) => b.style.display !== "none");
const runningShown = () => $("running").style.display !== "none";

function setText(id, text) {
  const el = $(id);
  if (el && el.textContent !== text) el.textContent = text;
}

function activateTab(btn) {
  const id = btn.dataset.tab;
  const again = btn.classList.contains("active");
  for (const b of navButtons()) {
    b.classList.remove("active");
    b.setAttribute("aria-selected", "false");
    b.tabIndex = -1;
  }
  for (const p of document.querySelectorAll(".tab")) p.classList.remove("active");
  btn.classList.add("active");
  btn.setAttribute("aria-selected", "true");
  btn.tabIndex = 0;
  const panel = $("tab-" + id);
  if (panel) panel.classList.add("active");
  // A tab opened from the menu, the tray or a link takes its place on the row.
  fitTabs();
  for (const t of TABS) t.entered(t.id === id, again);
  try {
    localStorage.setItem("activeTab", id);
  } catch {
    /* storage unavailable */
  }
}

export function gotoTab(name) {
  if (name === "help" && runningShown()) {
    $("navtab-settings").click();
    openTroubleshooting();
    return;
  }
  const btn = $("navtab-" + name);
  if (runningShown() && btn && btn.style.display !== "none") {
    btn.click();
    return;
  }
  if (!runningShown() && name === "about") {
    const about = $("setup-about");
    about.scrollIntoView({ block: "center", behavior: SMOOTH });
    about.classList.add("flash");
    setTimeout(() => about.classList.remove("flash"), 1200);
  }
}

function restoreActiveTab() {
  let name = null;
  try {
    name = localStorage.getItem("activeTab");
  } catch {
    name = null;
  }
  const btn = name ? $("navtab-" + name) : null;
  if (btn && btn.style.display !== "none") btn.click();
}

function applyFolderSyncVisibility() {
  let on = false;
  try {
    on = localStorage.getItem("showFolderSync") === "1";
  } catch {
    on = false;
  }
  const btn = $("navtab-sync");
  btn.style.display = on ? "" : "none";
  if (!on && btn.classList.contains("active")) $("navtab-clip").click();
}

function wireTabs() {
  for (const b of navButtons()) {
    b.addEventListener("click", () => activateTab(b));
    b.addEventListener("keydown", (ev) => {
      if (ev.altKey || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
      const list = visibleNavButtons();
      const i = list.indexOf(b);
      let next = null;
      if (ev.key === "ArrowRight") next = list[(i + 1) % list.length];
      else if (ev.key === "ArrowLeft") next = list[(i - 1 + list.length) % list.length];
      else if (ev.key === "Home") next = list[0];
      else if (ev.key === "End") next = list[list.length - 1];
      if (!next) return;
      ev.preventDefault();
      // Clicked first: a tab in the "More" menu comes onto the row, where it can take focus.
      next.click();
      next.focus();
    });
  }
}

function renderVaultTrust(notice) {
  const panel = $("vault-trust-panel");
  if (!notice) {
    if (!panel.hidden) setText("vault-trust-out", "");
    setHidden(panel, true);
    return false;
  }
  // A device waiting for its proof repairs itself: re-pairing is offered only to a removed one.
  const waiting = notice.kind === "no_proof";
  setNoticeSeverity("vault-trust-panel", waiting ? "warning" : "error");
  $("vault-trust-code").hidden = waiting;
  $("vault-trust-recover").hidden = waiting;
  setText("vault-trust-text", String(notice.text ?? ""));
  panel.hidden = false;
  return true;
}

function renderHealth(s) {
  const health = $("health");
  if (!s.running) {
    setHidden(health, true);
    setHidden($("vault-trust-panel"), true);
    return;
  }
  if (renderVaultTrust(s.vault_trust_notice)) {
    health.hidden = true;
    return;
  }
  const line = healthSentence(s, Date.now(), diag.lastDeviceHealth);
  setText("health", line.text);
  health.classList.toggle("danger-text", line.danger);
  health.hidden = false;
}

function renderClipboardNotice(s) {
  const text = clipboardNotice(s);
  setText("clipboard-attention", text);
  setHidden($("clipboard-attention"), !text);
}

function renderBackendError(s) {
  const text = s.last_error || "";
  if (text) {
    const kind = s.last_error_kind || "internal";
    if (text !== errorState.backendErrorShown || panelText() !== text) {
      if (isReconnectingKind(kind)) {
        showSyncError(text, kind, s.next_poll_in_ms, () => invoke("sync_poll_now", {}));
      } else {
        showError(text);
      }
    } else if (isReconnectingKind(kind)) {
      reanchorSyncCountdown(s.next_poll_in_ms);
    }
    errorState.backendErrorShown = text;
  } else if (errorState.backendErrorShown !== null) {
    if (panelText() === errorState.backendErrorShown) showError("");
    errorState.backendErrorShown = null;
  }
}

// What one refresh reads after the status, sent with it: a tick is then one message out and one
// back before the hand-overs, not one a read.
const kRefreshReads = ["media_usage", "get_peers", "get_history", "filesend_get_privacy", "list_trusted_devices_v3",
  "membership_view_cmd"];

async function refresh() {
  const statusRead = invoke("get_status", {});
  const release = prefetch(kRefreshReads);
  try {
    const s = await statusRead;
    page.lastStatus = s;
    page.myDeviceId = s.device_id;
    const ver = "v" + s.app_version;
    for (const id of ["ver", "about-ver", "setup-ver"]) setText(id, ver);
    renderUpdateState(s);
    const pill = runPill(s);
    const runPillEl = $("run-pill");
    setText("run-pill", pill.text);
    setClassName(runPillEl, pill.ok ? "pill ok" : "pill");
    const running = routeSetupPane(s);
    if (running && !runningShown() && page.setupWasShown) page.focusTabBarAfterSwap = true;
    showRunningPane(running);
    if (!running) page.setupWasShown = true;
    // The per-device figures the sync line names, read before it is drawn.
    if (running) await refreshSyncStatus();
    renderHealth(s);
    renderClipboardNotice(s);
    let media = null;
    if (running) {
      try {
        media = await invoke("media_usage", {});
        clearQuietFailure("mediaUsage");
      } catch {
        noteQuietFailure("mediaUsage", "Could not load media storage usage. Restart Kestralon if this persists.");
      }
      // The peer list only feeds side panels: a failed read keeps the last one and never holds
      // back the history below it.
      try {
        const peers = await invoke("get_peers", {});
        page.peers = Array.isArray(peers) ? peers : [];
      } catch {
        /* the last list stays */
      }
      renderPeerApprovals(page.peers);
      peersChanged();
      const items = await invoke("get_history", {});
      setHistory(items, s.display_limit, deviceNames(s, page.peers));
    }
    renderSettings(s, media);
    renderReportSwitches(s);
    renderBackendError(s);
    paintFilesendUnreachable(s);
    if (running && !page.activeTabRestored) {
      page.activeTabRestored = true;
      restoreActiveTab();
    }
    invoke("take_pending_tab", {}).then(
      (tab) => {
        if (typeof tab === "string" && tab) gotoTab(tab);
      },
      () => {},
    );
    // Taken only once there is a Settings tab to show it in; until then it waits in the back end.
    if (running)
      invoke("take_pending_deep_link", {}).then(
        (link) => applyDeepLink(link),
        () => {},
      );
    if (page.focusTabBarAfterSwap) {
      page.focusTabBarAfterSwap = false;
      const a = document.activeElement;
      if (!a || a === document.body || $("setup").contains(a)) {
        const btn = document.querySelector("nav .active");
        if (btn) btn.focus();
      }
    }
  } catch (e) {
    handleError(e);
  } finally {
    // After the reads the refresh started without waiting (the trusted devices) have taken theirs.
    setTimeout(release, 0);
  }
}

// A deep link can come from any web page, so it only fills in the account's link form: linking
// waits for the user's own "Link device". Its `base` is not used; the form links against the
// configured server.
function applyDeepLink(link) {
  const code = link && typeof link.code === "string" ? link.code.trim() : "";
  if (!code || !runningShown()) return;
  gotoTab("settings");
  const sect = $("sect-account");
  sect.open = true;
  const panel = $("acct-link-panel");
  if (panel) panel.open = true;
  const field = $("acct-code");
  if (field) field.value = code;
  const note = $("acct-deeplink-note");
  if (note) {
    note.textContent = "Linking to an account - confirm below.";
    note.hidden = false;
  }
  sect.scrollIntoView({ block: "start", behavior: SMOOTH });
}

function startPulse() {
  const kMax = 4294967295;
  let errors = 0;
  let rejections = 0;
  let frame = false;
  let framePending = false;
  window.addEventListener("error", () => {
    if (errors < kMax) errors += 1;
  });
  window.addEventListener("unhandledrejection", () => {
    if (rejections < kMax) rejections += 1;
  });
  const pulse = () => {
    const h1 = document.querySelector("h1");
    const box = h1 ? h1.getBoundingClientRect() : null;
    invoke("ui_diagnostic_pulse", {
      pulse: {
        visible: document.visibilityState === "visible",
        focused: document.hasFocus(),
        header_has_layout: !!box && box.width > 0 && box.height > 0,
        frame_callback: frame,
        script_errors: errors,
        rejected_promises: rejections,
      },
    }).catch(() => {});
    frame = false;
    if (!framePending) {
      framePending = true;
      requestAnimationFrame(() => {
        framePending = false;
        frame = true;
      });
    }
  };
  pulse();
  every(pulse, 30000);
}

function wireLinks() {
  document.addEventListener("click", (ev) => {
    const a = ev.target instanceof Element ? ev.target.closest("a[href]") : null;
    if (!a || !/^https?:/i.test(a.getAttribute("href") || "")) return;
    ev.preventDefault();
    if (a.classList.contains("gh-link")) invoke("open_project_page", {}).catch((e) => showError(e));
    else if (a.id === "licenses-link") invoke("open_third_party_licenses", {}).catch((e) => handleError(e));
    else if (a.classList.contains("ext-link")) invoke("open_link", { target: a.dataset.link }).catch((e) => showError(e));
  });
}

function wireClipButtons() {
  $("dedupe-open").addEventListener("click", () => {
    invoke("open_dedupe_window", {}).catch((e) => handleError(e));
  });
}


startPulse();
wireOverlays();
wireErrorPanel();
setReportOpener(() => openReportDialog("manual"));
wireTabs();
wireTabOverflow((name) => $("navtab-" + name).click());
applyFolderSyncVisibility();
// What the tabs' wiring may take from the frame.
const tabFrame = {
  refresh,
  showSetupWizard,
  applyFolderSync: applyFolderSyncVisibility,
  openTab: gotoTab,
  isShown: (id) => runningShown() && $("navtab-" + id).classList.contains("active"),
};
for (const t of TABS) t.wire(tabFrame);
wireClipButtons();
wireSetupWizard({ refresh });
wireLinks();
wireUpdateInstall();
wirePeerApprovals({ refresh });
wireTransfersList();
wireIncomingFiles();
wireInternetOffers();
wireFilesendOutage();
wireManualPeer({ refresh });
wireSyncNow({ refresh });
wireHelpNotices({ refresh, recoverFromVaultTrust });
wireSupportReport({ refresh, lastStatus: () => page.lastStatus, supportEmail: SUPPORT_EMAIL, selfHealWhat });
wireDiagnosticsPanel();
wireContactsPanel();
wireAccountSection();
wirePairRequestNotice();
wireShareLinks();
wirePairWaitingBanner();
listen("deep-link-code", (ev) => applyDeepLink(ev && ev.payload));
// The tab another part of the program asked the window to show (a tray item): the page takes it at
// once, not at the next change of the status.
listen("pending-tab", () => {
  invoke("take_pending_tab", {}).then(
    (tab) => {
      if (typeof tab === "string" && tab) gotoTab(tab);
    },
    () => {},
  );
});
refresh();
refreshClipFiles();
onChange("status", refresh, 2000, ["get_status", "device_health", "pending_readmit_cmd", ...kRefreshReads]);
onChange("clip-files", refreshClipFiles, 1500, ["get_clipboard_files", "file_clip_band"]);
