"""A stand-in for the account server, for tests only: HTTPS on 127.0.0.1 with a certificate only
the test trusts. It implements the documented endpoints with accounts, devices and contacts held in
memory, and appends every request (method, path, headers, body as base64) to a log, one JSON line
each, so a test can check what the client sent byte for byte.

A test scripts an answer for one path by writing <script_dir>/<path without "/">.json, holding
{"status": n, "body_b64": the body in base64, "content_type": text or null, "headers": [[name, value]...]};
the file answers every request to that path until it is removed. POST /_stand_in/account
{"email", "password", "verified"} adds an account without going through sign-up, and POST
/_stand_in/relation {"from", "to"} a contact request from one account to another; POST /_stand_in/your_ip
{"token", "ip"} the address /poll reports to that device (as a server behind the NAT would see it);
POST /_stand_in/helper {"host", "port", "ticket"} a helper that /helper_ticket names, the recipient
as "initiator" and the sender as "responder"; POST /_stand_in/link_code {"email"} a device link code
for that account, as /link_start would give after a sign-in. None of these is logged. Devices carry
`created_at` (the link claim) and `last_seen_at` (their last request), in Unix seconds.

Arguments: cert key port_file log_file script_dir code [netns,...]. A cert of "-" serves plain HTTP,
for the real program, which trusts only the system's certificates and speaks plain HTTP to loopback.
With network namespaces' names (comma-separated) it also listens on every address inside each of
them, on one port (in <port_file>.ns), so programs in test namespaces reach the same server as the
test on loopback: a program there dials its own namespace's loopback.

Transfers between accounts: an offer goes to every linked device of the recipient, and the answer,
a cancellation and connection candidates to the other party's devices, as messages that /poll hands
out once (with the address the request came from as "your_ip"); the relay keeps each chunk the
sender put for the recipient to fetch, and answers "done" for a missing one once completed.

Shared files and share links (one block, `shared_files` and `share_route` below): POST /shared_files
carries the relay's actions between two devices of one account (a request waits in the addressed
device's "poll" until taken, its reply in "response" until acknowledged; "begin_transfer" opens a
relayed transfer from the host to the requesting device); /share_create, /share_finalize,
/share_list and /share_revoke keep links whose chunks go through /relay_put; GET /s/manifest?i=<id>
and GET /s/chunk?i=<id>&seq=<n> are a link's public side (no token), 404 once it is revoked. The
server holds the links' sealed manifests and chunks and never their keys.
"""
import base64, http.server, json, os, random, ssl, sys, threading, time, urllib.parse

cert, key, port_file, log_file, script_dir, code = sys.argv[1:7]
netns = [n for n in (sys.argv[7] if len(sys.argv) > 7 else "").split(",") if n]
lock = threading.Lock()
state = {"accounts": {}, "sessions": {}, "links": {}, "devices": {}, "relations": [], "next": 1,
         "mail": {}, "transfers": {}, "your_ip": {}, "helper": None,
         "sf_inbox": {}, "sf_requests": {}, "share_links": {}}
RELAY_CHUNK_MAX = 4194304


def next_id():
    n = state["next"]
    state["next"] += 1
    return n


def add_account(email, password, verified):
    state["accounts"][email] = {"id": next_id(), "password": password, "verified": verified}


def device_of(token):
    d = state["devices"].get(token)
    return d if d and not d["revoked"] else None


def account_by_id(account_id):
    for email, a in state["accounts"].items():
        if a["id"] == account_id:
            return email
    return None


def entry(email):
    a = state["accounts"][email]
    online = any(d["email"] == email and not d["revoked"] for d in state["devices"].values())
    return {"account_id": a["id"], "email": email, "online": online}


def deliver(email, kind, body, sender):
    """Queues a message for every linked device of the account `email`, as the poll hands them out."""
    for t, d in state["devices"].items():
        if d["email"] == email and not d["revoked"]:
            state["mail"].setdefault(t, []).append({"type": kind, "body": body,
                                                    "from_account": str(state["accounts"][sender]["id"]),
                                                    "created_at": next_id()})


