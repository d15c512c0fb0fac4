"""An MDF 4.10 file built byte by byte from the format's block layouts: one data group with 1-byte
record ids holding three channel groups, as a logger writes them in time order (asammdf's writer
gives every channel group a data group of its own, without record ids):

- "Engine" (id 1): master "Time" (double), "Speed" (16-bit unsigned big-endian, invalidation bit
  0), "Temp" (8-bit signed, linear conversion 0.5 x - 10, unit "degC", invalidation bit 1), and
  bit fields: "Mode" (3 bits from bit 2 of byte 11), "Delta" (12-bit signed from byte 12),
  "Flag" (bit 7 of byte 13);
- "Frames" (id 2): master "Time", "Payload" (byte array of variable length, stored in the
  channel group of id 3);
- id 3: the variable-length group of "Payload".

expected() gives what a reader must read, in the shape of the tool's expected JSON.
"""

import struct

ENGINE_SAMPLES = 30
FRAME_SAMPLES = 12


def engine(i):
    time = i / 100
    speed = (i * 1234) % 65536
    temp = (i * 7 % 200) - 100
    return time, speed, temp, i % 6 == 5, i % 4 == 1  # speed invalid, temp invalid


def bits(i):
    return i % 8, (i * 37 % 4096) - 2048, i % 2  # mode, delta, flag


def frame(i):
    time = i / 40 + 0.005
    payload = bytes((i * 11 + k) % 256 for k in range(i % 9))  # lengths 0 to 8, the first empty
    return time, payload


class Blocks:
    """Blocks appended at 8-byte aligned positions; links patched by name."""

    def __init__(self):
        self.data = bytearray(64)
        self.links = []

    def add(self, block_id, links, body):
        while len(self.data) % 8:
            self.data.append(0)
        position = len(self.data)
        length = 24 + 8 * len(links) + len(body)
        self.data += block_id + b"\0" * 4 + struct.pack("<QQ", length, len(links))
        for index, link in enumerate(links):
            self.links.append((position + 24 + 8 * index, link))
            self.data += b"\0" * 8
        self.data += body
        return position

    def text(self, text):
        body = text.encode() + b"\0"
        return self.add(b"##TX", [], body + b"\0" * (-len(body) % 8))

    def resolve(self, names):
        for place, link in self.links:
            target = names.get(link, 0) if isinstance(link, str) else link
            self.data[place:place + 8] = struct.pack("<Q", target)


def channel(blocks, name, kind, sync, data_type, byte_offset, bit_count, flags=0, invalid_bit=0,
            conversion=0, unit="", data=0, next_name=None, bit_offset=0):
    name_at = blocks.text(name)
    unit_at = blocks.text(unit) if unit else 0
    body = struct.pack("<BBBBIIIIBBH", kind, sync, data_type, bit_offset, byte_offset, bit_count, flags, invalid_bit,
                       0, 0, 0)
    body += struct.pack("<6d", 0, 0, 0, 0, 0, 0)
    return blocks.add(b"##CN", [next_name or 0, 0, name_at, 0, conversion, data, unit_at, 0], body)


