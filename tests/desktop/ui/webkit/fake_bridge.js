// A stand-in for the shell's bridge, for driving the pages in a real WebKit without the app.
// It keeps a small history and records every call in window.kstCalls.
(() => {
  const calls = [];
  const params = new URLSearchParams(location.search);
  let nextId = 10;
  const history = [
    { id: 3, ts: Date.now() - 60000, device: "laptop\u202e", mime: "text/plain", preview: "<img src=x onerror=alert(1)>", pinned: false, thumb: null, saved: true },
    { id: 2, ts: Date.now() - 120000, device: "desk", mime: "text/plain", preview: "Invoice 42 for March", pinned: false, thumb: null, saved: true },
    { id: 4, ts: Date.now() - 90000, device: "desk", mime: "application/x-kestralon-file", preview: "report.pdf", pinned: false, thumb: null, saved: false },
    { id: 1, ts: Date.now() - 180000, device: "desk", mime: "text/plain", preview: "Invoice 42 for March", pinned: true, thumb: null, saved: true },
  ];
  const failing = new Set((params.get("fail") || "").split(",").filter(Boolean));
  const status = () => ({
    app_version: "0.21.56", device_id: "dev-1", running: true, paused: false, other_devices_seen: true,
    sync_mode: "folder", peers_connected: 1, sync_ok: true, last_sync_ms: Date.now() - 5000, sync_root: "/tmp/sync",
    display_limit: 10, delete_everywhere: true, update_available: null, last_error: params.get("backendError") || null,
    last_error_kind: params.get("backendErrorKind") || null, next_poll_in_ms: 4000, vault_trust_notice: null,
  });
  const scan = (threshold) => ({
    identical: [{ keep: { key: "k2", preview: "Invoice 42 for March", device: "desk", ts: Date.now(), pinned: false },
      remove: [{ key: "k1", preview: "Invoice 42 for March", device: "desk", ts: Date.now() - 1000, pinned: false }] },
      { keep: { key: "k3", preview: "<img src=x onerror=alert(1)>", device: "laptop", ts: Date.now(), pinned: false },
        remove: [{ key: "k4", preview: "<img src=x onerror=alert(1)>", device: "laptop", ts: Date.now(), pinned: false }] }],
    identicalMore: 0, identicalRemovableTotal: 2, identicalRemoveKeys: ["k1", "k4"], similar: [], similarMore: 0,
    skippedText: 0, truncated: false, threshold,
  });
  const handlers = {
    get_status: status,
    get_history: () => history.map((h) => ({ ...h })),
    get_peers: () => [],
    get_clipboard_files: () => [{ path: "/tmp/big.iso", name: "big.iso", size: 5000 }],
    file_clip_band: () => ({ band: "approval", count: 1, total: 5000, auto_bytes: 0, hard_bytes: 9000, message: "" }),
    approve_file_clip: () => null,
    media_usage: () => ({ used_bytes: 0, budget_bytes: 0, max_age_days: 0 }),
    take_pending_tab: () => null,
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
  };
  window.kstCalls = calls;
  window.alert = () => { window.kstAlerted = true; };
  window.kstAddClip = (preview) => history.unshift({ id: nextId++, ts: Date.now(), device: "desk", mime: "text/plain", preview, pinned: false, thumb: null, saved: true });
  Object.defineProperty(window, "kst", {
    value: Object.freeze({
      label: params.get("label") || "main",
      invoke(name, args) {
        calls.push([name, args]);
        if (failing.has(name)) return Promise.reject({ kind: params.get("failKind") || "storage", message: "The sync folder is not reachable.", detail: "ENOENT /tmp/sync", retryable: true, context: name });
        const h = handlers[name];
        if (!h) return Promise.reject("unknown command " + name);
        return new Promise((resolve) => setTimeout(() => resolve(h(args || {})), 5));
      },
      listen() { return Promise.resolve(() => {}); },
    }),
  });
})();
