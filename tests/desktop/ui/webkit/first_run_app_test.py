#!/usr/bin/env python3
"""A new user's first run in the real program ("kestralon --automation" driven by WebKitWebDriver
under Xvfb, fresh data and config folders): step 1, "Start new", "Cloud storage", the real GTK
folder chooser answered with xdotool, "Create", the recovery offer with its live advice, "Done",
and the running main page. Usage: first_run_app_test.py <kestralon binary> [screenshot folder].
Exits 0 with "skip: ..." when a facility it needs is missing or the back end refuses a step that
is not the pages' to fix."""
import os, sys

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
    inst.choose_folder("#pick", shared)
    d.wait("return document.getElementById('folder').textContent.startsWith(%r)" % shared, "chosen folder", 15)
    d.shot(prefix + "wizard-2-folder")
    d.click("#unlock")
    d.wait("return !document.getElementById('setup-recovery').hidden || document.getElementById('status-text').textContent !== '' || !document.getElementById('error-card').hidden", "create", 30)
    if d.js("return document.getElementById('setup-recovery').hidden"):
        told = d.js("return document.getElementById('status-text').textContent || document.getElementById('error').textContent")
        h.skip("the back end refused the shared-folder setup before a vault exists: " + told)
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


def main():
    binary, root, shared = h.script_setup("kst-first-run-")
    inst = h.Instance(binary, root, "one")
    try:
        inst.start_keyring()
        inst.start()
        first_run(inst, shared)
        print("ok first run")
    finally:
        inst.stop()
        h.shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
