// The find-duplicates window's page script: shows its window and the program's version.
(() => {
  const bridge = window.kst;
  document.getElementById("window-label").textContent = bridge.label;
  bridge.invoke("get_status", {}).then(
    (s) => { document.getElementById("app-version").textContent = String(s.app_version); },
    (e) => { document.getElementById("app-version").textContent = typeof e === "string" ? e : e.message; });
  document.addEventListener("keydown", (ev) => {
    if (ev.key === "Escape") bridge.invoke("close_dedupe_window", {}).catch(() => {});
  });
})();
