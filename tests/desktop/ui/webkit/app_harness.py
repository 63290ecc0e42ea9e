"""What the real-program page tests share: a fresh home per instance (XDG folders, its own session
bus with an unlocked keyring), the program started by WebKitWebDriver with --automation, the GTK
folder chooser answered with xdotool, and a WebDAV server on loopback. Every wait has a deadline."""
import json, os, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pages_webkit_test as pages  # noqa: E402

SHOWN = "const e = document.getElementById('%s'); return !!e && !e.hidden && e.getClientRects().length > 0"


def skip(why):
    """Only for a facility this machine lacks (a tool not installed): the run proves nothing either way.
    Whatever the program itself refuses or gets wrong fails the script (an AssertionError, exit 1)."""
    print("skip: " + why)
    sys.exit(0)


class AppDriver(pages.Driver):
    def __init__(self, port, binary):
        self.base = "http://127.0.0.1:%d" % port
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": os.path.abspath(binary), "args": ["--automation"]}}}}
        self.sid = self.call("POST", "/session", caps)["sessionId"]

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


def require_tools(*tools):
    for tool in tools:
        if not shutil.which(tool):
            skip(tool + " is not installed")


def script_setup(prefix):
    """The scripts' shared start: program and artefact folder from the command line, the tools they
    drive, and a fresh temporary root with its shared folder. Returns (program, root, shared)."""
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/dev/kestralon"
    pages.OUT = sys.argv[2] if len(sys.argv) > 2 else "/tmp/kst-first-run-shots"
    require_tools("WebKitWebDriver", "xdotool")
    if not os.path.exists(binary):
        raise AssertionError("no program at " + binary)
    root = tempfile.mkdtemp(prefix=prefix)
    shared = root + "/shared"
    os.makedirs(shared)
    return binary, root, shared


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
    """One program with its own folders, bus and keyring, driven through its own WebKitWebDriver."""

    def __init__(self, binary, root, name):
        self.binary, self.name = binary, name
        self.tmp = os.path.join(root, name)
        for d in ("home", "config", "data", "state", "run"):
            os.makedirs(os.path.join(self.tmp, d))
        os.chmod(os.path.join(self.tmp, "run"), 0o700)
        env = dict(os.environ, HOME=self.tmp + "/home", XDG_CONFIG_HOME=self.tmp + "/config",
                   XDG_DATA_HOME=self.tmp + "/data", XDG_STATE_HOME=self.tmp + "/state",
                   XDG_RUNTIME_DIR=self.tmp + "/run", NO_AT_BRIDGE="1", DBUS_SESSION_BUS_ADDRESS="disabled:",
                   GSETTINGS_BACKEND="keyfile")
        env.pop("WAYLAND_DISPLAY", None)
        self.env = env
        self.procs = []
        self.d = None
        # The chooser opens in the working folder, where a typed path is taken (its "Recent" view takes none).
        os.makedirs(self.tmp + "/config/glib-2.0/settings")
        with open(self.tmp + "/config/glib-2.0/settings/keyfile", "w") as f:
            f.write("[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n")

    def config_path(self):
        return os.path.join(self.tmp, "config", "kestralon", "config.json")

    def config(self):
        with open(self.config_path()) as f:
            return json.load(f)

    def start_keyring(self):
        """A private session bus with an unlocked keyring: the Secret Service the program keeps its keys in."""
        require_tools("dbus-daemon", "gnome-keyring-daemon", "gdbus")
        env = self.env
        quiet = {k: v for k, v in env.items() if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        bus = subprocess.Popen(["dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--nofork",
                                "--address=unix:path=%s/bus" % self.tmp, "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=quiet)
        self.procs.insert(0, bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        quiet["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
        # A keyring started without a password creates no login collection: every store would fail.
        keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   text=True, env=quiet)
        self.procs.insert(0, keyring)
        keyring.stdin.write("test-pw")
        keyring.stdin.close()
        subprocess.run(["gdbus", "wait", "--session", "--timeout", "10", "org.freedesktop.secrets"], env=quiet,
                       check=True)

    def start(self):
        """Starts the program through its own driver and waits for the session (20 s)."""
        port = pages.free_port()
        wd = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=open(self.tmp + "/driver.err", "w"))
        self.procs.insert(0, wd)
        deadline = time.time() + 20
        while self.d is None:
            try:
                self.d = AppDriver(port, self.binary)
            except Exception:
                if time.time() > deadline:
                    raise
                time.sleep(0.2)
        return self.d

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

    def stop(self):
        if self.d:
            self.d.quit()
            self.d = None
        for p in self.procs:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(5)
        self.procs = []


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
        self.port = pages.free_port()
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
        r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "PROPFIND", "-H", "Depth: 0",
                            "-u", "%s:%s" % (self.user, self.password), self.url], capture_output=True, text=True)
        return r.stdout.strip() == "207"

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        shutil.rmtree(self.t, ignore_errors=True)
