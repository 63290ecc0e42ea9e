"""The checks every view of the pages passes, in the stand-in bridge's run and in the real
program's: each tab, overlay, set-up screen and window is brought up by what a user does, then at
400 and 460 px wide it must not scroll sideways and is saved as a screenshot (light or dark, as the
run's theme) and shows no "Command ... not found", and at 400 px axe-core finds no serious or
critical violation and a keyboard walk (Tab through every control, Shift+Tab back, Enter on the
first disclosure, Escape out of an overlay) reaches everything. A view is one row of a table: a new tab is one line."""
import base64, os, time

AXE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../a11y/node_modules/axe-core/axe.min.js"))
WIDTHS = (400, 460)
HEIGHT = 760
TAB = "\ue004"
SHIFT = "\ue008"
ENTER = "\ue007"
ESC = "\ue00c"

# Every control the keyboard can reach, as the walk counts them: what a Tab press can land on.
TABBABLE_JS = """
const root = arguments[0] ? document.getElementById(arguments[0]) : document.body;
const sel = "a[href], button, input, select, textarea, summary, [tabindex]";
const shown = (e) => {
  if (e.closest("[hidden], [inert]")) return false;
  // A closed disclosure's content keeps its boxes but is skipped (content-visibility: hidden).
  if (e.checkVisibility && !e.checkVisibility({ visibilityProperty: true })) return false;
  const r = e.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
};
const name = (e) => e.id ? "#" + e.id : e.tagName.toLowerCase() + (e.getAttribute("aria-label") ? "[" + e.getAttribute("aria-label") + "]" : ":" + (e.textContent || "").trim().slice(0, 30));
return [...root.querySelectorAll(sel)]
  .filter((e) => !e.disabled && e.tabIndex >= 0 && shown(e))
  .filter((e) => !(e.tagName === "INPUT" && e.type === "radio" && !e.checked && [...document.getElementsByName(e.name)].some((o) => o.checked)))
  .map(name);
"""

NAME_JS = """(e) => e.id ? "#" + e.id : e.tagName.toLowerCase() + (e.getAttribute("aria-label") ? "[" + e.getAttribute("aria-label") + "]" : ":" + (e.textContent || "").trim().slice(0, 30))"""

ACTIVE_JS = """
const e = document.activeElement;
if (!e || e === document.body) return null;
const r = e.getBoundingClientRect();
return [(%s)(e), r.width > 0 && r.height > 0, arguments[0] ? !!document.getElementById(arguments[0]).contains(e) : true];
""" % NAME_JS

# Records every element focus lands on (its name, whether it is drawn, whether it is inside the
# view's root), so a whole walk of Tab presses goes in one request and is read back once.
RECORD_FOCUS_JS = """
const root = arguments[0] ? document.getElementById(arguments[0]) : null;
const name = %s;
window.kstFocusWalk = [];
if (window.kstFocusWalkOff) window.kstFocusWalkOff();
const on = (ev) => {
  const e = ev.target;
  if (!(e instanceof Element)) return;
  const r = e.getBoundingClientRect();
  window.kstFocusWalk.push([name(e), r.width > 0 && r.height > 0, root ? root.contains(e) : true]);
};
document.addEventListener("focusin", on, true);
window.kstFocusWalkOff = () => document.removeEventListener("focusin", on, true);
""" % NAME_JS

SIDEWAYS_JS = """
const over = [];
const d = document.documentElement, b = document.body;
if (d.scrollWidth > d.clientWidth + 1) over.push("page " + d.scrollWidth + " > " + d.clientWidth);
if (b.scrollWidth > b.clientWidth + 1 && getComputedStyle(b).overflowX !== "clip") over.push("body " + b.scrollWidth);
// An element that reaches past the right edge is what would scroll (the body only clips it).
const vw = d.clientWidth;
for (const e of document.querySelectorAll("body *")) {
  const r = e.getBoundingClientRect();
  if (r.width === 0 || r.height === 0 || r.right <= vw + 1) continue;
  let clipped = false;
  for (let p = e.parentElement; p && p !== b; p = p.parentElement) {
    const ox = getComputedStyle(p).overflowX;
    if (ox !== "visible") { clipped = p.getBoundingClientRect().right <= vw + 1; if (clipped) break; }
  }
  if (!clipped) over.push((e.id ? "#" + e.id : e.tagName.toLowerCase() + "." + e.className) + " to " + Math.round(r.right));
  if (over.length > 6) break;
}
return over;
"""


