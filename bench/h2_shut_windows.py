#!/usr/bin/env python3
"""HTTP/2 clients that announce a zero window and open streams they never
let a byte of reply through: what a gateway holds for them is what its
held-reply bound allows. Frames are written by hand (HPACK literals, no
Huffman), as no client here can announce a zero window.

  h2_shut_windows.py PORT CONNECTIONS STREAMS HOLD_SECONDS [HOST]

Opens CONNECTIONS connections to HOST (127.0.0.1), each sending a tools/list
POST on STREAMS streams, reads what comes back for HOLD_SECONDS (SETTINGS
acknowledged, nothing else), then closes them all. It prints one line:
"opened=N streams=N heads=N resets=N closed_by_peer=N". Bounded by
HOLD_SECONDS and the connections it opens; talks to loopback only.
"""
import resource
import selectors
import socket
import struct
import sys
import time

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, RST_STREAM, SETTINGS, GOAWAY = 0x0, 0x1, 0x3, 0x4, 0x7
END_STREAM, END_HEADERS, ACK = 0x1, 0x4, 0x1
SETTINGS_ENABLE_PUSH, SETTINGS_INITIAL_WINDOW_SIZE = 0x2, 0x4
BODY = b'{"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}}'


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + \
        struct.pack(">I", stream & 0x7FFFFFFF) + payload


def hpack_int(value, prefix_bits, first=0):
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([first | value])
    out = bytearray([first | limit])
    value -= limit
    while value >= 128:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def hpack_literal(name, value):
    # Literal header field without indexing, new name, no Huffman.
    return b"\x00" + hpack_int(len(name), 7) + name + hpack_int(len(value), 7) + value


def request_frames(stream, authority):
    block = b"".join(hpack_literal(n, v) for n, v in [
        (b":method", b"POST"), (b":scheme", b"http"), (b":authority", authority),
        (b":path", b"/api/v1/rpc"), (b"content-type", b"application/json"),
        (b"accept", b"application/json, text/event-stream"),
        (b"content-length", str(len(BODY)).encode())])
    return frame(HEADERS, END_HEADERS, stream, block) + frame(DATA, END_STREAM, stream, BODY)


class Client:
    def __init__(self, sock):
        self.sock = sock
        self.inbox = b""
        self.outbox = b""
        self.closed = False


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    port, connections, streams = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    hold = float(sys.argv[4])
    host = sys.argv[5] if len(sys.argv) > 5 else "127.0.0.1"
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    authority = f"{host}:{port}".encode()
    settings = frame(SETTINGS, 0, 0, struct.pack(">HI", SETTINGS_ENABLE_PUSH, 0) +
                     struct.pack(">HI", SETTINGS_INITIAL_WINDOW_SIZE, 0))
    requests = b"".join(request_frames(2 * i + 1, authority) for i in range(streams))
    sel = selectors.DefaultSelector()
    clients = []
    counts = {"heads": 0, "resets": 0, "closed_by_peer": 0}
    for _ in range(connections):
        try:
            s = socket.create_connection((host, port), timeout=10)
        except OSError as e:
            print(f"h2_shut_windows: connection {len(clients) + 1} failed: {e}", file=sys.stderr)
            break
        s.setblocking(False)
        c = Client(s)
        c.outbox = PREFACE + settings + requests
        clients.append(c)
        sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE, c)

    def drop(c):
        if c.closed:
            return
        c.closed = True
        sel.unregister(c.sock)
        c.sock.close()

    def parse(c):
        while len(c.inbox) >= 9:
            length = int.from_bytes(c.inbox[0:3], "big")
            if len(c.inbox) < 9 + length:
                return
            kind, flags = c.inbox[3], c.inbox[4]
            c.inbox = c.inbox[9 + length:]
            if kind == HEADERS:
                counts["heads"] += 1
            elif kind == RST_STREAM:
                counts["resets"] += 1
            elif kind == SETTINGS and not flags & ACK:
                c.outbox += frame(SETTINGS, ACK, 0)

    end = time.monotonic() + hold
    while True:
        left = end - time.monotonic()
        if left <= 0:
            break
        for key, events in sel.select(min(left, 0.5)):
            c = key.data
            if c.closed:
                continue
            try:
                if events & selectors.EVENT_READ:
                    got = c.sock.recv(65536)
                    if not got:
                        counts["closed_by_peer"] += 1
                        drop(c)
                        continue
                    c.inbox += got
                    parse(c)
                if events & selectors.EVENT_WRITE and c.outbox:
                    sent = c.sock.send(c.outbox)
                    c.outbox = c.outbox[sent:]
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                counts["closed_by_peer"] += 1
                drop(c)
                continue
            if not c.closed:
                sel.modify(c.sock, selectors.EVENT_READ |
                           (selectors.EVENT_WRITE if c.outbox else 0), c)
    for c in clients:
        drop(c)
    print(f"opened={len(clients)} streams={len(clients) * streams} heads={counts['heads']} "
          f"resets={counts['resets']} closed_by_peer={counts['closed_by_peer']}", flush=True)


if __name__ == "__main__":
    main()
