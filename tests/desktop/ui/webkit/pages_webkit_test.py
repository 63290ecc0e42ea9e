#!/usr/bin/env python3
"""Drives the pages in a real WebKit (MiniBrowser through WebKitWebDriver, under Xvfb) against a
stand-in bridge: history rows, search with highlight, copy, pin, delete with the in-app confirm,
the error panel, the picker and the find-duplicates window; a clip holding markup stays text;
then every view through view_checks (under GTK_THEME=Adwaita:dark, the views alone, in dark).
Screenshots go to the directory given as the first argument. While working on a page,
KST_CASES=<case,...> runs only those cases and KST_VIEWS=<view,...> (or "all") only those views."""
import base64, urllib.error, urllib.parse, http.server, json, os, random, socket, subprocess, sys, threading, time, urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import view_checks  # noqa: E402

# The browser draws with Skia on the CPU: on a machine without a GPU its GPU path runs over the
# software GL driver, which crashes the web process now and then (a segfault in the driver's
# worker thread ended the session mid-check).
os.environ.setdefault("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1")

ROOT = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.normpath(os.path.join(ROOT, "../../../../desktop/ui/pages"))
BROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
OUT = sys.argv[1] if len(sys.argv) > 1 else "/tmp/kst-page-shots"
BROWSER_PID = None


class Pages(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/__fake_bridge.js":
            body = open(os.path.join(ROOT, "fake_bridge.js"), "rb").read()
            ctype = "text/javascript"
        elif path == "/__frame.html":
            q = urllib.parse.parse_qs(self.path.split("?", 1)[1])
            body = view_checks.frame_host(q["src"][0], int(q["w"][0]), int(q.get("h", [view_checks.HEIGHT])[0])).encode()
            ctype = "text/html"
        else:
            f = os.path.join(PAGES, path.lstrip("/"))
            if not os.path.isfile(f):
                self.send_error(404)
                return
            body = open(f, "rb").read()
            ctype = {".html": "text/html", ".css": "text/css"}.get(os.path.splitext(f)[1], "text/javascript")
            if f.endswith(".html"):
                body = body.replace(b"<head>", b'<head><script src="/__fake_bridge.js"></script>', 1)
                # As the build stamps it into the embedded copy.
                body = body.replace(b"@KST_VERSION@", b"0.21.56")
        self.send_response(200)
        self.send_header("Content-Type", ctype + "; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def reserve_port():
    """A loopback port held while the returned mark lives, as the C++ tests hold theirs
    (tests/support/listen_port): below the system's range, free now, and marked by an abstract
    socket named after it, so no other test's pick on the machine takes it meanwhile."""
    rng = random.SystemRandom()
    for _ in range(1000):
        port = rng.randint(10000, 32767)
        mark = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            mark.bind("\0kst-test-port-%d" % port)
        except OSError:
            mark.close()
            continue
        probe = socket.socket()
        try:
            probe.bind(("", port))
        except OSError:
            mark.close()
            continue
        finally:
            probe.close()
        return port, mark
    raise AssertionError("no free port")


def listens_on(pid, port):
    """Whether process `pid` itself holds a socket listening on 127.0.0.1:`port`."""
    local = "%08X:%04X" % (int.from_bytes(socket.inet_aton("127.0.0.1"), sys.byteorder), port)
    inodes = set()
    try:
        with open("/proc/%d/net/tcp" % pid) as table:
            next(table)
            for line in table:
                f = line.split()
                if f[1] == local and f[3] == "0A":
                    inodes.add("socket:[%s]" % f[9])
        fds = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) in inodes:
                return True
        except OSError:
            pass
    return False


def start_browser(log):
    """MiniBrowser started here with its inspector on a held port, and WebKitWebDriver pointed at
    it: a driver that starts the browser itself gives it a port the system has just handed out and
    freed, and two runs started at once (light and dark) were given the same one, each driver then
    reaching the other's browser. The browser, the driver, the driver's port and the marks."""
    wport, wmark = reserve_port()
    iport, imark = reserve_port()
    env = dict(os.environ, WEBKIT_INSPECTOR_SERVER="127.0.0.1:%d" % iport, GTK_OVERLAY_SCROLLING="1")
    browser = subprocess.Popen([BROWSER, "--automation"], env=env, stdout=log, stderr=subprocess.STDOUT)
    deadline = time.time() + 30
    while not listens_on(browser.pid, iport):
        if browser.poll() is not None or time.time() > deadline:
            browser.kill()
            raise AssertionError("the browser's inspector does not listen on port %d" % iport)
        time.sleep(0.05)
    wd = subprocess.Popen(["WebKitWebDriver", "--port=%d" % wport, "--target=127.0.0.1:%d" % iport], stdout=log,
                          stderr=subprocess.STDOUT)
    return browser, wd, wport, (wmark, imark)


# Answers ["ok", element] once the element is in the middle of the view, its box has held still
# through three drawn frames and at least 100 ms with the page's fonts loaded, and a click at its
# centre hits it (directly, through a child, or through its label). Frames, not a wall-clock pause,
# decide "still": on a starved machine a smooth scroll or a transition can stall for longer than
# any pause and then go on moving, but every frame it draws moves the box. The element is tagged
# with the click's token (the stand-in bridge records which tagged element each click reached) and
# the selector is kept for the check of a click whose element a re-render replaced.
SETTLE_JS = """
const [sel, token, done] = arguments;
const e = document.querySelector(sel);
if (!e) return done(["missing", null]);
e.scrollIntoView({block: "center", inline: "center", behavior: "instant"});
const box = () => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height, scrollX, scrollY].join(); };
const start = performance.now();
let last = box(), still = 0;
const frame = () => {
  if (!e.isConnected) return done(["rebuilt", null]);
  const now = box();
  if (now === last && document.fonts.status === "loaded") still += 1;
  else { still = 0; last = now; }
  if (still < 3 || performance.now() - start < 100) {
    if (performance.now() - start > 5000) return done(["moving", null]);
    return requestAnimationFrame(frame);
  }
  const r = e.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return done(["not drawn", null]);
  const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
  const label = hit && hit.closest("label");
  if (!hit || !(hit === e || e.contains(hit) || (label && label.control === e)))
    return done(["covered by " + (hit ? hit.id || hit.className || hit.tagName : "nothing"), null]);
  e.dataset.kstClickToken = token;
  window.kstClickAim = [sel, token];
  done(["ok", e]);
};
requestAnimationFrame(frame);
"""


class Driver:
    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.sid = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {}}})["sessionId"]

    def call(self, method, path, body=None):
        data = json.dumps(body if body is not None else {}).encode() if method == "POST" else None
        req = urllib.request.Request(self.base + path, data=data, method=method, headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise AssertionError("%s %s: %s" % (method, path, e.read().decode(errors="replace")[:400])) from None

    def s(self, method, path, body=None):
        return self.call(method, "/session/%s%s" % (self.sid, path), body)

    def go(self, url):
        self.s("POST", "/url", {"url": url})

    def js(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def wait(self, script, what, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            v = self.js(script)
            if v:
                return v
            time.sleep(0.05)
        raise AssertionError("timed out waiting for %s; page: %s" % (what, self.describe()))

    def describe(self):
        # What a failed wait saw: the panes, the tab and the overlays shown, the focus and the view.
        try:
            self.shot("failure-" + str(int(time.time())))
        except Exception:
            pass
        return self.js(
            "const q = (s) => document.querySelector(s);"
            "const shown = [...document.querySelectorAll('.overlay.show, dialog[open], [role=dialog]:not([hidden])')].map(e => e.id);"
            "const tab = q('.tab.active');"
            "const a = document.activeElement;"
            "return JSON.stringify({running: q('#running') && q('#running').style.display, setup: q('#setup') && q('#setup').style.display,"
            " tab: tab && tab.id, overlays: shown, focus: a && (a.id || a.tagName), view: [innerWidth, innerHeight, scrollX, scrollY],"
            " error: q('#error') && q('#error').textContent, clicks: window.kstClicks,"
            " section: arguments[0] && q('#' + arguments[0]) && q('#' + arguments[0]).open});", getattr(self, "section", None))

    def el(self, css):
        v = self.s("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(v.values()))

    def js_async(self, script, *args):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)})

    def click(self, css, timeout=10):
        # WebDriver clicks where the element is when it looks: a banner drawn by a refresh a moment
        # later moves the page under the pointer and the click lands on something else. So the
        # element is first brought to the middle of the view and must hold still (SETTLE_JS); the
        # click then goes to that very element, so one rebuilt in between is stale (nothing was
        # clicked) and is settled afresh.
        deadline = time.time() + timeout
        self.clicks = getattr(self, "clicks", 0) + 1
        token = str(self.clicks)
        while True:
            state, element = self.js_async(SETTLE_JS, css, token)
            if state == "ok":
                try:
                    self.s("POST", "/element/%s/click" % next(iter(element.values())))
                    break
                except AssertionError as e:
                    if not any(w in str(e) for w in ("not interactable", "stale", "no such element")):
                        raise
                    state = str(e)[:120]
            # A refresh that lands on the tab's entry closes its sections: open the last one again.
            if getattr(self, "section", None):
                self.js("document.getElementById(arguments[0]).open = true", self.section)
            if time.time() > deadline:
                raise AssertionError("could not click %s (%s); page: %s" % (css, state, self.describe()))
            time.sleep(0.05)
        # With the stand-in bridge, every click's target is recorded: check that this one reached
        # the element it was aimed at, or, where a re-render replaced that element after the click
        # was aimed, the control that took its place (the same selector).
        landed = self.js("const c = window.kstClickLanded; return c === undefined ? null : c.some((l) => l.includes(arguments[0]))", token)
        if landed is False:
            raise AssertionError("the click on %s landed elsewhere; page: %s" % (css, self.describe()))

    def type(self, css, text):
        self.s("POST", "/element/%s/value" % self.el(css), {"text": text})

    def open_tab(self, name):
        view_checks.open_tab(self, name)

    def keys(self, text):
        acts = []
        for ch in text:
            acts += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
        self.s("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": acts}]})

    def shot(self, name):
        os.makedirs(OUT, exist_ok=True)
        png = base64.b64decode(self.s("GET", "/screenshot"))
        open(os.path.join(OUT, name + ".png"), "wb").write(png)

    def quit(self):
        try:
            self.call("DELETE", "/session/" + self.sid)
        except Exception:
            pass


ENTER = "\ue007"
ESC = "\ue00c"
DOWN = "\ue015"
XSS = "<img src=x onerror=alert(1)>"
XSS_PEER = "<img src=x onerror=alert(2)>"


def main_window(d, site):
    d.go(site + "/index.html")
    d.wait("return document.querySelectorAll('#history li.stacked').length === 3", "history rows")
    assert d.js("return document.querySelector('#running').style.display") == ""
    # A received file is not a clip: it drives the accept banner and the tab's count instead.
    d.wait("return document.querySelector('#accept-banner').textContent.startsWith('1 file is waiting for you to accept.')", "accept banner")
    assert d.js("return document.querySelector('#navtab-files .badge').textContent") == "1"
    d.wait("return document.querySelector('#file-clip-approval p') && document.querySelector('#file-clip-approval p').textContent.startsWith('1 file (')", "approval band")
    assert d.js("return document.querySelector('nav .active').dataset.tab") == "clip"
    # Markup in a clip is text: no element made from it, no script ran.
    assert d.js("return document.querySelector('#history li .preview').textContent") == XSS
    assert d.js("return document.querySelectorAll('#history img').length") == 0
    assert d.js("return document.querySelector('#history li .meta').textContent.startsWith('laptop ')"), "direction mark removed"
    # A new clip appears within the refresh period.
    d.js("window.kstAddClip('fresh clip from xclip')")
    d.wait("return document.querySelector('#history li .preview').textContent === 'fresh clip from xclip'", "new clip")
    # Search narrows the list and highlights with mark elements.
    d.type("#search", "invoice")
    d.wait("return document.querySelectorAll('#history li.stacked').length === 2", "search results")
    assert d.js("return [...document.querySelectorAll('#history mark.hl')].map(m => m.textContent)") == ["Invoice", "Invoice"]
    assert d.js("return document.querySelector('#search-count').textContent") == "2 matches"
    d.wait("return window.kstCalls.some(c => c[0] === 'search_history' && c[1].query === 'invoice' && c[1].limit === 200)", "archive query")
    # Enter copies the selected row (the first match after a new query).
    d.keys(DOWN)
    d.keys(ENTER)
    d.wait("return window.kstCopied === 'Invoice 42 for March'", "copy")
    d.wait("return document.querySelector('#status-text').textContent === 'Copied to clipboard.'", "copied status")
    d.keys(ESC)
    d.wait("return document.querySelectorAll('#history li.stacked').length === 4", "cleared search")
    # Pin: the row gets its chip and the Unpin label.
    d.click("#history li:nth-child(1) .rowactions button:nth-child(3)")
    d.wait("return document.querySelector('#history li .pill') && document.querySelector('#history li .rowactions button:nth-child(3)').textContent === 'Unpin'", "pinned")
    d.shot("main-light")
    # Delete asks first in the in-app dialog; Escape answers no, Delete removes.
    d.click("#history li:nth-child(1) .rowactions button:nth-child(4)")
    d.wait("return document.querySelector('#confirm-overlay').classList.contains('show')", "confirm")
    d.wait("return document.activeElement.id === 'confirm-cancel'", "focus on Cancel")
    assert d.js("return document.querySelector('#confirm-title').textContent") == "Delete this clip everywhere?"
    d.keys(ESC)
    d.wait("return !document.querySelector('#confirm-overlay').classList.contains('show')", "confirm closed")
    assert d.js("return document.querySelectorAll('#history li.stacked').length") == 4
    d.click("#history li:nth-child(1) .rowactions button:nth-child(4)")
    d.wait("return document.querySelector('#confirm-overlay').classList.contains('show')", "confirm again")
    d.click("#confirm-ok")
    d.wait("return document.querySelectorAll('#history li.stacked').length === 3", "deleted")
    # View opens the preview as plain text.
    d.click("#history li:nth-child(1) .rowactions button:nth-child(2)")
    d.wait("return document.querySelector('#history .expando pre') !== null", "preview")
    assert d.js("return document.querySelectorAll('#history .expando img').length") == 0
    assert not d.js("return window.kstAlerted === true"), "no script ran"


def error_surface(d, site):
    # A storage failure of the status read lands on the error panel as a warning.
    d.go(site + "/index.html?fail=get_status&failKind=storage")
    d.wait("return !document.querySelector('#error-card').hidden", "error panel")
    assert d.js("return document.querySelector('#error').textContent") == "The sync folder is not reachable."
    assert d.js("return document.querySelector('#error-card').dataset.severity") == "warning"
    assert d.js("return document.querySelector('#error-legend').textContent") == "Warning"
    assert d.js("return !document.querySelector('#error-what').hidden"), "detail offered"
    d.shot("main-error")
    # A back-end sync error gets the panel with its countdown and "Retry now".
    d.go(site + "/index.html?backendError=Folder%20gone&backendErrorKind=network")
    d.wait("return document.querySelector('#error').textContent === 'Folder gone'", "sync error")
    assert d.js("return document.querySelector('#error-retry').textContent") == "Retry now"
    d.wait("return /^Retrying in \\d+ s$/.test(document.querySelector('#error-countdown').textContent)", "countdown")


