// A stand-in for the shell's bridge, for driving the pages in a real WebKit without the app.
// It keeps a small history and records every call in window.kstCalls.
(() => {
  // Which elements listen for clicks (or presses that act as clicks), so the view checks can find a
  // control that does nothing.
  const clickTargets = new WeakSet();
  const add = EventTarget.prototype.addEventListener;
  EventTarget.prototype.addEventListener = function (type, ...rest) {
    if (type === "click" || type === "pointerdown" || type === "mousedown") clickTargets.add(this);
    return add.call(this, type, ...rest);
  };
  window.kstClickTargets = clickTargets;
  const calls = [];
  const params = new URLSearchParams(location.search);
  let nextId = 10;
  const XSS_PEER = "<img src=x onerror=alert(2)>";
  const history = [
    { id: 3, ts: Date.now() - 60000, device: "laptop\u202e", mime: "text/plain", preview: "<img src=x onerror=alert(1)>", pinned: false, thumb: null, saved: true },
    { id: 2, ts: Date.now() - 120000, device: "desk", mime: "text/plain", preview: "Invoice 42 for March", pinned: false, thumb: null, saved: true },
    { id: 4, ts: Date.now() - 90000, device: "desk", mime: "application/x-kestralon-file", preview: "report.pdf", pinned: false, thumb: null, saved: false },
    { id: 1, ts: Date.now() - 180000, device: "desk", mime: "text/plain", preview: "Invoice 42 for March", pinned: true, thumb: null, saved: true },
  ];
  // "?longclips=1": clips far wider than the window, a sentence and an address without a break.
  if (params.get("longclips") === "1") {
    history.unshift(
      { id: 90, ts: Date.now() - 30000, device: "desk", mime: "text/plain", preview: "The quarterly report is attached; please check the travel budget before Friday and tell me what you think of the new figures", pinned: false, thumb: null, saved: true },
      { id: 91, ts: Date.now() - 20000, device: "desk", mime: "text/plain", preview: "https://drive.example.org/workspaces/finance/2024/quarterly/reports/summary-final-v3.pdf?share=abcdef0123456789", pinned: false, thumb: null, saved: true },
    );
  }
  // "?rows=N": a history of N clips, more than a window shows.
  for (let i = 0; i < Number(params.get("rows") || 0); i++) {
    history.push({ id: 100 + i, ts: Date.now() - 200000 - i * 1000, device: "desk", mime: "text/plain", preview: "Clip " + i, pinned: false, thumb: null, saved: true });
  }
  const failing = new Set((params.get("fail") || "").split(",").filter(Boolean));
  // The settings as the back end keeps them; "?fresh=1" starts a first run with nothing set up.
  const fresh = params.get("fresh") === "1";
  // "?reopen=1": the folder holds this device's setup, whose key it no longer has.
  const reopen = params.get("reopen") === "1";
  const config = {
    running: !fresh && !reopen, paused: false, sync_mode: fresh ? "lan_only" : "folder", sync_root: fresh ? "" : "/tmp/sync", webdav_url: null,
    vault_exists: !fresh, key_stored: !fresh && !reopen, text_only: false, sync_pins: true, delete_everywhere: true,
    merge_progressive_selections: false, auto_update: false, autostart: false, update_frequency: "startup",
    device_name: "desk", hotkey: "CmdOrCtrl+Shift+V", hotkey_enabled: true, os: "linux", max_clip_mb: 20,
    history_limit: 500, display_limit: 10, text_retention_days: 0, sensitive_mode: "off", sensitive_ttl_minutes: 5,
    sensitive_detection_note: "", ignore_patterns: [], managed_lan_storage: false, recovery_set: false,
    auto_save_received: false, receiving_mode: "always_ask", privacy_mode: "ask_first",
    // "?noupdateserver=1": a build with no update server; "?unchecked=1": no check has succeeded yet.
    update_server: params.get("noupdateserver") !== "1",
    // "?noaccountserver=1", "?noreportserver=1", "?notelemetryserver=1": the servers the build and
    // settings name (all of them unless one is said to be missing).
    account_server: params.get("noaccountserver") !== "1",
    report_server: params.get("noreportserver") !== "1",
    telemetry_server: params.get("notelemetryserver") !== "1",
    telemetry_enabled: true, auto_send_reports: params.get("autoreports") === "1",
    last_update_check_ms: params.get("unchecked") === "1" || params.get("noupdateserver") === "1" ? 0 : Date.now() - 3600000,
  };
  window.kstConfig = config;
  const devices = [
    { devicePub: "pub-self", name: "desk", fingerprint: "AAAA BBBB", isThisDevice: true, meshId: "m1" },
    { devicePub: "pub-lap", name: "laptop\u202e", fingerprint: "CCCC DDDD", isThisDevice: false, meshId: null },
  ];
  let wrapPolls = 0;
  const status = () => ({
    app_version: "0.21.56", device_id: "dev-1", other_devices_seen: true,
    peers_connected: 1, sync_ok: true, last_sync_ms: Date.now() - 5000, needs_migration: false, storage_attention: null,
    update_available: params.get("update") || null, last_error: params.get("backendError") || null,
    vault_trust_notice: params.get("trust") === "no_proof" ? { kind: "no_proof", text: "This device is waiting to be confirmed in your device list." }
      : params.get("trust") === "stale_key" ? { kind: "stale_key", text: "This device was removed from your device list. Re-pair it from a device you still use." } : null,
    last_error_kind: params.get("backendErrorKind") || null, next_poll_in_ms: 4000,
    // "?fsdown=1": the file-send server is unreachable until "Retry now" asks for a poll.
    filesend_unreachable_since_ms: params.get("fsdown") === "1" && !window.kstFilesendPolled ? Date.now() - 30000 : null,
    filesend_next_poll_in_ms: params.get("fsdown") === "1" ? 9000 : null,
    ...config,
  });
  const set = (key) => (args) => { config[key] = Object.values(args)[0]; return null; };
  const kQr = '<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21"><rect width="21" height="21" fill="#ffffff"/><path d="M1 1h7v7H1zM13 1h7v7h-7zM1 13h7v7H1z" fill="#10192e"/></svg>';
  const scan = (threshold) => ({
    identical: [{ keep: { key: "k2", preview: "Invoice 42 for March", device: "desk", ts: Date.now(), pinned: false },
      remove: [{ key: "k1", preview: "Invoice 42 for March", device: "desk", ts: Date.now() - 1000, pinned: false }] },
      { keep: { key: "k3", preview: "<img src=x onerror=alert(1)>", device: "laptop", ts: Date.now(), pinned: false },
        remove: [{ key: "k4", preview: "<img src=x onerror=alert(1)>", device: "laptop", ts: Date.now(), pinned: false }] }],
    identicalMore: 0, identicalRemovableTotal: 2, identicalRemoveKeys: ["k1", "k4"], similar: [], similarMore: 0,
    skippedText: 0, truncated: false, threshold,
  });
  // The transfers list: a send under way from a device whose name carries markup, a saved receive
  // and a receive the last restart broke off.
  const xfer = (id, over) => ({ transferId: id, direction: "send", peerEmail: "Laptop", filename: "a.bin", status: "sending", error: null,
    updatedAt: Date.now(), bytes: 0, transport: "lan", path: null, progressSent: 0, progressTotal: 0, ...over });
  const transfers = [
    xfer("t1", { peerEmail: XSS_PEER, filename: "big.iso", progressSent: 25, progressTotal: 100 }),
    xfer("t2", { direction: "receive", peerEmail: "Desk", filename: "photo.png", status: "complete", path: "/tmp/dl/photo.png", updatedAt: Date.now() - 60000 }),
    xfer("t3", { direction: "receive", peerEmail: "Desk", filename: "notes.txt", status: "error", error: "interrupted by restart", updatedAt: Date.now() - 120000 }),
  ];
  // "?resumed=1": what a restart mid-way leaves: a send broken off that will be tried again and a
  // LAN receive waiting for its sender to go on.
  if (params.get("resumed") === "1") {
    transfers.unshift(
      xfer("t4", { filename: "resumed.iso", status: "interrupted", progressSent: 40, progressTotal: 100 }),
      xfer("t5", { direction: "receive", peerEmail: "Desk", filename: "half.iso", status: "interrupted", progressSent: 40, progressTotal: 100 }),
    );
  }
  const internetOffers = [
    { transferId: "io1", fromEmail: XSS_PEER, fromAccount: "acct-1", sizeBucket: "1-10 MB", filename: "<b>plan</b>.pdf", size: 3145728 },
    { transferId: "io2", fromEmail: "bob@example.org", fromAccount: "acct-2", sizeBucket: "under 1 MB", filename: null, size: null },
  ];
  const lanOffers = [{ transferId: "o1", name: "<b>notes</b>.txt", mime: "text/plain", size: 2048, fromName: "Laptop\u202e" }];
  const arrivals = [{ name: "<b>a</b>.png", path: "/tmp/dl/a.png" }, { name: "b.txt", path: "/tmp/dl/b.txt" }];
  const sharedOwner = { enabled: true, available: true, path: "/home/user/Shared", name: "Shared", internet: false, hidden: false,
    remote_management: false, remote_after_restart: false, keep_awake: false, error: null, active_downloads: 1, internet_error: null };
  const sharedPeer = { name: "Laptop\u202e", enabled: true, available: true, remote_management: true, error: null };
  const sharedEntries = [
    { id: "d1", parent: "", name: "Photos", directory: true, size: 0, modified: null, version: 1 },
    { id: "f1", parent: "", name: XSS_PEER + ".txt", directory: false, size: 2048, modified: 1700000000, version: 1 },
    { id: "f2", parent: "", name: "report.pdf", directory: false, size: 1048576, modified: 1700000500, version: 2 },
    { id: "f3", parent: "d1", name: "beach.jpg", directory: false, size: 524288, modified: 1700001000, version: 1 },
  ];
  const setXfer = (id, status) => { const t = transfers.find((x) => x.transferId === id); if (t) t.status = status; return null; };
  // "?watch=1": the program takes the pages' watches (the reads it repeats for them); a test
  // then raises "page-watch-changed" itself where the program would.
  const watches = {};
  window.kstWatches = watches;
  const handlers = {
    ...(params.get("watch") === "1" ? { page_watch: ({ watch, every_ms, calls }) => { watches[watch] = { every_ms, calls }; return null; } } : {}),
    transfers_search: ({ query }) => transfers.filter((t) => !query || (t.peerEmail + " " + t.filename).toLowerCase().includes(query.toLowerCase())).map((t) => ({ ...t })),
    transfers_file_state: ({ ids }) => Object.fromEntries(ids.map((id) => [id, true])),
    filesend_cancel: ({ transferId }) => setXfer(transferId, "canceled"),
    filesend_resume_now: () => null,
    open_received_path: () => null,
    reveal_received_path: () => null,
    transfers_remove: ({ transferId }) => { const i = transfers.findIndex((t) => t.transferId === transferId); if (i >= 0) transfers.splice(i, 1); return null; },
    transfers_clear_finished: () => null,
    filesend_cancel_all: () => { const n = transfers.length; transfers.length = 0; return n; },
    get_status: status,
    get_history: () => history.map((h) => ({ ...h })),
    get_peers: () => (params.get("devices") === "1" ? [{ device_id: "dev-lap", name: "Laptop\u202e", trusted: true, online: true }]
      : params.get("nearby") === "1" ? [
        { device_id: "0b000000", name: "Kitchen <b>PC</b>", trusted: false, online: true, identity_confirmed: "yes" },
        { device_id: "0c000000", name: "", trusted: false, online: false, last_seen_secs: 90, identity_confirmed: "never" },
      ] : []),
    set_peer_trust: (a) => { window.kstTrusted = a; return null; },
    // Add a device: looking for nearby devices finds none.
    lan_approve_browse_start_cmd: () => null,
    lan_approve_browse_poll_cmd: () => [],
    lan_approve_browse_stop_cmd: () => null,
    copy_own_text: ({ text }) => { window.kstOwnCopy = text; return null; },
    get_clipboard_files: () => [{ path: "/tmp/big.iso", name: "big.iso", size: 5000 }],
    // "?toolarge=1": the copied file is over what a clip can carry.
    file_clip_band: () => (params.get("toolarge") === "1"
      ? { band: "too_large", count: 1, total: 5000, auto_bytes: 0, hard_bytes: 4000, message: "" }
      : { band: "approval", count: 1, total: 5000, auto_bytes: 0, hard_bytes: 9000, message: "" }),
    approve_file_clip: () => null,
    media_usage: () => ({ used_bytes: 0, budget_bytes: 0, max_age_days: 0 }),
    // What the tray asked the window to show (a test sets window.kstPendingTab), taken once.
    take_pending_tab: () => { const t = window.kstPendingTab || null; window.kstPendingTab = null; return t; },
    filesend_poll_now: () => { window.kstFilesendPolled = true; return null; },
    add_manual_peer: () => null,
    // The back end's own folder dialog answers with the folder chosen.
    set_save_dir: () => { config.save_dir = "/home/user/Received <b>files</b>"; return config.save_dir; },
    // The feed no longer offers the version the status named: nothing is installed.
    check_for_update: () => null,
    check_updates_now: () => {
      if (!config.update_server) return Promise.reject({ kind: "internal", message: "Updater does not have any endpoints set.", detail: "", retryable: false, context: "update_available" });
      config.last_update_check_ms = Date.now();
      return null;
    },
    take_pending_deep_link: () => null,
    ui_diagnostic_pulse: () => null,
    p2p_window: () => null,
    preview_history_item: ({ id }) => ({ kind: "text", text: (history.find((h) => h.id === id) || {}).preview || "", image_b64: "" }),
    copy_history_item: ({ id }) => { window.kstCopied = (history.find((h) => h.id === id) || {}).preview; return null; },
    delete_history_item: ({ id }) => { const i = history.findIndex((h) => h.id === id); if (i >= 0) history.splice(i, 1); return null; },
    set_clip_pinned: ({ id, pinned }) => { const h = history.find((x) => x.id === id); if (h) h.pinned = pinned; return null; },
    search_history: ({ query }) => history.filter((h) => h.preview.toLowerCase().includes(query)),
    hide_picker: () => { window.kstHidden = (window.kstHidden || 0) + 1; return null; },
    dedupe_scan: ({ threshold }) => scan(threshold),
    dedupe_delete: ({ keys }) => ({ deleted: keys.length, failed: 0 }),
    close_dedupe_window: () => null,
    open_dedupe_window: () => null,
    // Set-up.
    setup_waiting_start: () => null,
    setup_waiting_stop: () => null,
    lan_setup_present: () => false,
    setup_waiting_present: () => false,
    default_lan_storage_path: () => "/home/me/.local/share/kestralon/lan",
    detect_cloud_folders: () => [{ name: "Nextcloud", path: "/home/me/Nextcloud" }],
    set_sync_folder: ({ path }) => { config.sync_root = path; return null; },
    set_setup_lan_root: ({ path }) => { config.sync_root = path; config.sync_mode = "lan_only"; return null; },
    choose_folder: () => { config.sync_root = params.get("chosen") || "/tmp/kst-shared"; return config.sync_root; },
    set_sync_mode: (a) => {
      config.sync_mode = a.mode;
      // As the real status: the address in its own field, and named in sync_root.
      config.webdav_url = a.mode === "webdav" ? a.webdavUrl : null;
      if (a.mode === "webdav") config.sync_root = "webdav: " + a.webdavUrl;
      else if (a.syncRoot) config.sync_root = a.syncRoot;
      window.kstLastSyncMode = a;
      return null;
    },
    // "?vaulthere=1": the chosen folder already holds a setup, which only a fresh start replaces.
    vault_exists: () => params.get("vaulthere") === "1",
    incompatible_vault_exists: () => false,
    probe_lan_vault: () => null,
    create_new_vault_v3: () => {
      if (params.get("vaulthere") === "1") return Promise.reject({ kind: "storage", message: "A Kestralon setup already exists in this folder.", detail: "", retryable: false, context: "create_new_vault_v3" });
      config.vault_exists = true; config.key_stored = true; config.running = true; return null;
    },
    replace_vault_v3: () => { window.kstReplaced = true; config.vault_exists = true; config.key_stored = true; config.running = true; return null; },
    set_vault_recovery_passphrase: ({ passphrase }) => { config.recovery_set = passphrase.length >= 8; return null; },
    // The back end's first broken rule: the length first, then the kinds of character.
    password_check: ({ password }) => (password.length < 10 ? "Use at least 10 characters."
      : /^(?=.*[a-z])(?=.*[A-Z])(?=.*\d)(?=.*[^A-Za-z0-9]).{10,}$/.test(password) ? null : "Add a symbol."),
    this_device_pairing_payload: () => "kst-device:AbCdEf0123456789",
    this_device_short_code: () => "7K3M-9QXA",
    render_qr: () => kQr,
    join_by_wrap_v3: () => { wrapPolls += 1; if (wrapPolls >= 2) { config.running = true; config.vault_exists = true; return true; } return false; },
    webdav_test: () => "Connected. Kestralon can read and write there.",
    // "?web=on": web access on at a LAN address under a host name; "?web=nohost": at the address
    // alone (the preferred address is then a copy of it); "?web=noaddress": on, with no address a
    // phone reaches.
    ...(params.get("web") ? {
      web_status: () => {
        const reach = params.get("web") !== "noaddress";
        const named = params.get("web") === "on";
        return { enabled: true, device_name: "desk", port: 7777, code: "4827-1190", permission: "read_only", firewall_hint: false,
          host: named ? "desk.local" : null,
          preferred_url: reach ? (named ? "http://desk.local:7777" : "http://192.168.1.5:7777") : null,
          ip_url: reach ? "http://192.168.1.5:7777" : null,
          addresses: reach ? [{ ip: "192.168.1.5", kind: "Lan", preferred: true }] : [] };
      },
      web_sessions: () => [],
    } : {}),
    // Settings.
    set_paused: set("paused"),
    set_text_only: set("text_only"),
    set_sync_pins: set("sync_pins"),
    set_delete_everywhere: set("delete_everywhere"),
    set_merge_progressive_selections: set("merge_progressive_selections"),
    set_auto_update: set("auto_update"),
    set_telemetry_enabled: set("telemetry_enabled"),
    set_auto_send_reports: set("auto_send_reports"),
    set_autostart: set("autostart"),
    set_auto_save_received: set("auto_save_received"),
    set_receiving_mode: set("receiving_mode"),
    filesend_get_privacy: () => ({ mode: config.privacy_mode, perContact: { "a@example.com": "force_relay" } }),
    filesend_set_privacy: (a) => { config.privacy_mode = a.mode; window.kstPrivacy = a; return null; },
    set_update_frequency: set("update_frequency"),
    set_device_name: ({ name }) => { config.device_name = name.trim() || "host-computer"; return config.device_name; },
    set_hotkey: ({ enabled, accel }) => { config.hotkey = accel; config.hotkey_enabled = enabled; return null; },
    pick_folder_path: () => "/tmp/picked",
    set_history_privacy_settings: (a) => {
      if (a.displayLimit > a.historyLimit) return Promise.reject({ kind: "validation", message: "Clips shown must be between 1 and the number kept.", detail: "", retryable: false, context: "set_history_privacy_settings" });
      Object.assign(config, { max_clip_mb: a.maxClipMb, history_limit: a.historyLimit, display_limit: a.displayLimit, ignore_patterns: a.ignorePatterns });
      window.kstPrivacySaved = a;
      return null;
    },
    legacy_sync_passphrase_available: () => false,
    // No internet account is linked.
    // "?noaccountserver=1": a build and settings that name no account server.
    account_status: () => ({ linked: false, pending: false, serverConfigured: params.get("noaccountserver") !== "1" }),
    create_account: () => Promise.reject({ kind: "network", message: "The account server could not be reached.", detail: "", retryable: true, context: "create_account" }),
    email_support: () => null,
    // The real program's Control answer in this build: not available, so the tab stays hidden.
    control_status: () => ({ available: false, session: null }),
    // Folder sync, help and notices.
    sync_jobs_list: () => [],
    sync_runs_recent: () => [],
    selfheal_notice: () => (params.get("selfheal") === "1" && !window.kstSelfHealDismissed ? { what: "vault_proof", sentence: "Kestralon repaired this device's entry in your device list." } : null),
    dismiss_selfheal_notice: () => { window.kstSelfHealDismissed = true; return null; },
    vault_heal_now: () => "This device is in your device list.",
    // No per-device sync state to report, unless "?health=1": Laptop saved everything, Desk has
    // three clips waiting and was last seen five minutes ago.
    device_health: () => (params.get("health") === "1" ? (() => {
      const lap = { deviceId: "dev-lap", name: "Laptop", online: true, presence: "online", lastSeenSecs: 0, delivery: "up_to_date", waiting: 0, reach: "two_way" };
      const desk = { deviceId: "dev-desk", name: "Desk\u202e", online: false, presence: "seen", lastSeenSecs: 300, delivery: "waiting", waiting: 3, reach: "outbound_only" };
      return { rows: [lap, desk], gone: [], upToDate: 1, counted: 2, worst: desk };
    })() : null),
    mesh_sync_now: () => { window.kstMeshSynced = (window.kstMeshSynced || 0) + 1; return null; },
    save_support_report: () => true,
    support_health: () => ({ overall: "good", title: "Everything looks good", summary: "The main clipboard, storage, and connection checks passed.", checks: [{ status: "ok", title: "Kestralon is running", detail: "The background sync service is active.", action: "" }] }),
    network_health: () => [{ status: "warning", title: "Paired device connection", detail: "Desk: 3 clips waiting.", action: "Check again." }],
    // "?noreportserver=1": no report server and no linked account, so nowhere to send a report.
    report_preview: ({ note, kind }) => {
      const text = JSON.stringify({ install_id: "0".repeat(32), kind, note }, null, 2);
      return { text, bytes: text.length, kind, destination: params.get("noreportserver") === "1" ? null : "reports.kestralon.app" };
    },
    send_report: () => "R00042",
    crash_notice: () => null,
    dismiss_crash_notice: () => null,
    usage_detail: ({ scope, windowDays }) => ({ scope, windowDays, linked: false, source: "local", quota: null, peerCount: 0, devices: [], rows: [{ category: "clipboard", transport: "folder", direction: "out", bytes: 2048, count: 3 }] }),
    list_trusted_devices_v3: () => devices.map((d) => ({ ...d })),
    remove_trusted_device_v3: ({ devicePub }) => {
      const i = devices.findIndex((d) => d.devicePub === devicePub);
      if (i >= 0) devices.splice(i, 1);
      return { removed: true, rekeyed: true, remainingDevices: devices.length, recoveryCleared: true, clipsResealed: 12, clipsNotResealed: 1, meshRemoved: true };
    },
    // The query's variants last, so they win over the defaults above.
    ...(params.get("devices") === "1" ? {
      pick_files_for_send: () => ["/tmp/report.pdf", "/tmp/notes.txt"],
      transfers_send: (a) => {
        if (!a.targetDeviceId) return Promise.reject("missing field `targetDeviceId`");
        const queued = a.paths.map((p, i) => xfer("q" + i, { peerEmail: "Laptop", filename: p.split("/").pop(), status: "queued" }));
        transfers.unshift(...queued);
        return queued.map((t) => ({ ...t }));
      },
    } : {}),
    // "?send=untrusted": two peers online, not trusted yet (one named with markup, one unnamed), and
    // no account; the offer of notes.txt fails. "?send=empty": nobody to send to.
    ...(params.get("send") ? {
      pick_files_for_send: () => ["/tmp/report.pdf", "/tmp/notes.txt"],
      transfers_send: () => Promise.reject("missing field `targetDeviceId`"),
      get_peers: () => (params.get("send") === "untrusted" ? [
        { device_id: "0b000000", name: XSS_PEER, trusted: false, online: true },
        { device_id: "0c000000", name: "", trusted: false, online: true },
        { device_id: "0d000000", name: "Away", trusted: false, online: false },
      ] : []),
      send_file_path: ({ path }) => (path.endsWith("notes.txt")
        ? Promise.reject({ kind: "validation", message: "No trusted device is online to offer the file to.", detail: "", retryable: false, context: "send_file_path" })
        : "offered"),
    } : {}),
    // "?clips=1": file clips in the history: one this device shared, one waiting from Laptop (its
    // accept fails: handled elsewhere), one saved whose file is gone, one saved with no path.
    ...(params.get("clips") === "1" ? (() => {
      const fc = (id, over) => ({ id, ts: Date.now() - id * 1000, device: "dev-lap", mime: "application/x-kestralon-file",
        pinned: false, thumb: null, saved: true, saved_path: null, ...over });
      const clips = [fc(21, { device: "dev-1", preview: "shared.txt" }), fc(22, { preview: "<b>w</b>.pdf", saved: false }),
        fc(23, { device: "dev-gone", preview: "kept.png", saved_path: "/tmp/dl/kept.png" }), fc(24, { device: "dev-gone", preview: "old.zip" })];
      return {
        get_history: () => clips.map((c) => ({ ...c })),
        get_peers: () => [{ device_id: "dev-lap", name: "Laptop", trusted: true, online: true }],
        transfers_search: () => [],
        clip_files_state: ({ ids }) => Object.fromEntries(ids.map((id) => [String(id), id !== 23])),
        accept_clip_file: () => Promise.reject({ kind: "validation", message: "no such pending offer", detail: "", retryable: false, context: "accept_clip_file" }),
        save_clip_file: () => "/tmp/dl/old.zip",
        delete_history_item: ({ id }) => { const i = clips.findIndex((c) => c.id === id); if (i >= 0) clips.splice(i, 1); return null; },
      };
    })() : {}),
    ...(params.get("arrivals") === "1" ? {
      take_arrivals: () => arrivals.splice(0),
    } : {}),
    // "?waiting=1": a nearby device wants to join, its name carrying markup; the overlay starts a
    // browse and mints a code for it.
    ...(params.get("waiting") === "1" ? {
      lan_approve_browse_poll_cmd: () => [{ hosts: ["192.168.1.7"], port: 41000, name: XSS_PEER, pv: 6, source: "found",
        requestId: null, fingerprint: "ab12cd34ef567890", via: null }],
      lan_approve_browse_start_cmd: () => null,
      lan_approve_browse_stop_cmd: () => null,
      lan_pair_code_create_cmd: () => ({ id: "code-1", code: "12345678", fingerprint: null }),
      lan_pair_code_status_cmd: () => ({ attemptsLeft: 5, secondsLeft: 179 }),
      lan_pair_code_cancel_cmd: () => null,
      lan_approve_deliver_cmd: () => new Promise(() => {}),
    } : {}),
    // "?shared=1": a back end with Shared files. This computer shares a folder; a laptop on the
    // LAN shares one holding a folder and files whose names carry markup.
    ...(params.get("shared") === "1" ? {
      shared_files_status: () => ({ ...sharedOwner }),
      shared_files_configure: ({ settings }) => ({ ...Object.assign(sharedOwner, settings, { enabled: false }) }),
      shared_files_set_enabled: ({ enabled }) => ({ ...Object.assign(sharedOwner, { enabled }) }),
      shared_files_rescan: () => ({ ...sharedOwner }),
      shared_files_peers: () => [{ key: "lan:dev-lap", name: "Laptop\u202e", lan: true }],
      shared_files_peer_status: () => ({ status: { ...sharedPeer } }),
      shared_files_remote_enabled: ({ enabled }) => ({ status: { ...Object.assign(sharedPeer, { enabled }) } }),
      shared_files_catalog: () => ({ page: { share_id: "s1", revision: "r1", total: sharedEntries.length, skipped: 0,
        scanned_at: Math.floor(Date.now() / 1000) - 300, next: null, entries: sharedEntries.map((e) => ({ ...e })) } }),
      shared_files_download: () => null,
      pick_folder_path: () => "/home/user/Projects",
    } : {}),
    // "?control=1": a platform with input sharing. This computer has one screen; a laptop, its
    // name carrying markup, stands to its right.
    ...(params.get("control") === "1" ? {
      control_status: () => ({ available: true, enabled: true, controlling: null, controlledBy: null,
        permission: { controllerReady: true, receiverReady: true } }),
      control_devices: () => [{ devicePub: "pub-lap", meshId: "m-lap", name: XSS_PEER, online: true, granted: true, controllable: true,
        capable: true, keyBound: true, candidateCount: 0, peerGrantsUs: true }],
      control_local_displays: () => [{ key: "D1", name: "Built-in", logicalX: 0, logicalY: 0, logicalW: 1920, logicalH: 1080, scale: 1 }],
      control_workspace_get: () => ({ participants: [{ devicePub: "pub-self", name: "desk", enabled: true }], userArranged: true,
        edgeMapping: "exact", placements: [
          { displayKey: "D1", devicePub: "pub-self", workspaceX: 0, workspaceY: 0, logicalW: 1920, logicalH: 1080, scale: 1, available: true },
          { displayKey: "P1", devicePub: "pub-lap", workspaceX: 1920, workspaceY: 0, logicalW: 1440, logicalH: 900, scale: 1, available: true }] }),
      control_metrics: () => null,
      control_workspace_set: () => null,
      control_set_enabled: () => null,
      control_set_grant: () => null,
      control_start_with: () => null,
      control_stop: () => null,
      control_release: () => null,
      control_request_permission: () => null,
    } : {}),
    // "?offers=1": an account is linked and two internet offers wait for an answer, the first from
    // an address carrying markup; an answer takes the offer out of the pending list.
    ...(params.get("offers") === "1" ? {
      account_status: () => ({ linked: true, email: "me@example.org", fingerprint: "" }),
      contacts_sync: () => null,
      contacts_list: () => ({ contacts: [], incoming: [], outgoing: [], blocked: [] }),
      filesend_own_devices: () => [],
      share_list: () => [],
      filesend_offers: () => internetOffers.map((o) => ({ ...o })),
      filesend_respond: ({ transferId }) => {
        const i = internetOffers.findIndex((o) => o.transferId === transferId);
        if (i < 0) return Promise.reject({ kind: "validation", message: "no such pending offer", detail: "", retryable: false, context: "filesend_respond" });
        internetOffers.splice(i, 1);
        return null;
      },
    } : {}),
    // "?clipfiles=1": an account is linked and two files are on the clipboard, one named with
    // markup; sending the second fails once.
    ...(params.get("clipfiles") === "1" ? (() => {
      let refusals = 1;
      return {
        account_status: () => ({ linked: true, email: "me@example.org", fingerprint: "" }),
        contacts_sync: () => null,
        contacts_list: () => ({ contacts: [], incoming: [], outgoing: [], blocked: [] }),
        filesend_own_devices: () => [],
        share_list: () => [],
        get_clipboard_files: () => [{ path: "/tmp/a.pdf", name: XSS_PEER + ".pdf", size: 2048 },
          { path: "/tmp/notes.txt", name: "notes.txt", size: 12 }],
        send_file_path: ({ path }) => (path.endsWith("notes.txt") && refusals-- > 0
          ? Promise.reject({ kind: "validation", message: "Folders cannot be sent; drop a file instead.", detail: "", retryable: false, context: "send_file_path" })
          : path.split("/").pop()),
      };
    })() : {}),
    // "?notuser=1": an account is linked and the address typed in the e-mail card has no account,
    // so the card offers a link instead; the files come from the picker. One contact is accepted
    // and one asks to become one.
    ...(params.get("notuser") === "1" ? {
      account_status: () => ({ linked: true, email: "me@example.org", fingerprint: "" }),
      contacts_sync: () => ({ accepted: [{ email: "pal@example.org", online: true }],
        pending: [{ email: "friend@example.org", accountId: "acct-9" }], pendingOut: [] }),
      contacts_list: () => ({ contacts: [], incoming: [], outgoing: [], blocked: [] }),
      filesend_own_devices: () => [],
      share_list: () => [],
      pick_files_for_send: () => ["/tmp/report.pdf"],
      transfers_send: () => Promise.reject("missing field `targetDeviceId`"),
      filesend_send: () => Promise.reject({ kind: "server", message: "recipient is not available", detail: "", retryable: false, context: "filesend_send" }),
      share_file: ({ path }) => ({ linkId: "l1", url: "https://example.org/s/l1#k", name: path.split("/").pop(), expiresAt: null }),
    } : {}),
    // "?membership=1": another device removed this one, one device is too old to learn of new
    // ones, two were removed, and one of those asks to come back; names carry markup.
    ...(params.get("membership") === "1" ? {
      membership_view_cmd: () => ({ available: true, members: [{ device_id: "m1", name: "desk", admitted: true, added_via: "", removed_on: [] }],
        self_removed_by: [XSS_PEER], outdated: ["Old PC"],
        removed: [{ device_id: "m9", name: XSS_PEER, removed_on: ["desk"] }, { device_id: "m8", name: "", removed_on: ["desk", "Laptop"] }] }),
      pending_readmit_cmd: () => (window.kstReadmitDone ? null : { mesh_id: "m9", name: XSS_PEER, removed_on: ["desk"] }),
      confirm_readmit_cmd: ({ meshId }) => { window.kstReadmitDone = meshId; return null; },
      dismiss_readmit_cmd: () => { window.kstReadmitDismissed = (window.kstReadmitDismissed || 0) + 1; return null; },
    } : {}),
    // "?paired=1": the nearby device of "?waiting=1" types the code at once and is added.
    ...(params.get("paired") === "1" ? {
      lan_approve_deliver_cmd: () => new Promise((resolve) => setTimeout(() => resolve({ ok: true }), 50)),
    } : {}),
    // "?lanjoin=1": a fresh computer on the joining screen over the LAN. One device already set
    // up is found (its name carrying markup), discovery heard nothing, and an approver whose name
    // carries markup dials in with a code; "41927350" answers the one retryable verdict with an
    // empty message, every other code is spent.
    ...(params.get("lanjoin") === "1" ? {
      lan_join_start_cmd: () => null,
      lan_join_found_cmd: () => [{ name: XSS_PEER, id: "dev-lap", hosts: ["192.168.1.7"], port: 51000 }],
      lan_join_address_cmd: () => ({ hosts: ["fd00::5"], port: 51001, noDiscovery: true, fingerprint: "ab12cd34ef567890" }),
      lan_join_pending_cmd: () => (window.kstJoinNoPending ? [] : [{ id: "att-1", approverName: XSS_PEER }]),
      lan_join_dial_cmd: () => "att-dial",
      lan_join_dial_address_cmd: ({ text }) => (text ? "att-addr" : Promise.reject({ kind: "validation", message: "Type the address shown on the other computer.", detail: "", retryable: false, context: "lan_join_dial_address_cmd" })),
      lan_join_confirm_cmd: ({ code }) => Promise.reject(code === "41927350"
        ? { code: "pair_wrong_code", message: "", retryable: true }
        : { code: "pair_code_burned", message: "", retryable: false }),
      lan_join_reject_cmd: () => null,
    } : {}),
    // "?lanoffers=N": N files from one device waiting for the user (as after a restart); a Save
    // saves the file, and its arrival is handed over as the back end does.
    ...(params.get("lanoffers") ? (() => {
      const waiting = Array.from({ length: Number(params.get("lanoffers")) }, (_, i) =>
        ({ transferId: "w" + i, name: "waiting-" + i + ".txt", mime: "text/plain", size: 100 + i, fromName: "Desk" }));
      const saved = [];
      const answer = (transferId, save) => {
        const i = waiting.findIndex((o) => o.transferId === transferId);
        if (i >= 0 && save) saved.push({ name: waiting[i].name, path: "/tmp/dl/" + waiting[i].name });
        if (i >= 0) waiting.splice(i, 1);
        return null;
      };
      return {
        poll_incoming_lan_files: () => waiting.map((o) => ({ ...o })),
        save_incoming_lan_file: ({ transferId }) => answer(transferId, true),
        decline_incoming_lan_file: ({ transferId }) => answer(transferId, false),
        take_arrivals: () => saved.splice(0),
      };
    })() : {}),
    ...(params.get("lanoffer") === "1" ? {
      poll_incoming_lan_files: () => lanOffers.map((o) => ({ ...o })),
      save_incoming_lan_file: ({ transferId }) => { lanOffers.splice(lanOffers.findIndex((o) => o.transferId === transferId), 1); return null; },
      decline_incoming_lan_file: () => null,
    } : {}),
  };
  window.kstCalls = calls;
  // Every frame the page asks for, so a test can tell a page that keeps asking (a loop drawing
  // each frame) from one that has settled.
  window.kstFrameRequests = 0;
  const requestFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => {
    window.kstFrameRequests += 1;
    return requestFrame(fn);
  };
  window.kstArrive = (arrival) => arrivals.push(arrival);
  const listeners = {};
  window.kstEmit = (event, payload) => (listeners[event] || []).forEach((h) => h({ event, payload }));
  window.kstListenerCount = (event) => (listeners[event] || []).length;
  window.alert = () => { window.kstAlerted = true; };
  // Each click's target, for a failed check's description, and what each click reached: the token
  // of the element the test's click was aimed at, or, where the element under the pointer is not
  // that one but matches the same selector (a re-render replaced it), the aim's token.
  window.kstClicks = [];
  window.kstClickLanded = [];
  document.addEventListener("click", (e) => {
    const t = e.target;
    window.kstClicks.push([(t && (t.id || t.tagName)) || null, e.isTrusted]);
    const tagged = t && t.closest && t.closest("[data-kst-click-token]");
    const aim = window.kstClickAim;
    const same = !tagged && aim && t instanceof Element && [...document.querySelectorAll(aim[0])].some((m) => m.contains(t));
    window.kstClickLanded.push([tagged ? tagged.dataset.kstClickToken : null, same ? aim[1] : null]);
  }, true);
  window.kstAddClip = (preview) => history.unshift({ id: nextId++, ts: Date.now(), device: "desk", mime: "text/plain", preview, pinned: false, thumb: null, saved: true });
  Object.defineProperty(window, "kst", {
    value: Object.freeze({
      label: params.get("label") || "main",
      invoke(name, args) {
        calls.push([name, args]);
        if (failing.has(name)) return Promise.reject({ kind: params.get("failKind") || "storage", message: "The sync folder is not reachable.", detail: "ENOENT /tmp/sync", retryable: true, context: name });
        const h = handlers[name];
        // The real bridge's answer for a name with no registered command.
        if (!h) return Promise.reject("Command " + name + " not found");
        return new Promise((resolve) => setTimeout(() => resolve(h(args || {})), 5)).then((v) => v);
      },
      // Tests raise back-end events with window.kstEmit(event, payload).
      listen(event, handler) {
        (listeners[event] = listeners[event] || []).push(handler);
        return Promise.resolve(() => {});
      },
    }),
  });
})();