# What a picky user sees wrong in a view's layout, as one list of sentences:
#  - text cut off by its box: an element whose own text is wider than its box (an ellipsis or a
#    hidden overflow), an input whose value or placeholder is wider than its field, a select whose
#    chosen option is;
#  - a control smaller than 24 x 24 px (a link inside a sentence excepted, and a check box or
#    radio button whose label, which takes the click, is that large);
#  - two controls that overlap;
#  - a control that does nothing on click (the stand-in run records which elements have click
#    listeners: `window.kstClickTargets`, filled before the page's scripts run).
LAYOUT_JS = r"""
const out = [];
const root = arguments[0] ? document.getElementById(arguments[0]) : document.body;
const name = %s;
const drawn = (e) => {
  if (e.closest("[hidden], [inert]")) return false;
  if (e.checkVisibility && !e.checkVisibility({ visibilityProperty: true, opacityProperty: true })) return false;
  const r = e.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
};
// Under an overlay that is up, only the overlay's own controls count.
const up = [...document.querySelectorAll(".takeover-overlay.show, dialog[open]")];
const inView = (e) => !up.length || up.some((o) => o.contains(e));
const canvas = document.createElement("canvas").getContext("2d");
const textWidth = (text, style) => {
  canvas.font = style.font || (style.fontWeight + " " + style.fontSize + " " + style.fontFamily);
  return canvas.measureText(text).width;
};
const inner = (e, style) => e.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
for (const e of root.querySelectorAll("*")) {
  if (!drawn(e) || !inView(e) || e.closest(".sr-only")) continue;
  const style = getComputedStyle(e);
  if (e.tagName === "INPUT" && !["checkbox", "radio", "range", "color", "file", "hidden"].includes(e.type)) {
    const text = e.value || e.placeholder;
    if (text && textWidth(text, style) > inner(e, style) + 1) out.push("text cut off in " + name(e) + ": " + text.slice(0, 40));
    continue;
  }
  if (e.tagName === "SELECT") {
    const o = e.options[e.selectedIndex];
    // The arrow takes about 20 px of the box.
    if (o && textWidth(o.text, style) > inner(e, style) - 20 + 1)
      out.push("text cut off in " + name(e) + ": " + o.text.slice(0, 40) + " (" + Math.round(textWidth(o.text, style)) + " px in " +
               Math.round(inner(e, style) - 20) + ", font " + style.fontSize + ", window " + innerWidth + ")");
    continue;
  }
  const own = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
  if (!own || style.overflowX === "visible" && style.textOverflow !== "ellipsis") continue;
  // A box drawn to scale (a screen in the layout editor) may cut its text where a tooltip holds it whole.
  if (e.title && e.title === e.textContent) continue;
  if (e.scrollWidth > e.clientWidth + 1 && style.overflowX !== "auto" && style.overflowX !== "scroll") {
    // A flex or grid box puts its text in boxes of their own, where its ellipsis never shows: the
    // text is cut hard. A one-line summary whose whole text is a click away (data-summary) may end
    // in an ellipsis.
    const hard = /flex|grid/.test(style.display) || style.textOverflow !== "ellipsis";
    if (hard) out.push("text cut off" + (style.textOverflow === "ellipsis" ? " hard (no ellipsis in a flex box)" : "") + " in " +
                       name(e) + ": " + e.textContent.trim().slice(0, 40));
    else if (!e.hasAttribute("data-summary")) out.push("text cut off in " + name(e) + ": " + e.textContent.trim().slice(0, 40));
  }
}
const controls = [...root.querySelectorAll("a[href], button, input, select, textarea, summary, [role=tab]")]
  .filter((e) => !e.disabled && e.type !== "hidden" && drawn(e) && inView(e));
// A check box's label takes its clicks: the target is the larger of the two.
const box = (e) => {
  const r = e.getBoundingClientRect();
  const label = e.labels && e.labels[0];
  if (!label || !drawn(label)) return r;
  const l = label.getBoundingClientRect();
  return l.width * l.height > r.width * r.height ? l : r;
};
const rects = controls.map(box);
const meets = (p, q) => Math.min(p.right, q.right) - Math.max(p.left, q.left) > 0 && Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top) > 0;
controls.forEach((e, i) => {
  const style = getComputedStyle(e);
  const inline = style.display === "inline" || (e.classList.contains("link-button") &&
    [...e.parentElement.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()));
  const r = rects[i];
  if (inline || (r.width >= 24 - 0.5 && r.height >= 24 - 0.5)) return;
  // A small target still passes when a 24 px square centred on it meets no other target.
  const cx = r.left + r.width / 2, cy = r.top + r.height / 2;
  const square = { left: cx - 12, right: cx + 12, top: cy - 12, bottom: cy + 12 };
  if (!rects.some((q, j) => j !== i && !controls[j].contains(e) && !e.contains(controls[j]) && meets(square, q))) return;
  out.push("control smaller than 24 x 24: " + name(e) + " " + Math.round(r.width) + " x " + Math.round(r.height));
});
// What scrolls under a sticky bar is covered by it, not overlapping it.
const pinned = (e) => { for (let p = e; p; p = p.parentElement) { const pos = getComputedStyle(p).position; if (pos === "sticky" || pos === "fixed") return p; } return null; };
for (let i = 0; i < controls.length; i++) {
  for (let j = i + 1; j < controls.length; j++) {
    const a = controls[i], b = controls[j];
    if (a.contains(b) || b.contains(a) || pinned(a) !== pinned(b)) continue;
    const p = a.getBoundingClientRect(), q = b.getBoundingClientRect();
    const w = Math.min(p.right, q.right) - Math.max(p.left, q.left), h = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
    if (w > 1 && h > 1) out.push("controls overlap: " + name(a) + " and " + name(b));
  }
}
// The tab bar is one row: its tabs share one top.
const tabs = [...document.querySelectorAll("nav [role=tab]")].filter(drawn);
if (new Set(tabs.map((t) => Math.round(t.getBoundingClientRect().top))).size > 1) out.push("the tabs wrap onto a second row");
// Every tab on the bar (and its "More" button) lies whole inside the bar's visible box, which
// the bar itself, any box around it that clips and the window bound; the active tab is on it.
const bar = document.querySelector("nav");
if (bar && drawn(bar)) {
  const visible = (e) => {
    let left = 0, right = innerWidth;
    for (let p = e.parentElement; p && p !== document.documentElement; p = p.parentElement) {
      if (p !== bar && getComputedStyle(p).overflowX === "visible") continue;
      const r = p.getBoundingClientRect();
      left = Math.max(left, r.left + p.clientLeft);
      right = Math.min(right, r.left + p.clientLeft + p.clientWidth);
    }
    return [left, right];
  };
  for (const t of [...tabs, ...[...bar.querySelectorAll("#nav-more")].filter(drawn)]) {
    const r = t.getBoundingClientRect();
    const [left, right] = visible(t);
    if (r.left < left - 1 || r.right > right + 1)
      out.push("tab outside the bar's visible box: " + name(t) + " " + Math.round(r.left) + ".." + Math.round(r.right) +
               " of " + Math.round(left) + ".." + Math.round(right));
  }
  const active = bar.querySelector("[role=tab][aria-selected=true]");
  if (active && !drawn(active)) out.push("the active tab is not on the bar: " + name(active));
}
const listened = window.kstClickTargets;
if (listened) {
  for (const e of controls) {
    if (e.tagName !== "BUTTON" || e.type === "submit" && e.form) continue;
    let live = false;
    for (let p = e; p && p !== document.body && p !== document.documentElement; p = p.parentElement) {
      if (listened.has(p) || p.onclick || p.tagName === "SUMMARY" || p.tagName === "LABEL") { live = true; break; }
    }
    if (!live) out.push("does nothing on click: " + name(e));
  }
}
return [...new Set(out)].slice(0, 12);
""" % NAME_JS


