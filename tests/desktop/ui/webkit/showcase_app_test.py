#!/usr/bin/env python3
"""The package's screenshots, of the real program as a user meets it: one fresh device the C++
fixture started (see app_harness) is set up on the local network, a few clips are copied, and the
program's own main window, at its default 460 x 700, is read off its X server (ImageMagick's
`import -window`) on the Clipboard, Send files and Settings tabs. Each picture is checked before
it is kept: the window's size, a header drawn from the top row down (no black band over it), and
no words of a control this build does not offer. Usage: showcase_app_test.py <description.json>,
whose "showcase" names the folder the pictures go to. Any problem exits non-zero."""
import json, os, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_harness as h  # noqa: E402

SIZE = (460, 700)
# Newest last: the history lists them newest first, the pinned one among them.
CLIPS = (
    "Invoice 42 for March",
    "The quarterly report is attached; please check the travel budget before Friday",
    "https://example.org/docs/quarterly-plan",
    "Meeting moved to 3 pm, room 4B",
)
PINNED = "Invoice 42 for March"
SHOTS = (("clipboard", "clip"), ("send-files", "files"), ("settings", "settings"))
# Words of controls this build offers only with an account server, or of a stand-in's answers.
NOT_OFFERED = ("Email...", "Get a link", "Link an internet account", "Downloads (unavailable)", "Relay quota")


def main_window(inst):
    return h.wait_until(
        lambda: next(iter(inst.xdo("search", "--onlyvisible", "--name", "^Kestralon$").stdout.split()), None),
        "the main window", 15)


def settle(d):
    d.wait("return document.fonts.status === 'loaded'", "fonts")
    # Two frames and a quiet moment: what the page drew is on the X server's window.
    d.js_async("const done = arguments[arguments.length - 1];"
               "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 300)));")


def grab(inst, window, path):
    """The window's pixels as the X server holds them, as a PNG."""
    r = subprocess.run(["import", "-window", window, path], capture_output=True, text=True, env=inst.env, timeout=30)
    if r.returncode != 0:
        raise AssertionError("import could not read the window: " + r.stderr)


def measure(path, geometry):
    """The mean brightness (0 to 1) of a part of the picture, and the picture's size."""
    out = subprocess.run(["convert", path, "-crop", geometry, "+repage", "-colorspace", "Gray", "-format", "%[fx:mean] %w %h",
                          "info:"], capture_output=True, text=True, check=True, timeout=30).stdout.split()
    return float(out[0]), int(out[1]), int(out[2])


def check_shot(path, header_height):
    _, w, h_ = measure(path, "%dx%d+0+0" % SIZE)
    if (w, h_) != SIZE:
        raise AssertionError("%s is %dx%d, not %dx%d" % (path, w, h_, *SIZE))
    # The page's header is light on a light theme from its first row; a band the page did not
    # draw (the black a frame leaves) reads near 0.
    top, _, _ = measure(path, "%dx15+0+0" % SIZE[0])
    header, _, _ = measure(path, "%dx%d+0+0" % (SIZE[0], header_height))
    if top < 0.5 or header < 0.5:
        raise AssertionError("%s: the top of the window is dark (top 15 px %.2f, header %.2f)" % (path, top, header))


def main():
    apps, root, shared = h.script_setup()
    with open(sys.argv[1]) as f:
        out = json.load(f)["showcase"]
    os.makedirs(out, exist_ok=True)
    inst = apps["one"]
    d = inst.d
    window = main_window(inst)
    inst.xdo("windowsize", "--sync", window, str(SIZE[0]), str(SIZE[1]))
    d.wait("return innerWidth === %d && innerHeight === %d" % SIZE, "the window at %dx%d" % SIZE, 15)
    from first_run_app_test import lan_first_run  # noqa: E402
    lan_first_run(inst, prefix="showcase-")
    d.click("#wiz-done-btn")
    d.wait("return document.getElementById('running').style.display === ''", "running pane", 30)
    # A device and a downloads folder named as a user's are, not after the test machine and its
    # scratch home (the folder as the desktop's user-dirs file names it).
    d.js("const f = document.getElementById('device-name'); f.value = 'Desk'; f.dispatchEvent(new Event('change'))")
    d.wait("return window.kstPage.lastStatus && window.kstPage.lastStatus.device_name === 'Desk'", "the device name", 15)
    with open(os.path.join(inst.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="/home/user/Downloads"\n')
    d.wait("return window.kstPage.lastStatus.save_dir === '/home/user/Downloads'", "the downloads folder", 15)
    owners = []
    for n, text in enumerate(CLIPS, 1):
        clip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE, env=inst.env)
        clip.stdin.write(text.encode())
        clip.stdin.close()
        owners.append(clip)
        d.wait("return document.querySelectorAll('#history li.stacked').length >= %d" % n, "clip %d in the history" % n, 20)
    # The last copy is ended so that nothing in the pictures waits on it.
    for clip in owners:
        if clip.poll() is None:
            clip.terminate()
        clip.wait(10)
    pinned = d.js_async("const done = arguments[arguments.length - 1];"
                        "kst.invoke('get_history', {}).then((items) => {"
                        " const it = items.find((i) => i.preview === arguments[0]);"
                        " return it ? kst.invoke('set_clip_pinned', {id: it.id, pinned: true}).then(() => true) : false;"
                        "}).then(done, () => done(false));", PINNED)
    if not pinned:
        raise AssertionError("could not pin the showcase clip")
    d.wait("return [...document.querySelectorAll('#history .rowmeta .pill')].some((p) => p.textContent === 'pinned')",
           "the pinned clip", 15)
    # The page's own first paint leaves the mouse where the set-up's last click was: away from it.
    inst.xdo("mousemove", "--window", window, str(SIZE[0] - 2), str(SIZE[1] - 2))
    problems = []
    for name, tab in SHOTS:
        d.open_tab(tab)
        d.js("window.scrollTo(0, 0); if (document.activeElement) document.activeElement.blur()")
        settle(d)
        shown = d.js("return document.getElementById('running').innerText")
        for words in NOT_OFFERED:
            if words in shown:
                problems.append("%s shows %r, which this build does not offer" % (name, words))
        header = int(d.js("return Math.round(document.querySelector('h1').getBoundingClientRect().bottom)"))
        path = os.path.join(out, name + ".png")
        grab(inst, window, path)
        try:
            check_shot(path, max(15, min(header, 60)))
        except AssertionError as e:
            problems.append(str(e))
        print("ok %s (%s)" % (name, path))
    if problems:
        raise AssertionError("; ".join(problems))


if __name__ == "__main__":
    t = time.time()
    main()
    print("ok showcase (%.1f s)" % (time.time() - t))
