"""asammdf's reading of an MDF file, in the shape of the library's dump (interop_tool dump).

Every channel group that is not a group of variable-length values becomes a dict with its name,
sample count, master times and channels; every channel a dict with its name, unit, conversion
(asammdf's own object), raw values, engineering values and the indices of its invalid samples.
Values are plain Python: int, float, bytes (texts and byte arrays), or a flat list of the elements
of a channel array.
"""

import numpy as np
from asammdf import MDF

import unsorted

VLSD_GROUP_FLAG = 0x1
REMOTE_MASTER_FLAG = 0x8


def plain(value):
    """A numpy value as plain Python: numbers, bytes, or a flat list for an array."""
    if isinstance(value, (bytes, np.bytes_)):
        return bytes(value)
    if isinstance(value, np.void) and value.dtype.names:
        # A record: a channel array (one field named after the channel) or a composition.
        return [plain(v) for name in value.dtype.names for v in np.asarray(value[name]).ravel()]
    if isinstance(value, np.ndarray):
        if value.dtype == np.uint8 and value.ndim == 1:
            return bytes(value)
        return [plain(v) for v in value.ravel()]
    if isinstance(value, np.integer):
        return int(value)
    if isinstance(value, np.floating):
        return float(value)
    if isinstance(value, np.bool_):
        return int(value)
    return value


def comment(channel):
    """An MDF 4 channel's comment; MDF 3 keeps it in the channel's fixed description field."""
    text = channel.comment or ""
    description = getattr(channel, "description", b"")
    if not text and isinstance(description, bytes):
        text = description.split(b"\0", 1)[0].decode("latin-1").strip()
    return text


def entry_flags(group):
    return getattr(group.channel_group, "flags", 0)


def group_name(group, mdf4):
    """MDF 4 names a channel group (its acquisition name); MDF 3 only has its comment."""
    cg = group.channel_group
    return (getattr(cg, "acq_name", "") if mdf4 else getattr(cg, "comment", "")) or ""


def column_values(mdf, group):
    """The raw values of each channel of a group of a file with column-oriented groups (MDF 4.2,
    each channel in a group of its own, its master in another), from the data as asammdf loads it (LD lists, DZ blocks, transposition undone): asammdf
    8.1.2 gives no values of such a group through select or get (KNOWN_ASAMMDF_FAULTS "column
    storage"). Fails on invalidation data, which the files of these tests do not hold."""
    fragments = list(mdf._load_data(group))
    if any(f.invalidation_data for f in fragments):
        raise ValueError("invalidation data in a column-oriented group")
    data = b"".join(bytes(f.data) for f in fragments)
    record_size = group.channel_group.samples_byte_nr
    records = np.frombuffer(data, dtype=np.uint8).reshape(-1, record_size)
    values = []
    for dtype, size, byte_offset, bit_offset in mdf._prepare_record(group):
        if bit_offset:
            raise ValueError("a bit field in a column-oriented group")
        values.append(records[:, byte_offset:byte_offset + size].copy().view(dtype).ravel())
    return values


def column_channels(mdf, index, group):
    """The channel entries of a column-oriented group, and its master times."""
    entries = []
    for channel, raw in zip(group.channels, column_values(mdf, group)):
        conversion = channel.conversion
        eng = conversion.convert(raw) if conversion is not None else raw
        entries.append({"name": channel.name, "type": int(channel.channel_type), "unit": channel.unit or "",
                        "conversion": conversion, "comment": comment(channel),
                        "source": (channel.source.name or "") if channel.source else "",
                        "source_path": (channel.source.path or "") if channel.source else "",
                        "structured": False, "raw": [plain(v) for v in raw], "eng": [plain(v) for v in eng],
                        "invalid": []})
    return entries, [float(t) for t in mdf.get_master(index)]


def read(path):
    """The file's groups as asammdf reads them, and the MDF object (to be closed by the caller)."""
    mdf = MDF(str(path))
    mdf4 = mdf.version >= "4.00"
    readable = unsorted.readable(path) if mdf4 else None
    # A file of column-oriented groups: asammdf's select fails on every group of it.
    columns = any(entry_flags(group) & REMOTE_MASTER_FLAG for group in mdf.groups)
    groups = []
    for index, group in enumerate(mdf.groups):
        if entry_flags(group) & VLSD_GROUP_FLAG:
            continue
        channels = group.channels
        entry = {
            "index": index,
            "name": group_name(group, mdf4),
            "samples": int(group.channel_group.cycles_nr),
            "record_id_len": int(group.data_group.record_id_len),
            "channels": [],
            "times": None,
            # The records asammdf reads right, None for all of them, and the rules of the record
            # stream that the file breaks (see unsorted.py).
            "readable": readable[len(groups)][0] if readable else None,
            "stream_faults": readable[len(groups)][1] if readable else [],
        }
        if channels and entry["readable"] is not None and entry["readable"] < entry["samples"]:
            # Where unsorted.py finds asammdf's cut, how many records asammdf's get gives, which
            # leaves out those behind the cut: the cut's position is checked, not assumed.
            entry["get_samples"] = len(mdf.get(group=index, index=0, raw=True).samples)
        if channels and columns:
            entry["channels"], entry["times"] = column_channels(mdf, index, group)
        elif channels:
            wanted = [(None, index, position) for position in range(len(channels))]
            raw = mdf.select(wanted, raw=True)
            eng = mdf.select(wanted, raw=False)
            for position, (channel, raw_signal, eng_signal) in enumerate(zip(channels, raw, eng)):
                invalid = raw_signal.invalidation_bits
                entry["channels"].append(
                    {
                        "name": channel.name,
                        "type": int(channel.channel_type),
                        "unit": raw_signal.unit or "",
                        "conversion": raw_signal.conversion,
                        "comment": comment(channel),
                        "source": (channel.source.name or "") if channel.source else "",
                        "source_path": (channel.source.path or "") if channel.source else "",
                        "structured": raw_signal.samples.dtype.names is not None
                        and raw_signal.samples.dtype.names[0] != channel.name,
                        "raw": [plain(v) for v in raw_signal.samples],
                        "eng": [plain(v) for v in eng_signal.samples],
                        "invalid": [] if invalid is None else [int(i) for i in np.flatnonzero(np.asarray(invalid))],
                    }
                )
                if entry["times"] is None:
                    entry["times"] = [float(t) for t in raw_signal.timestamps]
        groups.append(entry)
    return groups, mdf