class View:
    """One view: `name` (the screenshot's), the page it lives on (with its query), how a user gets
    there (`open(d)`, run inside the page), and the element that holds its controls (an overlay's
    id, or none for the whole page). `escape` is what Escape must do: "closes" (an overlay that
    closes) or "stays" (one that swallows it), or none."""

    def __init__(self, name, page, open_=None, root=None, escape=None, reuse=False):
        self.name, self.page, self.open, self.root, self.escape = name, page, open_, root, escape
        # A tab or section a user reaches from the one before without reloading: a run that
        # shares one window (the real program's) may keep the page instead of loading it again.
        self.reuse = reuse


def frame_host(page, width, height=HEIGHT):
    # The page inside a frame of the width asked for: the stand-in browser's own window cannot be
    # made narrower than its toolbar.
    # Each view starts on its own: the tab the last one left is not restored.
    return ("<!doctype html><html><head><meta charset=utf-8><title>frame</title>"
            "<script>localStorage.removeItem('activeTab')</script></head><body style=\"margin:0\">"
            "<iframe id=kst-frame title=page src=\"%s\" style=\"display:block;border:0;width:%dpx;height:%dpx\"></iframe>"
            "</body></html>" % (page, width, height))


class Checker:
    """Runs the views through one driver (`d`, a pages_webkit_test.Driver). `load(view, width)`
    brings up the view's page at a width and leaves the driver inside it; `shoot(name)` saves what
    is shown. `widths`: the widths every view is checked at (axe and the walk at the first)."""

    def __init__(self, d, load, shoot, theme, widths=WIDTHS, walk=True):
        self.d, self.load, self.shoot, self.theme, self.widths, self.walk = d, load, shoot, theme, widths, walk
        self.axe = open(AXE).read()
        self.problems = []

    def problem(self, view, what):
        self.problems.append("%s (%s): %s" % (view.name, self.theme, what))

    def settle(self):
        # Two animation frames and a quiet moment, so a refresh that was drawing has drawn.
        self.d.js_async("const done = arguments[arguments.length - 1];"
                        "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 150)));")

    def run(self, views):
        for view in views:
            try:
                self.check(view)
            except AssertionError as e:
                self.problem(view, str(e)[:600])
        return self.problems

    def check(self, view):
        for width in self.widths:
            self.load(view, width)
            if view.open:
                view.open(self.d)
            self.settle()
            # A control whose back end is missing answers "Command <name> not found": no view may show it.
            missing = self.d.js("const t = document.body.innerText; const m = t.match(/Command [a-z0-9_]+ not found/);"
                                " return m ? m[0] : null;")
            if missing:
                self.problem(view, "shows " + missing)
            over = self.d.js(SIDEWAYS_JS)
            if over:
                self.problem(view, "scrolls sideways at %d px: %s" % (width, "; ".join(over)))
            for what in self.d.js(LAYOUT_JS, view.root):
                self.problem(view, "%s at %d px" % (what, width))
            self.shoot("%s-%s-%d" % (view.name, self.theme, width))
            if width == self.widths[0]:
                self.accessibility(view)
                if self.walk:
                    self.keyboard(view)

    def accessibility(self, view):
        d = self.d
        if not d.js("return typeof axe === 'object'"):
            d.js(self.axe + "\nreturn true;")
        found = d.js_async(
            "const done = arguments[arguments.length - 1];"
            "axe.run(arguments[0] ? document.getElementById(arguments[0]) : document, {resultTypes: ['violations']})"
            ".then((r) => done(r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')"
            ".map((v) => v.id + ' (' + v.impact + '): ' + v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join(', '))),"
            " (e) => done(['axe failed: ' + e]));", view.root)
        for v in found:
            self.problem(view, "axe: " + v)

    def keyboard(self, view):
        d = self.d
        want = d.js(TABBABLE_JS, view.root)
        if not want:
            self.problem(view, "no control reachable by keyboard")
            return
        # A page's walk starts from nothing focused; an overlay's from the control it focused on
        # opening, and its trap keeps every Tab inside.
        if not view.root:
            d.js("document.activeElement && document.activeElement.blur(); window.scrollTo(0, 0);")
        d.js(RECORD_FOCUS_JS, view.root)
        presses = []
        for _ in range(len(want) + 2):
            presses += [{"type": "keyDown", "value": TAB}, {"type": "keyUp", "value": TAB}]
        d.s("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": presses}]})
        walk = d.js("window.kstFocusWalkOff(); return window.kstFocusWalk;")
        seen = []
        for name, drawn, inside in walk:
            if not drawn:
                self.problem(view, "Tab landed on %s, which is not on screen" % name)
            if not inside:
                self.problem(view, "Tab left the overlay for %s" % name)
                break
            seen.append(name)
        missed = [w for w in want if w not in seen]
        if missed:
            self.problem(view, "Tab never reached: " + ", ".join(missed[:8]))
        if len(seen) >= 2:
            before = d.js(ACTIVE_JS, view.root)
            d.s("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": [
                {"type": "keyDown", "value": SHIFT}, {"type": "keyDown", "value": TAB},
                {"type": "keyUp", "value": TAB}, {"type": "keyUp", "value": SHIFT}]}]})
            after = d.js(ACTIVE_JS, view.root)
            if not after or (before and after[0] == before[0]):
                self.problem(view, "Shift+Tab did not move back from %s" % (before and before[0]))
        # Enter on a disclosure opens it.
        summary = d.js("const r = arguments[0] ? document.getElementById(arguments[0]) : document;"
                       "const s = [...r.querySelectorAll('details:not([open]) > summary')].find((e) => e.getBoundingClientRect().height > 0 && !e.closest('[hidden]'));"
                       "if (!s) return null; s.focus(); return s.parentElement.id || 'details';", view.root)
        if summary:
            d.keys(ENTER)
            if not d.js("return document.activeElement.parentElement.open === true"):
                self.problem(view, "Enter did not open the disclosure %s" % summary)
        if view.escape:
            # An overlay shows by its class, a dialog element by being open.
            state = ("const r = document.getElementById(arguments[0]);"
                     " return [r.classList.contains('show') || r.open === true, r.textContent];")
            d.js("const r = document.getElementById(arguments[0]);"
                 "const t = r.querySelector('[data-overlay-focus]') || r.querySelector('button'); if (t) t.focus();", view.root)
            before = d.js(state, view.root)
            d.keys(ESC)
            # Closing may bring up the next card of a queue in its place: a card that changed counts.
            # A card that must stay is read once the key's handlers have run and a frame is drawn.
            if view.escape == "closes":
                deadline = time.time() + 5
                while d.js(state, view.root) == before and time.time() < deadline:
                    time.sleep(0.05)
                if d.js(state, view.root) == before:
                    self.problem(view, "Escape did not close it")
            if view.escape == "stays":
                self.settle()
                if d.js(state, view.root) != before:
                    self.problem(view, "Escape answered the card")