def picker(d, site):
    d.go(site + "/picker.html?label=picker")
    d.wait("return document.querySelectorAll('#list li').length === 3", "picker rows")
    assert d.js("return document.querySelector('#list li .t').textContent") == XSS
    assert d.js("return document.querySelectorAll('#list img').length") == 0
    d.type("#search", "march")
    d.wait("return document.querySelectorAll('#list li').length === 2", "picker filter")
    d.shot("picker")
    d.keys(DOWN + ENTER)
    d.wait("return window.kstHidden >= 1 && window.kstCopied === 'Invoice 42 for March'", "picker copy and hide")
    assert d.js("return window.kstCalls.filter(c => c[0] === 'copy_history_item').pop()[1].id") == 1


def browser_cpu_ticks():
    """The CPU time (clock ticks) the browser and the processes it started (the web process that
    draws the page among them) have used so far."""
    total = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(pid) == BROWSER_PID or int(fields[1]) == BROWSER_PID:
            total += int(fields[11]) + int(fields[12])
    return total


def picker_settled_cpu(d, site, rows):
    """What the browser spends while a picker of `rows` extra clips sits open untouched, from its
    list drawn until well past the time a scroll bar shown at load would have faded out."""
    d.go(site + "/picker.html?label=picker&rows=%d" % rows)
    d.wait("return document.querySelectorAll('#list li').length === %d" % (3 + rows), "picker rows")
    began = browser_cpu_ticks()
    time.sleep(4.5)  # an observation window, not a wait: nothing in the page is to change
    return browser_cpu_ticks() - began


def idle_long_picker(d, site):
    # A list longer than the window gets a scroll bar; an open picker nobody touches still draws
    # nothing once it is settled, as one whose rows all fit. A scroll bar that showed at load and
    # faded out a few seconds later redrew the window at every frame of its fade.
    fits = picker_settled_cpu(d, site, 0)
    assert d.js("const l = document.querySelector('#list'); return l.scrollHeight <= l.clientHeight"), "three rows fit"
    overflows = picker_settled_cpu(d, site, 60)
    assert d.js("const l = document.querySelector('#list'); return l.scrollHeight > l.clientHeight"), "sixty rows do not fit"
    assert overflows <= 3 * fits + 60, "an idle picker with a scroll bar kept drawing: %d ticks, %d with all rows in view" % (overflows, fits)


def dedupe(d, site):
    d.go(site + "/dedupe.html?label=dedupe")
    d.wait("return document.querySelector('#identical-summary').textContent.startsWith('2 groups, 2 clips')", "scan")
    assert d.js("return document.querySelectorAll('#identical-groups img').length") == 0
    assert d.js("return [...document.querySelectorAll('.dedupe-text')].some(e => e.textContent === arguments[0])", XSS)
    d.shot("dedupe")
    d.click("#remove-identical")
    d.wait("return document.querySelector('#confirm-overlay').classList.contains('show')", "dedupe confirm")
    assert d.js("return document.querySelector('#confirm-title').textContent") == "Remove 2 clips?"
    d.click("#confirm-ok")
    d.wait("return document.querySelector('#status-text').textContent === 'Removed 2 clips.'", "removed")
    assert d.js("return window.kstCalls.find(c => c[0] === 'dedupe_delete')[1]") == {"keys": ["k1", "k4"], "everywhere": True}
    d.wait("return window.kstCalls.filter(c => c[0] === 'dedupe_scan').length >= 2", "rescan")
    assert not d.js("return window.kstAlerted === true")


def shown(d, id_):
    return d.js("const e = document.getElementById(arguments[0]); return !!e && !e.hidden && e.getClientRects().length > 0", id_)


def wait_shown(d, id_, timeout=10):
    d.wait("const e = document.getElementById('%s'); return !!e && !e.hidden && e.getClientRects().length > 0" % id_, id_, timeout)


def text(d, id_):
    return d.js("return document.getElementById(arguments[0]).textContent", id_)


def gets(d):
    return d.js("return window.kstCalls.filter(c => c[0] === 'get_status').length")


def wizard(d, site):
    # A first run: step 1, the method step, a shared folder, create, the recovery offer, done.
    d.go(site + "/index.html?fresh=1")
    wait_shown(d, "setup-choice")
    assert d.js("return document.querySelector('#running').style.display") == "none"
    assert d.js("return document.querySelector('#run-pill').hidden")
    d.wait("return window.kstCalls.some(c => c[0] === 'lan_setup_present')", "presence sweep")
    # The header's web and sharing pills speak of a set-up device: during set-up none shows (a click
    # would lead to a tab that is not there), and one "Send bug report" is on the screen.
    d.wait("return window.kstCalls.filter(c => c[0] === 'get_status').length >= 2", "a second status refresh")
    assert d.js("return ['web-pill', 'sharing-pill'].every((id) => document.getElementById(id).getClientRects().length === 0)")
    assert d.js("return [...document.querySelectorAll('button')].filter((b) => b.textContent === 'Send bug report'"
                " && b.getClientRects().length > 0).length") == 1
    d.shot("wizard-1-choice")
    d.click("#setup-start-new")
    wait_shown(d, "setup-folder-flow")
    d.wait("return document.querySelector('#setup-lan-path').textContent === '/home/me/.local/share/kestralon/lan'", "default path")
    assert d.js("return window.kstCalls.some(c => c[0] === 'setup_waiting_stop')"), "sweep stopped on leaving step 1"
    d.shot("wizard-2-method")
    d.click("#setup-use-cloud")
    wait_shown(d, "shared-folder-panel")
    assert text(d, "folder-step-heading") == "Choose cloud storage"
    d.wait("return document.querySelectorAll('#cloud-folders button').length === 1", "cloud shortcut")
    # "Create" with no folder is refused before anything is sent, in a line beside the button.
    d.click("#unlock")
    d.wait("return document.querySelector('#setup-method-out').textContent === 'Choose a synced folder first.'", "no folder")
    assert d.js("return document.getElementById('error-card').hidden"), "the warning is not in the card at the top"
    assert d.js("const a = document.getElementById('setup-method-out').getBoundingClientRect(),"
                " b = document.getElementById('unlock').getBoundingClientRect(); return b.top - a.bottom < 40")
    assert not d.js("return window.kstCalls.some(c => c[0] === 'create_new_vault_v3' || c[0] === 'set_sync_mode')")
    d.click("#pick")
    d.wait("return document.querySelector('#folder').textContent === '/tmp/kst-shared'", "folder chosen")
    assert text(d, "setup-method-out") == ""
    d.wait("return document.querySelector('#vault-hint').textContent === 'Kestralon will use: /tmp/kst-shared'", "vault hint")
    assert shown(d, "setup-folder-flow"), "a chosen folder does not move the pane"
    d.shot("wizard-2-folder")
    d.click("#unlock")
    wait_shown(d, "setup-recovery")
    assert window_call(d, "set_sync_mode") == {"mode": "folder"}
    # The engine runs now, but the offer holds the pane until the user answers.
    n = gets(d)
    d.wait("return window.kstCalls.filter(c => c[0] === 'get_status').length > %d" % n, "a refresh tick", 5)
    assert shown(d, "setup-recovery") and d.js("return document.querySelector('#running').style.display") == "none"
    assert d.js("return document.querySelector('#setup-recovery-save').disabled")
    d.type("#setup-recovery-pass", "weakpass")
    # 8 characters meet the rule; the advice names 10 as the stronger step, not as the rule.
    d.wait("return document.querySelector('#setup-recovery-advice').textContent === 'For a stronger password, use at least 10 characters.'", "advice")
    assert d.js("return document.querySelector('#setup-recovery-rule-len').classList.contains('met')")
    assert not d.js("return document.querySelector('#setup-recovery-rule-strong').classList.contains('met')")
    assert not d.js("return document.querySelector('#setup-recovery-save').disabled"), "advice never gates the button"
    d.type("#setup-recovery-pass", "W1!x")
    d.wait("return document.querySelector('#setup-recovery-rule-strong').classList.contains('met')", "strong row")
    assert text(d, "setup-recovery-advice") == ""
    d.shot("wizard-recovery")
    d.click("#setup-recovery-save")
    wait_shown(d, "wiz-done")
    assert d.js("return window.kstConfig.recovery_set")
    assert d.js("return document.querySelector('#setup-recovery-pass').value") == ""
    d.wait("return document.getElementById('wiz-done-text').textContent ==="
           " 'Kestralon is ready on this device. Add another device whenever you are ready.'", "done sentence")
    d.shot("wizard-3-done")
    d.click("#wiz-done-btn")
    d.wait("return document.querySelector('#running').style.display === ''", "running pane")
    assert not d.js("return document.querySelector('#run-pill').hidden")


def create_follows_the_chosen_card(d, site):
    # A local folder chosen for the local network, then the method view's "Create": the device is
    # set up on the local network with that folder, never as a shared-folder setup. A fresh method
    # view's "Create" is the same local-network route.
    for custom in (True, False):
        d.go(site + "/index.html?fresh=1&chosen=/home/me/kst-local")
        wait_shown(d, "setup-choice")
        d.click("#setup-start-new")
        wait_shown(d, "setup-folder-flow")
        if custom:
            d.click("#setup-lan-change")
            d.wait("return document.querySelector('#confirm-overlay').classList.contains('show')", "local folder question")
            d.click("#confirm-ok")
            d.wait("return document.getElementById('setup-lan-path').textContent === '/home/me/kst-local'", "custom folder")
            # One sentence on what a reset does to this folder, not the default folder's as well.
            assert not shown(d, "setup-lan-default-note")
            assert "will not delete it" in text(d, "setup-lan-location-status")
        d.click("#unlock")
        wait_shown(d, "setup-recovery")
        # Each new step takes the focus to its heading, not the page's body.
        d.wait("return document.activeElement === document.querySelector('#setup-recovery h2')", "focus on the recovery step")
        modes = d.js("return window.kstCalls.filter(c => c[0] === 'set_sync_mode').map(c => c[1].mode)")
        assert modes == ([] if custom else ["lan_only"]), modes
        assert d.js("return window.kstConfig.sync_mode") == "lan_only"
        assert d.js("return window.kstCalls.some(c => c[0] === 'create_new_vault_v3')")
        d.click("#setup-recovery-skip")
        wait_shown(d, "wiz-done")
        d.wait("return document.activeElement === document.querySelector('#wiz-done h2')", "focus on the closing step")


def fresh_start_over_a_setup(d, site):
    # The folder chosen for a first device already holds a setup: the guard offers to join it, and
    # "Start fresh anyway" first says what the devices that use it lose; only a yes replaces it
    # (the back end keeps the old file), and the create-only command is never the one that runs.
    d.go(site + "/index.html?fresh=1&vaulthere=1")
    wait_shown(d, "setup-choice")
    d.click("#setup-start-new")
    d.click("#setup-use-cloud")
    d.click("#pick")
    d.wait("return document.querySelector('#folder').textContent === '/tmp/kst-shared'", "folder chosen")
    d.click("#unlock")
    wait_shown(d, "create-guard")
    assert text(d, "create-guard-text") == "Kestralon is already set up here. Add this device instead?"
    d.click("#create-guard-fresh")
    d.wait("return document.querySelector('#confirm-overlay').classList.contains('show')", "fresh-start question")
    assert text(d, "confirm-title") == "Start a separate setup here?"
    assert "lose it" in text(d, "confirm-body") and "never deleted" in text(d, "confirm-body")
    assert d.js("return document.querySelector('#confirm-ok').classList.contains('danger')")
    d.shot("wizard-fresh-start-question")
    d.click("#confirm-cancel")
    d.wait("return !document.querySelector('#confirm-overlay').classList.contains('show')", "question closed")
    assert shown(d, "create-guard") and not d.js("return window.kstReplaced === true")
    d.click("#create-guard-fresh")
    d.wait("return document.querySelector('#confirm-overlay').classList.contains('show')", "question again")
    d.click("#confirm-ok")
    wait_shown(d, "setup-recovery")
    assert d.js("return window.kstReplaced === true")
    assert not d.js("return window.kstCalls.some(c => c[0] === 'create_new_vault_v3')")


def window_call(d, name):
    return d.js("return window.kstCalls.filter(c => c[0] === arguments[0]).pop()[1]", name)


def wizard_join(d, site):
    # Joining through a shared folder: the folder form of step 2, then this device's own code
    # as a QR image and text, and the 2.5-second poll that notices it was added.
    d.go(site + "/index.html?fresh=1")
    wait_shown(d, "setup-choice")
    d.click("#setup-connect")
    wait_shown(d, "setup-pair-wait")
    # This build has no LAN pairing yet: the screen says so and opens the other ways, never
    # showing the bridge's "Command ... not found" or a retry that can only fail.
    d.wait("return document.querySelector('#pair-wait-lan-status').textContent.startsWith('Pairing over the local network is not available')", "no-LAN-pairing sentence")
    assert "not found" not in text(d, "pair-wait-lan-status")
    assert d.js("return document.querySelector('#pair-wait-other').open"), "other ways opened"
    assert not shown(d, "pair-wait-start-row") and not shown(d, "pair-wait-lan-steps")
    d.shot("wizard-2-join-no-lan")
    assert not shown(d, "pair-wait-qr-block"), "no QR on the LAN-only route"
    d.click("#pair-wait-use-folder")
    wait_shown(d, "shared-folder-panel")
    assert text(d, "folder-step-heading") == "Choose the shared folder" and text(d, "unlock") == "Continue"
    d.wait("return document.querySelectorAll('#cloud-folders button').length === 1", "one set of shortcuts")
    d.click("#cloud-folders button")
    d.wait("return document.querySelector('#folder').textContent === '/home/me/Nextcloud'", "shortcut applied")
    d.wait("return document.querySelector('#vault-hint').textContent.startsWith('Next, this device shows')", "join hint")
    d.click("#unlock")
    wait_shown(d, "setup-pair-wait")
    d.js("document.querySelector('#pair-wait-other').open = true")
    d.wait("return (document.querySelector('#pair-wait-qr-img').getAttribute('src') || '').startsWith('data:image/svg+xml')", "QR image")
    assert d.js("return document.querySelectorAll('#pair-wait-qr svg').length") == 0, "the drawing is an image, not markup"
    assert text(d, "pair-wait-full-code") == "kst-device:AbCdEf0123456789"
    d.wait("return document.querySelector('#pair-wait-short-code').textContent === '7K3M-9QXA'", "short code")
    d.js("document.querySelector('#pair-wait-manual').open = true")
    d.shot("wizard-2-join-code")
    wait_shown(d, "wiz-done", 15)
    # The sentence is written once the status refresh that follows the join has answered.
    d.wait("return document.getElementById('wiz-done-text').textContent ==="
           " 'Kestralon is connected. New clips will now appear on this device.'", "done sentence")
    assert d.js("return window.kstCalls.filter(c => c[0] === 'join_by_wrap_v3').length") == 2


