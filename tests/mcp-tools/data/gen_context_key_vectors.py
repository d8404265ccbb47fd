#!/usr/bin/env python3
"""Writes context_key_vectors.json: warm-context keys and turn identities
computed here, apart from the C++ code, from the framing rules alone (u32
big-endian tag length, tag, presence byte, u64 big-endian value length,
value; SHA-256 over the whole buffer).

Usage: python3 tests/mcp-tools/data/gen_context_key_vectors.py \
         > tests/mcp-tools/data/context_key_vectors.json
"""
import hashlib
import json
import struct


def frame(tag, value):
    t = tag.encode()
    out = struct.pack(">I", len(t)) + t
    if value is None:
        return out + b"\x00"
    v = value.encode()
    return out + b"\x01" + struct.pack(">Q", len(v)) + v


WARM_FIELDS = [
    "grounding_handle", "format", "mode", "distill", "max_tokens", "session_tokens",
    "context_threshold", "client_name", "account_mode", "session_id", "folder_path",
    "checkout_locator", "tokenizer", "tokenizer_cache_namespace",
]


def warm_key(inputs):
    buf = frame("version", "context-warm-v5")
    for name in WARM_FIELDS:
        value = inputs.get(name)
        if name == "distill":
            value = "1" if value else "0"
        elif name in ("session_tokens", "context_threshold"):
            value = str(value or 0)
        elif name == "max_tokens":
            value = None if value is None else str(value)
        buf += frame(name, value)
    return {"inputs": inputs, "framed_length": len(buf),
            "key": "context-warm:v5:" + hashlib.sha256(buf).hexdigest()}


def turn_identity(base, user, assistant, turn):
    buf = (frame("version", "context-vexal:v1") + frame("base_request_identity", base)
           + frame("user_message", user) + frame("assistant_message", assistant)
           + frame("turn_number", str(turn)))
    return {"base": base, "user": user, "assistant": assistant, "turn": turn,
            "identity": "context-vexal:v1:" + hashlib.sha256(buf).hexdigest()}


warm_cases = [
    {},
    {"distill": True},
    {"max_tokens": 0},
    {"max_tokens": 2000, "session_tokens": 150000, "context_threshold": 70},
    {"session_tokens": -1, "context_threshold": -9223372036854775808},
    {"max_tokens": 9223372036854775807},
    {"grounding_handle": ""},
    {"grounding_handle": "gh-1"},
    {"format": "Compact"},
    {"format": "compact"},
    {"mode": "pack", "tokenizer": "o200k_base", "tokenizer_cache_namespace": "ns:1"},
    {"client_name": "cli", "account_mode": "team", "session_id": "s-42",
     "folder_path": "/home/u/Café repo", "checkout_locator": "checkout-locator-v1:ab12"},
    # The same text in neighbouring fields must give different keys.
    {"client_name": "x"},
    {"account_mode": "x"},
]

base = warm_key({})["key"]
turn_cases = [
    turn_identity(base, "fix the login timeout", None, 0),
    turn_identity(base, "fix the login timeout", "", 0),
    turn_identity(base, "fix the login timeout", "Done: raised it to 30 s.", 1),
    turn_identity(base, "fix the login timeout", None, 4294967295),
    turn_identity(base, "", None, 7),
    turn_identity("context-warm:v5:" + "0" * 64, "Ünïcode ✓ message", "…", 12),
]

json.dump({"warm_keys": [warm_key(c) for c in warm_cases], "turn_identities": turn_cases},
          fp=__import__("sys").stdout, ensure_ascii=False, indent=1)
print()