def screenshot_element(d, css, path):
    eid = d.el(css)
    png = base64.b64decode(d.s("GET", "/element/%s/screenshot" % eid))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)


def report(problems):
    if problems:
        raise AssertionError("%d view problem(s):\n  %s" % (len(problems), "\n  ".join(problems)))


# --- How a user reaches each view; `d` is inside the page. ---

def shown_js(id_):
    return "const e = document.getElementById('%s'); return !!e && !e.hidden && e.getClientRects().length > 0" % id_


def running(d):
    d.wait("return document.getElementById('running').style.display === ''", "running pane", 20)


def open_tab(d, name):
    """Opens a tab as a user does: on the bar, or from its "More" menu when the bar has no room.
    A tab that has just come or gone moves the others on the next frame, so a click aimed at a
    button can land where another now is: each pass looks again, until the tab is the active one."""
    active = "return document.getElementById('navtab-%s').getAttribute('aria-selected') === 'true'" % name
    deadline = time.time() + 15
    while not d.js(active):
        try:
            if d.js(shown_js("navtab-" + name)):
                d.click("#navtab-" + name, timeout=1)
            else:
                if d.js("return document.getElementById('nav-more-menu').hidden"):
                    d.click("#nav-more", timeout=1)
                d.click("#nav-more-menu [data-tab='%s']" % name, timeout=1)
        except AssertionError:
            pass
        settle = time.time() + 0.3
        while time.time() < settle and not d.js(active):
            time.sleep(0.05)
        if time.time() > deadline and not d.js(active):
            raise AssertionError("could not open the %s tab; page: %s" % (name, d.describe()))
    d.wait("return document.getElementById('tab-%s').classList.contains('active')" % name, name + " tab")


