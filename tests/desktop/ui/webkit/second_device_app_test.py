#!/usr/bin/env python3
"""Two real programs on one shared folder, each with its own folders, bus and keyring: the first
is set up, the second joins through the folder route (its device code as a QR image and text with
the confirmation code), the first adds it from its devices panel with those codes, and the second
runs. Then the first one's settings: a toggle written to config.json, a hotkey recorded, the
history and privacy form saved (a refusal first), the second device removed with the re-seal
report, the recovery password set and changed, and the sync method switched to a WebDAV server
(Apache on loopback). The two programs are the C++ fixture's (see app_harness). Usage:
second_device_app_test.py <description.json>. Only a step whose tools are not installed (the WebDAV
server) prints "skip: <why>" and the rest go on; anything the program refuses or gets wrong exits
non-zero."""
import json, os, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_harness as h  # noqa: E402
from first_run_app_test import first_run  # noqa: E402

SHIFT, CTRL = "\ue008", "\ue009"


def open_sect(d, sect):
    d.section = sect
    d.js("document.getElementById(arguments[0]).open = true", sect)


def paragraphs(d):
    return d.js("return [...document.querySelectorAll('#confirm-body p')].map(p => p.textContent)")


def vault(inst):
    root = inst.d.js("return window.kstPage.lastStatus.sync_root")
    with open(os.path.join(root, "vault.json")) as f:
        return json.load(f)


def join_second(one, two, shared):
    """The second device shows its codes on the folder route; the first adds it with them."""
    d2 = two.d
    d2.wait_shown("setup-choice", "step 1 on the second device")
    d2.click("#setup-connect")
    d2.wait_shown("setup-pair-wait")
    # Once it waits the screen is laid out: a click aimed before then can land on a moved button.
    d2.wait("return document.getElementById('pair-wait-lan-status').textContent === 'Waiting for your other device...'",
            "the join screen waiting")
    d2.js("document.getElementById('pair-wait-other').open = true")
    d2.click("#pair-wait-use-folder")
    d2.wait_shown("shared-folder-panel")
    assert d2.text("folder-step-heading") == "Choose the shared folder"
    two.choose_folder("#pick", shared)
    d2.wait("return document.getElementById('folder').textContent.startsWith(%r)" % shared, "chosen folder", 15)
    d2.click("#unlock")
    d2.wait_shown("setup-pair-wait", "the folder route")
    d2.js("document.getElementById('pair-wait-other').open = true")
    d2.js("document.getElementById('pair-wait-manual').open = true")
    d2.wait("return (document.getElementById('pair-wait-qr-img').getAttribute('src') || '').startsWith('data:image/svg+xml')", "QR image")
    d2.wait("return /^[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{5}$/.test(document.getElementById('pair-wait-short-code').textContent)", "short code")
    code, short = d2.text("pair-wait-full-code"), d2.text("pair-wait-short-code")
    assert d2.text("pair-wait-status") == "Waiting to be added..."
    d2.js("document.getElementById('pair-wait-qr').scrollIntoView()")
    d2.shot("two-pair-wait-codes")

    d1 = one.d
    d1.open_tab("settings")
    open_sect(d1, "sect-devices")
    d1.click("#adddev-open")
    d1.wait("return document.getElementById('adddev-overlay').classList.contains('show')", "add-device overlay")
    # The manual codes are an advanced route: closed until asked for.
    assert not d1.js("return document.getElementById('adddev-manual').open")
    d1.js("document.getElementById('adddev-manual').open = true")
    # A confirmation code of another key is refused and nothing is added.
    d1.type("#adddev-code", code)
    d1.type("#adddev-shortcode-in", "0000-0000-00000")
    d1.type("#adddev-name", "Second desk")
    d1.click("#adddev-pair")
    d1.wait_text("adddev-pair-out", "That code does not match this device's key -- do not add it. Re-check the code shown on the new device.")
    assert len(vault(one)["trusted_devices"]) == 1
    d1.js("document.getElementById('adddev-shortcode-in').value = ''")
    d1.type("#adddev-shortcode-in", short)
    d1.click("#adddev-pair")
    d1.wait_text("adddev-pair-out", 'Added "Second desk".')
    d1.shot("one-add-device")
    d1.click("#adddev-close")
    d1.wait("return document.querySelectorAll('#trusted-devices li').length === 2", "two device rows")

    # The second device's 2.5-second poll notices it was added.
    d2.wait_shown("wiz-done", "the joined closing screen", 30)
    # The sentence is written once the status refresh after the join has answered.
    d2.wait_text("wiz-done-text", "Kestralon is connected. New clips will now appear on this device.")
    d2.shot("two-joined")
    d2.click("#wiz-done-btn")
    d2.wait("return document.getElementById('running').style.display === '' && window.kstPage.lastStatus.running === true", "second device running", 30)
    d2.shot("two-running")
    print("ok second device joined through the shared folder")


