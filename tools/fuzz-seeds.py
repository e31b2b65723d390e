#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into src/MODULE/fuzz/corpus/.

Each seed is what a guest driver does in one sitting (a playback, a channel's
handshake, a console line...), so that the fuzzer starts from the device's
deep paths rather than from its first register. The device targets read
12-byte records (u8 op, u8 width, u16 offset, u64 value, little-endian; see
testkit/testkit/KboFuzz.h and each target's header comment); the host-call
target reads one message.

Inputs a fuzzer found are kept beside these seeds under their own names
("crash-..." renamed to say what they found); this script never touches them.
Run it again after changing a seed here: python3 tools/fuzz-seeds.py
"""

import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def rec(op, width, offset, value):
    return struct.pack("<BBHQ", op, width, offset, value & 0xFFFFFFFFFFFFFFFF)


def write(module, name, data):
    folder = os.path.join(ROOT, "src", module, "fuzz", "corpus")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def tag(text):
    return int.from_bytes(text.encode().ljust(4, b"\0")[:4], "little")


# ---- audio (src/aud/fuzz/AudFuzz.cpp) --------------------------------------------
# op 3: command value & 0xFF, length (value >> 8) & 0xFF, payload word
# (value >> 16) % 7 := value >> 32 of a valid config (48000 Hz, 16 bits, 2
# channels, buffer 16384, period 4096).
def aud_cmd(code, length=0, word=0, value=None):
    v = code | (length << 8) | (word << 16)
    if value is not None:
        v |= (value & 0xFFFFFFFF) << 32
    else:
        v |= 48000 << 32  # word 0 keeps the rate
    return rec(3, 0, 0, v)


ACK = rec(5, 0, 0, 0)
write("aud", "playback", b"".join([
    aud_cmd(1), aud_cmd(3, 28), aud_cmd(4),
    aud_cmd(6, 8, 0, 4096), ACK, aud_cmd(6, 8, 0, 4096), ACK,
    aud_cmd(6, 8, 0, 4096), aud_cmd(6, 8, 0, 4096), aud_cmd(6, 8, 0, 4096), ACK, ACK,
    aud_cmd(5), rec(5, 0, 0, 1),
]))
write("aud", "capture", b"".join([
    aud_cmd(8), aud_cmd(10, 28), aud_cmd(11), ACK, ACK, ACK, rec(4, 0, 0, 0x0102), ACK, aud_cmd(12),
]))
write("aud", "hostile", b"".join([
    rec(0, 8, 0x20, 0x100002),  # a shared address that is not aligned
    rec(0, 8, 0x20, 0x300000),  # another one, aligned
    rec(1, 4, 0x00, 0), rec(0, 2, 0x00, 1), rec(0, 4, 0x10, 1),
    aud_cmd(3, 24), aud_cmd(6, 4), aud_cmd(99), aud_cmd(4, 49),
    rec(2, 0, 0x408 // 4, 0xFFFFFFF0),  # the command block's length word
    rec(0, 4, 0x00, 1),
]))

# ---- messaging device (src/vmsg/fuzz/VmsgFuzz.cpp) -------------------------------
def w(offset, width, value):
    return rec(0, width, offset, value)


def entry_word(cid, word):
    return (4096 + 12 * cid + 4 * word) // 4


write("vmsg", "services", b"".join([
    w(0x10, 4, 0),  # ChannelCount
    w(0x18, 4, tag("inp")), w(0x18, 4, tag("hcal")), w(0x18, 4, tag("hcal")), w(0x18, 4, tag("gcal")),
    rec(2, 0, entry_word(1, 1), 4), w(0x30, 4, 1),  # a request of 4 bytes on cid 1
    rec(2, 0, entry_word(3, 1), 1), w(0x30, 4, 3),  # gcal: left pending
    rec(3, 0, 0, 1), w(0x28, 4, 0), w(0x38, 4, 0),  # a message on cid 0, acknowledged, released
    rec(4, 0, 0, 4), w(0x28, 4, 0),  # gcal completed
    rec(5, 0, 0, 2), w(0x28, 4, 0),
    w(0x20, 4, 1), w(0x18, 4, tag("hcal")),  # disconnect and connect again
]))
write("vmsg", "hostile", b"".join([
    w(0x18, 4, tag("inp")), w(0x18, 2, tag("inp")), w(0x18, 4, tag("nope")),
    w(0x30, 4, 0xFFFFFFFF), w(0x30, 4, 0), w(0x20, 4, 99), w(0x38, 4, 0xFFFFFFFB),
    w(0x08, 8, 0x200000), w(0x08, 8, 0x200003), w(0x0C, 4, 1), w(0x00, 8, 1),
    rec(1, 16, 0, 0), rec(1, 4, 8, 0), rec(0, 3, 0x30, 1),
    rec(2, 0, entry_word(1, 1), 0xFFFFFFFF), w(0x18, 4, tag("hcal")), w(0x30, 4, 1),
]))

# ---- graphics pipe (src/hst/fuzz/HstFuzz.cpp) ------------------------------------
# op 4: cid kCids[value % 4], command (value >> 8) % 8, length value >> 32.
def hst_cmd(slot_index, command, length=0):
    return rec(4, 0, 0, slot_index | (command << 8) | ((length & 0xFFFFFFFF) << 32))


def hst_info(slot_index, text):
    data = text.encode().ljust(((len(text) + 4) // 4) * 4, b"\0")
    out = b""
    for i in range(0, len(data), 4):
        out += rec(3, 0, i // 4, int.from_bytes(data[i:i + 4], "little") | (slot_index << 32))
    return out


HST_ACK = rec(5, 0, 0, 0)
write("hst", "plain", b"".join([
    hst_cmd(0, 1), hst_info(0, "fuzz (pid 1, tid 2) 3 0"), HST_ACK, hst_cmd(0, 3, 256), HST_ACK,
    rec(3, 0, 0, 0x0000000100000008), rec(3, 0, 1, 8), HST_ACK, hst_cmd(0, 3, 8), HST_ACK, hst_cmd(0, 4, 0),
    HST_ACK, hst_cmd(0, 2),
]))
write("hst", "pagering", b"".join([
    hst_cmd(1, 1), hst_info(1, "fuzz (pid 1, tid 2) 3 1"), HST_ACK, hst_cmd(1, 3, 256), HST_ACK,
    rec(3, 0, 0, (1 << 32) | 0x00000055), rec(3, 0, 2, (1 << 32) | 1), rec(3, 0, 3, (1 << 32) | 8),
    rec(3, 0, 2048, (1 << 32) | 8), HST_ACK, hst_cmd(1, 6, 0), HST_ACK, hst_cmd(1, 2),
]))
write("hst", "hostile", b"".join([
    rec(2, 0, 0, 500), rec(0, 8, 0x18, 0x600000), rec(0, 8, 0x10, 0x100001), rec(0, 4, 0x10, 0x100000),
    rec(0, 4, 0x00, 135), rec(0, 4, 0x00, 0xFFFFFFFF), rec(1, 4, 0, 0), rec(0, 4, 0x30, 1),
    hst_cmd(3, 1), hst_cmd(3, 1), hst_cmd(3, 3, 0x7FFFFFFF), hst_cmd(2, 5), hst_cmd(2, 2),
]))

# ---- camera (src/cam/fuzz/CamFuzz.cpp) -------------------------------------------
def picture(width, height, fmt=3, rotate=False, fill=0x40):
    return rec(3, 0, 0, width | (height << 11) | (fmt << 21) | ((1 << 30) if rotate else 0) | (fill << 32))


write("cam", "streaming", b"".join([
    w(0x10, 4, 64), w(0x18, 4, 48), w(0x00, 4, 3), w(0x20, 4, 0), w(0x20, 4, 1),
    picture(64, 48), w(0x08, 4, 0), picture(64, 48), w(0x38, 4, 1), w(0x20, 4, 0), picture(64, 48),
    w(0x20, 8, 0x100000001), picture(64, 48, rotate=True), rec(1, 4, 0x00, 0), rec(1, 4, 0x08, 0),
    rec(1, 4, 0x30, 0), rec(4, 0, 0, 1), w(0x00, 4, 0),
]))
write("cam", "hostile", b"".join([
    w(0x30, 8, 0x200002), w(0x28, 8, 0x100001), w(0x10, 4, 1280), w(0x18, 4, 720), w(0x00, 4, 3),
    w(0x20, 4, 2), w(0x20, 4, 0), picture(1280, 720), picture(640, 480, fmt=18), w(0x10, 2, 0xFFFF),
    w(0x00, 4, 0), w(0x10, 4, 641), w(0x00, 4, 3), rec(1, 2, 0, 0), rec(0, 3, 0x10, 1),
]))

# ---- serial port (src/ser/fuzz/SerFuzz.cpp) --------------------------------------
def out(offset, value, width=1):
    return rec(0, width, offset, value)


write("ser", "console", b"".join(
    [out(3, 0x80), out(0, 1), out(1, 0), out(3, 3), out(4, 3), out(1, 0), out(2, 0xC7)]
    + [out(0, ord(c)) for c in "boot\r\n"] + [rec(1, 1, 5, 0), rec(1, 1, 1, 0)]
))
write("ser", "hostile", b"".join([
    out(0, 0x41, 2), out(4, 0x0B), out(5, 0), out(7, 0), out(9, 0), rec(1, 4, 1, 0), rec(1, 1, 0, 0),
    rec(1, 1, 8, 0), out(0, 0x41, 0),
]))

# ---- host calls (src/hcall/fuzz/HcallFuzz.cpp): one message each -----------------
def msg(opcode, *args):
    body = b""
    for kind, value in args:
        if kind == "s":
            data = value.encode() + b"\0"
            body += struct.pack("<I", len(data)) + data
        else:  # i, b, o: four bytes
            body += struct.pack("<i", value)
    return struct.pack("<II", opcode, 8 + len(body)) + body


write("hcall", "getprops", msg(1, ("o", 4096), ("i", 4096), ("o", 8)))
write("hcall", "timeinfo", msg(5, ("o", 8), ("o", 16), ("i", 16)))
write("hcall", "launchallowed", msg(24, ("s", "com.game"), ("b", 1)))
write("hcall", "activity", msg(10, ("s", "com.game"), ("s", "Main"), ("s", "c")))
write("hcall", "vibrate", msg(30, ("i", 250), ("s", "com.game")))
write("hcall", "locale", msg(12, ("s", "de-DE")))

# ---- image detection (src/imgd/fuzz/ImgdFuzz.cpp): renderer streams of context 1 ----
def rnd(op, *fields, rest=b""):
    body = b""
    for kind, value in fields:
        if kind == "t":
            data = value.encode() + b"\0"
            body += struct.pack("<I", len(data)) + data
        elif kind == "f":
            body += struct.pack("<f", value)
        else:  # u, i: four bytes
            body += struct.pack("<I" if kind == "u" else "<i", value)
    body += rest
    return struct.pack("<II", op, 8 + len(body)) + body


def floats(*v):
    return struct.pack("<%df" % len(v), *v)


def attrib(index, size, typ, data, normalized=0, stride=0, offset=0):
    return rnd(45, ("u", 1), ("u", index), ("i", size), ("u", typ), ("u", normalized), ("i", stride),
               ("u", offset), rest=data) + rnd(46, ("u", 1), ("u", index), ("u", 1))


QUAD_POS = floats(-1, 1, 1, 1, -1, -1, 1, -1)
QUAD_UV = floats(0, 0, 1, 0, 0, 1, 1, 1)
QUAD_IDX = struct.pack("<6H", 0, 1, 2, 2, 1, 3)
SWAP = rnd(40, ("u", 1))

write("imgd", "quad", attrib(0, 2, 0x1406, QUAD_POS) + attrib(1, 2, 0x1406, QUAD_UV)
      + rnd(38, ("u", 1), ("u", 4), ("i", 6), ("u", 0x1403), rest=QUAD_IDX) + SWAP
      + rnd(38, ("u", 1), ("u", 5), ("i", 4), ("u", 0x1403), rest=QUAD_IDX[:8]) + SWAP)
write("imgd", "buffers", rnd(43, ("u", 1), ("u", 0x8892), ("u", 5)) + rnd(44, ("u", 1), ("u", 0x8892),
      rest=QUAD_POS + QUAD_UV) + attrib(0, 2, 0x1406, b"", stride=8) + attrib(1, 2, 0x1406, b"", offset=32)
      + rnd(43, ("u", 1), ("u", 0x8893), ("u", 6)) + rnd(44, ("u", 1), ("u", 0x8893), rest=QUAD_IDX)
      + rnd(47, ("u", 1), ("u", 4), ("i", 6), ("u", 0x1403), ("i", 0), rest=struct.pack("<I", 0))
      + rnd(38, ("u", 1), ("u", 4), ("i", 3), ("u", 0x1403), rest=struct.pack("<I", 6)) + SWAP)
write("imgd", "colour", attrib(0, 2, 0x1406, QUAD_POS) + attrib(3, 4, 0x1401, bytes([255, 0, 0, 255]) * 4)
      + rnd(34, ("u", 1), ("u", 0x0DE1), ("u", 2))
      + rnd(35, ("u", 1), ("u", 0x0DE1), ("i", 0), ("i", 0x1909), ("i", 2), ("i", 2), ("u", 0x1909),
            ("u", 0x1401), rest=bytes(4))
      + rnd(38, ("u", 1), ("u", 4), ("i", 6), ("u", 0x1403), rest=QUAD_IDX) + SWAP)
write("imgd", "storage", rnd(34, ("u", 1), ("u", 0x0DE1), ("u", 3))
      + rnd(42, ("u", 1), ("u", 0x0DE1), ("i", 2), ("u", 0x8058), ("i", 4), ("i", 4))
      + rnd(36, ("u", 1), ("u", 0x0DE1), ("i", 0), ("i", 0), ("i", 0), ("i", 2), ("i", 2), ("u", 0x1908),
            ("u", 0x1401), rest=bytes(16))
      + rnd(35, ("u", 1), ("u", 0x0DE1), ("i", 2), ("i", 0x1908), ("i", 1), ("i", 1), ("u", 0x1908),
            ("u", 0x1401), rest=bytes(4)) + SWAP)
write("imgd", "hostile", attrib(0, 2, 0x1406, QUAD_POS) + attrib(1, 4, 0x1403, QUAD_UV, normalized=1)
      + attrib(99, 2, 0x1406, QUAD_UV)
      + rnd(38, ("u", 1), ("u", 4), ("i", 6), ("u", 0x1403), rest=struct.pack("<6H", 0, 900, 2, 65535, 1, 3))
      + rnd(47, ("u", 1), ("u", 4), ("i", 6), ("u", 0x1403), ("i", -7), rest=QUAD_IDX)
      + rnd(39, ("u", 1), ("u", 5), ("i", 2), ("i", 100)) + rnd(38, ("u", 1), ("u", 0x99), ("i", 3),
      ("u", 0x77), rest=QUAD_IDX) + rnd(49, ("u", 1), ("u", 1), ("t", "vu_h[4]"), ("f", 1), ("f", 0),
      ("f", 0), ("f", 0), ("i", 0)) + rnd(50, ("u", 1), ("t", "UnityPerDraw"), ("i", 2), rest=floats(1, 2))
      + rnd(33, ("u", 1)) + SWAP)

# ---- the player's IPC decoder (src/plr/fuzz/PlrDecFuzz.cpp) ----------------------
# One packet: u32 opcode, u32 total length, u32 0, then the arguments (flags
# and integers 4 bytes, strings u32 length with the zero, the text, the zero).
def ipc(opcode, *args):
    body = b""
    for a in args:
        if isinstance(a, bool):
            body += struct.pack("<I", 1 if a else 0)
        elif isinstance(a, int):
            body += struct.pack("<i", a)
        else:
            text = a.encode() + b"\0"
            body += struct.pack("<I", len(text)) + text
    return struct.pack("<III", opcode, 12 + len(body), 0) + body


write("plr", "update-effect", ipc(2023, "user-1", "token-1"))
write("plr", "eco-mode", ipc(2002, True))
write("plr", "share-data", ipc(2026, "csid-1", "com.kestrabox.neonracer"))

# ---- the renderer's reading of a stream (src/gr/fuzz/GrStreamFuzz.cpp) -----------
# The guest's identification up to a line feed, then the stream: what the
# simulated game writes (sim/simguest/SimguestGame.cpp: its context, its atlas,
# two frames of textured quads, its end; a 32 x 32 atlas here for a small
# seed), the home screen's frames (sim/simguest/SimguestPipe.cpp) and the
# three messages the renderer answers.
def game_quad(x0, y0, x1, y1, u0, v0, u1, v1):
    return (rnd(45, ("u", 1), ("u", 0), ("i", 2), ("u", 0x1406), ("u", 0), ("i", 0), ("u", 0),
                rest=floats(x0, y1, x1, y1, x0, y0, x1, y0))
            + rnd(45, ("u", 1), ("u", 1), ("i", 2), ("u", 0x1406), ("u", 0), ("i", 0), ("u", 0),
                  rest=floats(u0, v0, u1, v0, u0, v1, u1, v1))
            + rnd(38, ("u", 1), ("u", 4), ("i", 6), ("u", 0x1403), rest=QUAD_IDX))


def game_frame(badge):
    out = rnd(34, ("u", 1), ("u", 0x0DE1), ("u", 1)) + game_quad(-1, -1, 1, 1, 0.5, 0.0, 1.0, 1.0)
    if badge:
        out += game_quad(0.4, 0.2, 0.8, 0.8, 0.0, 0.0, 0.5, 0.5)
    return out + SWAP


GAME_SETUP = (rnd(32, ("u", 1), ("u", 1), ("t", "com.kestrabox.neonracer"))
              + rnd(34, ("u", 1), ("u", 0x0DE1), ("u", 1))
              + rnd(35, ("u", 1), ("u", 0x0DE1), ("i", 0), ("i", 0x1908), ("i", 32), ("i", 32), ("u", 0x1908),
                    ("u", 0x1401), rest=bytes([0x0d, 0x47, 0xa1, 0xff]) * (32 * 32))
              + rnd(46, ("u", 1), ("u", 0), ("u", 1)) + rnd(46, ("u", 1), ("u", 1), ("u", 1)))
write("gr", "game", b"com.kestrabox.neonracer\n" + GAME_SETUP + game_frame(True) + game_frame(False)
      + rnd(51, ("u", 1)) + rnd(33, ("u", 1)))
write("gr", "home", b"home\n" + rnd(16, ("u", 8), ("u", 4), ("u", 1), rest=bytes(range(128)))
      + rnd(2, ("u", 7)) + rnd(1, rest=b"ping") + rnd(16, ("u", 8), ("u", 4), ("u", 1), rest=bytes(128)))
write("gr", "hostile", b"x\n" + GAME_SETUP[:60] + rnd(16, ("u", 4097), ("u", 1), ("u", 1))
      + struct.pack("<II", 40, 3))

# ---- the IPC server's framing (src/ipc/fuzz/IpcFramingFuzz.cpp) --------------------
# The size of the pieces less one, then packets as the product's senders
# write them back to back: the launcher's 2001 (two-way, 8 reply bytes), a
# second start's launch, the locale and a window resize of the manager.
def ipc_two_way(opcode, reply, *args):
    packet = ipc(opcode, *args)
    return packet[:8] + struct.pack("<I", reply) + packet[12:]


KEPT_CONNECTION = (ipc_two_way(2001, 8) + ipc(2022, "de") + ipc(2004, 10, 20, 1280, 720)
                   + ipc(2007, "com.kestrabox.neonracer", "desktop_shortcut") + ipc_two_way(2001, 8))
write("ipc", "kept-connection-whole", bytes([255]) + KEPT_CONNECTION)
write("ipc", "kept-connection-in-pieces", bytes([6]) + KEPT_CONNECTION)
write("ipc", "oversized", bytes([31]) + ipc(2022, "en") + struct.pack("<III", 2022, 2 << 20, 0))

# ---- "kestrabox.conf" (src/conf/fuzz/ConfFileFuzz.cpp) -----------------------------
# Beside the files a player wrote (real-*), what a hand or an old writer
# leaves: a line over the limit between entries, a key the directory does
# not know, a duplicate, a value with quotes and "=", no final line end.
write("conf", "hand-edited", b'kbo.guid="g"\nkbo.locale="' + b"v" * 4100 + b'"\nkbo.country="at"\n'
      + b'kbo.instance.Pie64.dpi="240"\nkbo.instance.Pie64.dpi="320"\nkbo.instance.Pie64.android_id="a"b=c"\n'
      + b'kbo.newer_peer_setting="1"\nkbo.locale="de"')
