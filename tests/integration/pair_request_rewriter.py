#!/usr/bin/env python3
"""A host in the middle of a pairing: listens on LISTEN_PORT, forwards each connection to
TARGET_HOST:TARGET_PORT and back, and rewrites one key of a joiner's join request (the first frame
it sends: a 4-byte big-endian length and JSON) to VALUE, a JSON text ("3", '"desk X"'). Everything
after that frame goes through unchanged. Prints "listening" once it accepts connections, and
'rewrote KEY OLD to NEW' (both as JSON) for each request it changed.

    pair_request_rewriter.py LISTEN_PORT TARGET_HOST TARGET_PORT KEY VALUE
"""

import json
import socket
import struct
import sys
import threading


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(joiner, target, key, value):
    try:
        approver = socket.create_connection(target, timeout=10)
        approver.settimeout(None)
        head = read_exact(joiner, 4)
        if head is None:
            return
        body = read_exact(joiner, struct.unpack(">I", head)[0])
        if body is None:
            return
        request = json.loads(body)
        if key in request:
            print(f"rewrote {key} {json.dumps(request[key])} to {json.dumps(value)}", flush=True)
            request[key] = value
        body = json.dumps(request, separators=(",", ":")).encode()
        approver.sendall(struct.pack(">I", len(body)) + body)
    except (OSError, ValueError) as e:
        print(f"middle box: {e}", flush=True)
        joiner.close()
        return
    threading.Thread(target=pump, args=(approver, joiner), daemon=True).start()
    pump(joiner, approver)


def main():
    listen_port, host, port, key = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    value = json.loads(sys.argv[5])
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("0.0.0.0", int(listen_port)))
    server.listen(8)
    print("listening", flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, (host, port), key, value), daemon=True).start()


if __name__ == "__main__":
    main()