def settings_steps(one):
    d = one.d
    # A toggle reaches config.json.
    open_sect(d, "sect-sync")
    d.wait("return window.kstPage.lastStatus && window.kstPage.lastStatus.running === true", "status")
    was = bool(one.config().get("text_only", False))
    d.click("#textonly")
    # The box flips as soon as a click lands; a refresh that closed the section under the click
    # took it instead, so the box is clicked again.
    try:
        h.wait_until(lambda: d.js("return document.getElementById('textonly').checked === arguments[0]", not was),
                     "the text-only box to flip", 3)
    except AssertionError:
        open_sect(d, "sect-sync")
        d.click("#textonly")
    h.wait_until(lambda: one.config().get("text_only") is (not was), "text_only in config.json")
    d.wait("return document.getElementById('textonly').checked === %s" % ("false" if was else "true"), "toggle redrawn")
    d.shot("one-settings-toggle")
    # The hotkey recorder: Shift alone keeps waiting, Ctrl+Shift+K is taken.
    open_sect(d, "sect-general")
    d.click("#hotkey-change")
    d.wait_text("hotkey-display", "Press keys... (Esc to cancel)")
    d.s("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": [
        {"type": "keyDown", "value": SHIFT}, {"type": "keyUp", "value": SHIFT},
        {"type": "keyDown", "value": CTRL}, {"type": "keyDown", "value": SHIFT}, {"type": "keyDown", "value": "k"},
        {"type": "keyUp", "value": "k"}, {"type": "keyUp", "value": SHIFT}, {"type": "keyUp", "value": CTRL}]}]})
    d.wait("return document.getElementById('hotkey-change').textContent === 'Change'", "recording ended")
    h.wait_until(lambda: one.config().get("hotkey") == "Ctrl+Shift+K" or not d.js("return document.getElementById('error-card').hidden"),
                 "the hotkey stored or refused")
    # The private X server has no other client holding the key: a refusal is the program's fault.
    if one.config().get("hotkey") != "Ctrl+Shift+K":
        raise AssertionError("the hotkey was refused: " + d.text("error"))
    d.wait_text("hotkey-display", "Ctrl + Shift + K")
    print("ok hotkey recorded")
    d.shot("one-settings-hotkey")
    # History and privacy: the back end's refusal saves nothing, then a save.
    open_sect(d, "sect-privacy")
    d.wait("return document.getElementById('keep').value !== ''", "form filled")
    before = one.config()
    d.js("document.getElementById('keep').value = '40'; document.getElementById('shown').value = '90'")
    d.click("#save-history-privacy")
    d.wait_text("error", "Clips shown must be between 1 and the number kept.")
    assert one.config().get("history_limit") == before.get("history_limit")
    d.js("document.getElementById('shown').value = '30'")
    d.js("document.getElementById('ignore-details').open = true")
    d.click("#pat-digits")
    d.click("#save-history-privacy")
    d.wait_text("history-privacy-out", "Saved.")
    saved = one.config()
    assert (saved.get("history_limit"), saved.get("display_limit")) == (40, 30), saved
    assert "\\d{6,}" in saved.get("ignore_patterns", []), saved.get("ignore_patterns")
    d.shot("one-settings-privacy")
    print("ok settings toggle and history form")


