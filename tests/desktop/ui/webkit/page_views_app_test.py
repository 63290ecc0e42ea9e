#!/usr/bin/env python3
"""The view checks of view_checks.py in the real program (one fresh device the C++ fixture
started; see app_harness): the set-up screens a new user walks through, then, once it runs on the
local network, every tab, Settings section and overlay the back end brings up, and the
find-duplicates window. Each view at 400 and 460 px wide (the window resized with xdotool), with
clips in the history far wider than the window: no sideways scroll, no text cut off, no
"Command ... not found", a screenshot, and at 400 px no serious or critical axe-core violation. Usage: page_views_app_test.py <description.json>. Any problem exits non-zero."""
import base64, os, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_harness as h  # noqa: E402
import pages_webkit_test as pages  # noqa: E402
import view_checks as vc  # noqa: E402


LONG_CLIPS = (
    "a clip for the page checks",
    "The quarterly report is attached; please check the travel budget before Friday and tell me what you think",
    "https://drive.example.org/workspaces/finance/2024/quarterly/reports/summary-final-v3.pdf?share=abcdef0123456789",
)


class RealPages:
    """Loads a view's page afresh in the program's own window at a width; the query a stand-in
    would need means nothing here and is dropped."""

    def __init__(self, inst, theme):
        self.inst, self.d, self.theme = inst, inst.d, theme
        self.origin = self.d.js("return location.origin")
        self.window = None
        self.width = None

    def main_window(self):
        if not self.window:
            self.window = h.wait_until(
                lambda: next(iter(self.inst.xdo("search", "--onlyvisible", "--name", "^Kestralon$").stdout.split()), None),
                "the main window", 15)
        return self.window

    def load(self, view, width):
        d = self.d
        d.section = None
        if width != self.width:
            self.inst.xdo("windowsize", "--sync", self.main_window(), str(width), str(vc.HEIGHT))
            d.wait("return innerWidth === %d" % width, "the window at %d px" % width, 15)
            self.width = width
        elif view.reuse and d.js("return location.pathname") == view.page.split("?")[0]:
            return
        # A reload starts the page again, as reopening the window does; the tab it last showed
        # is not restored, so the view starts from its own path.
        d.js("localStorage.removeItem('activeTab')")
        d.go(self.origin + view.page.split("?")[0])
        d.wait("return document.readyState === 'complete' && !!window.kstPage && window.kstPage.lastStatus !== null",
               "the page's first status", 20)

    def shoot(self, name):
        out = os.path.join(pages.OUT, "views-app")
        os.makedirs(out, exist_ok=True)
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(base64.b64decode(self.d.s("GET", "/screenshot")))


def servers_this_build_lacks(inst, real):
    """This build and its settings name no account, report or statistics server: what needs one
    is off and cannot be changed (with its reason) or is not there, the report buttons do not say
    "Send", and the stored choices stay as they were."""
    d = inst.d
    d.js_async("const done = arguments[arguments.length - 1];"
               "kst.invoke('set_auto_send_reports', {on: true}).then(() => done(true), (e) => done(String(e)))")
    real.load(vc.View("servers", "/index.html"), 400)
    d.wait("const s = window.kstPage.lastStatus; return s.auto_send_reports === true", "the stored switch", 15)
    named = d.js("const s = window.kstPage.lastStatus; return [s.account_server, s.report_server, s.telemetry_server]")
    assert named == [False, False, False], named
    assert d.text("header-report") == "Report a problem", d.text("header-report")
    vc.section("sect-privacy")(d)
    for box in ("telemetry", "set-auto-reports"):
        assert d.js("const b = document.getElementById(arguments[0]); return b.disabled && !b.checked", box), box
        d.wait_shown(box + "-noserver")
    config = inst.config()
    assert config.get("telemetry_enabled", True) is True and config.get("auto_send_reports") is True, config
    vc.section("sect-file-settings")(d)
    assert d.js("return document.getElementById('fs-contact-settings').hidden")
    vc.section("sect-advanced")(d)
    d.js("document.getElementById('sect-diagnostics').open = true")
    assert d.text("diag-send-report") == "Report a problem"
    d.open_tab("usage")
    d.wait("return document.getElementById('usage-body').textContent.includes('Sent')", "the usage drawn", 15)
    assert "Relay" not in d.text("usage-body"), d.text("usage-body")
    d.open_tab("shared")
    d.click("#shared-manage")
    d.wait("return document.getElementById('shared-internet-error').textContent.startsWith('This build has no account server')",
           "the share's internet line", 15)
    assert d.js("return document.getElementById('shared-internet').closest('label').hidden")


