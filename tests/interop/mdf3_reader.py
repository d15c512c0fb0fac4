"""An MDF 3 reader of the tests' own, for the files that asammdf cannot open (big-endian ones) and,
as a check of the reader itself, for the little-endian files that asammdf reads as well.

It is written from the MDF 3 block layouts alone, independent of the library and of asammdf: it
takes the byte order from the identification block, walks the header, the chains of data groups,
channel groups and channels with their conversions and texts, checks every block's id, size and
link and every count against its chain, and decodes the records of each data group in that byte
order. read(path) gives the groups in the shape of asammdf_view.read, so that compare.py compares
them with what a writer saved. A file that breaks the format raises FormatError with the position.
"""

import struct

ID_SIZE = 64
HEADER_AT = 64
MAX_CHAIN = 100000  # longer than any chain in the suite's files; a loop ends there
TIME_CHANNEL = 1
MDF3_TEXT_TABLE, MDF3_TEXT_RANGE_TABLE, MDF3_NO_CONVERSION = 11, 12, 65535
MDF3_LINEAR = 0
# MDF 3 signal data types: (kind, byte order), None for the file's own order.
DATA_TYPES = {
    0: ("unsigned", None), 1: ("signed", None), 2: ("float", None), 3: ("float", None),
    7: ("text", None), 8: ("bytes", None),
    9: ("unsigned", ">"), 10: ("signed", ">"), 11: ("float", ">"), 12: ("float", ">"),
    13: ("unsigned", "<"), 14: ("signed", "<"), 15: ("float", "<"), 16: ("float", "<"),
}


class FormatError(Exception):
    pass


def _text(raw):
    """A CHAR field: the characters before the first NUL, without surrounding white space."""
    return raw.split(b"\0", 1)[0].decode("latin-1").strip()