def tab(name):
    def open_(d):
        running(d)
        open_tab(d, name)
    return open_


def section(sect):
    def open_(d):
        tab("settings")(d)
        d.section = sect
        if not d.js("return document.getElementById(arguments[0]).open", sect):
            d.click("#%s > summary" % sect)
        d.wait("return document.getElementById('%s').open" % sect, sect)
    return open_


def folder_sync_tab(d):
    section("sect-advanced")(d)
    if not d.js("return document.getElementById('show-sync').checked"):
        d.click("#show-sync")
    d.section = None
    tab("sync")(d)


def overlay_shown(id_):
    def open_(d):
        d.wait("return document.getElementById('%s').classList.contains('show')" % id_, id_, 20)
    return open_


def then(*steps):
    def open_(d):
        for step in steps:
            step(d)
    return open_


def click(css):
    return lambda d: d.click(css)


def fill(id_, value):
    """Sets a field's value as typing does (an input event follows)."""
    return lambda d: d.js("const f = document.getElementById(arguments[0]); f.value = arguments[1];"
                          " f.dispatchEvent(new Event('input', {bubbles: true}));", id_, value)


def wait_shown(id_):
    return lambda d: d.wait(shown_js(id_), id_, 20)


SETTINGS_SECTIONS = ("sect-general", "sect-devices", "sect-sync", "sect-privacy", "sect-file-settings",
                     "sect-recovery", "sect-account", "sect-help", "sect-advanced")


