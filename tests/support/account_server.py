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

Arguments: cert key port_file log_file script_dir code. A cert of "-" serves plain HTTP, for the
real program, which trusts only the system's certificates and speaks plain HTTP to loopback.

Transfers between accounts: an offer goes to every linked device of the recipient, and the answer,
a cancellation and connection candidates to the other party's devices, as messages that /poll hands
out once (with the address the request came from as "your_ip"); the relay keeps each chunk the
sender put for the recipient to fetch, and answers "done" for a missing one once completed.
"""
import base64, http.server, json, os, ssl, sys, threading, time

cert, key, port_file, log_file, script_dir, code = sys.argv[1:7]
lock = threading.Lock()
state = {"accounts": {}, "sessions": {}, "links": {}, "devices": {}, "relations": [], "next": 1,
         "mail": {}, "transfers": {}, "your_ip": {}, "helper": None}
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


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if cert != "-":
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
