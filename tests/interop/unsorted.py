"""The record streams of MDF 4 data groups with record ids (the "unsorted" ones): whether a file
keeps the format's rules for them, and how many records of each channel group asammdf 8.1.2 reads.

By the format every record of such a data group starts with its record id, which names one of the
group's channel groups; the record behind it holds that group's data bytes and invalidation bytes
(cg_data_bytes and cg_inval_bytes count only these), or, in a variable-length (VLSD) group, a
uint32 length and that many bytes; each channel group's cycle count is the number of its records.
The stream is the data of the data group's blocks in list order (DT blocks, inflated DZ blocks).

asammdf 8.1.2 cuts such a stream at the sum over the channel groups of cycle count x (data bytes +
invalidation bytes), leaving the record ids out of the sum (mdf_v4.py, the total size given to
_get_data_blocks_info): every DT block is read only up to what is left of that sum, while DZ
blocks are inflated whole and only lower it. The records behind the cut come out of asammdf's
select as uninitialised memory, and its get leaves them out. A VLSD group adds its 64-bit byte count times its cycle count to the sum,
so data groups with one are not cut in practice.

readable(path) walks the file's blocks itself, checks the rules above and counts, per channel
group, the records that asammdf reads right, so that the comparisons stop there, and only where
the file keeps the rules. asammdf cuts the stream of a file marked as being written too, unless
its flags ask for the cycle counts to be counted.
"""

import struct
import zlib

VLSD_FLAG = 0x1


def _u64(data, at):
    return struct.unpack_from("<Q", data, at)[0]


def _block(data, at):
    """Block id, links and the position of its data section."""
    block_id = data[at:at + 4]
    link_count = _u64(data, at + 16)
    links = [_u64(data, at + 24 + 8 * i) for i in range(link_count)]
    return block_id, links, at + 24 + 8 * link_count


def _inflate(data, body):
    zip_type = data[body + 2]
    columns = struct.unpack_from("<I", data, body + 4)[0]
    original = _u64(data, body + 8)
    packed = _u64(data, body + 16)
    raw = zlib.decompress(data[body + 24:body + 24 + packed])
    if zip_type == 1 and columns:
        rows = original // columns
        head = bytes(raw[c * rows + r] for r in range(rows) for c in range(columns))
        raw = head + raw[rows * columns:]
    return raw


def _pieces(data, at):
    """The data blocks of a data link in stream order, as (compressed, bytes)."""
    if not at:
        return []
    block_id, links, body = _block(data, at)
    if block_id == b"##DT":
        return [(False, data[body:at + _u64(data, at + 8)])]
    if block_id == b"##DZ":
        return [(True, _inflate(data, body))]
    if block_id == b"##HL":
        return _pieces(data, links[0])
    if block_id == b"##DL":
        return [piece for link in links[1:] for piece in _pieces(data, link)] + _pieces(data, links[0])
    return []


def _asammdf_end(pieces, limit):
    """How far into the stream asammdf reads the data as it is: DT blocks up to what is left of
    limit, DZ blocks whole; nothing is trusted behind the first cut."""
    position = 0
    for compressed, raw in pieces:
        if not compressed and limit < len(raw):
            return position + max(limit, 0)
        limit -= len(raw)
        position += len(raw)
    return position


def _walk(stream, id_size, groups, end):
    """Per record id, the records in the stream and those wholly before end; the faults found."""
    found = {record_id: 0 for record_id in groups}
    before = dict(found)
    position = 0
    while position < len(stream):
        if position + id_size > len(stream):
            return found, before, [f"{len(stream) - position} bytes behind the last record, too few for a record id"]
        record_id = int.from_bytes(stream[position:position + id_size], "little")
        if record_id not in groups:
            return found, before, [f"record id {record_id} at stream byte {position} names no channel group"]
        size = groups[record_id]["size"]
        if size is None:
            if position + id_size + 4 > len(stream):
                return found, before, [f"the stream ends inside the length of a variable-length record at byte {position}"]
            size = 4 + struct.unpack_from("<I", stream, position + id_size)[0]
        record_end = position + id_size + size
        if record_end > len(stream):
            return found, before, [f"the stream ends inside a record of record id {record_id} at byte {position}"]
        found[record_id] += 1
        if record_end <= end:
            before[record_id] += 1
        position = record_end
    return found, before, []


def readable(path):
    """For every channel group that is not a variable-length group, in file order, a pair: the
    number of its records asammdf reads right (None for all of them), and the ways in which the
    record stream of its data group breaks the rules above (empty when it keeps them)."""
    data = open(path, "rb").read()
    # A file marked as being written whose flags ask for the cycle counts (UpdateCgCount, 0x01)
    # asammdf counts itself, uncut; one whose flags leave them as stored it cuts as a finished one.
    marked = data[:8] == b"UnFinMF "
    if not (data[:3] == b"MDF" or marked) or data[8:9] != b"4" or (marked and data[60] & 0x01):
        return None
    result = []
    _, hd_links, _ = _block(data, 64)
    dg = hd_links[0]
    while dg:
        _, dg_links, dg_body = _block(data, dg)
        id_size = data[dg_body]
        groups = {}
        order = []
        limit = 0
        cg = dg_links[1]
        while cg:
            _, cg_links, cg_body = _block(data, cg)
            record_id, cycles = struct.unpack_from("<QQ", data, cg_body)
            flags = struct.unpack_from("<H", data, cg_body + 16)[0]
            data_bytes, invalid_bytes = struct.unpack_from("<II", data, cg_body + 24)
            limit += (data_bytes + invalid_bytes) * cycles
            vlsd = bool(flags & VLSD_FLAG)
            groups[record_id] = {"size": None if vlsd else data_bytes + invalid_bytes, "cycles": cycles}
            if not vlsd:
                order.append(record_id)
            cg = cg_links[0]
        if id_size == 0:
            result += [(None, [])] * len(order)
        else:
            pieces = _pieces(data, dg_links[2])
            stream = b"".join(raw for _, raw in pieces)
            found, before, faults = _walk(stream, id_size, groups, _asammdf_end(pieces, limit))
            if not faults:
                faults = [f"{found[record_id]} records of record id {record_id} in the stream, cycle count "
                          f"{group['cycles']}" for record_id, group in groups.items()
                          if found[record_id] != group["cycles"]]
            faults = [f"data group at {dg}: {fault}" for fault in faults]
            result += [(before[record_id], faults) for record_id in order]
        dg = dg_links[0]
    return result