def main():
    apps, root, shared = h.script_setup()
    inst = apps["one"]
    d = inst.d
    theme = "dark" if d.js("return matchMedia('(prefers-color-scheme: dark)').matches") else "light"
    real = RealPages(inst, theme)
    # Both widths and axe here, against the real back end's answers; the stand-in run walks the same
    # pages by keyboard and in both themes.
    checker = vc.Checker(d, real.load, real.shoot, "app-" + theme, widths=vc.WIDTHS, walk=False)
    V = vc.View
    setup = [
        V("setup-choice", "/index.html", vc.wait_shown("setup-choice")),
        V("setup-method", "/index.html", vc.then(vc.wait_shown("setup-choice"), vc.click("#setup-start-new"),
                                                  vc.wait_shown("setup-folder-flow"))),
        V("setup-pair-wait", "/index.html", vc.then(vc.wait_shown("setup-choice"), vc.click("#setup-connect"),
                                                     vc.wait_shown("setup-pair-wait"))),
    ]
    checker.run(setup)
    print("ok set-up views")
    # Set up on the local network, as a new user would, and copy a clip for the history.
    real.load(V("start", "/index.html"), 400)
    from first_run_app_test import lan_first_run  # noqa: E402
    lan_first_run(inst, prefix="app-views-lan-")
    d.click("#wiz-done-btn")
    d.wait("return document.getElementById('running').style.display === ''", "running pane", 30)
    # -quiet keeps xclip in the foreground as this script's child, serving the selection until it
    # is ended below (or the next copy takes it). Two clips are far wider than the window.
    owners = []
    for n, text in enumerate(LONG_CLIPS, 1):
        clip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE, env=inst.env)
        clip.stdin.write(text.encode())
        clip.stdin.close()
        owners.append(clip)
        d.wait("return document.querySelectorAll('#history li.stacked').length >= %d" % n, "copied clip %d in the history" % n, 20)
    checker.run(vc.main_page_views())
    print("ok main page views")
    # Each copy took the selection from the one before, which then ended; the last is ended here.
    for clip in owners:
        if clip.poll() is None:
            clip.terminate()
        clip.wait(10)
    # A rename: this device's row under "Devices with access" takes the new name, as its clips do.
    real.load(V("rename", "/index.html"), 400)
    vc.section("sect-general")(d)
    d.js("const f = document.getElementById('device-name'); f.value = 'Desk upstairs'; f.dispatchEvent(new Event('change'))")
    d.wait("return window.kstPage.lastStatus && window.kstPage.lastStatus.device_name === 'Desk upstairs'", "the name saved", 15)
    vc.section("sect-devices")(d)
    d.wait("return [...document.querySelectorAll('#trusted-devices li')].some((li) => li.textContent.includes('Desk upstairs')"
           " && li.textContent.includes('This device'))", "the renamed device in its own row", 15)
    print("ok renamed device")
    servers_this_build_lacks(inst, real)
    print("ok no control for a server this build lacks")
    # The find-duplicates window, from its button on the Clipboard tab.
    main_handle = d.s("GET", "/window")
    real.load(V("back", "/index.html"), 400)
    d.open_tab("clip")
    d.click("#dedupe-open")
    deadline = time.time() + 20
    found = None
    while found is None and time.time() < deadline:
        for handle in d.s("GET", "/window/handles"):
            d.s("POST", "/window", {"handle": handle})
            if d.js("return location.pathname") == "/dedupe.html":
                found = handle
                break
        time.sleep(0.2)
    if not found:
        checker.problems.append("the find-duplicates window did not open")
    else:
        dd = vc.View("window-dedupe", "/dedupe.html", None)
        checker.d.wait("return document.readyState === 'complete'", "dedupe page")
        checker.settle()
        over = d.js(vc.SIDEWAYS_JS)
        if over:
            checker.problem(dd, "scrolls sideways: " + "; ".join(over))
        real.shoot("window-dedupe-app-" + theme)  # at the window's own size
        checker.accessibility(dd)
        d.s("POST", "/window", {"handle": main_handle})
    print("ok find-duplicates window")
    vc.report(checker.problems)


if __name__ == "__main__":
    main()
