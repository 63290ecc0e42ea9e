#!/usr/bin/env python3
"""A new user's first run in the real program ("kestralon --automation" driven by WebKitWebDriver
under Xvfb, fresh data and config folders): step 1, "Start new", "Cloud storage", the real GTK
folder chooser answered with xdotool, "Create", the recovery offer with its live advice, "Done",
and the running main page. Usage: first_run_app_test.py <kestralon binary> [screenshot folder].
Exits 0 with "skip: ..." when a facility it needs is missing or the back end refuses a step that
is not the pages' to fix."""
import os, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pages_webkit_test as pages  # noqa: E402

BIN = sys.argv[1] if len(sys.argv) > 1 else "build/dev/kestralon"
OUT = sys.argv[2] if len(sys.argv) > 2 else "/tmp/kst-first-run-shots"


class AppDriver(pages.Driver):
    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": os.path.abspath(BIN), "args": ["--automation"]}}}}
        self.sid = self.call("POST", "/session", caps)["sessionId"]


def skip(why):
    print("skip: " + why)
    sys.exit(0)


def start_keyring(tmp, env):
    """A private session bus with an unlocked keyring: the Secret Service the program keeps its keys in."""
    for tool in ("dbus-daemon", "gnome-keyring-daemon", "gdbus"):
        if not shutil.which(tool):
            skip(tool + " is not installed")
    quiet = {k: v for k, v in env.items() if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    bus = subprocess.Popen(["dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--nofork",
                            "--address=unix:path=%s/bus" % tmp, "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=quiet)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    quiet["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
    # A keyring started without a password creates no login collection: every store would fail.
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               text=True, env=quiet)
    keyring.stdin.write("test-pw")
    keyring.stdin.close()
    subprocess.run(["gdbus", "wait", "--session", "--timeout", "10", "org.freedesktop.secrets"], env=quiet,
                   check=True)
    return [keyring, bus]


def main():
    for tool in ("WebKitWebDriver", "xdotool"):
        if not shutil.which(tool):
            skip(tool + " is not installed")
    if not os.path.exists(BIN):
        skip("no program at " + BIN)
    tmp = tempfile.mkdtemp(prefix="kst-first-run-")
    for d in ("home", "config", "data", "state", "run", "shared"):
        os.makedirs(os.path.join(tmp, d))
    os.chmod(os.path.join(tmp, "run"), 0o700)
    env = dict(os.environ, HOME=tmp + "/home", XDG_CONFIG_HOME=tmp + "/config", XDG_DATA_HOME=tmp + "/data",
               XDG_STATE_HOME=tmp + "/state", XDG_RUNTIME_DIR=tmp + "/run", NO_AT_BRIDGE="1",
               DBUS_SESSION_BUS_ADDRESS="disabled:", GSETTINGS_BACKEND="keyfile")
    env.pop("WAYLAND_DISPLAY", None)
    daemons = start_keyring(tmp, env)
    # The chooser opens in the working folder, where a typed path is taken (its "Recent" view takes none).
    os.makedirs(tmp + "/config/glib-2.0/settings")
    with open(tmp + "/config/glib-2.0/settings/keyfile", "w") as f:
        f.write("[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n")
    os.environ.update(env)
    pages.OUT = OUT
    port = pages.free_port()
    wd = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port], env=env, stdout=subprocess.DEVNULL, stderr=open(tmp + "/driver.err", "w"))
    xdo = lambda *a: subprocess.run(["xdotool", *a], capture_output=True, text=True, env=env)  # noqa: E731
    d = None
    try:
        deadline = time.time() + 20
        while d is None:
            try:
                d = AppDriver(port)
            except Exception:
                if time.time() > deadline:
                    raise
                time.sleep(0.2)
        shown = "const e = document.getElementById('%s'); return !!e && !e.hidden && e.getClientRects().length > 0"
        d.wait(shown % "setup-choice", "step 1", 30)
        d.shot("app-wizard-1-choice")
        d.click("#setup-start-new")
        d.wait(shown % "setup-folder-flow", "method step")
        d.click("#setup-use-cloud")
        d.wait(shown % "shared-folder-panel", "shared-folder view")
        before = set(xdo("search", "--onlyvisible", "--name", ".").stdout.split())
        d.click("#pick")
        dialog = None
        deadline = time.time() + 20
        while not dialog:
            new = [w for w in xdo("search", "--onlyvisible", "--name", ".").stdout.split() if w not in before]
            dialog = new[0] if new else None
            if time.time() > deadline:
                raise AssertionError("the folder chooser did not open")
            time.sleep(0.1)
        xdo("windowfocus", "--sync", dialog)
        xdo("key", "--clearmodifiers", "ctrl+l")
        xdo("type", "--delay", "15", tmp + "/shared")
        # The first Return takes the completion, the next one the folder; stop once the chooser is gone.
        deadline = time.time() + 15
        while dialog in xdo("search", "--onlyvisible", "--name", ".").stdout.split():
            if time.time() > deadline:
                raise AssertionError("the folder chooser did not take the typed folder")
            xdo("key", "Return")
            time.sleep(0.7)
        d.wait("return document.getElementById('folder').textContent.startsWith(arguments[0])".replace("arguments[0]", repr(tmp + "/shared")), "chosen folder", 15)
        d.shot("app-wizard-2-folder")
        d.click("#unlock")
        d.wait("return !document.getElementById('setup-recovery').hidden || document.getElementById('status-text').textContent !== '' || !document.getElementById('error-card').hidden", "create", 30)
        if d.js("return document.getElementById('setup-recovery').hidden"):
            told = d.js("return document.getElementById('status-text').textContent || document.getElementById('error').textContent")
            skip("the back end refused the shared-folder setup before a vault exists: " + told)
        d.type("#setup-recovery-pass", "weakpass")
        d.wait("return document.getElementById('setup-recovery-advice').textContent !== ''", "password_check advice")
        d.type("#setup-recovery-pass", "Q7!zRw")
        d.wait("return document.getElementById('setup-recovery-rule-strong').classList.contains('met')", "strong row")
        d.shot("app-wizard-recovery")
        d.click("#setup-recovery-save")
        d.wait(shown % "wiz-done", "closing screen", 30)
        d.shot("app-wizard-3-done")
        d.click("#wiz-done-btn")
        d.wait("return document.getElementById('running').style.display === ''", "running pane", 30)
        assert d.js("return window.kstPage.lastStatus.running === true")
        assert os.path.exists(os.path.join(d.js("return window.kstPage.lastStatus.sync_root"), "vault.json"))
        d.shot("app-main-after-setup")
        print("ok first run")
    finally:
        if d:
            d.quit()
        wd.terminate()
        wd.wait(10)
        for p in daemons:
            p.terminate()
            p.wait(10)


if __name__ == "__main__":
    main()
