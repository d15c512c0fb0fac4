"""How many records of each channel group asammdf 8.1.2 can read from an MDF 4 data group with
record ids (an "unsorted" one).

asammdf cuts such a data group's record stream at the sum over its channel groups of cycle count
× (data bytes + invalidation bytes), which leaves out the record ids: the records behind the cut
come out of asammdf as uninitialised memory. By the format the record ids are part of the stream.
readable(path) walks the file's blocks itself and counts, per channel group, the records that lie
wholly before asammdf's cut, so that the comparisons stop there.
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


def _data_bytes(data, at):
    """The bytes of a data block, data list or header list, inflated."""
    if not at:
        return b""
    block_id, links, body = _block(data, at)
    length = _u64(data, at + 8)
    if block_id == b"##DT":
        return data[body:at + length]
    if block_id == b"##DZ":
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
    if block_id == b"##HL":
        return _data_bytes(data, links[0])
    if block_id == b"##DL":
        out = b"".join(_data_bytes(data, link) for link in links[1:])
        return out + _data_bytes(data, links[0])
    return b""


def readable(path):
    """For every channel group that is not a variable-length group, in file order: the number of
    its records asammdf reads right, or None when it reads them all."""
    data = open(path, "rb").read()
    if data[:3] != b"MDF" or not data[8:9] == b"4":
        return None
    counts = []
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
            groups[record_id] = None if flags & VLSD_FLAG else data_bytes + invalid_bytes
            if not flags & VLSD_FLAG:
                order.append(record_id)
            cg = cg_links[0]
        if id_size == 0:
            counts += [None] * len(order)
        else:
            stream = _data_bytes(data, dg_links[2])
            seen = {record_id: 0 for record_id in order}
            position = 0
            while position + id_size <= len(stream):
                record_id = int.from_bytes(stream[position:position + id_size], "little")
                size = groups.get(record_id)
                if size is None:  # a variable-length record: its length comes first
                    size = 4 + struct.unpack_from("<I", stream, position + id_size)[0]
                end = position + id_size + size
                if end > limit:
                    break
                if record_id in seen:
                    seen[record_id] += 1
                position = end
            counts += [seen[record_id] for record_id in order]
        dg = dg_links[0]
    return counts