class _File:
    def __init__(self, data):
        self.data = data
        if len(data) < ID_SIZE or data[:8].rstrip() not in (b"MDF", b"UnFinMF"):
            raise FormatError("no MDF identification block at 0")
        # The byte-order field itself is read as little endian: 0 is little, anything else big.
        self.order = "<" if struct.unpack_from("<H", data, 24)[0] == 0 else ">"
        version = self.number("H", 28)
        if not 300 <= version < 400:
            raise FormatError(f"version number {version} in the identification block is not MDF 3")

    def number(self, kind, at):
        size = struct.calcsize(kind)
        if at < 0 or at + size > len(self.data):
            raise FormatError(f"{size} bytes at {at:#x} lie beyond the file's {len(self.data)} bytes")
        return struct.unpack_from(self.order + kind, self.data, at)[0]

    def block(self, at, block_id, what, minimum):
        """The size of the block of that id at a link, checked to lie in the file."""
        if at < ID_SIZE or at + 4 > len(self.data):
            raise FormatError(f"{what} link {at:#x} lies outside the file")
        found = self.data[at:at + 2]
        if found != block_id:
            raise FormatError(f"{what} at {at:#x} is a {found!r} block, not {block_id!r}")
        size = self.number("H", at + 2)
        if size < minimum or at + size > len(self.data):
            raise FormatError(f"{what} at {at:#x} has a size of {size} (at least {minimum}, within the file)")
        return size

    def chain(self, first, block_id, what, minimum):
        """The positions of a chain of blocks linked by their first link."""
        positions = []
        seen = set()
        at = first
        while at:
            if len(positions) == MAX_CHAIN or at in seen:
                raise FormatError(f"the chain of {what} blocks loops at {at:#x}")
            self.block(at, block_id, what, minimum)
            positions.append(at)
            seen.add(at)
            at = self.number("I", at + 4)
        return positions

    def tx(self, at, what):
        if not at:
            return ""
        size = self.block(at, b"TX", what, 4)
        return _text(self.data[at + 4:at + size])

    def conversion(self, at):
        if not at:
            return None
        size = self.block(at, b"CC", "conversion", 44)
        kind = self.number("H", at + 42)
        conversion = {"unit": _text(self.data[at + 22:at + 42]), "type": kind, "params": [], "texts": [],
                      "ranges": []}
        count = self.number("H", at + 44) if size > 44 else 0
        body = at + 46

        def need(length):
            if body + length > at + size:
                raise FormatError(f"conversion at {at:#x}: {count} values of type {kind} need more than its "
                                  f"{size} bytes")

        if kind == MDF3_TEXT_TABLE:
            need(40 * count)
            conversion["texts"] = [(self.number("d", body + 40 * i),
                                    _text(self.data[body + 40 * i + 8:body + 40 * i + 40])) for i in range(count)]
        elif kind == MDF3_TEXT_RANGE_TABLE:
            need(20 * count)
            conversion["ranges"] = [(self.number("d", body + 20 * i), self.number("d", body + 20 * i + 8),
                                     self.tx(self.number("I", body + 20 * i + 16), "range text"))
                                    for i in range(count)]
        elif kind == MDF3_LINEAR:
            need(8 * count)
            conversion["params"] = [self.number("d", body + 8 * i) for i in range(count)]
        elif kind != MDF3_NO_CONVERSION:
            raise FormatError(f"conversion at {at:#x} has type {kind}, which this reader does not convert")
        return conversion

    def channel(self, at):
        size = self.number("H", at + 2)
        if size < 218:
            raise FormatError(f"channel at {at:#x} has a size of {size}, less than 218")
        name = _text(self.data[at + 26:at + 58])
        long_name = self.tx(self.number("I", at + 218), "long name") if size >= 222 else ""
        extra_bytes = self.number("H", at + 226) if size >= 228 else 0
        data_type = self.number("H", at + 190)
        if data_type not in DATA_TYPES:
            raise FormatError(f"channel at {at:#x} has data type {data_type}, which this reader does not decode")
        return {
            "name": long_name or name,
            "time": self.number("H", at + 24) == TIME_CHANNEL,
            "comment": self.tx(self.number("I", at + 20), "channel comment"),
            "bit": self.number("H", at + 186) + 8 * extra_bytes,
            "bits": self.number("H", at + 188),
            "data_type": data_type,
            "conversion": self.conversion(self.number("I", at + 8)),
        }

    def value(self, channel, record):
        kind, order = DATA_TYPES[channel["data_type"]]
        order = order or self.order
        bit, bits = channel["bit"], channel["bits"]
        first, shift = divmod(bit, 8)
        end = (bit + bits + 7) // 8
        if end > len(record) or bits == 0:
            raise FormatError(f"channel {channel['name']!r}: bits {bit} to {bit + bits} lie outside its "
                              f"record of {len(record)} bytes")
        field = record[first:end]
        if kind in ("text", "bytes"):
            if shift or bits % 8:
                raise FormatError(f"channel {channel['name']!r}: a text or byte array off a byte boundary")
            return field.split(b"\0", 1)[0] if kind == "text" else field
        if kind == "float":
            if shift or bits not in (32, 64):
                raise FormatError(f"channel {channel['name']!r}: a float of {bits} bits at bit {shift}")
            return struct.unpack(order + ("f" if bits == 32 else "d"), field)[0]
        if order == "<":
            number = (int.from_bytes(field, "little") >> shift) & ((1 << bits) - 1)
        elif shift == 0 and bits % 8 == 0:
            number = int.from_bytes(field, "big")
        else:
            raise FormatError(f"channel {channel['name']!r}: a big-endian integer off a byte boundary")
        if kind == "signed" and number >> (bits - 1):
            number -= 1 << bits
        return number


def _engineering(conversion, raw, integer):
    """The value a conversion gives; the raw value where there is none to apply."""
    if conversion is None or conversion["type"] == MDF3_NO_CONVERSION or isinstance(raw, bytes):
        return raw
    if conversion["type"] == MDF3_LINEAR:
        params = conversion["params"]
        return params[0] + params[1] * raw if len(params) >= 2 else raw
    if conversion["type"] == MDF3_TEXT_TABLE:
        return next((text for value, text in conversion["texts"] if value == raw), "").encode("latin-1")
    # A range table: entry 0 is the default; an integer's upper bound is inside its range, a float's
    # is not; the first matching range wins.
    default, *ranges = conversion["ranges"] or [(0, 0, "")]
    for lower, upper, text in ranges:
        if lower <= raw <= upper if integer else lower <= raw < upper:
            return text.encode("latin-1")
    return default[2].encode("latin-1")