def wizard_lan_join(d, site):
    # The joining screen over the LAN: its texts, peer names as text, a retryable refusal that
    # keeps the entry, and a spent code that removes it and offers a fresh start.
    d.go(site + "/index.html?fresh=1&lanjoin=1")
    wait_shown(d, "setup-choice")
    d.click("#setup-connect")
    wait_shown(d, "setup-pair-wait")
    assert not shown(d, "pair-wait-lan-summary") and d.js("return document.getElementById('pair-wait-lan').open")
    assert text(d, "pair-wait-lan-summary") == "Or: pair over this network (LAN)"
    assert text(d, "pair-wait-found-title") == "Found on this network"
    d.wait("return document.querySelector('#pair-wait-found button') !== null", "found row")
    row = "document.querySelector('#pair-wait-found button')"
    assert d.js("return %s.getAttribute('aria-label')" % row) == "Connect to <img src=x onerror=alert(2)>"
    assert d.js("return document.querySelectorAll('#pair-wait-found img').length") == 0
    assert d.js("return %s.querySelector('[aria-hidden=true]').textContent" % row) == "Connect >"
    d.wait("return document.getElementById('pair-wait-own-address').textContent !== ''", "own address")
    assert text(d, "pair-wait-own-address") == "This computer's address: [fd00::5]:51001"
    assert text(d, "pair-wait-own-fp") == "This computer's fingerprint: ab12 cd34 ef56 7890"
    assert text(d, "pair-wait-no-discovery").startswith("No nearby devices have been discovered. ")
    assert d.js("return document.querySelector('#pair-wait-dial summary').textContent") == "Advanced: connect by address"
    # The approver dialled in: the code panel names it, as text.
    wait_shown(d, "pair-wait-lan-connect")
    assert text(d, "pair-wait-code-prompt") == 'Type the code shown on "<img src=x onerror=alert(2)>":'
    assert text(d, "pair-wait-code-peer") == '"<img src=x onerror=alert(2)>" is showing the code.'
    assert d.js("return document.querySelectorAll('#pair-wait-lan-connect img').length") == 0
    # An empty code: "Add this device" stays off, and Enter says what is missing.
    assert d.js("return document.getElementById('pair-wait-lan-add').disabled")
    d.js("document.getElementById('pair-wait-lan-code').focus()")
    d.keys("\ue007")
    assert text(d, "pair-wait-lan-out") == "Type the code showing on the other device first."
    d.shot("wizard-2-join-lan")
    # Typed, the code takes its dash (after the third character, after the fourth from the
    # seventh); a character the codes never use goes at once; "Add" lights up when it is complete.
    code = "document.getElementById('pair-wait-lan-code')"
    d.keys("419")
    assert d.js("return %s.value" % code) == "419"
    d.keys("2!7")
    assert d.js("return [%s.value, %s.selectionStart]" % (code, code)) == ["419-27", 6]
    d.keys("35")
    assert d.js("return [%s.value, %s.selectionStart]" % (code, code)) == ["4192-735", 8]
    assert text(d, "pair-wait-lan-out") == "That code is not complete yet."
    assert d.js("return document.getElementById('pair-wait-lan-add').disabled")
    d.keys("0")
    assert d.js("return %s.value" % code) == "4192-7350"
    assert text(d, "pair-wait-lan-out") == ""
    assert not d.js("return document.getElementById('pair-wait-lan-add').disabled")
    # A paste goes in folded and unshaped; leaving the field folds what was typed.
    paste = ("const dt = new DataTransfer(); dt.setData('text/plain', arguments[0]); "
             "%s.dispatchEvent(new ClipboardEvent('paste', {clipboardData: dt, bubbles: true, cancelable: true}))" % code)
    d.js(paste, "1234!678")
    assert d.js("return %s.value" % code) == "1234!678"
    assert text(d, "pair-wait-lan-out") == "That code has characters the codes never use."
    assert d.js("return document.getElementById('pair-wait-lan-add').disabled")
    d.js(paste, "4192 73-50")
    assert d.js("return %s.value" % code) == "41927350"
    assert not d.js("return document.getElementById('pair-wait-lan-add').disabled")
    d.keys("\ue003" * 8)  # backspace
    d.keys("4192735")
    d.js("%s.blur()" % code)
    assert d.js("return %s.value" % code) == "4192735"
    d.js("%s.focus(); %s.setSelectionRange(7, 7)" % (code, code))
    d.keys("0")
    d.js("window.kstJoinNoPending = true")
    d.click("#pair-wait-lan-add")
    d.wait("return document.getElementById('pair-wait-lan-out').textContent === "
           "'That code was not accepted. Check the code on the other device and try again.'", "retype sentence")
    assert shown(d, "pair-wait-lan-connect") and not d.js("return document.getElementById('pair-wait-lan-code').disabled")
    # The newest attempt comes again and binds; a spent code then ends the entry.
    polls = "window.kstCalls.filter(c => c[0] === 'lan_join_pending_cmd').length"
    before = d.js("window.kstJoinNoPending = false; return " + polls)
    d.wait("return %s > %d" % (polls, before), "inbound poll re-armed")
    d.js("document.getElementById('pair-wait-lan-code').value = '1234-5678'")
    d.wait("return !document.getElementById('pair-wait-lan-add').disabled", "attempt bound again")
    d.click("#pair-wait-lan-add")
    d.wait("return document.getElementById('pair-wait-lan-out').textContent === "
           "'That code no longer works. Start again on the other device to get a fresh one.'", "dead-code sentence")
    assert window_call(d, "lan_join_confirm_cmd")["code"] == "12345678", "separators are not part of the code"
    assert not shown(d, "pair-wait-lan-connect") and d.js("return document.getElementById('pair-wait-lan-code').value") == ""
    assert shown(d, "pair-wait-start-row") and text(d, "pair-wait-lan-start") == "Try again"
    assert window_call(d, "lan_join_reject_cmd")["id"] == "att-1"


def open_settings(d, site, query=""):
    d.section = None
    d.go(site + "/index.html" + query)
    d.wait("return document.querySelector('#running').style.display === ''", "running pane")
    d.wait("return document.querySelectorAll('#history li.stacked').length > 0", "history rows")
    d.click("#navtab-settings")
    d.wait("return document.querySelector('#tab-settings').classList.contains('active')", "Settings tab")
    d.wait("return document.querySelector('#settings-overview-title').textContent === 'Kestralon is working'", "overview")


def open_sect(d, sect):
    d.section = sect
    d.js("document.getElementById(arguments[0]).open = true", sect)


def settings_tab(d, site):
    open_settings(d, site)
    d.wait("return document.querySelector('#settings-device-summary').textContent === '1 other device has access.'", "device count")
    # A toggle is written through its command.
    open_sect(d, "sect-sync")
    d.wait("return document.querySelector('#syncpins').checked", "toggle filled from status")
    d.click("#textonly")
    d.wait("return window.kstConfig.text_only === true", "text only stored")
    # The accordion: opening one section closes the others.
    open_sect(d, "sect-general")
    d.wait("return !document.querySelector('#sect-sync').open", "accordion")
    assert text(d, "hotkey-display") == "Ctrl + Shift + V"
    d.click("#hotkey-change")
    assert text(d, "hotkey-display") == "Press keys... (Esc to cancel)"
    d.s("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": [
        {"type": "keyDown", "value": "\ue008"}, {"type": "keyUp", "value": "\ue008"},
        {"type": "keyDown", "value": "\ue009"}, {"type": "keyDown", "value": "\ue008"}, {"type": "keyDown", "value": "k"},
        {"type": "keyUp", "value": "k"}, {"type": "keyUp", "value": "\ue008"}, {"type": "keyUp", "value": "\ue009"}]}]})
    d.wait("return window.kstConfig.hotkey === 'Ctrl+Shift+K'", "hotkey recorded")
    d.wait("return document.querySelector('#hotkey-display').textContent === 'Ctrl + Shift + K'", "hotkey shown")
    assert text(d, "hotkey-change") == "Change"
    assert d.js("return document.querySelector('#upd-freq').value") == "hourly", "startup shows as hourly"
    d.click("#upd-auto")
    d.wait("return window.kstConfig.update_frequency === 'manual'", "manual")
    d.wait("return document.querySelector('#upd-schedule-details').hidden", "schedule hidden")
    d.shot("settings-general")
    # The sync method editor switches to WebDAV after the confirmation.
    open_sect(d, "sect-sync")
    d.click("#sync-method-change")
    d.js("const s = document.querySelector('#sync-mode'); s.value = 'webdav'; s.dispatchEvent(new Event('change'))")
    wait_shown(d, "sync-dav-url")
    d.type("#sync-dav-url", "http://127.0.0.1:8080/dav/")
    d.type("#webdav-user", "kst")
    d.type("#webdav-pass", "secret-token")
    d.click("#sync-mode-apply")
    d.wait("return document.querySelector('#confirm-overlay').classList.contains('show')", "method confirm")
    assert text(d, "confirm-title") == "Change the sync method?"
    d.click("#confirm-ok")
    d.wait("return document.querySelector('#sync-current-method').textContent === 'WebDAV server'", "webdav in use")
    assert d.js("return window.kstLastSyncMode") == {"mode": "webdav", "webdavUrl": "http://127.0.0.1:8080/dav/", "webdavUser": "kst", "webdavPass": "secret-token", "syncRoot": None}
    assert d.js("return document.querySelector('#webdav-pass').value") == "", "password emptied"
    assert d.js("return window.kstConfig.webdav_url") == "http://127.0.0.1:8080/dav/", "the status names the address in its own field"
    assert d.js("return document.querySelector('#sync-method-editor').hidden")
    d.shot("settings-sync")
    # History and privacy: the back end's refusal, then a save.
    open_sect(d, "sect-privacy")
    d.wait("return document.querySelector('#keep').value === '500'", "form filled")
    d.js("document.querySelector('#shown').value = '900'")
    d.js("document.querySelector('#ignore-details').open = true")
    d.click("#pat-digits")
    # A status tick after the preset, with focus on the button, keeps the unsaved pattern.
    ticks = d.js("return window.kstCalls.filter(c => c[0] === 'get_status').length")
    # (the second call begins only after the first one's answer was drawn)
    d.wait("return window.kstCalls.filter(c => c[0] === 'get_status').length > %d" % (ticks + 1), "a status tick", 10)
    assert d.js("return document.querySelector('#ignore-pats').value") == "\\d{6,}"
    d.click("#save-history-privacy")
    d.wait("return document.querySelector('#error').textContent === 'Clips shown must be between 1 and the number kept.'", "refusal")
    d.js("document.querySelector('#shown').value = '50'")
    d.click("#save-history-privacy")
    d.wait("return document.querySelector('#history-privacy-out').textContent === 'Saved.'", "saved")
    assert d.js("return window.kstPrivacySaved.ignorePatterns") == ["\\d{6,}"]
    assert d.js("return window.kstPrivacySaved.displayLimit") == 50
    d.shot("settings-privacy")
    # Devices: remove the other one; the report says what was re-sealed and what was not.
    open_sect(d, "sect-devices")
    d.wait("return document.querySelectorAll('#trusted-devices li').length === 2", "device rows")
    assert d.js("return document.querySelector('#trusted-devices li .hint').textContent") == "This device"
    assert d.js("return document.querySelectorAll('#trusted-devices button').length") == 1
    assert d.js("return document.querySelector('#trusted-devices button').getAttribute('aria-label')") == "Remove laptop"
    assert not d.js("return document.querySelector('#reset-mesh-note').hidden")
    d.shot("settings-devices")
    d.click("#trusted-devices button")
    d.wait("return document.querySelector('#confirm-title').textContent === 'Remove this device?'", "remove confirm")
    d.click("#confirm-ok")
    d.wait("return document.querySelector('#confirm-title').textContent === 'Device removed'", "removal report")
    assert d.js("return [...document.querySelectorAll('#confirm-body p')].map(p => p.textContent)") == [
        "Device removed. Your other devices will update automatically.",
        "12 stored clips were secured again, but 1 could not be reached. Reconnect the shared folder, then remove the device again to retry.",
        "Set your recovery password again under Security and recovery. The old one no longer works."]
    d.click("#confirm-ok")
    d.wait("return document.querySelectorAll('#trusted-devices li').length === 1", "device removed")
    d.wait("return document.querySelector('#reset-mesh-note').hidden", "mesh note withdrawn")
    # The recovery password from the page, with its live advice.
    open_sect(d, "sect-recovery")
    d.type("#recovery-pass", "Str0ng!Passw")
    d.wait("return document.querySelector('#recovery-rule-strong').classList.contains('met')", "strong")
    d.click("#recovery-set")
    d.wait("return document.querySelector('#recovery-out').textContent === 'Recovery password saved.'", "recovery saved")
    assert d.js("return document.querySelector('#recovery-set').disabled"), "button follows the emptied field"
    d.shot("settings-recovery")
    assert not d.js("return window.kstAlerted === true")


def settings_file_transfers(d, site):
    # File transfers: the receiving mode follows the status, and a new connection policy goes back
    # with the per-contact choices as they were loaded.
    open_settings(d, site)
    open_sect(d, "sect-file-settings")
    d.wait("return document.querySelector('#recv-mode').value === 'always_ask'", "receiving mode from the status")
    d.wait("return document.querySelector('#fsPrivacyMode').value === 'ask_first'", "policy loaded")
    d.js("const s = document.querySelector('#fsPrivacyMode'); s.value = 'relay_default'; s.dispatchEvent(new Event('change'))")
    d.wait("return window.kstPrivacy && window.kstPrivacy.mode === 'relay_default'", "policy sent")
    assert d.js("return window.kstPrivacy.perContact") == {"a@example.com": "force_relay"}
    d.click("#autosave")
    d.wait("return window.kstConfig.auto_save_received === true", "automatic saving stored")


def watched_refreshes(d, site):
    # A program that takes the watches: each refresh hands its reads over with its interval, and
    # a change reaches the page by the program's event, for that refresh alone.
    d.go(site + "/index.html?watch=1")
    d.wait("return document.querySelectorAll('#history li.stacked').length === 3", "history rows")
    d.wait("return ['status', 'clip-files', 'transfers', 'web', 'pair-request', 'take_arrivals']"
           ".every(w => window.kstWatches[w])", "the refreshes handed over")
    status = d.js("return window.kstWatches.status")
    assert status["every_ms"] == 2000
    assert {"get_status", "get_history", "get_peers"} <= {c["name"] for c in status["calls"]}, status
    assert d.js("return window.kstWatches.transfers.calls") == [
        {"name": "transfers_search", "args": {"query": None, "limit": 20, "offset": 0}}]
    d.wait("return document.querySelector('#run-pill').textContent === 'syncing'", "run pill")
    d.js("window.kstConfig.paused = true; window.kstAddClip('clip while watched')")
    d.js("window.kstEmit('page-watch-changed', {watch: 'web'})")
    d.wait("return window.kstCalls.filter(c => c[0] === 'web_status').length >= 2", "the web refresh on its event")
    assert d.js("return document.querySelector('#run-pill').textContent") == "syncing"
    d.js("window.kstEmit('page-watch-changed', {watch: 'status'})")
    d.wait("return document.querySelector('#run-pill').textContent === 'paused'", "the status on its event")
    d.wait("return document.querySelector('#history li .preview').textContent === 'clip while watched'", "the new clip")


