"""The page checks' side of the real-program tests. The C++ fixture (RealApp in
tests/support/real_app_fixture, run by tests/integration/app_page_scripts_test.cpp) starts each
program with its private home, keyring, X server and WebDriver session and describes them in a
JSON file; the checks here drive those sessions, answer the GTK folder chooser with xdotool and
start a WebDAV server on loopback. Every wait has a deadline. Whatever the program refuses or gets
wrong fails the script (an AssertionError, exit 1): nothing here is skipped."""
import json, os, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pages_webkit_test as pages  # noqa: E402

SHOWN = "const e = document.getElementById('%s'); return !!e && !e.hidden && e.getClientRects().length > 0"


class AppDriver(pages.Driver):
    """A WebDriver session on the program: the one the fixture opened (`session`), or, for a
    device started where the fixture cannot follow (inside a network namespace), a new one on
    `binary`."""

    def __init__(self, port, binary=None, session=None):
        self.base = "http://127.0.0.1:%d" % port
        self.borrowed = bool(session)
        if session:
            self.sid = session
        else:
            caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": os.path.abspath(binary), "args": ["--automation"]}}}}
            self.sid = self.call("POST", "/session", caps)["sessionId"]

    def quit(self):
        # The fixture's session is the fixture's to end.
        if not self.borrowed:
            super().quit()

    def type(self, css, text, timeout=10):
        # As a click: a refresh can close the open section between finding the field and typing.
        deadline = time.time() + timeout
        while True:
            try:
                return super().type(css, text)
            except AssertionError as e:
                if "not interactable" not in str(e) or time.time() > deadline:
                    raise
                if getattr(self, "section", None):
                    self.js("document.getElementById(arguments[0]).open = true", self.section)
                time.sleep(0.05)

    def wait_shown(self, id_, what=None, timeout=30):
        self.wait(SHOWN % id_, what or id_, timeout)

    def text(self, id_):
        return self.js("return document.getElementById(arguments[0]).textContent", id_)

    def wait_text(self, id_, want, timeout=30):
        deadline = time.time() + timeout
        while self.text(id_) != want:
            if time.time() > deadline:
                raise AssertionError("%s reads %r, not %r" % (id_, self.text(id_), want))
            time.sleep(0.05)


def script_setup():
    """The scripts' shared start: the fixture's description (the first argument) read, screenshots
    sent where it says, and a fresh shared folder in its scratch folder. Returns (instances by
    name, root, shared)."""
    if len(sys.argv) != 2:
        raise SystemExit("usage: %s <description.json written by the C++ fixture>" % sys.argv[0])
    with open(sys.argv[1]) as f:
        description = json.load(f)
    pages.OUT = description["shots"]
    root = description["root"]
    shared = root + "/shared"
    os.makedirs(shared)
    instances = {name: Instance(name, d) for name, d in description["instances"].items()}
    return instances, root, shared


def wait_until(check, what, timeout=15, step=0.1):
    deadline = time.time() + timeout
    while True:
        v = check()
        if v:
            return v
        if time.time() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


class Instance:
    """One program the fixture started: its WebDriver session (`d`), its settings file and the
    environment that reaches its X server."""

    def __init__(self, name, described):
        self.name = name
        self.env = dict(e.split("=", 1) for e in described["env"])
        self._config = described["config"]
        self.d = AppDriver(described["port"], session=described["session"])

    def config_path(self):
        return self._config

    def config(self):
        with open(self.config_path()) as f:
            return json.load(f)

    def xdo(self, *args):
        return subprocess.run(["xdotool", *args], capture_output=True, text=True, env=self.env)

    def windows(self):
        return set(self.xdo("search", "--onlyvisible", "--name", ".").stdout.split())

    def choose_folder(self, button, path):
        """Clicks `button`, then answers the GTK folder chooser it opens by typing `path`."""
        before = self.windows()
        self.d.click(button)
        dialog = wait_until(lambda: next(iter(self.windows() - before), None), "the folder chooser to open", 20)
        self.xdo("windowfocus", "--sync", dialog)
        self.xdo("key", "--clearmodifiers", "ctrl+l")
        self.xdo("type", "--delay", "15", path)
        # The first Return takes the completion, the next one the folder; stop once the chooser is gone.
        deadline = time.time() + 15
        while dialog in self.windows():
            if time.time() > deadline:
                raise AssertionError("the folder chooser did not take the typed folder")
            self.xdo("key", "Return")
            time.sleep(0.7)


class DavServer:
    """Apache with mod_dav on a loopback port, Basic auth, its workers as www-data."""

    def __init__(self):
        self.user, self.password = "kst", "dav-pw-" + os.urandom(4).hex()
        # Its own folder under /tmp: the workers must traverse every folder above the data.
        self.t = tempfile.mkdtemp(prefix="kst-dav-")
        t = self.t
        os.chmod(t, 0o711)
        self.data = t + "/data"
        for d in ("data", "lock", "run"):
            os.makedirs(t + "/" + d)
        for d in ("data", "lock"):
            shutil.chown(t + "/" + d, "www-data", "www-data")
        subprocess.run(["htpasswd", "-cbB", t + "/htpasswd", self.user, self.password], check=True,
                       capture_output=True)
        os.chmod(t + "/htpasswd", 0o644)
        # Held while the server runs, so a parallel test's server cannot be the one that answers.
        self.port, self.mark = pages.reserve_port()
        m = "/usr/lib/apache2/modules/"
        mods = ["mpm_event", "authz_core", "authn_core", "authn_file", "auth_basic", "authz_user", "dav", "dav_fs",
                "alias"]
        conf = ['ServerRoot "%s"' % t, "Listen 127.0.0.1:%d" % self.port, "ServerName 127.0.0.1",
                'PidFile "%s/httpd.pid"' % t, 'ErrorLog "%s/error.log"' % t, "LogLevel warn",
                'DefaultRuntimeDir "%s/run"' % t]
        conf += ["LoadModule %s_module %smod_%s.so" % (x, m, x) for x in mods]
        conf += ["User www-data", "Group www-data", 'DavLockDB "%s/lock/DavLock"' % t,
                 'DocumentRoot "%s"' % self.data, 'Alias /dav "%s"' % self.data, '<Directory "%s">' % self.data,
                 "  Dav On", "  AuthType Basic", '  AuthName "kst"', '  AuthUserFile "%s/htpasswd"' % t,
                 "  Require valid-user", "</Directory>"]
        with open(t + "/httpd.conf", "w") as f:
            f.write("\n".join(conf) + "\n")
        self.proc = subprocess.Popen(["apache2", "-DFOREGROUND", "-f", t + "/httpd.conf"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.url = "http://127.0.0.1:%d/dav/" % self.port
        wait_until(self.answers, "the WebDAV server", 5, 0.05)

    def answers(self):
        if self.proc.poll() is not None:
            raise AssertionError("apache2 exited: " + open(self.t + "/error.log").read()[-400:])
        if not pages.listens_on(self.proc.pid, self.port):
            return False
        r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "PROPFIND", "-H", "Depth: 0",
                            "-u", "%s:%s" % (self.user, self.password), self.url], capture_output=True, text=True)
        return r.stdout.strip() == "207"

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.mark.close()
        shutil.rmtree(self.t, ignore_errors=True)