def build():
    blocks = Blocks()
    names = {}
    # Identification block.
    blocks.data[0:64] = (b"MDF     " + b"4.10    " + b"interop " + b"\0" * 4 + struct.pack("<H", 410)
                         + b"\0" * 30 + b"\0" * 4)
    names["hd"] = blocks.add(b"##HD", ["dg", 0, 0, 0, 0, 0],
                             struct.pack("<QhhBBBBdd", 1_700_000_000_000_000_000, 0, 0, 0, 0, 0, 0, 0, 0))
    names["dg"] = blocks.add(b"##DG", [0, "cg1", "dt", 0], struct.pack("<B7x", 1))

    # Channel groups: record id, cycles, flags, path separator, data bytes, invalidation bytes.
    vlsd_bytes = sum(4 + len(frame(i)[1]) for i in range(FRAME_SAMPLES))
    names["cg1"] = blocks.add(b"##CG", ["cg2", "time1", blocks.text("Engine"), 0, 0, 0],
                              struct.pack("<QQHH4xII", 1, ENGINE_SAMPLES, 0, 0, 14, 1))
    names["cg2"] = blocks.add(b"##CG", ["cg3", "time2", blocks.text("Frames"), 0, 0, 0],
                              struct.pack("<QQHH4xII", 2, FRAME_SAMPLES, 0, 0, 16, 0))
    names["cg3"] = blocks.add(b"##CG", [0, 0, 0, 0, 0, 0],
                              struct.pack("<QQHH4xQ", 3, FRAME_SAMPLES, 0x1, 0, vlsd_bytes))

    unit = blocks.text("degC")
    linear = blocks.add(b"##CC", [0, unit, 0, 0], struct.pack("<BBHHHdddd", 1, 0, 0, 0, 2, 0, 0, -10.0, 0.5))
    invalid_flag = 0x2
    names["time1"] = channel(blocks, "Time", 2, 1, 4, 0, 64, unit="s", next_name="speed")
    names["speed"] = channel(blocks, "Speed", 0, 0, 1, 8, 16, invalid_flag, 0, unit="rpm", next_name="temp")
    names["temp"] = channel(blocks, "Temp", 0, 0, 2, 10, 8, invalid_flag, 1, conversion=linear, next_name="mode")
    names["mode"] = channel(blocks, "Mode", 0, 0, 0, 11, 3, bit_offset=2, next_name="delta")
    names["delta"] = channel(blocks, "Delta", 0, 0, 2, 12, 12, next_name="flag")
    names["flag"] = channel(blocks, "Flag", 0, 0, 0, 13, 1, bit_offset=7)
    names["time2"] = channel(blocks, "Time", 2, 1, 4, 0, 64, unit="s", next_name="payload")
    names["payload"] = channel(blocks, "Payload", 1, 0, 10, 8, 64, data=names["cg3"])

    # Records in time order; each payload's variable-length record right before its frame.
    records = [(engine(i)[0], 0, i) for i in range(ENGINE_SAMPLES)]
    records += [(frame(i)[0], 1, i) for i in range(FRAME_SAMPLES)]
    stream = bytearray()
    offset = 0
    for _, kind, i in sorted(records):
        if kind == 0:
            time, speed, temp, speed_invalid, temp_invalid = engine(i)
            invalid = (1 if speed_invalid else 0) | (2 if temp_invalid else 0)
            mode, delta, flag = bits(i)
            stream += struct.pack("<Bd", 1, time) + struct.pack(">H", speed)
            stream += struct.pack("<bBHB", temp, mode << 2, (delta & 0xFFF) | flag << 15, invalid)
        else:
            time, payload = frame(i)
            stream += struct.pack("<BI", 3, len(payload)) + payload
            stream += struct.pack("<BdQ", 2, time, offset)
            offset += 4 + len(payload)
    names["dt"] = blocks.add(b"##DT", [], bytes(stream))
    blocks.resolve(names)
    return bytes(blocks.data)


def write(path):
    with open(path, "wb") as file:
        file.write(build())
    return path


def expected():
    def group(name, times, channels):
        return {"name": name, "times": times, "channels": channels}

    def values(name, raw, unit="", eng=None, invalid=()):
        entry = {"name": name, "unit": unit, "raw": raw, "invalid": list(invalid)}
        if eng is not None:
            entry["eng"] = eng
        return entry

    rows = [engine(i) for i in range(ENGINE_SAMPLES)]
    frames = [frame(i) for i in range(FRAME_SAMPLES)]
    engine_times = [r[0] for r in rows]
    frame_times = [f[0] for f in frames]
    return {"groups": [
        group("Engine", engine_times, [
            values("Time", engine_times, "s"),
            values("Speed", [r[1] for r in rows], "rpm", invalid=[i for i, r in enumerate(rows) if r[3]]),
            values("Temp", [r[2] for r in rows], "degC", eng=[0.5 * r[2] - 10.0 for r in rows],
                   invalid=[i for i, r in enumerate(rows) if r[4]]),
            values("Mode", [bits(i)[0] for i in range(ENGINE_SAMPLES)]),
            values("Delta", [bits(i)[1] for i in range(ENGINE_SAMPLES)]),
            values("Flag", [bits(i)[2] for i in range(ENGINE_SAMPLES)]),
        ]),
        group("Frames", frame_times, [
            values("Time", frame_times, "s"),
            values("Payload", [{"hex": f[1].hex()} for f in frames]),
        ]),
    ]}