def approvals_links_and_updates(d, site):
    # Approval needed: a device that proved its key has Approve, which asks with its id first; one
    # only announced has none. A deep link fills in the account form and links nothing. An install
    # that finds no update gives its button back.
    open_settings(d, site, "?nearby=1&update=0.22.0")
    open_sect(d, "sect-devices")
    d.wait("return document.querySelectorAll('#peers li').length === 2", "devices waiting for approval")
    assert d.js("return [...document.querySelectorAll('#peers li')].map(li => li.querySelectorAll('button').length)") == [1, 0]
    assert d.js("return document.querySelector('#peers li strong').textContent") == "Kitchen <b>PC</b>"
    d.click("#peers li button")
    d.wait("return document.querySelector('#confirm-title').textContent === 'Trust this device?'", "trust question")
    assert "Device ID: 0b000000" in text(d, "confirm-body")
    d.click("#confirm-ok")
    d.wait("return window.kstTrusted && window.kstTrusted.deviceId === '0b000000' && window.kstTrusted.trusted === true", "trust granted")
    # One handler takes a deep link: the link form is filled once, by the page frame.
    assert d.js("return window.kstListenerCount('deep-link-code')") == 1
    d.js("window.kstEmit('deep-link-code', {code: 'ABCDE-12345', base: 'https://elsewhere.invalid'})")
    d.wait("return document.querySelector('#sect-account').open && document.querySelector('#acct-code').value === 'ABCDE-12345'", "link form filled")
    assert text(d, "acct-deeplink-note") == "Linking to an account - confirm below."
    assert not d.js("return window.kstCalls.some(c => c[0] === 'account_link')")
    d.wait("return document.querySelector('#upd-banner button') !== null", "update banner")
    d.click("#upd-banner button")
    d.wait("return document.querySelector('#status-text').textContent.startsWith('No update is available right now.')", "nothing to install")
    d.wait("return document.querySelector('#upd-banner button').textContent === 'Update now' && !document.querySelector('#upd-banner button').disabled", "button back")


def update_line_is_honest(d, site):
    # No version is called the latest before a check has succeeded; a build with no update server
    # says so where its update controls would be, and offers no check that can only fail.
    open_settings(d, site, "?unchecked=1")
    open_sect(d, "sect-general")
    d.wait("return document.getElementById('upd-line').textContent === 'Not checked for updates yet (you have v0.21.56).'", "unchecked line")
    d.click("#upd-check")
    d.wait("return document.getElementById('upd-line').textContent === 'You are on the latest version (v0.21.56).'", "latest after a check")
    open_settings(d, site, "?noupdateserver=1")
    open_sect(d, "sect-general")
    d.wait("return document.getElementById('upd-line').textContent.startsWith('This build does not check for updates')", "no-server line")
    assert "https://kestralon.app/updates/" in text(d, "upd-line")
    for id_ in ("upd-controls", "upd-check"):
        assert not shown(d, id_), id_
    open_sect(d, "sect-help")
    assert not shown(d, "health-update-check")
    d.go(site + "/index.html?fresh=1&noupdateserver=1")
    wait_shown(d, "setup-choice")
    d.wait("return document.getElementById('setup-check-updates').hidden", "no check in the set-up toolbar")
    assert "endpoints" not in d.js("return document.body.innerText")


def settings_failing_toggle(d, site):
    open_settings(d, site, "?fail=set_text_only")
    open_sect(d, "sect-sync")
    d.click("#textonly")
    d.wait("return !document.querySelector('#error-card').hidden", "error shown")
    d.wait("return document.querySelector('#textonly').checked === false", "toggle set back")
    assert d.js("return window.kstConfig.text_only") is False


def controls_without_back_end(d, site):
    # Tabs whose back ends come later stay out of sight; each "Send bug report" opens the report
    # dialog with the exact report, which sends it, never a dead button.
    d.go(site + "/index.html")
    d.wait("return document.querySelectorAll('#history li.stacked').length === 3", "history rows")
    for tab in ("shared", "control"):
        assert not shown(d, "navtab-" + tab), tab + " tab shown"
    assert shown(d, "navtab-files") and shown(d, "navtab-settings") and shown(d, "navtab-web") and shown(d, "navtab-usage")
    d.click("#header-report")
    d.wait("return document.querySelector('#report-dialog').open && document.querySelector('#report-size').textContent.startsWith('About ')", "report preview")
    d.click("#report-send")
    d.wait("return document.querySelector('#report-result').textContent === 'Sent. Thank you.'", "report sent")
    d.click("#report-close")
    d.go(site + "/index.html?fresh=1")
    wait_shown(d, "setup-choice")
    d.click("#setup-report")
    d.wait("return document.querySelector('#report-dialog').open && document.querySelector('#report-preview').textContent.includes('install_id')", "report dialog in set-up")


def help_notices(d, site):
    # The notices with a back end: the self-repair notice (dismissed for good) and the device-list
    # panel of a device waiting for its proof, whose "Check again" asks the back end.
    d.go(site + "/index.html?selfheal=1&trust=no_proof")
    wait_shown(d, "selfheal-notice")
    assert text(d, "selfheal-body").startswith("Kestralon repaired this device's entry in your device list. Nothing to do.")
    wait_shown(d, "vault-trust-panel")
    assert not shown(d, "vault-trust-code") and not shown(d, "vault-trust-recover"), "a waiting device is not offered re-pairing"
    d.shot("help-notices")
    d.click("#selfheal-dismiss")
    d.wait("return window.kstCalls.some(c => c[0] === 'dismiss_selfheal_notice')", "dismissed")
    assert not shown(d, "selfheal-notice")
    d.click("#vault-trust-check")
    d.wait("return document.querySelector('#vault-trust-out').textContent === 'This device is in your device list.'", "check again")
    # The 5-second poll does not bring a dismissed notice back.
    n = d.js("return window.kstCalls.filter(c => c[0] === 'selfheal_notice').length")
    d.wait("return window.kstCalls.filter(c => c[0] === 'selfheal_notice').length > %d" % n, "a later poll", 15)
    assert not shown(d, "selfheal-notice")
    # The panel's way to the details and to a report.
    d.click("#vault-trust-diag")
    d.wait("return document.getElementById('tab-settings').classList.contains('active')"
           " && document.getElementById('sect-diagnostics').open", "technical details open")
    d.click("#navtab-clip")
    d.click("#vault-trust-report")
    d.wait("return document.querySelector('#report-dialog').open", "report dialog")


def transfers_list(d, site):
    # The Send files tab's transfers list: names from other devices as text, a bar that moves,
    # a restart's broken receive said plainly, and a Cancel that the next refresh shows.
    d.go(site + "/index.html")
    d.wait("return document.querySelectorAll('#history li.stacked').length === 3", "history rows")
    d.click("#navtab-files")
    d.wait("return document.querySelector('#tab-files').classList.contains('active')", "Send files tab")
    d.wait("return document.querySelectorAll('#transfers-list li[data-xfer-key^=\"xfer:\"]').length === 3", "transfer rows")
    first = "#transfers-list li:nth-child(1)"
    assert d.js("return document.querySelector(arguments[0] + ' strong').textContent", first) == "<img src=x onerror=alert(2)>"
    assert d.js("return document.querySelectorAll('#transfers-list img').length") == 0
    assert d.js("return document.querySelector(arguments[0] + ' .xfer-bar').getAttribute('aria-valuenow')", first) == "25"
    assert d.js("return document.querySelector(arguments[0] + ' .xfer-status').textContent", first) == "Sending... 25%"
    assert d.js("return document.querySelector('[data-xfer-key=\"xfer:t3\"] .xfer-status').textContent") == "interrupted by restart"
    assert d.js("return [...document.querySelectorAll('[data-xfer-key=\"xfer:t2\"] button')].map(b => b.textContent)") == \
        ["Open", "Show in folder", "x"]
    # This stand-in has no send to a device: the section stays out of sight.
    assert not shown(d, "fs-devices-card")
    d.shot("transfers")
    d.click(first + " button")
    d.wait("return window.kstCalls.some(c => c[0] === 'filesend_cancel' && c[1].transferId === 't1')", "cancel call")
    d.wait("return document.querySelector('#transfers-list li:nth-child(1) .xfer-status').textContent === 'Cancelled'", "cancelled row")
    d.type("#xfer-search", "photo")
    d.wait("return document.querySelectorAll('#transfers-list li[data-xfer-key^=\"xfer:\"]').length === 1", "search")
    # A LAN receive running now: a live row above the rest from its start event, moved by ticks
    # (an unknown id is ignored), ended by its error, and dropped by its remove control.
    ev = "window.kstEmit('lanfile-progress', arguments[0])"
    d.js(ev, {"id": "zz", "kind": "progress", "done": 1, "total": 2})
    d.js(ev, {"id": "r9", "kind": "start", "direction": "receive", "name": "<i>big</i>.iso", "fromName": "Desk", "total": 2048})
    # Its Save card comes with the start, while the file still arrives.
    d.wait("return document.getElementById('lanfile-overlay').classList.contains('show') &&"
           " document.getElementById('lanfile-name').textContent === '<i>big</i>.iso'", "card at the start")
    d.js(ev, {"id": "r9", "kind": "progress", "done": 1024, "total": 2048})
    live = "#transfers-list li[data-xfer-key='lan:r9']"
    q = "document.querySelector(\"" + live + "\")"
    d.wait("return " + q + " !== null && " + q + " === document.querySelector('#transfers-list li')", "live row first")
    assert d.js("return document.querySelector(arguments[0] + ' .xfer-status').textContent", live) == "Receiving... 50% - 1 KB of 2 KB"
    assert d.js("return document.querySelector(arguments[0] + ' .xfer-name').textContent", live) == "From Desk: <i>big</i>.iso"
    assert d.js("return document.querySelectorAll('#transfers-list i').length") == 0
    assert d.js("return document.querySelectorAll('[data-xfer-key^=\"lan:\"]').length") == 1
    d.js(ev, {"id": "r9", "kind": "error", "message": "connection dropped"})
    d.wait("return " + q + ".querySelector('.xfer-status').textContent === 'connection dropped'", "live error")
    d.wait("return !document.getElementById('lanfile-overlay').classList.contains('show')", "card gone with the receive")
    d.click(live + " button.icon")
    d.wait("return " + q + " === null", "live row removed")
    assert not d.js("return window.kstCalls.some(c => c[0] === 'transfers_remove')")
    assert not d.js("return window.kstAlerted === true"), "no script ran"
    # "Cancel all" from the keyboard: its dialog closes, the list is empty, the two list buttons
    # are off over it, and the keyboard lands on a control still there, never the page's body.
    d.js("document.getElementById('xfer-cancel-all').focus()")
    d.keys("\ue007")
    d.wait("return document.getElementById('confirm-overlay').classList.contains('show')", "cancel-all dialog")
    d.click("#confirm-ok")
    d.wait("return window.kstCalls.some(c => c[0] === 'filesend_cancel_all')", "cancel-all call")
    d.wait("return document.getElementById('xfer-cancel-all').disabled && document.getElementById('xfer-clear').disabled",
           "list buttons off over an empty list")
    d.wait("const e = document.activeElement; return !!e && e !== document.body && !e.disabled", "focus kept")
    # The Receiving block's "Settings" link opens the file settings.
    d.click("#filesend-autosave-link")
    d.wait("return document.getElementById('tab-settings').classList.contains('active') &&"
           " document.getElementById('sect-file-settings').open", "file settings")


# Watches the page while it sits untouched until each named read has been made again (the
# refreshes' own turns): what it changed in the document and the frames it asked for.
IDLE_WATCH_JS = """
const reads = arguments[0];
const count = (name) => window.kstCalls.filter(c => c[0] === name).length;
if (window.kstIdle) window.kstIdle.observer.disconnect();
const idle = {changes: [], frames: window.kstFrameRequests,
              reads: Object.fromEntries(reads.map(r => [r, count(r)]))};
idle.observer = new MutationObserver((list) => {
  for (const m of list) {
    const el = m.target.nodeType === 1 ? m.target : m.target.parentElement;
    idle.changes.push(m.type + " " + (m.attributeName || "") + " in #" + (el && el.closest("[id]") ? el.closest("[id]").id : "?"));
  }
});
idle.observer.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
window.kstIdle = idle;
"""
IDLE_READ_AGAIN = "return arguments[0].every(r => window.kstCalls.filter(c => c[0] === r).length > window.kstIdle.reads[r])"
IDLE_RESULT_JS = """
const idle = window.kstIdle;
idle.observer.disconnect();
return {changes: idle.changes, frames: window.kstFrameRequests - idle.frames,
        running: document.getAnimations().filter(a => a.playState === "running").map(a => {
          const t = a.effect && a.effect.target;
          return (a.animationName || a.transitionProperty || "animation") + " on " + (t ? t.id || t.className || t.tagName : "?");
        })};
"""


def settles_idle(d, what, reads):
    # A window nobody touches draws nothing: with the GL compositor on a machine without a GPU,
    # one repaint a second costs its web process some 14,000 wake-ups a minute. So between two turns of its refreshes the page changes nothing in its document, asks for
    # no frame after frame, and runs no animation, shown or not.
    d.wait("return document.getAnimations().every(a => a.playState !== 'running')", what + ": animations over", 10)
    d.js(IDLE_WATCH_JS, reads)
    deadline = time.time() + 15
    while not d.js(IDLE_READ_AGAIN, reads):
        assert time.time() < deadline, what + ": the refreshes did not run again"
        time.sleep(0.1)
    got = d.js(IDLE_RESULT_JS)
    assert not got["running"], "%s: animations run: %s" % (what, got["running"])
    assert got["frames"] <= 2, "%s: the page asked for %d frames" % (what, got["frames"])
    assert not got["changes"], "%s: an idle refresh changed the document: %s" % (what, got["changes"][:12])


def idle_after_a_restart(d, site):
    # What a restart mid-send leaves on either side: the Send files tab with a send broken off, a
    # receive waiting for its sender, a live send resumed, and the "Received" notice over it;
    # then the Save card of a file that waited.
    d.go(site + "/index.html?resumed=1&arrivals=1")
    d.wait("return document.getElementById('arrival-overlay').classList.contains('show')", "the notice")
    ticks = browser_cpu_ticks()
    d.js("document.getElementById('navtab-files').click()")
    d.wait("return document.querySelector('#tab-files').classList.contains('active') &&"
           " document.querySelector('[data-xfer-key=\"xfer:t4\"]') !== null", "Send files tab with the resumed rows")
    ev = "window.kstEmit('lanfile-progress', arguments[0])"
    d.js(ev, {"id": "s6", "kind": "start", "direction": "send", "name": "again.iso", "fromName": "Desk", "total": 2048})
    d.js(ev, {"id": "s6", "kind": "progress", "done": 1024, "total": 2048})
    d.wait("return document.querySelector('[data-xfer-key=\"lan:s6\"] .xfer-status').textContent.startsWith('Sending... 50%')",
           "the live send row")
    assert d.js("return document.querySelector('[data-xfer-key=\"xfer:t4\"] .xfer-status').textContent") == "Interrupted - will retry"
    assert d.js("return document.getElementById('arrival-overlay').classList.contains('show')")
    # The rows came and the tab outgrew the window: the engine's own overlay scroll bar showed
    # and faded, drawing every frame of it for seconds (100 to 290 ticks a second where drawing
    # the tab once takes some 40 and a settled window 1).
    assert d.js("return document.documentElement.scrollHeight > innerHeight"), "the tab is taller than the window"
    time.sleep(3)  # an observation window, not a wait: nothing in the page is to change
    drawn = browser_cpu_ticks() - ticks
    assert drawn <= 150, "the window drew on after its rows came: %d ticks in 3 s" % drawn
    settles_idle(d, "resumed rows under the notice", ["transfers_search", "take_arrivals"])
    d.js("document.getElementById('arrival-close').click()")
    d.wait("return !document.getElementById('arrival-overlay').classList.contains('show')", "notice closed")
    settles_idle(d, "resumed rows", ["transfers_search", "take_arrivals"])
    card_opens(d, site + "/index.html?lanoffer=1&resumed=1", "lanfile", "lanfile-decline", "lan-offer-idle")
    settles_idle(d, "the Save card", ["poll_incoming_lan_files", "transfers_search"])


