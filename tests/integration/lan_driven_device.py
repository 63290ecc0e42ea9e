"""One program of a namespace test started by a WebKitWebDriver of its own, both inside the device's
network namespace (the driver reaches the program over that namespace's loopback), so the test can
call the program's page there. Usage: lan_driven_device.py PROGRAM FOLDER

The test asks by writing FOLDER/request (a JavaScript expression giving a promise, renamed into place);
the answer, the promise's value as JSON or "error: ...", comes back as FOLDER/answer. A request
"screenshot:PATH" writes the window's picture to PATH as a PNG and answers "ok". SIGTERM ends the
session (the program quits) and the driver; a program that was killed leaves only the driver to end.
A program still running once its session has ended (under load the session's end can come back
before the program has heard it) gets SIGTERM itself, so the driver never ends before the program."""
import base64, json, os, signal, subprocess, sys, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop", "ui", "webkit"))
import app_harness  # noqa: E402
import pages_webkit_test as pages  # noqa: E402

ASYNC = ("const done = arguments[arguments.length - 1];"
         "(%s).then((v) => done(JSON.stringify(v === undefined ? null : v)),"
         "  (e) => done('error: ' + (e && e.message ? e.message : String(e))));")

stopping = False


def stop(*_):
    global stopping
    stopping = True


def programs_of(pid):
    """The processes the WebDriver started (the program)."""
    found = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return found


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"  # a zombie has ended
    except OSError:
        return False


def ended(pids, timeout):
    deadline = time.time() + timeout
    while any(running(p) for p in pids):
        if time.time() > deadline:
            return False
        time.sleep(0.05)
    return True


def main():
    program, folder = sys.argv[1], sys.argv[2]
    signal.signal(signal.SIGTERM, stop)
    port, _mark = pages.reserve_port()
    driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port], stdout=subprocess.DEVNULL,
                              stderr=open(os.path.join(folder, "driver.err"), "w"))
    d = None
    try:
        deadline = time.time() + 30
        while d is None and not stopping:
            try:
                d = app_harness.AppDriver(port, program)
            except Exception:
                if time.time() > deadline:
                    raise
                time.sleep(0.2)
        with open(os.path.join(folder, "ready.tmp"), "w") as f:
            f.write("ready")
        os.rename(os.path.join(folder, "ready.tmp"), os.path.join(folder, "ready"))
        request = os.path.join(folder, "request")
        while not stopping:
            if not os.path.exists(request):
                time.sleep(0.05)
                continue
            with open(request) as f:
                call = f.read()
            os.remove(request)
            try:
                if call.startswith("screenshot:"):
                    with open(call[len("screenshot:"):], "wb") as f:
                        f.write(base64.b64decode(d.s("GET", "/screenshot")))
                    answer = "ok"
                else:
                    answer = d.s("POST", "/execute/async", {"script": ASYNC % call, "args": []})
            except Exception as e:  # a refusal, or a page too busy to answer in time
                answer = "error: " + str(e)
            with open(os.path.join(folder, "answer.tmp"), "w") as f:
                f.write(answer if isinstance(answer, str) else json.dumps(answer))
            os.rename(os.path.join(folder, "answer.tmp"), os.path.join(folder, "answer"))
    finally:
        started = programs_of(driver.pid)
        try:
            if d is not None:
                d.quit()
        except Exception as e:  # the program is gone already (killed): only the driver is left
            sys.stderr.write("session end: %s\n" % e)
        if not ended(started, 20):
            sys.stderr.write("session end: the program still runs; sending it SIGTERM\n")
            for p in started:
                if running(p):
                    os.kill(p, signal.SIGTERM)
            ended(started, 30)
        driver.terminate()
        driver.wait(10)


if __name__ == "__main__":
    main()
