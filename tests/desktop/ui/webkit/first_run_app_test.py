#!/usr/bin/env python3
"""A new user's first run in the real program (two fresh devices, "one" and "lan", that the C++
fixture started; see app_harness): step 1, "Start new", "Cloud storage", the real GTK folder
chooser answered with xdotool, "Create", the recovery offer with its live advice, "Done", the
running main page and a folder-sync job; then the "Local network" route. Usage:
first_run_app_test.py <description.json>. Anything the program refuses or gets wrong exits non-zero."""
import os, subprocess, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_harness as h  # noqa: E402

RECOVERY_PASSWORD = "weakpassQ7!zRw"


def first_run(inst, shared, prefix="app-"):
    """Sets `inst` up as the first device on the shared folder `shared`; ends on the running page."""
    d = inst.d
    d.wait_shown("setup-choice", "step 1")
    d.shot(prefix + "wizard-1-choice")
    d.click("#setup-start-new")
    d.wait_shown("setup-folder-flow", "method step")
    d.click("#setup-use-cloud")
    d.wait_shown("shared-folder-panel", "shared-folder view")
    # The pressed card is hidden now; the focus goes on from the step's heading, not the body.
    d.wait("return document.activeElement === document.getElementById('folder-step-heading')", "focus on the heading")
    inst.choose_folder("#pick", shared)
    d.wait("return document.getElementById('folder').textContent.startsWith(%r)" % shared, "chosen folder", 15)
    d.shot(prefix + "wizard-2-folder")
    d.click("#unlock")
    d.wait("return !document.getElementById('setup-recovery').hidden || document.getElementById('status-text').textContent !== '' || !document.getElementById('error-card').hidden", "create", 30)
    if d.js("return document.getElementById('setup-recovery').hidden"):
        told = d.js("return document.getElementById('status-text').textContent || document.getElementById('error').textContent")
        raise AssertionError("the back end refused the shared-folder setup before a vault exists: " + told)
    # The advice never asks for more than the rule before the rule is met, and a password that
    # has everything the strength row names ticks it; what is left is said as advice, as Save
    # stays enabled.
    d.type("#setup-recovery-pass", "Abc")
    assert d.text("setup-recovery-advice") == "", d.text("setup-recovery-advice")
    assert d.js("return document.getElementById('setup-recovery-save').disabled")
    d.type("#setup-recovery-pass", "defgh1!")
    d.wait("return document.getElementById('setup-recovery-rule-strong').classList.contains('met')", "strong row for Abcdefgh1!")
    d.wait("return document.getElementById('setup-recovery-advice').textContent !== ''", "the predictability note")
    assert d.text("setup-recovery-advice") == "Still easy to guess: a less predictable password is stronger.", d.text("setup-recovery-advice")
    assert not d.js("return document.getElementById('setup-recovery-save').disabled")
    d.js("const f = document.getElementById('setup-recovery-pass'); f.value = ''; f.dispatchEvent(new Event('input'))")
    d.type("#setup-recovery-pass", RECOVERY_PASSWORD[:8])
    d.wait("return document.getElementById('setup-recovery-advice').textContent !== ''", "password_check advice")
    d.type("#setup-recovery-pass", RECOVERY_PASSWORD[8:])
    d.wait("return document.getElementById('setup-recovery-rule-strong').classList.contains('met')", "strong row")
    d.shot(prefix + "wizard-recovery")
    d.click("#setup-recovery-save")
    d.wait_shown("wiz-done", "closing screen")
    d.shot(prefix + "wizard-3-done")
    d.click("#wiz-done-btn")
    d.wait("return document.getElementById('running').style.display === ''", "running pane", 30)
    assert d.js("return window.kstPage.lastStatus.running === true")
    assert os.path.exists(os.path.join(d.js("return window.kstPage.lastStatus.sync_root"), "vault.json"))
    d.shot(prefix + "main-after-setup")


def clip_reaches_the_open_page(inst):
    """A clip copied while the page waits reaches its history on the program's word: the page
    polls no reads the program watches for it, so the row comes with a "page-watch-changed"."""
    d = inst.d
    d.js("window.kstHeard = []; window.kst.listen('page-watch-changed', (ev) => window.kstHeard.push(ev.payload.watch))")
    # -quiet keeps xclip in the foreground as this script's child, serving the selection until
    # it is ended below.
    clip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE, env=inst.env)
    try:
        clip.stdin.write(b"copied while the window waits")
        clip.stdin.close()
        d.wait("return [...document.querySelectorAll('#history li .preview')]"
               ".some(e => e.textContent === 'copied while the window waits')", "the copied clip in the history", 20)
        assert "status" in d.js("return window.kstHeard"), d.js("return window.kstHeard")
    finally:
        if clip.poll() is None:
            clip.terminate()
        clip.wait(10)