def card_opens(d, url, card, focus, shot):
    # The overlay `card` opens by itself on `url` with the focus on `focus`; peer texts in it
    # made no markup.
    d.go(url)
    d.wait("return document.querySelector('#%s-overlay').classList.contains('show')" % card, card + " card")
    assert d.js("return document.querySelectorAll('#%s-overlay b').length" % card) == 0
    d.wait("return document.activeElement.id === '%s'" % focus, "focus on " + focus)
    d.shot(shot)


def lan_offer_card(d, site):
    # A LAN offer from an own device: its card names device and file as text; Save answers it,
    # and the offer, still returned until then, is not queued twice.
    card_opens(d, site + "/index.html?lanoffer=1", "lanfile", "lanfile-decline", "lan-offer")
    assert text(d, "lanfile-from") == "Save file from Laptop?"
    assert text(d, "lanfile-name") == "<b>notes</b>.txt"
    d.click("#lanfile-save")
    d.wait("return window.kstCalls.some(c => c[0] === 'save_incoming_lan_file' && c[1].transferId === 'o1')", "save call")
    d.wait("return !document.querySelector('#lanfile-overlay').classList.contains('show')", "card closed")
    assert d.js("return window.kstCalls.filter(c => c[0] === 'save_incoming_lan_file').length") == 1


# A file received, and the program's word that the arrivals changed (the page reads them at once).
ARRIVE = "window.kstArrive(%s); window.kstEmit('page-watch-changed', {watch: 'take_arrivals'})"
TAKE_ARRIVALS_NOW = "window.kstEmit('page-watch-changed', {watch: 'take_arrivals'})"


