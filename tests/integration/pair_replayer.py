#!/usr/bin/env python3
"""A host on the LAN that records a pairing on its way and plays it back later.

    pair_replayer.py record LISTEN_PORT TARGET_HOST TARGET_PORT FILE
        Forwards each connection to TARGET_HOST:TARGET_PORT and back, and writes every frame the
        joiner sent (a 4-byte big-endian length and JSON) to FILE, one JSON text a line, as it
        passes. Prints "listening" once it accepts connections.
    pair_replayer.py replay TARGET_HOST TARGET_PORT FILE
        Sends the recorded join request and, once the approver has answered it and sent its hello,
        the recorded reply, as a host that only heard the pairing can. Prints "got <JSON>" for
        each frame the approver sent and "ended" when the approver closed the connection.
"""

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


def read_frame(sock):
    head = read_exact(sock, 4)
    if head is None:
        return None
    return read_exact(sock, struct.unpack(">I", head)[0])


def send_frame(sock, body):
    sock.sendall(struct.pack(">I", len(body)) + body)


def close(*socks):
    for s in socks:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    close(src, dst)


def record(joiner, target, path, lock):
    try:
        approver = socket.create_connection(target, timeout=10)
        approver.settimeout(None)
    except OSError as e:
        print(f"relay: {e}", flush=True)
        joiner.close()
        return
    threading.Thread(target=pump, args=(approver, joiner), daemon=True).start()
    try:
        while (body := read_frame(joiner)) is not None:
            with lock, open(path, "ab") as f:
                f.write(body + b"\n")
            send_frame(approver, body)
    except OSError:
        pass
    close(joiner, approver)


def replay(target, path):
    with open(path, "rb") as f:
        frames = [line.rstrip(b"\n") for line in f if line.strip()]
    sock = socket.create_connection(target, timeout=10)
    sock.settimeout(90)  # the approver answers once its user shows a code
    send_frame(sock, frames[0])
    for _ in range(2):  # the answer to the request, then the hello
        body = read_frame(sock)
        if body is None:
            break
        print("got " + body.decode(), flush=True)
    else:
        send_frame(sock, frames[1])
        try:
            while (body := read_frame(sock)) is not None:
                print("got " + body.decode(), flush=True)
        except OSError:
            pass
    print("ended", flush=True)


def main():
    if sys.argv[1] == "replay":
        replay((sys.argv[2], int(sys.argv[3])), sys.argv[4])
        return
    listen_port, host, port, path = int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", listen_port))
    server.listen(8)
    print("listening", flush=True)
    lock = threading.Lock()
    while True:
        conn, _ = server.accept()
        threading.Thread(target=record, args=(conn, (host, port), path, lock), daemon=True).start()


if __name__ == "__main__":
    main()
