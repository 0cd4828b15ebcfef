#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: valid frames and typical
operation sequences, one file each, as fuzz/corpus/<target>/seed-<name>.
Inputs that once made a target fail are kept beside them by hand, named
crash-<what>, and are never rewritten by this script."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def be32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def blob(b):
    if isinstance(b, str):
        b = b.encode()
    return be32(len(b)) + b


def frame(ptype, fields=b""):
    return be32(len(fields) + 4) + be32(ptype) + fields


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as out:
        out.write(data)


# trl_unpack: field count, one shape byte per field (0 U8, 1 U16, 2 U32,
# 3 BLOB; 0x10 / 0x20 make the first / second place null), terminal
# selector (4 = PACK_END, 0 = PACK_RAW, 1 = tag 0, 2 = tag 5), then data.
U8, U16, U32, BLOB = 0, 1, 2, 3
END, RAW = 4, 0


def unpack_seed(fields, terminal, data):
    return bytes([len(fields)] + fields + [terminal]) + data


def trl_unpack_seeds():
    t = "trl_unpack"
    status = frame(1000, be32(0))
    write(t, "status-header", unpack_seed([U32, U32], END, status))
    write(t, "status-whole", unpack_seed([U32, U32, U32], END, status))
    hello = frame(1010, blob("TRZEP-EXTAPI-3") + be32(3) + blob("agent 1.0"))
    write(t, "hello-reply", unpack_seed([U32, U32, BLOB, U32, BLOB], END, hello))
    write(t, "hello-null-places",
          unpack_seed([U32 | 0x10, U32, BLOB | 0x10, U32, BLOB | 0x20], END, hello))
    codec = bytes.fromhex("123456789abcde0000000361626378 79".replace(" ", ""))
    write(t, "codec-example", unpack_seed([U8, U16, U32, BLOB], END, codec))
    write(t, "codec-raw-fails", unpack_seed([U8, U16, U32, BLOB], RAW, codec))
    write(t, "blob-empty", unpack_seed([BLOB], END, be32(0)))
    write(t, "blob-too-long", unpack_seed([BLOB], END, be32(0xFFFFFFFF) + b"abc"))
    write(t, "tag-zero", unpack_seed([U32], 1, be32(7)))
    write(t, "tag-five", unpack_seed([U16], 2, b"\x00\x07"))
    progress = frame(2020, be32(7) + be32(8) + be32(9))
    write(t, "progress", unpack_seed([U32, U32, U32, U32, U32], END, progress))


# trl_buffer_ops: one byte per operation (value % 16), then its arguments.
APPEND, APPEND_STRING, CONSUME, PACK_APPEND, PACK, UNPACK = 0, 3, 4, 6, 7, 8
READ_LINE, PRINTF, RESERVE, CLONE, DETACH, MOVE_CLEAR, INVALID = 9, 10, 11, 12, 13, 14, 15


def op_append(data):
    return bytes([APPEND, len(data)]) + data


def op_pack(op, a, b, data, form):
    return bytes([op]) + be32(a) + be32(b) + bytes([len(data)]) + data + bytes([form])


def trl_buffer_ops_seeds():
    t = "trl_buffer_ops"
    reply = frame(1055, blob("/var/opt/updates/x"))
    write(t, "append-unpack", op_append(reply[:10]) + op_append(reply[10:]) + bytes([UNPACK]))
    write(t, "lines", op_append(b"abc\ndef") + bytes([READ_LINE, 10, READ_LINE, 10, READ_LINE, 10]))
    write(t, "line-cut", op_append(b"abcdef\n") + bytes([READ_LINE, 3, READ_LINE, 1]))
    write(t, "consume-grow", op_append(b"x" * 15) + bytes([CONSUME, 5]) + op_append(b"y" * 40))
    write(t, "pack-append", op_pack(PACK_APPEND, 0x14, 92, b"zepcommstate", 2)
          + bytes([UNPACK]))
    write(t, "pack-replace", op_append(b"old") + op_pack(PACK, 1, 2, b"xy", 1)
          + op_pack(PACK, 0, 0, b"", 3))
    write(t, "clone-detach", op_append(b"0123456789") + bytes([CONSUME, 3, CLONE, DETACH, 1]))
    write(t, "detach-free", op_append(b"abc") + bytes([CONSUME, 1, DETACH, 0]))
    write(t, "printf-move", bytes([PRINTF, 3]) + b"ab\n" + be32(42)
          + bytes([MOVE_CLEAR, 1, READ_LINE, 8, MOVE_CLEAR, 0]))
    write(t, "reserve", op_append(b"abcdef") + bytes([CONSUME, 2, RESERVE, 0, 10]))
    write(t, "string-invalid", bytes([APPEND_STRING, 4]) + b"ab\0c" + bytes([INVALID, 1, INVALID, 0]))
    write(t, "consume-huge", op_append(b"abc") + bytes([CONSUME, 0xFF]) + be32(0xFFFFFFFF))


# zp_record: progress records as the agent writes them, host byte order.
def le32(v):
    return struct.pack("<i", v)


def record(kind, words, name):
    body = le32(0) + le32(kind) + b"".join(le32(w) for w in words) + name + b"\0"
    return le32(len(body) + 4) + body


def zp_record_seeds():
    t = "zp_record"
    write(t, "completed", record(1, [0, 0], b"channel-a/update-1"))
    for comm in (0, 5, 6, 7, 9, 11, 12, 13, 14, 99):
        write(t, "state-%d" % comm, record(3, [1, 42, 1, comm, 2, 3, 4], b"item.bin"))
    write(t, "other-kind", record(7, [0, 0], b"x"))
    write(t, "short-length", le32(8) + le32(0) + le32(1))
    write(t, "negative-length", le32(-1))
    write(t, "huge-length", le32(0x7FFFFFFF))
    write(t, "cut-word", b"\x15\x00")
    unterminated = record(1, [0, 0], b"abc")[:-1]
    write(t, "unterminated", le32(len(unterminated)) + unterminated[4:])
    write(t, "short-delivery", le32(100) + le32(0) + le32(3))