def arrival_dialog(d, site):
    # Two files received in one take: one notice says both (their names as text), with no Open
    # for several; Show in folder shows the first one's folder and closes it. A file alone keeps
    # its own dialog, whose Open calls the opener with its path; Escape closes like Close.
    card_opens(d, site + "/index.html?arrivals=1", "arrival", "arrival-close", "arrival")
    assert text(d, "arrival-title") == "Received 2 files"
    assert text(d, "arrival-names") == "<b>a</b>.png and b.txt"
    assert not d.js("return document.getElementById('arrival-open').getClientRects().length")
    d.click("#arrival-reveal")
    d.wait("return window.kstCalls.some(c => c[0] === 'reveal_received_path' && c[1].path === '/tmp/dl/a.png')", "reveal call")
    d.wait("return !document.querySelector('#arrival-overlay').classList.contains('show')", "notice closed")
    d.js(ARRIVE % "{name: 'c.txt', path: '/tmp/dl/c.txt'}")
    d.wait("return document.getElementById('arrival-title').textContent === 'Received c.txt'", "a single arrival", 10)
    assert not shown(d, "arrival-names")
    d.click("#arrival-open")
    d.wait("return window.kstCalls.some(c => c[0] === 'open_received_path' && c[1].path === '/tmp/dl/c.txt')", "open call")
    d.wait("return !document.querySelector('#arrival-overlay').classList.contains('show')", "dialog closed")
    d.js(ARRIVE % "{name: 'd.txt', path: '/tmp/dl/d.txt'}")
    d.wait("return document.getElementById('arrival-title').textContent === 'Received d.txt'", "another arrival", 10)
    d.js("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
    d.wait("return !document.querySelector('#arrival-overlay').classList.contains('show')", "dialog closed")
    assert not d.js("return window.kstCalls.some(c => c[0] === 'open_received_path' && c[1].path === '/tmp/dl/d.txt')")


def waiting_files_saved_together(d, site):
    # Three files waited (as after a restart): a card each, and no dialog over the card being
    # answered while the saved files are handed over; once the last is answered, one notice says
    # all three. Four clicks in all, not six.
    card_opens(d, site + "/index.html?lanoffers=3", "lanfile", "lanfile-decline", "lan-offers-waiting")
    assert text(d, "lanfile-queue") == "1 of 3"
    for left in (2, 1):
        takes = d.js("return window.kstCalls.filter(c => c[0] === 'take_arrivals').length")
        d.click("#lanfile-save")
        d.wait("return document.getElementById('lanfile-name').textContent === 'waiting-%d.txt'" % (3 - left), "the next card")
        # The saved file has been handed over, and waits.
        d.js(TAKE_ARRIVALS_NOW)
        d.wait("return window.kstCalls.filter(c => c[0] === 'take_arrivals').length > %d" % takes, "an arrivals take", 10)
        assert not d.js("return document.getElementById('arrival-overlay').classList.contains('show')"), "a dialog over the card"
        assert d.js("return document.getElementById('lanfile-overlay').contains(document.activeElement)"), "focus left the card"
    d.click("#lanfile-save")
    d.wait("return document.getElementById('arrival-overlay').classList.contains('show')", "the notice")
    assert not d.js("return document.getElementById('lanfile-overlay').classList.contains('show')")
    assert text(d, "arrival-title") == "Received 3 files"
    assert text(d, "arrival-names") == "waiting-0.txt, waiting-1.txt and waiting-2.txt"
    d.shot("arrivals-saved-together")
    d.click("#arrival-close")
    d.wait("return !document.getElementById('arrival-overlay').classList.contains('show')", "notice closed")
    assert d.js("return window.kstCalls.filter(c => c[0] === 'save_incoming_lan_file').length") == 3


def hero_drop(d, site):
    # Files dragged over the window light the hero zone; dropped away from any tile they are
    # staged (the same drop arriving again at once counts once); dropped on a device tile they go
    # to that device at once and the staged files stay as they were.
    d.go(site + "/index.html?devices=1")
    d.wait("return document.querySelectorAll('#history li.stacked').length === 3", "history rows")
    d.wait("return document.querySelector('#fs-tiles .send-tile') !== null", "device tile")
    d.js("window.kstEmit('kst://drag-enter', {position: {x: 5, y: 5}})")
    d.wait("return document.getElementById('hero-drop').classList.contains('dragover')", "drag over")
    d.js("window.kstEmit('kst://drag-leave', null)")
    d.wait("return !document.getElementById('hero-drop').classList.contains('dragover')", "drag left")
    d.js("window.kstEmit('kst://drag-enter', {position: {x: 5, y: 5}});"
         "const drop = {paths: ['/tmp/a <b>1<b>.txt', '/tmp/b.txt'], position: {x: 2, y: 2}};"
         "window.kstEmit('kst://drag-drop', drop); window.kstEmit('kst://drag-drop', {...drop, paths: ['/tmp/c.txt']});")
    d.wait("return document.getElementById('tab-files').classList.contains('active')", "Send files tab")
    d.wait("return document.getElementById('hero-count').textContent === '2 files ready'", "two staged")
    chips = d.js("return [...document.querySelectorAll('#hero-chips li span')].map(s => s.textContent)")
    assert chips == ["a <b>1<b>.txt", "b.txt"], chips
    assert d.js("return document.querySelectorAll('#hero-chips b').length") == 0
    assert not d.js("return document.getElementById('hero-drop').classList.contains('dragover')")
    assert d.js("return document.querySelector('#fs-tiles .send-tile').classList.contains('ready')")
    d.shot("hero-staged")
    # Past the de-duplication window, a drop onto the device tile sends just that file there.
    d.js_async("const done = arguments[arguments.length - 1]; setTimeout(() => {"
               "const t = document.querySelector('#fs-tiles .send-tile'); t.scrollIntoView({block: 'center'});"
               "const r = t.getBoundingClientRect(), k = window.devicePixelRatio || 1;"
               "window.kstEmit('kst://drag-drop', {paths: ['/tmp/d.bin'], position: {x: (r.left + r.width / 2) * k, y: (r.top + r.height / 2) * k}});"
               "done(true); }, 350);")
    d.wait("return window.kstCalls.some(c => c[0] === 'transfers_send' && c[1].targetDeviceId === 'dev-lap')", "sent to the tile")
    sends = d.js("return window.kstCalls.filter(c => c[0] === 'transfers_send' && c[1].targetDeviceId).map(c => c[1].paths)")
    assert sends == [["/tmp/d.bin"]], sends
    assert d.js("return document.getElementById('hero-count').textContent") == "2 files ready"
    # Clear empties the zone without opening the picker; a click on the empty zone opens it.
    d.click("#hero-clear")
    d.wait("return !document.getElementById('hero-empty').hidden", "zone empty")
    assert not d.js("return window.kstCalls.some(c => c[0] === 'pick_files_for_send')")
    d.js("document.getElementById('hero-empty').focus()")
    d.keys(" ")
    d.wait("return document.getElementById('hero-count').textContent === '2 files ready'", "picked files staged")
    assert d.js("return window.kstCalls.filter(c => c[0] === 'pick_files_for_send').length") == 1


def takeover_card(d, site):
    # Two internet offers wait: the card shows the first, its sender and file as text, with the
    # focus on Decline; Escape answers nothing; Accept moves the card to the second; the second,
    # answered on another device, shows as withdrawn with its buttons off until the next poll;
    # Options leads to the file settings and the card comes back; "Always accept" on its row
    # answers with trust, and with no offer left the card goes.
    card_opens(d, site + "/index.html?offers=1", "takeover", "takeover-decline", "takeover")
    assert text(d, "takeover-from") == "<img src=x onerror=alert(2)> wants to send you a file"
    assert d.js("return document.querySelectorAll('#takeover-overlay img, #transfers-list img').length") == 0
    assert [text(d, "takeover-queue"), text(d, "takeover-name"), text(d, "takeover-size")] == ["1 of 2", "<b>plan</b>.pdf", "3 MB"]
    row = "[data-xfer-key=\"offer:io1\"]"
    d.wait("return document.querySelector('[data-xfer-key=\"offer:io1\"]') !== null", "offer row")
    assert d.js("return document.querySelector(arguments[0] + ' .xfer-status').textContent", row) == "Wants to send you a file (1-10 MB)"
    assert d.js("return [...document.querySelectorAll(arguments[0] + ' button')].map(b => b.textContent)", row) == \
        ["Accept", "Decline", "Always accept"]
    # The rows stand under the modal card, so the view table cannot walk them: axe checks them here.
    rows = view_checks.Checker(d, None, None, "light")
    rows.accessibility(view_checks.View("offer-rows", None, root="transfers-list"))
    assert not rows.problems, rows.problems
    d.js("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
    polls = d.js("return window.kstCalls.filter(c => c[0] === 'filesend_offers').length")
    d.wait("return window.kstCalls.filter(c => c[0] === 'filesend_offers').length > %d" % polls, "next offers poll", 10)
    assert d.js("return document.querySelector('#takeover-overlay').classList.contains('show')")
    assert not d.js("return window.kstCalls.some(c => c[0] === 'filesend_respond')")
    d.click("#takeover-accept")
    d.wait("return window.kstCalls.some(c => c[0] === 'filesend_respond' && c[1].transferId === 'io1' && c[1].accept === true"
           " && c[1].trustSender === false)", "accept call")
    d.wait("return document.getElementById('takeover-from').textContent === 'bob@example.org wants to send you a file'", "second offer")
    assert d.js("return document.getElementById('takeover-queue').hidden")
    assert d.js("return document.getElementById('takeover-overlay').contains(document.activeElement)")
    d.js("window.kstEmit('filesend-offer-revoked', {transferId: 'io2'})")
    assert [text(d, "takeover-from"), text(d, "takeover-size")] == ["Handled on your other device", "This offer was withdrawn."]
    assert d.js("return document.getElementById('takeover-accept').disabled && document.getElementById('takeover-decline').disabled")
    d.shot("takeover-withdrawn")
    # The stand-in still holds it: the next poll shows it again.
    d.wait("return !document.getElementById('takeover-accept').disabled", "card back after the poll", 10)
    d.click("#takeover-options")
    d.wait("return document.getElementById('tab-settings').classList.contains('active')"
           " && document.getElementById('sect-file-settings').open", "file settings")
    d.wait("return document.querySelector('#takeover-overlay').classList.contains('show')", "card back", 10)
    d.js("[...document.querySelectorAll('[data-xfer-key=\"offer:io2\"] button')].find(b => b.textContent === 'Always accept').click()")
    d.wait("return window.kstCalls.some(c => c[0] === 'filesend_respond' && c[1].transferId === 'io2' && c[1].trustSender === true)",
           "always accept call")
    d.wait("return !document.querySelector('#takeover-overlay').classList.contains('show')", "card gone", 10)
    assert d.js("return window.kstCalls.filter(c => c[0] === 'filesend_respond').length") == 2
    assert not d.js("return window.kstAlerted === true"), "no script ran"


def paired_banner(d, site):
    # The Clipboard tab's "Add a device" opens the overlay; the device picked types its code and is
    # added: the overlay closes and the banner names it as text.
    d.go(site + "/index.html?waiting=1&paired=1")
    d.click("#navtab-clip")
    d.click("#adddev-open-main")
    d.wait("return document.querySelector('#adddev-nearby-list button') !== null", "nearby row")
    d.click("#adddev-nearby-list button")
    d.wait("return !document.getElementById('paired-banner').hidden", "paired banner")
    assert not d.js("return document.getElementById('adddev-overlay').classList.contains('show')")
    assert text(d, "paired-banner") == "Added <img src=x onerror=alert(2)>. It will sync with this computer automatically."
    assert d.js("return document.querySelectorAll('#paired-banner img').length") == 0
    d.shot("paired-banner")


def membership_extras(d, site):
    # The removed-by banner, the outdated line and the collapsed removed list, names as text; the
    # re-admit question comes once: No dismisses it and later ticks do not ask again.
    d.go(site + "/index.html?membership=1")
    d.wait("return document.getElementById('confirm-overlay').classList.contains('show')", "re-admit question", 20)
    assert text(d, "confirm-title") == "Re-add <img src=x onerror=alert(2)>?"
    assert [p for p in d.js("return [...document.querySelectorAll('#confirm-body p')].map(p => p.textContent)")] == [
        "<img src=x onerror=alert(2)> was removed on desk; pairing again re-admits it.", "Re-add it to this mesh?"]
    assert text(d, "confirm-ok") == "Re-add"
    d.click("#confirm-cancel")
    d.wait("return window.kstReadmitDismissed === 1", "dismissed")
    ticks = d.js("return window.kstCalls.filter(c => c[0] === 'pending_readmit_cmd').length")
    d.wait("return window.kstCalls.filter(c => c[0] === 'pending_readmit_cmd').length > %d" % (ticks + 1), "two more ticks", 10)
    assert not d.js("return document.getElementById('confirm-overlay').classList.contains('show')")
    d.click("#navtab-settings")
    d.click("#sect-devices > summary")
    wait_shown(d, "membership-removed-banner")
    assert text(d, "membership-removed-text") == "Removed from the mesh by <img src=x onerror=alert(2)>."
    assert d.js("return [...document.querySelectorAll('#membership-outdated li')].map(l => l.textContent)") == [
        "Update Old PC so it learns new devices."]
    assert text(d, "membership-removed-summary") == "Removed devices (2)"
    assert not d.js("return document.getElementById('membership-removed').open")
    assert d.js("return [...document.querySelectorAll('#membership-removed-list li')].map(l => l.textContent)") == [
        "<img src=x onerror=alert(2)>Removed on desk. Pair again to re-add.", "m8Removed on desk, Laptop. Pair again to re-add."]
    assert d.js("return document.querySelectorAll('#sect-devices img').length") == 0
    d.shot("membership-extras")


def waiting_banner(d, site):
    # A nearby device that wants to join: the Clipboard tab's banner names it as text; "Not now"
    # hides it for this set of devices; "Show it a code" opens Add a device and mints a code for it.
    d.go(site + "/index.html?waiting=1")
    d.click("#navtab-clip")
    wait_shown(d, "pair-waiting-banner")
    assert text(d, "pair-waiting-text") == '"<img src=x onerror=alert(2)>" wants to join. It only gets in once you show it a code.'
    assert d.js("return document.querySelectorAll('#pair-waiting-banner img').length") == 0
    d.shot("waiting-banner")
    d.click("#pair-waiting-later")
    d.wait("return document.getElementById('pair-waiting-banner').hidden", "banner hidden")
    # The next poll answers the same device: the banner stays hidden.
    polls = d.js("return window.kstCalls.filter(c => c[0] === 'lan_approve_browse_poll_cmd').length")
    d.wait("return window.kstCalls.filter(c => c[0] === 'lan_approve_browse_poll_cmd').length > %d" % polls, "next poll")
    d.wait("return window.kstCalls.filter(c => c[0] === 'lan_approve_browse_poll_cmd').length > %d" % (polls + 1), "poll after")
    assert d.js("return document.getElementById('pair-waiting-banner').hidden")
    d.go(site + "/index.html?waiting=1")
    d.click("#navtab-clip")
    wait_shown(d, "pair-waiting-banner")
    d.click("#pair-waiting-show")
    d.wait("return document.getElementById('adddev-nearby-code').textContent === '12345678'", "code shown")
    assert d.js("return window.kstCalls.some(c => c[0] === 'lan_approve_deliver_cmd' && c[1].hosts[0] === '192.168.1.7' && c[1].port === 41000)")
    d.shot("waiting-banner-code")
    # One "Advanced: device identification" holds the row's fingerprint, as text; the manual codes
    # stay closed until asked for.
    shown_ids = ("return [...document.querySelectorAll('#adddev-overlay summary')].filter(s => s.offsetParent !== null"
                 " && s.textContent === 'Advanced: device identification').length")
    assert d.js(shown_ids) == 1
    assert d.js("return document.getElementById('adddev-nearby-fp-list').textContent") == "<img src=x onerror=alert(2)>: ab12 cd34 ef56 7890"
    assert not d.js("return document.getElementById('adddev-manual').open")


def send_to_device(d, site):
    # With a back end that queues sends to a device: a tile per trusted device online; a click with
    # nothing staged opens the picker, then the picked files are queued for that device in one call
    # and show in the transfers list.
    d.go(site + "/index.html?devices=1")
    d.wait("return document.querySelectorAll('#history li.stacked').length === 3", "history rows")
    d.click("#navtab-files")
    d.wait("return document.querySelector('#tab-files').classList.contains('active')", "Send files tab")
    wait_shown(d, "fs-devices-card")
    d.wait("return document.querySelector('#fs-tiles .send-tile') !== null", "device tile")
    assert d.js("return document.querySelector('#fs-tiles .send-tile').textContent") == "Send to Laptop"
    d.click("#fs-tiles .send-tile")
    d.wait("return window.kstCalls.filter(c => c[0] === 'transfers_send' && c[1].targetDeviceId === 'dev-lap').length === 1",
           "one queuing call")
    sends = d.js("return window.kstCalls.filter(c => c[0] === 'transfers_send' && c[1].targetDeviceId).map(c => c[1])")
    assert sends[0]["paths"] == ["/tmp/report.pdf", "/tmp/notes.txt"]
    assert not d.js("return window.kstCalls.some(c => c[0] === 'send_file_path_to_device')")
    d.wait("return document.querySelector('#status-text').textContent === 'Queued 2 files for Laptop.'", "queued status")
    d.wait("return [...document.querySelectorAll('#transfers-list .xfer-name')].some(e => e.textContent.includes('report.pdf'))",
           "queued row in the list")


def filesend_outage(d, site):
    # The outage line follows the status record alone (no sync error here); "Retry now" counts down
    # to now at once and asks for a poll; the back end then reports the server back and the line goes.
    d.go(site + "/index.html?fsdown=1")
    d.click("#navtab-files")
    wait_shown(d, "filesend-unreachable")
    assert d.js("return document.getElementById('error-card').hidden")
    assert text(d, "filesend-unreachable-text") == "Cannot reach kestralon.app for file transfers."
    d.wait("return /^Retrying in \\d+ s$/.test(document.getElementById('filesend-unreachable-countdown').textContent)", "countdown")
    d.shot("filesend-outage")
    d.click("#filesend-retry-now")
    assert text(d, "filesend-unreachable-countdown") == "Retrying now..."
    assert d.js("return window.kstCalls.filter(c => c[0] === 'filesend_poll_now').length") == 1
    d.wait("return document.getElementById('filesend-unreachable').hidden", "line gone after the poll", 10)
    assert d.js("const c = document.getElementById('filesend-unreachable-countdown'); return c.hidden && c.textContent === ''")
    # Without an account the gate hint stands on the tab and leads to the account section.
    wait_shown(d, "filesend-gate")
    assert text(d, "filesend-gate") == ("Link an internet account to send files to anyone by email or by link, from anywhere. "
                                        "Set up internet sending in Settings.")
    d.click("#filesend-gate-link")
    d.wait("return document.getElementById('tab-settings').classList.contains('active') && document.getElementById('sect-account').open",
           "account section")


def send_tiles_without_account(d, site):
    # Peers on the network not trusted yet get tiles (names as text); a click offers each staged
    # file to the mesh in its own call, a failed one reported and the next still sent. Without an
    # account "Email..." and "Get a link" lead to the gate hint; with nobody there the empty hint.
    d.go(site + "/index.html?send=untrusted")
    d.click("#navtab-files")
    wait_shown(d, "fs-devices-card")
    d.wait("return document.querySelectorAll('#fs-tiles .send-tile').length === 2", "two peer tiles")
    assert d.js("return [...document.querySelectorAll('#fs-tiles .send-tile')].map(b => b.textContent)") == [
        "<img src=x onerror=alert(2)>On your network", "Unnamed device (0c000000)On your network"]
    assert d.js("return document.querySelectorAll('#fs-tiles img').length") == 0
    assert d.js("return document.getElementById('send-empty-hint').hidden")
    assert d.js("return [...document.querySelectorAll('#fs-account-tiles .send-tile .tile-label')].map(e => e.textContent)") == [
        "Email...", "Get a link"]
    d.shot("send-tiles-untrusted")
    d.click("#fs-tiles .send-tile")
    d.wait("return window.kstCalls.filter(c => c[0] === 'send_file_path').length === 2", "one offer a file")
    assert d.js("return window.kstCalls.filter(c => c[0] === 'send_file_path').map(c => c[1].path)") == ["/tmp/report.pdf", "/tmp/notes.txt"]
    d.wait("return document.getElementById('error').textContent === 'No trusted device is online to offer the file to.'", "failure shown")
    d.wait("return !document.querySelector('#fs-tiles .send-tile').disabled", "tile enabled again")
    for tile in ("email", "link"):
        d.js("window.scrollTo(0, 0)")
        d.click("#fs-account-tiles .send-tile[data-kind='%s']" % tile)
        d.wait("const r = document.getElementById('filesend-gate').getBoundingClientRect();"
               " return r.top >= 0 && r.bottom <= innerHeight", "gate in view")
        assert d.js("return document.getElementById('fs-email-card').hidden")
    assert not d.js("return window.kstCalls.some(c => c[0] === 'share_file' || c[0] === 'filesend_send')")
    d.go(site + "/index.html?send=empty")
    d.click("#navtab-files")
    wait_shown(d, "send-empty-hint")
    # Nothing below to add a contact to without an account: the hint names what there is.
    assert text(d, "send-empty-hint") == ('No other devices found yet. Add one with "Add a device" on the Clipboard tab,'
                                          " or link an internet account to send by email.")


def web_tab_without_an_address(d, site):
    # Web access on with no address a phone can reach: nothing to copy, open or scan, and the line
    # says why in the page's own type; with an address, its buttons are there.
    # Without a host name the address is listed once, in its IP row.
    for query, host, ip in (("?web=noaddress", False, False), ("?web=nohost", False, True), ("?web=on", True, True)):
        d.go(site + "/index.html" + query)
        d.wait("return document.querySelector('#running').style.display === ''", "running pane")
        d.click("#navtab-web")
        wait_shown(d, "web-access")
        for buttons, reach in ((("web-host-copy", "web-host-open", "web-host-qr"), host), (("web-ip-copy", "web-ip-open"), ip)):
            d.wait("return arguments[0].every((id) => (document.getElementById(id).getClientRects().length > 0) === arguments[1])"
                   .replace("arguments[0]", json.dumps(buttons)).replace("arguments[1]", json.dumps(reach)), "buttons follow the address")
        assert shown(d, "web-no-address") is not ip
        if not ip:
            assert d.js("return getComputedStyle(document.getElementById('web-no-address')).fontFamily") == \
                d.js("return getComputedStyle(document.body).fontFamily")
            assert "-" not in [text(d, "web-host-url"), text(d, "web-ip-url")] or not shown(d, "web-ip-url")
            d.shot("web-no-address")


def layout_of_forms_tiles_and_links(d, site):
    # Each account card's heading stands above its fields, which take the card's width; the e-mail
    # and link tiles share one width; a link to a Settings section lands with its heading below
    # the sticky tab bar.
    open_settings(d, site, "?send=untrusted")
    open_sect(d, "sect-account")
    wait_shown(d, "acct-choice")
    for heading_field in (("Create account", "acct-create-email"), ("Already have an account?", "acct-signin-pass")):
        box = d.js("const f = document.getElementById(arguments[1]); const card = f.closest('.card');"
                   " const h = [...card.children].find((e) => e.textContent === arguments[0]);"
                   " const c = card.getBoundingClientRect(), r = f.getBoundingClientRect(), t = h.getBoundingClientRect();"
                   " return [t.bottom <= r.top, r.width >= c.width - 2 * 13 - 3];", *heading_field)
        assert box == [True, True], (heading_field, box)
    # In the default window's width, where the tiles' texts differ in length.
    in_frame(d, site, "/index.html?send=untrusted", 460)
    d.wait("return document.querySelector('#running').style.display === ''", "running pane")
    view_checks.open_tab(d, "files")
    d.wait("return document.querySelectorAll('#fs-account-tiles .send-tile').length === 2", "e-mail and link tiles")
    widths = d.js("return [...document.querySelectorAll('#fs-account-tiles .send-tile')].map((b) => Math.round(b.getBoundingClientRect().width))")
    assert widths[0] == widths[1], widths
    d.click("#filesend-autosave-link")
    d.wait("const s = document.querySelector('#sect-file-settings > summary').getBoundingClientRect().top,"
           " n = document.querySelector('nav').getBoundingClientRect().bottom; return s >= n - 1 && s < n + 40", "section below the bar")
    d.s("POST", "/frame/parent", {})


def servers_this_build_lacks(d, site):
    # No account server: the account section says so in place of its forms, and the Send files tab
    # offers no e-mail or link tiles and names no account. With a server, a failed "Create account"
    # answers on the card's own line beside its button, not in the card at the top of the page.
    open_settings(d, site, "?noaccountserver=1")
    open_sect(d, "sect-account")
    d.wait("return document.getElementById('acct-status').textContent.startsWith('This build has no account server')", "no-server line")
    assert not shown(d, "acct-choice")
    d.click("#navtab-files")
    wait_shown(d, "filesend-gate")
    assert text(d, "filesend-gate").startswith("This build has no account server, so files cannot be sent by email")
    assert not shown(d, "filesend-gate-link") and not shown(d, "fs-account-tiles")
    assert "kestralon.app account" not in d.js("return document.body.innerText")
    open_settings(d, site)
    open_sect(d, "sect-account")
    wait_shown(d, "acct-choice")
    d.type("#acct-create-email", "me@example.org")
    d.type("#acct-create-pass", "Long-enough-1")
    d.click("#acct-create-btn")
    d.wait("return document.getElementById('acct-create-out').textContent.startsWith('The account server could not be reached.')", "answer beside the button")
    assert d.js("return document.getElementById('error-card').hidden")
    # No report server: the report dialog says so at once, with no form to fill, and offers e-mail.
    d.go(site + "/index.html?noreportserver=1")
    d.wait("return document.querySelector('#running').style.display === ''", "running pane")
    d.click("#header-report")
    d.wait("return document.getElementById('report-dialog').open && !document.getElementById('report-email').hidden", "no-server dialog")
    assert text(d, "report-result").startswith("This build has no report server")
    assert not shown(d, "report-body") and not shown(d, "report-send")
    d.shot("report-no-server")
    d.click("#report-email")
    d.wait("return window.kstCalls.some(c => c[0] === 'email_support')", "e-mail support")
    d.click("#report-close")
    d.wait("return !document.getElementById('report-dialog').open", "dialog closed")
    assert not d.js("return window.kstCalls.some(c => c[0] === 'send_report')")
    # None of the three servers: what needs one is off and cannot be changed, with its reason, or
    # not there at all; the stored settings stay as they were.
    open_settings(d, site, "?noaccountserver=1&noreportserver=1&notelemetryserver=1&autoreports=1&shared=1")
    assert [text(d, i) for i in ("header-report", "diag-send-report")] == ["Report a problem"] * 2
    open_sect(d, "sect-privacy")
    for box, why in (("telemetry", "This build has no statistics server"), ("set-auto-reports", "This build has no report server")):
        assert d.js("const b = document.getElementById(arguments[0]); return b.disabled && !b.checked", box), box
        assert shown(d, box + "-noserver") and text(d, box + "-noserver").startswith(why), box
    assert d.js("return window.kstConfig.telemetry_enabled === true && window.kstConfig.auto_send_reports === true")
    open_sect(d, "sect-file-settings")
    assert not shown(d, "fs-contact-settings") and shown(d, "fs-savedir")
    d.open_tab("usage")
    d.wait("return document.getElementById('usage-body').textContent.includes('Sent')", "usage drawn")
    assert "Relay" not in text(d, "usage-body")
    # The share's internet box is not offered, and a save keeps the stored choice.
    d.open_tab("shared")
    d.click("#shared-manage")
    d.wait("return document.getElementById('shared-path').value === '/home/user/Shared'", "share settings")
    assert d.js("return document.getElementById('shared-internet').closest('label').hidden")
    assert text(d, "shared-internet-error").startswith("This build has no account server")
    d.js("window.kstCalls.length = 0")
    d.click("#shared-save")
    d.wait("return window.kstCalls.some(c => c[0] === 'shared_files_configure')", "saved")
    assert d.js("return window.kstCalls.find(c => c[0] === 'shared_files_configure')[1].settings.internet") is False
    # With the servers the same controls are offered as stored.
    open_settings(d, site, "?autoreports=1")
    assert text(d, "header-report") == "Send bug report"
    open_sect(d, "sect-privacy")
    assert d.js("const b = document.getElementById('set-auto-reports'); return !b.disabled && b.checked")
    assert not shown(d, "telemetry-noserver")
    open_sect(d, "sect-file-settings")
    assert shown(d, "fs-contact-settings")


def nowhere_to_send(d, site):
    # With no other device and no account, the drop zone says so and takes no file, dropped or
    # handed over; "Open Send files" on the card of a copy too large for a clip hands its files to
    # the tab, which stages them where there is a device to send to.
    d.go(site + "/index.html?toolarge=1&send=empty")
    d.wait("return document.querySelector('#running').style.display === ''", "running pane")
    d.open_tab("clip")
    d.wait("return document.querySelector('#file-clip-approval button') !== null", "too-large card")
    d.click("#file-clip-approval button")
    d.wait("return document.getElementById('tab-files').classList.contains('active')", "Send files tab")
    d.wait("return document.getElementById('hero-error').textContent === 'Nothing was added: there is no device to send to yet.'", "said")
    assert text(d, "hero-empty") == "There is no device to send to yet."
    assert d.js("return document.getElementById('hero-staged').hidden")
    d.js("window.kstEmit('kst://drag-drop', {paths: ['/tmp/notes.txt'], position: {x: 2, y: 2}})")
    assert d.js("return document.getElementById('hero-staged').hidden && document.querySelectorAll('#hero-chips li').length === 0")
    d.click("#hero-empty")
    assert not d.js("return window.kstCalls.some(c => c[0] === 'pick_files_for_send')")
    d.js("localStorage.removeItem('activeTab')")
    d.go(site + "/index.html?toolarge=1&devices=1")
    d.wait("return document.querySelector('#running').style.display === ''", "running pane")
    d.open_tab("clip")
    d.wait("return document.querySelector('#file-clip-approval button') !== null", "too-large card")
    d.click("#file-clip-approval button")
    d.wait("return document.getElementById('hero-count').textContent === '1 file ready'", "handed over")
    assert d.js("return document.querySelector('#hero-chips li span').title") == "/tmp/big.iso"
    assert text(d, "hero-error") == ""


def link_instead_and_sync_now(d, site):
    # An address with no account: the e-mail card offers "Get a link", which makes a link of the
    # picked file and closes the card. "Sync now" in Settings > Devices stays pending for 400 ms.
    d.go(site + "/index.html?notuser=1")
    d.click("#navtab-files")
    d.click("#fs-account-tiles .send-tile[data-kind='email']")
    wait_shown(d, "fs-email-card")
    d.click("#hero-empty")
    wait_shown(d, "hero-staged")
    d.type("#fs-to-email", "nobody@example.org")
    d.click("#fs-send")
    d.wait("return document.getElementById('confirm-overlay').classList.contains('show')", "ask-first question")
    d.click("#confirm-ok")
    wait_shown(d, "fs-not-available")
    d.click("#fs-send-link-instead")
    d.wait("return window.kstCalls.some(c => c[0] === 'share_file' && c[1].path === '/tmp/report.pdf')", "link made")
    d.wait("return document.getElementById('share-url').value === 'https://example.org/s/l1#k'", "link shown")
    assert d.js("return document.getElementById('fs-email-card').hidden && document.getElementById('fs-not-available').hidden")
    assert d.js("return document.getElementById('hero-staged').hidden")
    # The contacts sit in the collapsed "Contacts and receiving" block, shown while linked.
    assert not d.js("return document.getElementById('filesend-secondary').open")
    d.click("#filesend-secondary > summary")
    wait_shown(d, "contacts-panel")
    d.wait("return document.querySelector(\"#contact-requests button[aria-label='Accept request from friend@example.org']\") !== null",
           "the request row")
    open_settings(d, site)
    open_sect(d, "sect-devices")
    d.click("#sync-now")
    assert d.js("const b = document.getElementById('sync-now'); return [b.disabled, b.textContent]") == [True, "Syncing..."]
    d.wait("return window.kstMeshSynced === 1", "mesh synced")
    d.wait("return !document.getElementById('sync-now').disabled", "button back", 5)
    assert text(d, "sync-now") == "Sync now"


def in_frame(d, site, page, width):
    """Loads `page` inside a frame `width` px wide and leaves the driver inside it."""
    d.s("POST", "/frame/parent", {})
    d.go(site + "/__frame.html?w=%d&src=%s" % (width, urllib.parse.quote(page, safe="")))
    frame = d.el("#kst-frame")
    d.s("POST", "/frame", {"id": {"element-6066-11e4-a52e-4f735466cecf": frame}})
    d.wait("return document.readyState === 'complete' && !!window.kst", "page in its frame")


ON_ROW = "const t = document.getElementById(arguments[0]); const r = t.getBoundingClientRect();" \
         " const n = document.querySelector('nav').getBoundingClientRect();" \
         " return r.width > 0 && r.left >= n.left && r.right <= Math.min(n.right, innerWidth) + 1"


def tab_bar_at_400(d, site):
    # The bar has no room for every tab at 400 px: the rest are in its "More" menu, and a tab
    # opened from there, from the tray or by the arrow keys comes onto the row highlighted.
    in_frame(d, site, "/index.html?shared=1", 400)
    d.wait("return document.getElementById('running').style.display === ''", "running pane")
    d.wait("return !document.getElementById('nav-more').hidden && !document.getElementById('navtab-shared').hidden", "More button")
    left = d.js("return [...document.querySelectorAll('nav [role=tab]')].filter((b) => b.classList.contains('nav-overflow')).map((b) => b.dataset.tab)")
    assert left and left[-1] == "about", left
    d.click("#nav-more")
    d.wait("return document.activeElement.getAttribute('role') === 'menuitem'", "focus in the menu")
    assert d.js("return [...document.querySelectorAll('#nav-more-menu [role=menuitem]')].map((b) => b.dataset.tab)") == left
    d.s("POST", "/frame/parent", {})
    view_checks.screenshot_element(d, "#kst-frame", os.path.join(OUT, "tab-bar-menu-400.png"))
    d.s("POST", "/frame", {"id": {"element-6066-11e4-a52e-4f735466cecf": d.el("#kst-frame")}})
    # End, then Enter: the last tab of the menu opens, on the row, with focus.
    d.keys("\ue010" + ENTER)
    d.wait("return document.getElementById('tab-about').classList.contains('active')", "About from the menu")
    assert d.js(ON_ROW, "navtab-about") and d.js("return document.activeElement.id") == "navtab-about"
    assert d.js("return document.getElementById('nav-more-menu').hidden")
    # Escape closes the menu and gives focus back to its button.
    d.click("#nav-more")
    d.wait("return document.activeElement.getAttribute('role') === 'menuitem'", "menu again")
    d.keys(ESC)
    d.wait("return document.getElementById('nav-more-menu').hidden && document.activeElement.id === 'nav-more'", "menu closed")
    # The tray's "Settings": the tab is shown at once and highlighted on the row.
    d.js("window.kstPendingTab = 'settings'; window.kstEmit('pending-tab', null)")
    d.wait("return document.getElementById('tab-settings').classList.contains('active')", "Settings from the tray")
    assert d.js(ON_ROW, "navtab-settings")
    # Right from the last tab on the row moves to the next one, which comes onto the row.
    d.click("#navtab-clip")
    row = d.js("return [...document.querySelectorAll('nav [role=tab]')].filter((b) => b.getClientRects().length && b.style.display !== 'none').map((b) => b.id)")
    d.js("document.getElementById(arguments[0]).click(); document.getElementById(arguments[0]).focus()", row[-1])
    d.keys("\ue014")
    d.wait("return document.activeElement.getAttribute('aria-selected') === 'true' && document.activeElement.id !== arguments[0]".replace("arguments[0]", repr(row[-1])), "the next tab")
    assert d.js(ON_ROW, d.js("return document.activeElement.id"))
    d.s("POST", "/frame/parent", {})


def health_line_names_the_device_behind(d, site):
    # The header's sync line takes the per-device figures of Device activity: how many devices
    # saved every clip, and the one furthest behind (its name bounded).
    d.go(site + "/index.html?health=1")
    d.wait("return document.getElementById('health').textContent.endsWith("
           "' - 1 of 2 devices up to date - Desk: 3 clips waiting, last seen 5 minutes ago')", "the sync line")
    assert d.js("return document.querySelectorAll('#sync-status-list li').length") == 2


def nearby_code_cancelled(d, site):
    # Cancelling the code on screen retires it, closes the panel and says nothing was sent; the
    # sentence stands outside the closed panel.
    d.go(site + "/index.html?waiting=1")
    d.click("#navtab-clip")
    d.click("#adddev-open-main")
    d.wait("return document.querySelector('#adddev-nearby-list button') !== null", "nearby row")
    d.click("#adddev-nearby-list button")
    d.wait("return document.getElementById('adddev-nearby-code').textContent === '12345678'", "code shown")
    d.click("#adddev-nearby-cancel")
    d.wait("return window.kstCalls.some(c => c[0] === 'lan_pair_code_cancel_cmd' && c[1].id === 'code-1')", "code retired")
    wait_shown(d, "adddev-nearby-out")
    assert text(d, "adddev-nearby-out") == "Cancelled -- nothing was sent to that device."
    assert d.js("return document.getElementById('adddev-nearby-connect').hidden")
    assert text(d, "adddev-nearby-code") == ""


def reopen_screen(d, site):
    # The re-open screen names the folder whose key this device lost, inside its fixed sentence.
    d.go(site + "/index.html?reopen=1")
    wait_shown(d, "setup-reopen")
    d.wait("return document.getElementById('reopen-folder').textContent === '/tmp/sync'", "folder named")
    assert text(d, "reopen-text") == (
        "This device's key for /tmp/sync is missing (a fresh install, or the OS keychain entry was cleared). Re-pair this"
        " device from one you already trust, or recover with a recovery password if you set one.")
    assert text(d, "reopen-primary") == "Re-pair this device"


def manual_peer_and_save_folder(d, site):
    # Advanced > "Manual network connection": an empty address is said at the field; one typed
    # with spaces goes trimmed and the field empties. The Send files tab's "Change..." lets the back
    # end ask for the folder, and both folder lines show the one chosen, as text.
    d.go(site + "/index.html")
    d.click("#navtab-settings")
    d.click("#sect-advanced > summary")
    d.click("#peer-add")
    assert text(d, "peer-addr-error") == "Enter the address of the other device."
    assert d.js("return document.activeElement.id") == "peer-addr"
    d.type("#peer-addr", "  192.168.1.50:41952 ")
    d.keys(ENTER)
    d.wait("return window.kstCalls.some(c => c[0] === 'add_manual_peer')", "dialled")
    assert d.js("return window.kstCalls.filter(c => c[0] === 'add_manual_peer').map(c => c[1])") == [{"address": "192.168.1.50:41952"}]
    d.wait("return document.getElementById('peer-addr').value === ''", "field emptied")
    assert text(d, "peer-addr-error") == ""
    d.click("#navtab-files")
    assert text(d, "savedir") == "Downloads (unavailable)"
    d.click("#change-savedir")
    d.wait("return document.getElementById('savedir').textContent === '/home/user/Received <b>files</b>'", "folder shown")
    assert text(d, "fs-savedir") == "/home/user/Received <b>files</b>"
    assert d.js("return document.querySelectorAll('#savedir b, #fs-savedir b').length") == 0
    d.go(site + "/index.html?fail=add_manual_peer")
    d.click("#navtab-settings")
    d.click("#sect-advanced > summary")
    d.type("#peer-addr", "nowhere:1")
    d.click("#peer-add")
    d.wait("return document.getElementById('error').textContent === 'The sync folder is not reachable.'", "failure on the panel")
    assert d.js("return document.getElementById('peer-addr').value") == "nowhere:1"


def clip_files_card(d, site):
    # With an account linked, the files on the clipboard are listed in "Contacts and receiving",
    # names as text, each with its own Send; a refused one is reported and can be sent again.
    d.go(site + "/index.html?clipfiles=1")
    d.click("#navtab-files")
    d.wait("return !document.getElementById('filesend-section').hidden", "account section")
    d.click("#filesend-secondary summary")
    wait_shown(d, "clip-files-card")
    rows = "[...document.querySelectorAll('#clip-files li')]"
    d.wait("return " + rows + ".length === 2", "file rows")
    assert d.js("return " + rows + ".map(li => [li.querySelector('.preview').textContent, li.querySelector('button').textContent])") == [
        [XSS_PEER + ".pdf", "Send"], ["notes.txt", "Send"]]
    assert d.js("return document.querySelectorAll('#clip-files img').length") == 0
    d.shot("clip-files-card")
    d.click("#clip-files li:nth-child(1) button")
    d.wait("return window.kstCalls.some(c => c[0] === 'send_file_path' && c[1].path === '/tmp/a.pdf')", "first sent")
    d.click("#clip-files li:nth-child(2) button")
    d.wait("return document.getElementById('error').textContent === 'Folders cannot be sent; drop a file instead.'", "failure shown")
    # The next tick rebuilds the rows: the refused file can be sent again.
    d.wait("const b = document.querySelector('#clip-files li:nth-child(2) button'); return b && !b.disabled && b.textContent === 'Send'", "send again")
    d.click("#clip-files li:nth-child(2) button")
    d.wait("return window.kstCalls.filter(c => c[0] === 'send_file_path' && c[1].path === '/tmp/notes.txt').length === 2", "second sent")


def file_clip_rows(d, site):
    # The history's file clips in the transfers list: one shared from here ("Shared on LAN", removed
    # from the history after the question), one waiting ("Accept & save"), one saved where the
    # history knows ("Open", "Show in folder", crossed out when the file is gone) and one saved
    # before paths were kept ("Save as..."); names as text, a sender's name from the peer list.
    d.go(site + "/index.html?clips=1")
    d.click("#navtab-files")
    rows = "[...document.querySelectorAll('#transfers-list li[data-xfer-key^=\"clip:\"]')]"
    d.wait("return " + rows + ".length === 4", "clip rows")
    got = d.js("return " + rows + ".map(li => [li.dataset.xferKey, li.querySelector('.xfer-name').textContent,"
               " li.querySelector('.xfer-status').textContent, [...li.querySelectorAll('button')].map(b => b.textContent),"
               " li.classList.contains('xfer-missing')])")
    assert got == [
        ["clip:21", "To your devices: shared.txt", "Shared on LAN", ["x"], False],
        ["clip:22", "From Laptop: <b>w</b>.pdf", "Waiting for you to accept", ["Accept & save"], False],
        ["clip:23", "From Another device: kept.png", "Received", ["Open", "Show in folder"], True],
        ["clip:24", "From Another device: old.zip", "Received", ["Save as..."], False],
    ], got
    assert d.js("return document.querySelectorAll('#transfers-list b').length") == 0
    assert d.js("return [...document.querySelectorAll('[data-xfer-key=\"clip:23\"] button')].every(b => b.disabled)")
    d.shot("file-clip-rows")
    d.click("[data-xfer-key='clip:22'] button")
    d.wait("return document.getElementById('error').textContent === 'This request was already handled.'", "accept failure headline")
    assert d.js("return window.kstCalls.filter(c => c[0] === 'accept_clip_file').map(c => c[1])") == [{"id": 22}]
    d.click("[data-xfer-key='clip:24'] button")
    d.wait("return window.kstCalls.some(c => c[0] === 'save_clip_file' && c[1].id === 24)", "save as")
    d.click("[data-xfer-key='clip:21'] button")
    d.wait("return document.getElementById('confirm-overlay').classList.contains('show')", "question")
    assert text(d, "confirm-title") == "Remove from history?"
    d.click("#confirm-ok")
    d.wait("return window.kstCalls.some(c => c[0] === 'delete_history_item' && c[1].id === 21)", "removed from history")
    d.wait("return document.querySelector('[data-xfer-key=\"clip:21\"]') === null", "row gone")


# 40 characters, the longest device name the settings take.
LONG_DEVICE_NAME = "Ann's workstation in the upstairs office"
# A WebDAV server on this computer, as a test server or a local NAS bridge is reached.
LOOPBACK_DAV_URL = "http://127.0.0.1:8080/dav/Kestralon"


def stand_in_views():
    """Every view of the three windows, with the stand-in bridge answering what each needs."""
    V, vc = view_checks.View, view_checks
    fresh = "/index.html?fresh=1"
    views = vc.main_page_views(q=lambda need: {"nearby": "?nearby=1", "shared": "?shared=1"}.get(need, ""))
    views += [
        V("overlay-vault-code", "/index.html?trust=stale_key",
          vc.then(vc.wait_shown("vault-trust-code"), vc.click("#vault-trust-code"), vc.overlay_shown("vault-code-overlay")),
          "vault-code-overlay", "closes"),
        V("tab-web-on", "/index.html?web=on", vc.then(vc.tab("web"), vc.wait_shown("web-access"))),
        V("tab-web-noaddress", "/index.html?web=noaddress", vc.then(vc.tab("web"), vc.wait_shown("web-no-address"))),
        # Clips wider than the window end in an ellipsis, never cut hard.
        V("tab-clip-long", "/index.html?longclips=1",
          vc.then(vc.tab("clip"), lambda d: d.wait("return document.querySelectorAll('#history li.stacked').length === 5", "long clips"))),
        V("overlay-arrival", "/index.html?arrivals=1", vc.overlay_shown("arrival-overlay"), "arrival-overlay", "closes"),
        V("overlay-lanfile", "/index.html?lanoffer=1", vc.overlay_shown("lanfile-overlay"), "lanfile-overlay", "stays"),
        V("settings-devices-membership", "/index.html?membership=1",
          vc.then(vc.overlay_shown("confirm-overlay"), vc.click("#confirm-cancel"), vc.section("sect-devices"),
                  vc.wait_shown("membership-removed-banner"))),
        V("overlay-readmit", "/index.html?membership=1", vc.overlay_shown("confirm-overlay"), "confirm-overlay", "closes"),
        V("files-hero-staged", "/index.html?devices=1",
          vc.then(vc.tab("files"), vc.wait_shown("hero-empty"), vc.click("#hero-empty"), vc.wait_shown("hero-staged"))),
        V("files-untrusted-tiles", "/index.html?send=untrusted",
          vc.then(vc.tab("files"), lambda d: d.wait("return document.querySelectorAll('#fs-tiles .send-tile').length === 2", "peer tiles"))),
        V("files-empty-hint", "/index.html?send=empty", vc.then(vc.tab("files"), vc.wait_shown("send-empty-hint"))),
        V("files-clip-rows", "/index.html?clips=1",
          vc.then(vc.tab("files"), lambda d: d.wait("return document.querySelectorAll('[data-xfer-key^=\"clip:\"]').length === 4", "clip rows"))),
        V("files-link-instead", "/index.html?notuser=1",
          vc.then(vc.tab("files"), vc.click("#fs-account-tiles .send-tile[data-kind='email']"), vc.wait_shown("fs-email-card"),
                  vc.click("#hero-empty"), vc.wait_shown("hero-staged"),
                  lambda d: d.type("#fs-to-email", "nobody@example.org"), vc.click("#fs-send"),
                  vc.overlay_shown("confirm-overlay"), vc.click("#confirm-ok"), vc.wait_shown("fs-not-available"))),
        V("files-contacts", "/index.html?notuser=1",
          vc.then(vc.tab("files"), vc.wait_shown("filesend-section"), vc.click("#filesend-secondary > summary"),
                  vc.wait_shown("contacts-panel"),
                  lambda d: d.wait("return document.querySelectorAll('#contact-requests button').length > 0", "request row"))),
        V("files-clip-files", "/index.html?clipfiles=1",
          vc.then(vc.tab("files"), vc.wait_shown("filesend-section"), vc.click("#filesend-secondary > summary"),
                  vc.wait_shown("clip-files-card"))),
        V("files-outage", "/index.html?fsdown=1", vc.then(vc.tab("files"), vc.wait_shown("filesend-unreachable"))),
        V("overlay-takeover", "/index.html?offers=1", vc.overlay_shown("takeover-overlay"), "takeover-overlay", "stays"),
        V("paired-banner", "/index.html?waiting=1&paired=1",
          vc.then(vc.tab("clip"), vc.click("#adddev-open-main"), vc.overlay_shown("adddev-overlay"),
                  lambda d: d.wait("return document.querySelector('#adddev-nearby-list button') !== null", "nearby row"),
                  vc.click("#adddev-nearby-list button"), vc.wait_shown("paired-banner"))),
        V("tab-control", "/index.html?control=1", vc.tab("control")),
        V("overlay-control-ws", "/index.html?control=1",
          vc.then(vc.tab("control"), lambda d: d.wait("return !document.getElementById('control-ws-open').disabled", "screens drawn"),
                  vc.click("#control-ws-open"), vc.overlay_shown("control-ws-overlay")), "control-ws-overlay", "closes"),
        V("shared-browse", "/index.html?shared=1",
          vc.then(vc.tab("shared"), vc.wait_shown("shared-browser"),
                  lambda d: d.wait("return document.querySelectorAll('#shared-device option').length === 2", "shared devices"),
                  lambda d: d.js("const s = document.getElementById('shared-device'); s.value = 'lan:dev-lap';"
                                 " s.dispatchEvent(new Event('change'));"),
                  vc.click("#shared-list-refresh"),
                  lambda d: d.wait("return document.querySelectorAll('#shared-entries tr').length === 3", "shared rows"))),
        V("setup-choice", fresh, vc.wait_shown("setup-choice")),
        V("setup-method", fresh, vc.then(vc.wait_shown("setup-choice"), vc.click("#setup-start-new"), vc.wait_shown("setup-folder-flow"))),
        V("setup-folder", fresh, vc.then(vc.wait_shown("setup-choice"), vc.click("#setup-start-new"), vc.click("#setup-use-cloud"),
                                         vc.wait_shown("shared-folder-panel"))),
        # Fields that hold what a user may enter whole: a device name of the longest length allowed
        # and a WebDAV server on this computer (the layout check finds a value wider than its field).
        V("settings-device-name-long", "/index.html",
          vc.then(vc.section("sect-general"), vc.fill("device-name", LONG_DEVICE_NAME))),
        V("setup-webdav", fresh, vc.then(vc.wait_shown("setup-choice"), vc.click("#setup-start-new"), vc.click("#setup-use-cloud"),
                                         vc.wait_shown("shared-folder-panel"), vc.click("#dav-details > summary"),
                                         vc.fill("dav-url", LOOPBACK_DAV_URL), vc.fill("dav-user", "me"))),
        V("settings-sync-webdav", "/index.html",
          vc.then(vc.section("sect-sync"), vc.click("#sync-method-change"), vc.wait_shown("sync-method-editor"),
                  lambda d: d.js("const s = document.getElementById('sync-mode'); s.value = 'webdav';"
                                 " s.dispatchEvent(new Event('change'));"),
                  vc.wait_shown("sync-fields-webdav"), vc.fill("sync-dav-url", LOOPBACK_DAV_URL))),
        V("setup-pair-wait", fresh, vc.then(vc.wait_shown("setup-choice"), vc.click("#setup-connect"), vc.wait_shown("setup-pair-wait"))),
        V("setup-pair-wait-lan", fresh + "&lanjoin=1",
          vc.then(vc.wait_shown("setup-choice"), vc.click("#setup-connect"), vc.wait_shown("pair-wait-lan-connect"),
                  lambda d: d.js("document.getElementById('pair-wait-dial').open = true"),
                  lambda d: d.wait("return document.getElementById('pair-wait-own-address').textContent !== ''", "own address"))),
        # A code part-way typed: shaped, its hint shown and "Add this device" not yet lit.
        V("setup-pair-wait-lan-typing", fresh + "&lanjoin=1",
          vc.then(vc.wait_shown("setup-choice"), vc.click("#setup-connect"), vc.wait_shown("pair-wait-lan-connect"),
                  lambda d: d.js("const f = document.getElementById('pair-wait-lan-code'); f.value = '4192735';"
                                 " f.dispatchEvent(new Event('input'))"),
                  lambda d: d.wait("return document.getElementById('pair-wait-lan-out').textContent !== ''", "code hint"))),
        V("setup-create-guard", fresh + "&vaulthere=1",
          vc.then(vc.wait_shown("setup-choice"), vc.click("#setup-start-new"), vc.click("#setup-use-cloud"), vc.click("#pick"),
                  vc.click("#unlock"), vc.wait_shown("create-guard"))),
        V("setup-recovery", fresh, vc.then(vc.wait_shown("setup-choice"), vc.click("#setup-start-new"), vc.click("#setup-use-lan"),
                                           vc.wait_shown("setup-recovery"))),
        V("setup-reopen", "/index.html?reopen=1", vc.wait_shown("setup-reopen")),
        V("window-picker", "/picker.html?label=picker", lambda d: d.wait("return document.querySelectorAll('#list li').length === 3", "picker rows")),
        V("window-dedupe", "/dedupe.html?label=dedupe",
          lambda d: d.wait("return document.querySelector('#identical-summary').textContent !== ''", "scan")),
    ]
    return views


def check_views(d, site, theme):
    """Every view at both widths: no sideways scroll, a screenshot, axe and the keyboard walk."""
    def load(view, width):
        page = view.page
        d.s("POST", "/frame/parent", {})
        d.s("POST", "/frame/parent", {})
        d.go(site + "/__frame.html?w=%d&src=%s" % (width, urllib.parse.quote(page, safe="")))
        frame = d.el("#kst-frame")
        d.s("POST", "/frame", {"id": {"element-6066-11e4-a52e-4f735466cecf": frame}})
        d.wait("return document.readyState === 'complete' && !!window.kst", "page in its frame")
        d.section = None

    def shoot(name):
        d.s("POST", "/frame/parent", {})
        view_checks.screenshot_element(d, "#kst-frame", os.path.join(OUT, "views", name + ".png"))
        frame = d.el("#kst-frame")
        d.s("POST", "/frame", {"id": {"element-6066-11e4-a52e-4f735466cecf": frame}})

    only = os.environ.get("KST_VIEWS")
    views = [v for v in stand_in_views() if not only or only == "all" or v.name in only.split(",")]
    problems = view_checks.Checker(d, load, shoot, theme).run(views)
    d.s("POST", "/frame/parent", {})
    view_checks.report(problems)


def run():
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    site = "http://127.0.0.1:%d" % httpd.server_address[1]
    # The driver's and the browser's own lines are kept: a failure shows their last ones (a web
    # process that stopped answering or crashed says so there).
    os.makedirs(OUT, exist_ok=True)
    wd_log_path = os.path.join(OUT, "webdriver-%s.log" % ("dark" if os.environ.get("GTK_THEME", "").endswith(":dark") else "light"))
    wd_log = open(wd_log_path, "wb")
    browser, wd, wport, marks = start_browser(wd_log)
    global BROWSER_PID
    BROWSER_PID = browser.pid
    d = None
    try:
        deadline = time.time() + 15
        while True:
            try:
                d = Driver(wport)
                break
            except Exception:
                if time.time() > deadline:
                    raise
                time.sleep(0.1)
        if os.environ.get("GTK_THEME", "").endswith(":dark"):
            d.go(site + "/index.html")
            d.wait("return matchMedia('(prefers-color-scheme: dark)').matches", "dark scheme")
            d.wait("return document.querySelectorAll('#history li.stacked').length === 3", "history rows")
            d.shot("main-dark")
            began = time.time()
            check_views(d, site, "dark")
            print("ok dark views (%.1f s)" % (time.time() - began))
            return
        if os.environ.get("KST_VIEWS") and not os.environ.get("KST_CASES"):
            check_views(d, site, "light")
            print("ok light views")
            return
        for case in (main_window, watched_refreshes, error_surface, picker, idle_long_picker, dedupe, wizard, create_follows_the_chosen_card, fresh_start_over_a_setup, wizard_join, wizard_lan_join, settings_tab, settings_file_transfers, approvals_links_and_updates, update_line_is_honest, settings_failing_toggle,
                     controls_without_back_end, help_notices, transfers_list, lan_offer_card,
                     arrival_dialog, waiting_files_saved_together, hero_drop, takeover_card, membership_extras, waiting_banner, paired_banner, send_to_device, filesend_outage, send_tiles_without_account, layout_of_forms_tiles_and_links, servers_this_build_lacks, nowhere_to_send, web_tab_without_an_address, manual_peer_and_save_folder, clip_files_card, file_clip_rows,
                     link_instead_and_sync_now, reopen_screen,
                     health_line_names_the_device_behind, nearby_code_cancelled, tab_bar_at_400, idle_after_a_restart):
            if os.environ.get("KST_CASES") and case.__name__ not in os.environ["KST_CASES"].split(","):
                continue
            began = time.time()
            case(d, site)
            print("ok %s (%.1f s)" % (case.__name__, time.time() - began), flush=True)
        if os.environ.get("KST_CASES") and not os.environ.get("KST_VIEWS"):
            return
        began = time.time()
        check_views(d, site, "light")
        print("ok light views (%.1f s)" % (time.time() - began))
    except BaseException:
        wd_log.flush()
        with open(wd_log_path, errors="replace") as f:
            tail = f.readlines()[-40:]
        if tail:
            sys.stderr.write("the driver's last lines (%s):\n%s" % (wd_log_path, "".join(tail)))
        raise
    finally:
        if d:
            d.quit()
        wd.terminate()
        wd.wait(10)
        browser.terminate()
        try:
            browser.wait(10)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()
        for mark in marks:
            mark.close()
        wd_log.close()
        httpd.shutdown()


if __name__ == "__main__":
    run()