def peer_of(transfer, me):
    return transfer["to"] if me == transfer["from"] else transfer["from"]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/json", headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def json(self, status, value):
        self.answer(status, json.dumps(value))

    def do_GET(self):
        self.handle_any(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.handle_any(self.rfile.read(length))

    def handle_any(self, body):
        if self.path == "/_stand_in/account":
            a = json.loads(body)
            with lock:
                add_account(a["email"], a["password"], a.get("verified", True))
            return self.json(200, {})
        if self.path == "/_stand_in/relation":
            a = json.loads(body)
            with lock:
                state["relations"].append([a["from"], a["to"], False])
            return self.json(200, {})
        if self.path == "/_stand_in/your_ip":
            a = json.loads(body)
            with lock:
                state["your_ip"][a["token"]] = a["ip"]
            return self.json(200, {})
        if self.path == "/_stand_in/link_code":
            a = json.loads(body)
            with lock:
                c = "LINK-%d" % next_id()
                state["links"][c] = a["email"]
            return self.json(200, {"code": c})
        if self.path == "/_stand_in/helper":
            with lock:
                state["helper"] = json.loads(body)
            return self.json(200, {})
        with lock:
            with open(log_file, "a") as f:
                f.write(json.dumps({"method": self.command, "path": self.path,
                                    "headers": [[k, v] for k, v in self.headers.items()],
                                    "body": base64.b64encode(body).decode()}) + "\n")
        script = os.path.join(script_dir, self.path.strip("/").replace("/", "_") + ".json")
        if os.path.exists(script):
            with open(script) as f:
                s = json.load(f)
            return self.answer(s["status"], base64.b64decode(s["body_b64"]), s.get("content_type"),
                               s.get("headers", []))
        if self.path.startswith("/s/"):
            with lock:
                status, value = share_public(self.path)
            if isinstance(value, bytes):
                return self.answer(status, value, "application/octet-stream")
            return self.json(status, value)
        auth = self.headers.get("Authorization", "")
        token = auth[len("Bearer "):] if auth.startswith("Bearer ") else None
        if self.path == "/relay_put":
            with lock:
                status, value = self.relay_put(token, body)
            return self.json(status, value)
        try:
            request = json.loads(body) if body and body != b"{}" else {}
        except ValueError:
            return self.json(400, {"error": "bad_json"})
        with lock:
            status, value = self.route(self.path, request, token)
        if isinstance(value, bytes):
            return self.answer(status, value, "application/octet-stream")
        self.json(status, value)

    def relay_put(self, token, body):
        device = device_of(token)
        if not device:
            return 401, {"error": "unauthorized"}
        t = state["transfers"].get(self.headers.get("X-Transfer-Id", ""))
        if not t or t["from"] != device["email"]:
            return 404, {"error": "transfer_not_found"}
        if len(body) > RELAY_CHUNK_MAX:
            return 413, {"error": "too_large"}
        t["chunks"][int(self.headers.get("X-Seq", "-1"))] = body
        return 200, {}

    def route(self, path, r, token):
        accounts = state["accounts"]
        # Support reports and telemetry: a report is given an id; a ping or an event is taken as is; neither needs a device.
        if path == "/report":
            return 200, {"report_id": "R%05d" % next_id()}
        if path == "/ping":
            return 200, {}
        if path == "/register":
            if r["email"] in accounts:
                return 409, {"error": "email_taken", "message": "An account with this email already exists."}
            add_account(r["email"], r["password"], False)
            return 200, {}
        if path == "/login":
            a = accounts.get(r["email"])
            if not a or a["password"] != r["password"]:
                return 401, {"error": "bad_credentials"}
            if not a["verified"]:
                return 403, {"error": "unverified"}
            t = "session-%d" % next_id()
            state["sessions"][t] = r["email"]
            return 200, {"token": t}
        if path == "/verify_code":
            a = accounts.get(r["email"])
            if not a or r["code"] != code:
                return 400, {"error": "invalid_code"}
            a["verified"] = True
            return 200, {}
        if path == "/verify_resend":
            return 200, {}
        if path == "/link_start":
            email = state["sessions"].get(token)
            if not email:
                return 401, {"error": "unauthorized"}
            c = "LINK-%d" % next_id()
            state["links"][c] = email
            return 200, {"code": c}
        if path == "/link_claim":
            email = state["links"].pop(r["code"], None)
            if not email:
                return 404, {"error": "invalid_code"}
            n = next_id()
            t = "devtok-%d" % n
            now = int(time.time())
            state["devices"][t] = {"id": "dev-%d" % n, "email": email, "name": r["name"],
                                   "platform": r["platform"], "pubkey": r["pubkey"], "revoked": False,
                                   "created_at": now, "last_seen_at": now}
            return 200, {"device_id": "dev-%d" % n, "device_token": t, "email": email}
        device = device_of(token)
        if not device:
            return 401, {"error": "unauthorized"}
        device["last_seen_at"] = int(time.time())
        me = device["email"]
        if path == "/device_unlink":
            device["revoked"] = True
            return 200, {}
        if path == "/devices":
            return 200, {"devices": [{"id": d["id"], "name": d["name"], "platform": d["platform"],
                                      "pubkey": d["pubkey"], "revoked": d["revoked"],
                                      "created_at": d["created_at"], "last_seen_at": d["last_seen_at"]}
                                     for d in state["devices"].values() if d["email"] == me]}
        if path == "/lookup":
            if r["email"] not in accounts:
                return 200, {"status": "not_found"}
            devs = [{"device_id": d["id"], "pubkey": d["pubkey"], "fingerprint": "0000-0000-0000-0000"}
                    for d in state["devices"].values() if d["email"] == r["email"] and not d["revoked"]]
            return 200, ({"devices": devs} if devs else {"status": "no_device"})
        if path == "/contact_request":
            if r["email"] in accounts and [me, r["email"]] not in [x[:2] for x in state["relations"]]:
                state["relations"].append([me, r["email"], False])
            return 200, {}
        if path == "/contact_respond":
            other = account_by_id(r["account_id"])
            for rel in list(state["relations"]):
                if rel[0] == other and rel[1] == me:
                    if r["accept"]:
                        rel[2] = True
                    else:
                        state["relations"].remove(rel)
            return 200, {}
        if path == "/contact_list":
            rels = state["relations"]
            return 200, {"contacts": [entry(b if a == me else a) for a, b, ok in rels if ok and me in (a, b)],
                         "pending": [entry(a) for a, b, ok in rels if not ok and b == me],
                         "pending_out": [entry(b) for a, b, ok in rels if not ok and a == me]}
        if path == "/poll":
            return 200, {"messages": state["mail"].pop(token, []),
                         "your_ip": state["your_ip"].get(token, self.client_address[0])}
        if path == "/offer_send":
            tid, to = r["transfer_id"], r["to_email"]
            if tid in state["transfers"]:
                return 409, {"error": "duplicate"}
            if to not in accounts:
                return 200, {"status": "not_available"}
            if not any(d["email"] == to and not d["revoked"] for d in state["devices"].values()):
                return 422, {"error": "no_device"}
            state["transfers"][tid] = {"from": me, "to": to, "chunks": {}, "complete": False}
            deliver(to, "offer", {"transfer_id": tid, "from_email": me, "size": r["size"],
                                  "sealed_manifest": r["sealed_manifest"],
                                  "sealed_manifests": r["sealed_manifests"]}, me)
            return 200, {"ok": True}
        # Only the two parties of a transfer reach it; to anyone else it does not exist.
        t = state["transfers"].get(r.get("transfer_id"))
        if path in ("/offer_respond", "/transfer_cancel", "/signal_candidates", "/relay_get", "/transfer_complete",
                    "/helper_ticket"):
            if not t or me not in (t["from"], t["to"]):
                return 404, {"error": "transfer_not_found"}
        if path == "/offer_respond":
            if me != t["to"]:
                return 404, {"error": "transfer_not_found"}
            deliver(t["from"], "offer_response", {"transfer_id": r["transfer_id"], "accept": r["accept"]}, me)
            return 200, {}
        if path == "/transfer_cancel":
            deliver(peer_of(t, me), "transfer_cancelled", {"transfer_id": r["transfer_id"]}, me)
            return 200, {}
        if path == "/signal_candidates":
            deliver(peer_of(t, me), "candidates", {"transfer_id": r["transfer_id"], "candidates": r["candidates"]}, me)
            return 200, {}
        if path == "/helper_ticket":
            h = state["helper"]
            if not h:
                return 200, {"status": "no_helper"}
            return 200, {"helper_host": h["host"], "helper_port": h["port"], "expiry": 0, "ticket": h["ticket"],
                         "role": "initiator" if me == t["to"] else "responder"}
        if path == "/relay_get":
            if me != t["to"]:
                return 404, {"error": "transfer_not_found"}
            chunk = t["chunks"].get(r["seq"])
            if chunk is not None:
                return 200, chunk
            if t["complete"]:
                return 200, {"done": True}
            return 404, {"error": "chunk_not_found"}
        if path == "/transfer_complete":
            t["complete"] = True
            return 200, {"ok": True}
        if path == "/shared_files":
            return shared_files(device, token, r)
        if path in ("/share_create", "/share_finalize", "/share_list", "/share_revoke"):
            return share_route(path, me, r)
        if path == "/usage":
            return 200, {"day": 20000, "window_days": 30,
                         "relay": {"used_today": 0, "cap": 0, "transfer_max_bytes": 0},
                         "totals": {k: 0 for k in ("sent_count", "sent_bytes", "recv_count", "recv_bytes",
                                                   "ok_count", "fail_count", "relay_bytes")}}
        if path == "/usage_detail":
            return 200, {"rows": [], "devices": []}
        if path == "/usage_report":
            return 200, {}
        return 404, {"error": "not_found"}


# --- shared files and share links ------------------------------------------------------------------

def device_by_id(device_id):
    for t, d in state["devices"].items():
        if d["id"] == device_id and not d["revoked"]:
            return t, d
    return None, None


def shared_files(device, token, r):
    action = r.get("action")
    me = device["id"]
    if action == "register":
        device["vault_pub"] = r["vault_pub"]
        return 200, {}
    if action == "directory":
        return 200, {"devices": [{"device_id": d["id"], "vault_pub": d["vault_pub"]}
                                 for d in state["devices"].values()
                                 if d["email"] == device["email"] and not d["revoked"] and d.get("vault_pub")
                                 and d["id"] != me]}
    if action == "request":
        _, host = device_by_id(r["to_device"])
        if not host or host["email"] != device["email"]:
            return 404, {"error": "device_not_found"}
        state["sf_requests"][r["id"]] = {"from": me, "email": device["email"], "reply": None}
        state["sf_inbox"].setdefault(r["to_device"], []).append({"envelope": r["envelope"]})
        return 200, {}
    if action == "poll":
        return 200, {"requests": state["sf_inbox"].pop(me, [])}
    if action == "response":
        q = state["sf_requests"].get(r["id"])
        return 200, {"envelope": q["reply"] if q else None}
    if action in ("ack", "cancel"):
        state["sf_requests"].pop(r["id"], None)
        return 200, {}
    q = state["sf_requests"].get(r.get("id"))
    if not q:
        return 404, {"error": "request_not_found"}
    if action == "reply":
        q["reply"] = r["envelope"]
        return 200, {}
    if action == "begin_transfer":
        state["transfers"][r["id"]] = {"from": device["email"], "to": q["email"], "chunks": {}, "complete": False,
                                       "size_bucket": r["size_bucket"]}
        return 200, {}
    return 400, {"error": "unknown_action"}


def share_route(path, me, r):
    links = state["share_links"]
    if path == "/share_create":
        link_id = "".join(random.choice("abcdefghijklmnopqrstuvwxyz234567") for _ in range(16))
        tid = "link-%d" % next_id()
        now = int(time.time())
        links[link_id] = {"owner": me, "status": "uploading", "transfer_id": tid, "created_at": now,
                          "expires_at": now + r["expires_in"], "downloads": 0, "max_downloads": r["max_downloads"],
                          "size_bucket": r["size_bucket"], "sealed_manifest": r["sealed_manifest"],
                          "chunk_count": None}
        state["transfers"][tid] = {"from": me, "to": me, "chunks": {}, "complete": False}
        return 200, {"link_id": link_id, "transfer_id": tid, "expires_at": links[link_id]["expires_at"]}
    link = links.get(r.get("link_id"))
    if path == "/share_list":
        return 200, {"links": [{"id": i, "status": l["status"], "size_bucket": l["size_bucket"],
                                "created_at": l["created_at"], "expires_at": l["expires_at"],
                                "downloads": l["downloads"], "max_downloads": l["max_downloads"]}
                               for i, l in links.items() if l["owner"] == me]}
    if not link or link["owner"] != me:
        return 404, {"error": "link_not_found"}
    if path == "/share_revoke":
        link["status"] = "revoked"
        return 200, {}
    count = r["chunk_count"]
    if link["chunk_count"] is not None and link["chunk_count"] != count:
        return 409, {"error": "already_finalized"}
    chunks = state["transfers"][link["transfer_id"]]["chunks"]
    missing = sum(1 for seq in range(count) if seq not in chunks)
    if missing:
        return 409, {"error": "missing_chunks", "missing": missing}
    link["chunk_count"] = count
    link["status"] = "active"
    return 200, {}


def share_public(path):
    url = urllib.parse.urlparse(path)
    q = urllib.parse.parse_qs(url.query)
    link = state["share_links"].get(q.get("i", [""])[0])
    if not link or link["status"] != "active":
        return 404, {"error": "link_not_found"}
    if url.path == "/s/manifest":
        return 200, {"sealed_manifest": link["sealed_manifest"], "chunk_count": link["chunk_count"]}
    if url.path == "/s/chunk":
        chunk = state["transfers"][link["transfer_id"]]["chunks"].get(int(q.get("seq", ["-1"])[0]))
        return (200, chunk) if chunk is not None else (404, {"error": "chunk_not_found"})
    return 404, {"error": "not_found"}


def serving(address, port=0):
    srv = http.server.ThreadingHTTPServer((address, port), Handler)
    if cert != "-":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    return srv


def port_write(path, srv):
    with open(path + ".tmp", "w") as f:
        f.write(str(srv.server_address[1]))
    os.rename(path + ".tmp", path)


server = serving("127.0.0.1")
if netns:
    # A socket stays in the namespace it was made in: the loopback one above is the root's.
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    port = 0
    for name in netns:
        if libc.setns(os.open("/run/netns/" + name, os.O_RDONLY), 0x40000000) != 0:
            raise OSError(ctypes.get_errno(), "setns " + name)
        inside = serving("0.0.0.0", port)  # each namespace has ports of its own: the first's is free there
        port = inside.server_address[1]
        threading.Thread(target=inside.serve_forever, daemon=True).start()
    port_write(port_file + ".ns", inside)
port_write(port_file, server)
server.serve_forever()
