#!/usr/bin/env bash
# Load on the LAN web page's server from another network namespace: 50 concurrent clients (each a
# new connection per request, as a phone's page that loses its connection does) list 50 clips at a
# time while 8 event streams stay open, beside the same clients asking the public status (the
# smallest answer) in the same run. Prints requests per second and p50/p99 latency of both, the
# list's ratio to the status, and whether 33 idle connections from one address lock another out.
#
#   bench/web_load.sh <kst_web_load_server> [requests per client]
#
# Build the server optimised (`cmake --preset release && cmake --build --preset release --target
# kst_web_load_server`). Needs root (namespaces) and python3.
set -euo pipefail

server=${1:?usage: $0 <kst_web_load_server> [requests per client]}
per_client=${2:-100}
command -v ip >/dev/null && command -v python3 >/dev/null || { echo "needs ip and python3" >&2; exit 2; }

P=kw$$
S=$P-s C=$P-c
work=$(mktemp -d)
cleanup() {
  exec 3>&- 2>/dev/null || true
  jobs -p | xargs -r kill 2>/dev/null || true
  wait 2>/dev/null || true
  ip netns del "$S" 2>/dev/null || true
  ip netns del "$C" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$S"
ip netns add "$C"
ip link add vs netns "$S" type veth peer name vc netns "$C"
ip -n "$S" addr add 10.79.0.1/24 dev vs
clients=""
for i in $(seq 10 17) 20 21; do
  ip -n "$C" addr add 10.79.0.$i/24 dev vc
  [ "$i" -le 17 ] && clients="$clients${clients:+,}10.79.0.$i"
done
for ns in "$S" "$C"; do ip -n "$ns" link set lo up; done
ip -n "$S" link set vs up
ip -n "$C" link set vc up

mkfifo "$work/in"
ip netns exec "$S" "$server" 7777 "$clients" <"$work/in" >"$work/out" 2>"$work/err" &
exec 3>"$work/in"
for _ in $(seq 100); do grep -q '^ready' "$work/out" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready' "$work/out" || { cat "$work/err" >&2; exit 1; }

ip netns exec "$C" python3 - "$work/out" "$per_client" <<'PY'
import socket, statistics, sys, threading, time

lines = open(sys.argv[1]).read().split("\n")
per_client = int(sys.argv[2])
port = int(next(l.split()[1] for l in lines if l.startswith("port ")))
cookies = {l.split()[1]: l.split()[2] for l in lines if l.startswith("cookie ")}
server = "10.79.0.1"
host = f"{server}:{port}"

def request(source, path, cookie=None, keep=False):
    s = socket.create_connection((server, port), timeout=30, source_address=(source, 0))
    head = f"GET {path} HTTP/1.1\r\nHost: {host}\r\nConnection: {'keep-alive' if keep else 'close'}\r\n"
    if cookie:
        head += f"Cookie: kst_web={cookie}\r\n"
    s.sendall((head + "\r\n").encode())
    return s

def exchange(source, path, cookie):
    t0 = time.perf_counter()
    s = request(source, path, cookie)
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    if not data.startswith(b"HTTP/1.1 200"):
        raise RuntimeError(data[:80])
    return time.perf_counter() - t0

# Event streams stay open on the first four addresses (two each), read by a thread.
streams = []
for ip in list(cookies)[:4]:
    for _ in range(2):
        s = request(ip, "/api/v1/events", cookies[ip], keep=True)
        streams.append(s)
def drain():
    for s in streams:
        s.setblocking(False)
    while streams:
        for s in list(streams):
            try:
                if not s.recv(65536):
                    streams.remove(s)
            except BlockingIOError:
                pass
            except OSError:
                streams.remove(s)
        time.sleep(0.05)
threading.Thread(target=drain, daemon=True).start()

# 50 clients over eight addresses: an address holds at most eight connections, streams included.
room = {ip: 8 - (2 if i < 4 else 0) for i, ip in enumerate(cookies)}
workers = []
while len(workers) < 50:
    for ip in cookies:
        if room[ip] > 0 and len(workers) < 50:
            room[ip] -= 1
            workers.append(ip)

def run(path):
    times, errors = [], []
    def worker(ip):
        for _ in range(per_client):
            try:
                times.append(exchange(ip, path, cookies[ip]))
            except Exception as e:
                errors.append(str(e))
    threads = [threading.Thread(target=worker, args=(ip,)) for ip in workers]
    t0 = time.perf_counter()
    for t in threads: t.start()
    for t in threads: t.join()
    wall = time.perf_counter() - t0
    times.sort()
    p = lambda q: times[min(len(times) - 1, int(q * len(times)))] * 1000 if times else float("nan")
    return len(times) / wall, p(0.5), p(0.99), len(errors)

ref = run("/api/v1/status")
lst = run("/api/v1/clips?limit=50")
print(f"status_rps {ref[0]:.0f} p50_ms {ref[1]:.2f} p99_ms {ref[2]:.2f} errors {ref[3]}")
print(f"list_rps {lst[0]:.0f} p50_ms {lst[1]:.2f} p99_ms {lst[2]:.2f} errors {lst[3]}")
print(f"list_to_status_rps_ratio {lst[0] / ref[0]:.3f} list_to_status_p99_ratio {lst[2] / ref[2]:.3f}")
print(f"streams_open_at_end {len(streams)}")

# 33 idle connections from one address: the other address is still answered at once.
idle = []
for _ in range(33):
    try:
        idle.append(socket.create_connection((server, port), timeout=5, source_address=("10.79.0.20", 0)))
    except OSError:
        pass
time.sleep(0.5)
try:
    took = exchange("10.79.0.21", "/api/v1/status", None)
    print(f"idle_33_other_address_ms {took * 1000:.1f} locked_out 0")
except Exception as e:
    print(f"idle_33_other_address locked_out 1 ({e})")
for s in idle:
    s.close()
PY