def remove_and_recover(one, shared):
    d = one.d
    open_sect(d, "sect-devices")
    d.wait("return document.querySelectorAll('#trusted-devices li').length === 2", "two device rows")
    d.shot("one-devices-two")
    # "Sync now" with the other device there: pending while the program answers, then back, and
    # nothing on the error surfaces.
    d.click("#sync-now")
    d.wait("return !document.getElementById('sync-now').disabled && document.getElementById('sync-now').textContent === 'Sync now'",
           "Sync now answered", 15)
    assert d.js("return document.getElementById('error-card').hidden"), d.text("error")
    d.click("#trusted-devices button")
    d.wait_text("confirm-title", "Remove this device?")
    d.click("#confirm-ok")
    d.wait_text("confirm-title", "Device removed", 60)
    report = paragraphs(d)
    d.shot("one-device-removed-report")
    assert report[0] == "Device removed. Your other devices will update automatically.", report
    # The first run set a recovery password: the rotation carries it over to the new key, and the
    # report asks for a new one exactly when it could not.
    after = vault(one)
    assert len(after["trusted_devices"]) == 1 and after["key_epoch"] >= 1, after
    asks = "Set your recovery password again under Security and recovery. The old one no longer works." in report
    assert asks == ("recovery_v2" not in after), (report, after.get("recovery_v2"))
    d.click("#confirm-ok")
    d.wait("return document.querySelectorAll('#trusted-devices li').length === 1", "one device row")
    # The recovery password, set and then changed from the page.
    open_sect(d, "sect-recovery")
    marks = []
    for password in ("Str0ng!Passw", "An0ther#Phrase"):
        d.js("document.getElementById('recovery-pass').value = ''")
        d.type("#recovery-pass", password)
        d.wait("return document.getElementById('recovery-rule-strong').classList.contains('met')", "strong")
        d.click("#recovery-set")
        d.wait_text("recovery-out", "Recovery password saved.")
        assert d.js("return document.getElementById('recovery-pass').value") == ""
        marks.append(json.dumps(vault(one).get("recovery_v2")))
    assert marks[0] != "null" and marks[0] != marks[1], "each password writes a new recovery wrap"
    d.shot("one-settings-recovery")
    print("ok device removed and recovery password set and changed")


def switch_to_webdav(one):
    d = one.d
    if not (h.shutil.which("apache2") and h.shutil.which("htpasswd")):
        print("skip: apache2 and htpasswd are needed for the WebDAV switch")
        return
    dav = h.DavServer()
    try:
        open_sect(d, "sect-sync")
        d.click("#sync-method-change")
        d.wait_shown("sync-method-editor")
        d.js("const s = document.getElementById('sync-mode'); s.value = 'webdav'; s.dispatchEvent(new Event('change'))")
        d.wait_shown("sync-dav-url")
        d.js("document.getElementById('sync-dav-url').value = ''")
        d.type("#sync-dav-url", dav.url)
        d.type("#webdav-user", dav.user)
        d.type("#webdav-pass", dav.password)
        d.click("#sync-mode-apply")
        d.wait("return document.getElementById('confirm-overlay').classList.contains('show')", "method confirm")
        assert d.text("confirm-title") == "Change the sync method?"
        d.click("#confirm-ok")
        d.wait("return document.getElementById('sync-current-method').textContent === 'WebDAV server' || !document.getElementById('error-card').hidden", "the switch", 60)
        if d.text("sync-current-method") != "WebDAV server":
            raise AssertionError("the switch to WebDAV failed: " + d.text("error"))
        assert d.js("return document.getElementById('webdav-pass').value") == "", "password emptied"
        assert d.js("return document.getElementById('sync-method-editor').hidden")
        cfg = one.config()
        assert cfg.get("sync_mode") == "webdav" and cfg.get("webdav_url", "").startswith(dav.url.rstrip("/")), cfg
        assert dav.password not in open(one.config_path()).read(), "the WebDAV password stays out of config.json"
        d.wait("return (window.kstPage.lastStatus.sync_root || '').startsWith('webdav: ')", "status names the server")
        assert os.listdir(dav.data), "the switch reached the server and made its folders there"
        d.shot("one-settings-webdav")
        print("ok sync method switched to WebDAV")
    finally:
        dav.stop()


def main():
    apps, root, shared = h.script_setup()
    one, two = apps["one"], apps["two"]
    first_run(one, shared, "one-")
    join_second(one, two, shared)
    settings_steps(one)
    remove_and_recover(one, shared)
    switch_to_webdav(one)


if __name__ == "__main__":
    main()
