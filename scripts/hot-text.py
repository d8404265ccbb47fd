#!/usr/bin/env python3
"""Writes cmake/hot-text.txt: the functions that a hook and a client's
connection check run, in the order the lean link lays them out first.

A page fault maps the page cache around the faulting address, so RSS and
start-up faults follow how many 64 KiB windows of the executable are
touched, not how many bytes. Scattered across 11 MB of text, the two
thousand functions these runs execute touch most windows; laid out
together they fit in a few. Names that no longer exist are ignored by the
linker, and new functions land in the cold part until this is run again:

    scripts/hot-text.py build/release/src/mcp-server/quorvelantrix-mcp

It runs the executable under valgrind's callgrind against a responder on
127.0.0.1 that answers every request with an empty JSON object: `--version`,
`hook config-change`, `hook stop` with one POST, and two rounds of the
probe (initialize, ping, tools/list, an unknown tool) of a stdio server.
"""

import http.server
import json
import os
import re
import subprocess
import sys
import tempfile
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "cmake", "hot-text.txt")


class Responder(http.server.BaseHTTPRequestHandler):
    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        body = b"{}"
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = answer

    def log_message(self, *args):
        pass


def functions_of(profile, executable):
    """Function names of the executable's own code, first seen first."""
    names, seen, obj = [], set(), None
    target = os.path.realpath(executable)
    with open(profile, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("ob="):
                obj = os.path.realpath(line[3:].strip())
            elif line.startswith("fn=") and obj == target:
                name = line[3:].strip()
                if name not in seen:
                    seen.add(name)
                    names.append(name)
    return names


def run_probe(command, env, cwd, rounds):
    server = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, env=env, cwd=cwd)
    ident = 0

    def send(method, params, notify=False):
        nonlocal ident
        message = {"jsonrpc": "2.0", "method": method, "params": params}
        if not notify:
            ident += 1
            message["id"] = ident
        server.stdin.write((json.dumps(message) + "\n").encode())
        server.stdin.flush()
        if not notify and not server.stdout.readline():
            raise SystemExit(f"hot-text: the server stopped answering at {method}")

    for _ in range(rounds):
        send("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                            "clientInfo": {"name": "sdk-probe", "version": "1.0.0"}})
        send("notifications/initialized", {}, notify=True)
        send("ping", {})
        send("tools/list", {})
        send("tools/call", {"name": "no_such_tool", "arguments": {}})
    server.stdin.close()
    server.wait(timeout=120)


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: scripts/hot-text.py <lean quorvelantrix-mcp executable>")
    executable = os.path.abspath(sys.argv[1])
    responder = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Responder)
    threading.Thread(target=responder.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{responder.server_address[1]}"

    ordered, seen = [], set()
    with tempfile.TemporaryDirectory(prefix="qx-hot-text-") as home:
        base_env = {"HOME": home, "PATH": "/usr/bin:/bin", "QUORVELANTRIX_API_URL": url,
                    "QUORVELANTRIX_DISABLE_SELF_UPDATE": "1"}
        keyed = dict(base_env, QUORVELANTRIX_API_KEY="hot-text-key")
        payload = os.path.join(home, "payload.json")
        with open(payload, "w", encoding="utf-8") as f:
            f.write('{"session_id":"s"}')
        runs = [
            (["--version"], base_env, None),
            (["hook", "config-change"], base_env, None),
            (["hook", "stop"], keyed, payload),
            (None, dict(keyed, QUORVELANTRIX_TOOLSET="full"), None),
        ]
        for index, (args, env, stdin_path) in enumerate(runs):
            profile = os.path.join(home, f"callgrind.{index}")
            command = ["valgrind", "--tool=callgrind", "--dump-instr=no",
                       "--compress-strings=no", "--compress-pos=no", "--demangle=no",
                       f"--callgrind-out-file={profile}", executable]
            if args is None:
                run_probe(command, env, home, rounds=2)
            else:
                with open(stdin_path or os.devnull, "rb") as stdin:
                    subprocess.run(command + args, stdin=stdin, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=env, cwd=home, timeout=120,
                                   check=False)
            # Sorted within each run, so that the list changes only where
            # the code does; the hooks' functions still come first.
            fresh = sorted(set(functions_of(profile, executable)) - seen)
            seen.update(fresh)
            ordered.extend(fresh)
    responder.shutdown()

    # With -ffunction-sections each function sits in .text.<name>. A
    # constructor or destructor runs as its complete-object name (C1, D1),
    # which is an alias of the base-object one (C2, D2) that names the
    # section; start-up code (main, static initialisers) sits in
    # .text.startup.<name>, and the cold part of a split function,
    # <name>.cold, in .text.unlikely.<name>.
    lines = []
    for name in ordered:
        # Unnamed code ("0x…") and callgrind's own entries have no section.
        if name.startswith(("(", "0x")) or "'" in name:
            continue
        if name.endswith(".cold"):
            lines.append(f".text.unlikely.{name[:-len('.cold')]}")
            continue
        lines.append(f".text.{name}")
        alias = re.sub(r"([CD])1([EI])", r"\g<1>2\g<2>", name, count=1)
        if alias != name:
            lines.append(f".text.{alias}")
        if name == "main" or name.startswith(("_GLOBAL__sub_I", "_Z41__static_initialization")):
            lines.append(f".text.startup.{name}")
    with open(OUT, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print(f"hot-text: {len(ordered)} functions written to {os.path.relpath(OUT, ROOT)}")


if __name__ == "__main__":
    main()