def main_page_views(main="/index.html", q=lambda extra: ""):
    """The running main page: its tabs (the ones this build shows), each Settings section and the
    overlays a user can bring up. `q(need)` gives the query that makes the back end show what a
    view needs ("nearby", "shared", "stale_key", "arrivals", "lanoffer"); the real program has none and
    brings those views up by other means, or not at all."""
    views = [View("tab-" + t, main + q("shared" if t == "shared" else ""), tab(t), reuse=True)
             for t in ("clip", "files", "shared", "web", "usage", "about", "settings")]
    views.append(View("shared-manage", main + q("shared"), then(tab("shared"), click("#shared-manage"), wait_shown("shared-admin")),
                      reuse=True))
    views += [View("settings-" + s[5:], main + q("nearby" if s == "sect-devices" else ""), section(s), reuse=True)
              for s in SETTINGS_SECTIONS]
    views.append(View("tab-sync", main + q(""), folder_sync_tab, reuse=True))
    views += [
        View("overlay-adddev", main + q(""), then(section("sect-devices"), click("#adddev-open"),
                                                   overlay_shown("adddev-overlay")), "adddev-overlay", "closes"),
        View("overlay-confirm", main + q(""), then(tab("clip"), click("#history li:nth-child(1) .rowactions button:nth-child(4)"),
                                                    overlay_shown("confirm-overlay")), "confirm-overlay", "closes"),
        View("dialog-report", main + q(""), then(running, click("#header-report"),
                                                  lambda d: d.wait("return document.getElementById('report-dialog').open", "report dialog", 20)),
             "report-dialog", "closes"),
    ]
    return views