def read(path):
    """The file's channel groups as asammdf_view.read gives them: name (the group's comment),
    samples, master times and channels with name, unit, raw and engineering values."""
    with open(path, "rb") as handle:
        mdf = _File(handle.read())
    mdf.block(HEADER_AT, b"HD", "header", 18)
    data_groups = mdf.chain(mdf.number("I", HEADER_AT + 4), b"DG", "data group", 24)
    if len(data_groups) != mdf.number("H", HEADER_AT + 16):
        raise FormatError(f"the header counts {mdf.number('H', HEADER_AT + 16)} data groups, its chain "
                          f"holds {len(data_groups)}")
    groups = []
    for dg in data_groups:
        id_count = mdf.number("H", dg + 22)
        if id_count > 2:
            raise FormatError(f"data group at {dg:#x} has {id_count} record ids, not 0, 1 or 2")
        chain = mdf.chain(mdf.number("I", dg + 8), b"CG", "channel group", 26)
        if len(chain) != mdf.number("H", dg + 20):
            raise FormatError(f"data group at {dg:#x} counts {mdf.number('H', dg + 20)} channel groups, its "
                              f"chain holds {len(chain)}")
        by_id = {}
        for cg in chain:
            channels = [mdf.channel(at) for at in mdf.chain(mdf.number("I", cg + 8), b"CN", "channel", 218)]
            if len(channels) != mdf.number("H", cg + 18):
                raise FormatError(f"channel group at {cg:#x} counts {mdf.number('H', cg + 18)} channels, its "
                                  f"chain holds {len(channels)}")
            group = {"at": cg, "comment": mdf.tx(mdf.number("I", cg + 12), "group comment"),
                     "size": mdf.number("H", cg + 20), "samples": mdf.number("I", cg + 22), "channels": channels,
                     "records": []}
            record_id = mdf.number("H", cg + 16) if id_count else 0
            if record_id in by_id:
                raise FormatError(f"channel groups at {by_id[record_id]['at']:#x} and {cg:#x} share record id "
                                  f"{record_id}")
            by_id[record_id] = group
        _read_records(mdf, mdf.number("I", dg + 16), id_count, by_id)
        groups.extend(_group_view(mdf, group) for group in by_id.values())
    return groups


def _read_records(mdf, at, id_count, by_id):
    """Every group's records from the data section, each framed by its record ids."""
    remaining = sum(group["samples"] for group in by_id.values())
    if remaining and not at:
        raise FormatError(f"{remaining} records, and no data link")
    while remaining:
        record_id = mdf.number("B", at) if id_count else 0
        group = by_id.get(record_id)
        if group is None:
            raise FormatError(f"record at {at:#x} has record id {record_id}, which no channel group has")
        at += 1 if id_count else 0
        if at + group["size"] > len(mdf.data):
            raise FormatError(f"record at {at:#x} of {group['size']} bytes runs past the end of the file")
        group["records"].append(mdf.data[at:at + group["size"]])
        at += group["size"]
        if id_count == 2 and mdf.number("B", at) != record_id:
            raise FormatError(f"record at {at:#x} ends with record id {mdf.number('B', at)}, not {record_id}")
        at += 1 if id_count == 2 else 0
        if len(group["records"]) > group["samples"]:
            raise FormatError(f"more records of record id {record_id} than its group's {group['samples']}")
        remaining -= 1


def _group_view(mdf, group):
    channels = []
    times = []
    for channel in group["channels"]:
        raw = [mdf.value(channel, record) for record in group["records"]]
        integer = DATA_TYPES[channel["data_type"]][0] in ("unsigned", "signed")
        eng = [_engineering(channel["conversion"], value, integer) for value in raw]
        if channel["time"] and not times:
            times = [float(t) for t in eng]
        channels.append({"name": channel["name"], "unit": (channel["conversion"] or {}).get("unit", ""),
                         "comment": channel["comment"], "raw": raw, "eng": eng, "invalid": []})
    return {"name": group["comment"], "samples": group["samples"], "times": times, "channels": channels,
            "readable": None}