# zep_dispatch_reply: reply and notification frames, alone and several in
# one piece, as the agent sends them.
def reply_frames():
    return {
        "status-0": frame(1000, be32(0)),
        "status-31": frame(1000, be32(31)),
        "hello": frame(1010, blob("TRZEP-EXTAPI-3") + be32(3) + blob("agent 1.0")),
        "latest-version": frame(1052, be32(7)),
        "location-wchar": frame(1053, blob("/\0\0\0x\0\0\0")),
        "location": frame(1055, blob("/var/opt/trevanic/x")),
        "location-empty": frame(1055, blob("")),
        "channel-variable": frame(1060, be32(3) + blob("value")),
        "lock": frame(1072, be32(42)),
        "installation-status": frame(1091, be32(1) + be32(2) + blob("installed\0tail")),
        "queue-upstream": frame(1100, be32(9)),
        "configuration-int": frame(1101, be32(5)),
        "configuration-string": frame(1102, blob("conf")),
        "configuration-string-empty": frame(1102, blob("")),
        "statistics": frame(1103, be32(12)),
        "available-updates": frame(1104, blob("a;b;c")),
        "configuration-string2": frame(1105, blob("conf2")),
        "pending-messages": frame(1111, blob("%s%s%n")),
        "message-by-id": frame(1112, blob("msg")),
        "ack": frame(1113, be32(5)),
        "update-notification": frame(2010, blob("channel/update") + be32(3)),
        "progress": frame(2020, be32(7) + be32(8) + be32(9)),
        "progress-text": frame(2021, be32(7) + blob("step")),
        "variable-change": frame(2060, be32(4)),
        "debug-level": frame(2070, be32(99)),
        "debug-level-100": frame(2070, be32(100)),
    }


def zep_dispatch_reply_seeds():
    t = "zep_dispatch_reply"
    frames = reply_frames()
    for name, data in frames.items():
        write(t, name, data)
    write(t, "two-frames", frames["status-0"] + frames["latest-version"])
    write(t, "unknown-between", frames["status-0"] + frame(1200, be32(1)) + frames["lock"])
    write(t, "cut-second", frames["progress"] + frames["progress-text"][:9])
    write(t, "exactly-four", be32(0))
    write(t, "length-beyond", be32(0x7FFFFFFF) + be32(1000) + be32(0))
    write(t, "length-negative", be32(0xFFFFFFFF) + be32(1000) + be32(0))
    write(t, "missing-field", frame(1000) + frames["statistics"])
    write(t, "blob-beyond-frame", be32(8) + be32(1055) + be32(0x100) + b"abc")


# zep_check_hello_reply: answers to the hello.
def zep_check_hello_reply_seeds():
    t = "zep_check_hello_reply"
    write(t, "welcome", frame(1000, be32(11)))
    write(t, "refused", frame(1000, be32(0)))
    write(t, "hello", frame(1010, blob("TRZEP-EXTAPI-3") + be32(3) + blob("agent 1.0")))
    write(t, "hello-longer-id", frame(1010, blob("TRZEP-EXTAPI-34") + be32(3) + blob("x")))
    write(t, "hello-shorter-id", frame(1010, blob("TRZEP-EXTAPI-") + be32(3) + blob("x")))
    write(t, "hello-no-text", frame(1010, blob("TRZEP-EXTAPI-3") + be32(3)))
    write(t, "other-type", frame(1055, blob("x")))
    write(t, "short", b"\x00\x00\x00")
    write(t, "length-beyond", be32(100) + be32(1000) + be32(11))
    write(t, "length-max", be32(0xFFFFFFFF) + be32(1000) + be32(11))
    write(t, "header-only-length", be32(0) + b"\x00\x00")


# zep_parsers: a capacity byte, a byte of null places, then one frame.
def zep_parsers_seeds():
    t = "zep_parsers"

    def seed(name, data, capacity=16, nulls=0):
        write(t, name, bytes([capacity, nulls]) + data)

    seed("status", frame(1000, be32(0)))
    seed("status-cut", frame(1000, be32(0))[:11])
    seed("queue-upstream", frame(1100, be32(42)))
    seed("lock", frame(1072, be32(7)))
    seed("channel-variable", frame(1060, be32(3) + blob("hello")), capacity=5)
    seed("location", frame(1055, blob("/opt/x")), capacity=6)
    seed("location-wide", frame(1053, blob(b"A\0\0\0B\0\0\0")), capacity=2)
    seed("statistics", frame(1103, be32(12)), nulls=1)
    seed("configuration-string", frame(1102, blob("abcdefghij")), capacity=10)
    seed("configuration-string2", frame(1105, blob(b"ab\0cd")), capacity=4)
    seed("progress", frame(2020, be32(7) + be32(8) + be32(9)))
    seed("progress-text", frame(2021, be32(50) + blob("half")), nulls=0x0A)
    seed("variable-change", frame(2060, be32(1)))
    seed("blob-too-long", frame(1102, be32(0xFFFFFFF0) + b"abc"))


def main():
    generators = {name[:-len("_seeds")]: fn for name, fn in globals().items()
                  if name.endswith("_seeds") and callable(fn)}
    wanted = sys.argv[1:] or sorted(generators)
    for name in wanted:
        generators[name]()


if __name__ == "__main__":
    main()