def folder_sync_job(inst, root, prefix="app-"):
    """On the running page: the Folder sync tab shown from Settings, a copy job saved, run with
    "Sync now", and its run listed; the file is in the destination."""
    d = inst.d
    src, dst = os.path.join(root, "fs-source"), os.path.join(root, "fs-destination")
    os.makedirs(src, exist_ok=True)
    os.makedirs(dst, exist_ok=True)
    with open(os.path.join(src, "notes.txt"), "w") as f:
        f.write("folder sync from the real program\n")
    # A job leaves files changed in the last 10 s alone (they may still be being written).
    old = h.time.time() - 60
    os.utime(os.path.join(src, "notes.txt"), (old, old))
    d.js("const b = document.getElementById('show-sync'); b.checked = true; b.dispatchEvent(new Event('change'));")
    d.wait("return document.getElementById('navtab-sync').style.display === ''", "Folder sync tab button")
    d.open_tab("sync")
    d.wait_shown("tab-sync", "Folder sync tab")
    d.wait("return document.getElementById('jobs').textContent.includes('No sync jobs yet')", "empty job list", 15)
    d.type("#j-name", "Notes")
    d.type("#j-src", src)
    d.type("#j-dst", dst)
    d.click("#j-save")
    d.wait("return document.getElementById('jobs').textContent.includes('Notes: ' + arguments[0])".replace("arguments[0]", repr(src)), "the saved job", 15)
    d.click("#jobs li button")
    try:
        d.wait("return document.getElementById('runs').textContent.startsWith('Notes: ')", "the run's result", 30)
    except AssertionError:
        raise AssertionError("no run listed; runs: %r, status: %r, error: %r" % (
            d.text("runs"), d.text("status-text"), d.text("error"))) from None
    d.shot(prefix + "folder-sync")
    line = d.js("return document.querySelector('#runs li .preview').textContent")
    assert line == "Notes: applied 1, skipped 0", line
    with open(os.path.join(dst, "notes.txt")) as f:
        assert f.read() == "folder sync from the real program\n"


def choose_local_folder(inst, chosen):
    """A local folder of the user's own for the local network: the card says where the clips go,
    the "Kestralon" folder made inside it included, and no longer that Kestralon chooses it."""
    d = inst.d
    os.makedirs(chosen, exist_ok=True)
    d.click("#setup-lan-change")
    d.wait("return document.getElementById('confirm-overlay').classList.contains('show')", "the local folder question")
    inst.choose_folder("#confirm-ok", chosen)
    d.wait("return document.getElementById('setup-lan-path').textContent === %r" % os.path.join(chosen, "Kestralon"), "the chosen folder", 15)
    status = d.text("setup-lan-location-status")
    assert 'the "Kestralon" folder inside the folder you chose' in status, status
    card = d.text("setup-use-lan-hint")
    assert "chooses the private local folder" not in card and "the local folder shown below" in card, card


def lan_first_run(inst, root=None, prefix="app-lan-"):
    """The "Local network" route: on a local folder the user chose under `root`, or on the default
    one. Whatever the set-up ends with, the closing screen says ready only when the engine runs."""
    d = inst.d
    d.wait_shown("setup-choice", "step 1")
    d.click("#setup-start-new")
    d.wait_shown("setup-folder-flow", "method step")
    if root is not None:
        choose_local_folder(inst, os.path.join(root, "my-local-clips"))
    d.click("#setup-use-lan")
    d.wait("return !document.getElementById('setup-recovery').hidden || !document.getElementById('error-card').hidden", "create", 30)
    if d.js("return document.getElementById('setup-recovery').hidden"):
        raise AssertionError("the back end refused the local-network setup: " + d.text("error"))
    d.click("#setup-recovery-skip")
    d.wait_shown("wiz-done", "closing screen")
    d.wait("return document.getElementById('wiz-done-text').textContent !== ''", "closing sentence", 15)
    said = d.text("wiz-done-text")
    running = d.js("return window.kstPage.lastStatus.running")
    d.shot(prefix + "wizard-3-done")
    if not running:
        assert "ready" not in said.lower(), "the closing screen says ready while no engine runs: " + said
    else:
        assert said.startswith("Kestralon is ready"), said


def main():
    apps, root, shared = h.script_setup()
    first_run(apps["one"], shared)
    print("ok first run")
    clip_reaches_the_open_page(apps["one"])
    print("ok a clip reaches the open page")
    folder_sync_job(apps["one"], root)
    print("ok folder sync job")
    lan_first_run(apps["lan"], root)
    print("ok local-network first run")


if __name__ == "__main__":
    main()
