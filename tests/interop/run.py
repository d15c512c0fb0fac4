"""The interoperability tests with asammdf, one topic per CTest test:

  run.py <topic> --tool <interop_tool> --work <folder> [--tavrion <tavrion> --source <project root>]

Topics:
  asammdf-mdf4, asammdf-mdf3   asammdf writes, the library reads: shared conversions, units,
                               comments and sources; texts, byte arrays, arrays, big-endian
                               numbers, invalidation bits, compressed data; the MDF 4 topic also
                               reads a byte-level file with record ids and a variable-length group
  asammdf-large                asammdf writes files of thousands of channels, the library reads
  asammdf-versions             asammdf writes files of every version it writes (3.00 to 4.20),
                               each with every conversion kind it writes there (the bit field one
                               in every MDF 4 version); both read them, and the 4.10 one is
                               written into
  library-files                the library's MDF 4, compressed MDF 4, converter and MDF 3 (both
                               byte orders) writers write, asammdf reads (MDF 3 also the tests'
                               own MDF 3 reader, the only one besides the library's for the
                               big-endian files)
  library-masters              master channels without and with unit, linear and 1:1 conversion,
                               integer nanoseconds; MDF 3 in both byte orders
  killed-files                 asammdf reads files a writer killed at a write leaves (kept by the
                               write-failure sweep, --sweep) in bounded time and memory: each
                               record it reads holds the value saved for it
  library-buslogger            the bus logger with each storage of the payloads, with a few
                               frames and with some 43000 (records asammdf cuts short: unsorted.py)
  tavrion-example              tavrion converts the bundled example; both read its outputs; and
                               a logger file of CAN FD frames whose payloads repeat, which
                               asammdf reads whole
  asammdf-change               the library's writers change asammdf's files in place (MDF 4.10,
                               MDF 4.20 with LD lists, uncompressed, deflated and transposed,
                               MDF 3.30): texts change and a data group is appended; asammdf reads
                               every value it read before, the new texts and the new group, and the
                               library reads what asammdf reads

Run with the interpreter of the venv that scripts/setup-asammdf.sh makes. Exits with 0 when every
comparison holds (comparisons that asammdf is known to get wrong are reported as skips), 1 when
one fails, 2 when the set-up is broken.
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # the tests leave the source tree as it was

try:
    import asammdf
except ImportError as error:  # the venv is missing or broken: a failure, never a skip
    print(f"asammdf does not import ({error}): run scripts/setup-asammdf.sh and configure the tree "
          "with -DTAVRION_ASAMMDF_PYTHON=<its interpreter>", file=sys.stderr)
    sys.exit(2)

import asammdf_files  # noqa: E402
import asammdf_view  # noqa: E402
import compare  # noqa: E402
import killed  # noqa: E402
import mdf3_reader  # noqa: E402
import mdf4_fixture  # noqa: E402
import unsorted  # noqa: E402

ASAMMDF_VERSION = "8.1.2"
# Writing cases whose files asammdf fails to open, by the fault of compare.KNOWN_ASAMMDF_FAULTS.
ASAMMDF_CANNOT_READ = {"mdf3-big-endian": "big-endian mdf3", "mdf3-masters-big-endian": "big-endian mdf3"}


class Context:
    def __init__(self, args):
        self.tool = args.tool
        self.tavrion = args.tavrion
        self.source = Path(args.source) if args.source else None
        self.sweep = args.sweep
        self.work = Path(args.work)
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)
        self.report = compare.Report()

    def dump(self, path):
        """The library's reading of a file (interop_tool dump)."""
        out = self.work / (Path(path).name + ".json")
        result = subprocess.run([self.tool, "dump", str(path), str(out)], capture_output=True, text=True)
        if result.stderr:
            print(result.stderr, end="")
        if not self.report.check(result.returncode == 0, Path(path).name,
                                 f"interop_tool dump exited with {result.returncode}"):
            return None
        return json.loads(out.read_text(encoding="utf-8"))

    def write_case(self, case, suffix):
        """A file of a writing case of the library, and what it saved."""
        path = self.work / f"{case}.{suffix}"
        expected = self.work / f"{case}.expected.json"
        result = subprocess.run([self.tool, "write", case, str(path), str(expected)], capture_output=True,
                                text=True)
        if result.stderr:
            print(result.stderr, end="")
        if not self.report.check(result.returncode == 0, case, f"interop_tool write exited with {result.returncode}"):
            return None, None
        return path, json.loads(expected.read_text(encoding="utf-8"))

    def both_read(self, path):
        """Compares the library's and asammdf's readings of a file; returns both."""
        dump = self.dump(path)
        groups, mdf = asammdf_view.read(path)
        mdf.close()
        if dump is not None:
            compare.compare_dump(self.report, Path(path).name, dump, groups)
        return dump, groups


def lib_channel(group, name):
    return next(c for c in group["channels"] if c["name"] == name)


def check_shared(ctx, label, dump, what):
    """The channels of each kind of asammdf_files.shared have their block of what ("conversion" or
    "source") at one place in the file: asammdf wrote one block for all of them, and the library
    read it as one."""
    channels = [c for c in dump["groups"][0]["channels"] if c["name"].startswith("Shared")]
    for kind in range(asammdf_files.SHARED_KINDS):
        of_kind = [c for i, c in enumerate(channels) if i % asammdf_files.SHARED_KINDS == kind]
        if what == "conversion":
            positions = {c["conversion"]["at"] for c in of_kind if c["conversion"]}
        else:
            positions = {c["source_at"] for c in of_kind}
        ctx.report.check(len(positions) == 1 and 0 not in positions, f"{label} kind {kind}",
                         f"{len(of_kind)} channels have their {what} at {sorted(positions)[:5]}, not one shared block")


def check_steps(ctx, label, dump):
    """Range-to-value tables, which asammdf misreads: the library's values follow the rule."""
    group = dump["groups"][0]
    for name, integer in (("StepInt", True), ("StepFloat", False)):
        channel = lib_channel(group, name)
        expected = [asammdf_files.step_value(float(raw), integer) for raw in channel["raw"]]
        ctx.report.check([compare.number(v) for v in channel["eng"]] == expected, f"{label} {name}",
                         f"engineering values {channel['eng']}, the table gives {expected}")


def check_range_texts(ctx, label, dump, mdf4):
    """Range-to-text tables at their bounds by the channel's data type: an integer's upper bound
    is in its range, a float's is not; in MDF 4 the second range and the default convert."""
    group = dump["groups"][0]
    for channel in (lib_channel(group, "Shared001"), lib_channel(group, "Shared004")):
        integer = channel["data_type"] in (0, 1, 2, 3)
        for raw, eng in zip(channel["raw"], channel["eng"]):
            x = float(raw)
            if 0 <= x <= 10 if integer else 0 <= x < 10:
                want = "Low"
            elif 10 <= x <= 20 if integer else 10 <= x < 20:
                want = 2 * x + 1 if mdf4 else "High"
            else:
                want = 0.5 * x if mdf4 else "Out of range"
            got = compare.text_number(eng) if isinstance(want, float) else eng
            ctx.report.check(got == want, f"{label} {channel['name']}",
                             f"raw {raw} gives {eng!r}, the table gives {want!r}")


def check_compressed(ctx, path, zip_type):
    """The file really holds DZ blocks of that zip type (1: transposed deflate)."""
    data = Path(path).read_bytes()
    types = set()
    position = data.find(b"##DZ")
    while position >= 0:
        types.add(data[position + 26])
        position = data.find(b"##DZ", position + 4)
    ctx.report.check(zip_type in types, Path(path).name,
                     f"DZ blocks of zip types {sorted(types)}, none of type {zip_type}")


def topic_asammdf(ctx, version):
    mdf4 = version >= "4"
    suffix = "mf4" if mdf4 else "mdf"
    path = asammdf_files.shared(ctx.work / f"shared.{suffix}", version)
    dump, _ = ctx.both_read(path)
    if dump:
        check_shared(ctx, path.name, dump, "conversion")
        if mdf4:
            check_shared(ctx, path.name, dump, "source")
            check_steps(ctx, path.name, dump)
        check_range_texts(ctx, path.name, dump, mdf4)
    ctx.both_read(asammdf_files.mixed(ctx.work / f"mixed.{suffix}", version))
    if mdf4:
        path = asammdf_files.mixed(ctx.work / "transposed.mf4", version, compression=2)
        check_compressed(ctx, path, 1)
        ctx.both_read(path)
        path = asammdf_files.mixed(ctx.work / "deflate.mf4", version, compression=1)
        check_compressed(ctx, path, 0)
        ctx.both_read(path)
        path = mdf4_fixture.write(ctx.work / "record-ids.mf4")
        check_stream_rules(ctx, path)
        dump, groups = ctx.both_read(path)
        compare.compare_expected(ctx.report, "record-ids.mf4 (asammdf)", mdf4_fixture.expected(), groups)
        if dump:
            compare_expected_dump(ctx, "record-ids.mf4 (library)", mdf4_fixture.expected(), dump)


def check_stream_rules(ctx, path):
    """The check of a record stream that decides whether asammdf's cut may be skipped
    (unsorted.py): the fixture keeps the rules, and copies of it that break one are found out."""
    data = Path(path).read_bytes()
    faults = [fault for _, group_faults in unsorted.readable(path) for fault in group_faults]
    ctx.report.check(not faults, path.name, f"the fixture breaks the record stream's rules: {faults}")
    cycles = data.find(b"##CG") + 24 + 6 * 8 + 8  # the first channel group's cycle count
    dt = data.find(b"##DT")
    length = struct.unpack_from("<Q", data, dt + 8)[0]
    breaks = {
        "a cycle count one too high": (cycles, struct.pack("<Q", struct.unpack_from("<Q", data, cycles)[0] + 1)),
        "an unknown record id": (dt + 24, b"\x09"),
        "a stream that ends inside its last record": (dt + 8, struct.pack("<Q", length - 1)),
    }
    for what, (at, patch) in breaks.items():
        broken = ctx.work / "record-ids-broken.mf4"
        broken.write_bytes(data[:at] + patch + data[at + len(patch):])
        faults = [fault for _, group_faults in unsorted.readable(broken) for fault in group_faults]
        ctx.report.check(faults, f"{path.name} with {what}", "not found to break the record stream's rules")


def compare_expected_dump(ctx, label, expected, dump, time_tolerance=None):
    """What a file holds against the library's reading, in the shape of asammdf's reading."""
    groups = []
    for group in dump["groups"]:
        if group["flags"] & 0x1:
            continue
        channels = []
        for channel in group["channels"]:
            if not channel.get("observed", True):
                continue  # no values: the comparison finds the channel missing
            raw = [compare.lib_value(v, channel["data_type"]) for v in channel["raw"]]
            raw = [v.encode("utf-8") if isinstance(v, str) else v for v in raw]
            eng = [compare.lib_eng(v) for v in channel["eng"]] if "eng" in channel else raw
            channels.append({"name": channel["name"], "unit": channel["unit"], "type": channel["type"],
                             "raw": raw, "eng": eng, "invalid": channel["invalid"]})
        groups.append({"name": group["name"] or group["comment"], "samples": group["samples"],
                       "times": [compare.number(t) for t in group.get("times", [])], "channels": channels})
    compare.compare_expected(ctx.report, label, expected, groups, time_tolerance, reader="the library")


def topic_asammdf_large(ctx):
    for version, suffix in (("4.10", "mf4"), ("3.30", "mdf")):
        path = asammdf_files.large(ctx.work / f"large.{suffix}", version)
        dump, _ = ctx.both_read(path)
        if dump:
            channels = sum(len(g["channels"]) for g in dump["groups"])
            ctx.report.check(channels == 4004, path.name, f"the library reads {channels} channels, not 4004")


def own_mdf3_reading(ctx, path, expected, time_tolerance):
    """An MDF 3 file against what it saved, as the tests' own MDF 3 reader reads it."""
    label = f"{path.name} (the tests' MDF 3 reader)"
    try:
        groups = mdf3_reader.read(path)
    except mdf3_reader.FormatError as error:
        ctx.report.fail(label, str(error))
        return
    compare.compare_expected(ctx.report, label, expected, groups, time_tolerance, reader="the tests' MDF 3 reader")


def library_writes(ctx, cases, time_tolerance=None):
    """Each case's file against what it saved, as asammdf and as the library read it, and the two
    readings (with the conversion blocks) against each other. MDF 3 files are read by the tests'
    own MDF 3 reader as well: the only reader besides the library's of those asammdf cannot open."""
    for case, suffix in cases:
        path, expected = ctx.write_case(case, suffix)
        if path is None:
            continue
        if suffix == "mdf":
            own_mdf3_reading(ctx, path, expected, time_tolerance)
        if case in ASAMMDF_CANNOT_READ:
            dump = ctx.dump(path)
            if dump:
                compare_expected_dump(ctx, f"{path.name} (library)", expected, dump, time_tolerance)
            ctx.report.skip(path.name, ASAMMDF_CANNOT_READ[case])
            continue
        dump, groups = ctx.both_read(path)
        if dump:
            compare_expected_dump(ctx, f"{path.name} (library)", expected, dump, time_tolerance)
        # asammdf does not know maximum-length channels as such: the library's reading names them.
        mlsd = {c["name"] for g in dump["groups"] for c in g["channels"] if c["type"] == compare.MLSD_CHANNEL} \
            if dump else set()
        compare.compare_expected(ctx.report, f"{path.name} (asammdf)", expected, groups, time_tolerance,
                                 mlsd_channels=mlsd)
        if "compressed" in case:
            check_compressed(ctx, path, 0)


# The text interop_tool change gives the header's description and the first channel group.
CHANGED_TEXT = "changed by the library"


def compare_readings(ctx, label, before, after):
    """asammdf's reading of a file after the change against its reading before, group by group and
    channel by channel in file order: the first group renamed to CHANGED_TEXT, all else the same."""
    for index, (old, new) in enumerate(zip(before, after)):
        where = f"{label} group {index} {old['name']!r}"
        name = CHANGED_TEXT if index == 0 else old["name"]
        ctx.report.check(new["name"] == name, where, f"named {new['name']!r} after the change, not {name!r}")
        ctx.report.check(new["samples"] == old["samples"], where,
                         f"{new['samples']} samples after the change, {old['samples']} before")
        names = ("before", "after")
        compare.compare_values(ctx.report, where, old["times"] or [], new["times"] or [], 0.0, "master time",
                               names=names)
        if not ctx.report.check([c["name"] for c in new["channels"]] == [c["name"] for c in old["channels"]],
                                where, f"channels {[c['name'] for c in new['channels']]} after the change"):
            continue
        for mine, theirs in zip(old["channels"], new["channels"]):
            place = f"{where} channel {mine['name']!r}"
            for key in ("unit", "comment", "source", "source_path", "invalid"):
                ctx.report.check(mine[key] == theirs[key], place, f"{key} {theirs[key]!r}, before {mine[key]!r}")
            for key in ("raw", "eng"):
                compare.compare_values(ctx.report, place, mine[key], theirs[key], 0.0, f"{key} value", names=names)


def change_write(ctx, path):
    """asammdf's file changed in place by the library's writer of its version (a copy of it), then
    read by both: asammdf reads what it read before, the new texts and the new group, and the
    library's reading agrees with asammdf's."""
    before, mdf = asammdf_view.read(path)
    mdf.close()
    changed = path.with_name(f"{path.stem}-changed{path.suffix}")
    shutil.copyfile(path, changed)
    expected_path = ctx.work / f"{changed.name}.expected.json"
    result = subprocess.run([ctx.tool, "change", str(changed), CHANGED_TEXT, str(expected_path)],
                            capture_output=True, text=True)
    print(result.stderr, end="")
    if not ctx.report.check(result.returncode == 0, changed.name,
                            f"interop_tool change exited with {result.returncode}"):
        return
    expected = json.loads(expected_path.read_text(encoding="utf-8"))
    try:
        dump, after = ctx.both_read(changed)
    except Exception as error:  # asammdf refuses the file: the write broke it
        ctx.report.fail(changed.name, f"asammdf cannot read the changed file: {error}")
        return
    with asammdf.MDF(str(changed)) as mdf:
        ctx.report.check(mdf.header.description == CHANGED_TEXT, changed.name,
                         f"asammdf reads the header's description {mdf.header.description!r}")
    if ctx.report.check(len(after) == len(before) + 1, changed.name,
                        f"{len(after)} channel groups after the change, {len(before)} before"):
        compare_readings(ctx, changed.name, before, after[:len(before)])
    compare.compare_expected(ctx.report, f"{changed.name} (asammdf)", expected, after)
    if dump:
        compare_expected_dump(ctx, f"{changed.name} (library)", expected, dump)


def topic_asammdf_change(ctx):
    for path in (asammdf_files.mixed(ctx.work / "mixed.mf4", "4.10"),
                 asammdf_files.mixed(ctx.work / "transposed.mf4", "4.10", compression=2),
                 asammdf_files.columns(ctx.work / "columns.mf4"),
                 asammdf_files.columns(ctx.work / "columns-deflate.mf4", compression=1),
                 asammdf_files.columns(ctx.work / "columns-transposed.mf4", compression=2),
                 asammdf_files.mixed(ctx.work / "mixed.mdf", "3.30")):
        change_write(ctx, Path(path))


def topic_asammdf_versions(ctx):
    """Every version asammdf writes, each with every conversion kind it writes into it (the bit
    field one in every MDF 4 version, also those that a later version defines it in): read value
    for value by both; the 4.10 file also written into."""
    for version in ("3.00", "3.30", "4.00", "4.10", "4.11", "4.20"):
        suffix = "mf4" if version >= "4" else "mdf"
        path = asammdf_files.conversions(ctx.work / f"conversions-{version}.{suffix}", version)
        ctx.both_read(path)
        if version == "4.10":
            change_write(ctx, Path(path))


def topic_tavrion_example(ctx):
    if not ctx.tavrion or not ctx.source:
        ctx.report.fail("tavrion-example", "needs --tavrion and --source")
        return
    inputs = ctx.source / "examples" / "input"
    out = ctx.work / "out"
    out.mkdir()
    result = subprocess.run([ctx.tavrion, "-p", str(ctx.source / "examples" / "passwords.json"), "-O", str(out),
                             str(inputs)], capture_output=True, text=True)
    print(result.stderr, end="")
    ctx.report.check(result.returncode == 0, "tavrion", f"exited with {result.returncode}")
    outputs = sorted(out.rglob("*_out.MF4"))
    ctx.report.check(len(outputs) == 3, "tavrion", f"wrote {[p.name for p in outputs]}, not three outputs")
    for path in outputs:
        ctx.both_read(path)
    # The plain input too: another writer's bus-logging file, as both read it.
    ctx.both_read(inputs / "00000001.MF4")
    tavrion_quiet_log(ctx, inputs / "00000001.MF4")
    tavrion_fd_repeats(ctx)


# Enough frames that asammdf reads the payloads in several pieces, as it does for a real log.
FD_FRAMES = 300000
FD_LENGTHS = (12, 16, 20, 24, 32, 48, 64)


def fd_frame(i):
    """Frame i of interop_tool logger-fd: time, identifier, DLC and payload."""
    length = FD_LENGTHS[i % 7]
    return i * 1e-4, 0x100 + i % 3, 9 + i % 7, bytes((i % 5 * 17 + b) & 0xFF for b in range(length))


def tavrion_convert(ctx, source, out, place):
    """Converts source into the folder out with tavrion; the output's path, or None (said) when
    tavrion failed to make it."""
    out.mkdir()
    result = subprocess.run([ctx.tavrion, "-O", str(out), str(source)], capture_output=True, text=True)
    print(result.stderr, end="")
    ctx.report.check(result.returncode == 0, place, f"tavrion exited with {result.returncode}")
    output = out / (source.stem + "_out.MF4")
    return output if ctx.report.check(output.is_file(), place, "no output") else None


def tavrion_fd_repeats(ctx):
    """CAN FD frames whose 35 payloads come again and again: every channel of the output is read
    whole by asammdf, each frame with its own payload."""
    folder = ctx.work / "fd"
    folder.mkdir()
    source = folder / "00000001.MF4"
    result = subprocess.run([ctx.tool, "logger-fd", str(source), str(FD_FRAMES)], capture_output=True,
                            text=True)
    print(result.stderr, end="")
    if not ctx.report.check(result.returncode == 0, "fd repeats", f"interop_tool exited with {result.returncode}"):
        return
    output = tavrion_convert(ctx, source, ctx.work / "fd_out", "fd repeats")
    if output is None:
        return
    frames = [fd_frame(i) for i in range(FD_FRAMES)]
    expected = {
        "CAN_DataFrame.ID": [f[1] for f in frames],
        "CAN_DataFrame.DLC": [f[2] for f in frames],
        "CAN_DataFrame.DataLength": [len(f[3]) for f in frames],
        "CAN_DataFrame.EDL": [1] * FD_FRAMES,
        "CAN_DataFrame.BusChannel": [1] * FD_FRAMES,
    }
    with asammdf.MDF(str(output)) as mdf:
        names = [channel.name for channel in mdf.groups[0].channels] if len(mdf.groups) == 1 else []
        ctx.report.check(len(mdf.groups) == 1 and "CAN_DataFrame.DataBytes" in names, "fd repeats",
                         f"{len(mdf.groups)} groups, channels {names}")
        for name in names:
            place = f"fd repeats {name}"
            try:
                signal = mdf.get(name, group=0, raw=True)
            except Exception as error:  # asammdf cannot read the channel whole
                ctx.report.fail(place, f"asammdf cannot read it: {error}")
                continue
            if not ctx.report.check(len(signal.samples) == FD_FRAMES and len(signal.timestamps) == FD_FRAMES,
                                    place, f"{len(signal.samples)} samples, {len(signal.timestamps)} times"):
                continue
            if name == "CAN_DataFrame.DataBytes":
                # asammdf pads each payload to the longest: the lengths are DataLength's.
                wrong = [i for i in range(FD_FRAMES)
                         if bytes(signal.samples[i]) != frames[i][3].ljust(len(signal.samples[i]), b"\0")]
                ctx.report.check(not wrong, place, f"{len(wrong)} payloads differ, the first of frame "
                                 f"{wrong[0] if wrong else None}")
            elif name in expected:
                got = signal.samples.tolist()
                ctx.report.check(got == expected[name], place, "values differ")
            late = [i for i in range(0, FD_FRAMES, 997) if abs(signal.timestamps[i] - frames[i][0]) > 1.01e-6]
            ctx.report.check(not late, place, f"times off at frames {late[:5]}")


def tavrion_quiet_log(ctx, plain):
    """A logger file without frames (the plain input with its data groups unlinked from the
    header, as a logger writes while its buses are quiet) converts, and both read the output: no
    channel group, the input's start time and header comment."""
    data = bytearray(plain.read_bytes())
    if not ctx.report.check(data[64:68] == b"##HD", "quiet log", "the plain input has no header at 64"):
        return
    data[64 + 24:64 + 32] = bytes(8)  # the header's first data group
    quiet_dir = ctx.work / "quiet"
    quiet_dir.mkdir()
    quiet = quiet_dir / "quiet.MF4"
    quiet.write_bytes(bytes(data))
    output = tavrion_convert(ctx, quiet, ctx.work / "quiet_out", "quiet log")
    if output is None:
        return
    dump, groups = ctx.both_read(output)
    ctx.report.check(groups == [], "quiet log", f"asammdf reads {len(groups)} channel groups")
    with asammdf.MDF(str(quiet)) as source, asammdf.MDF(str(output)) as converted:
        ctx.report.check(converted.version == "4.11", "quiet log", f"version {converted.version}")
        start, got = source.header.start_time, converted.header.start_time
        # asammdf's times are whole microseconds, as the output's start is the input's cut to them.
        ctx.report.check(got == start, "quiet log", f"start time {got}, the input's {start}")
        ctx.report.check(converted.header.comment == source.header.comment, "quiet log",
                         "the header's comment differs from the input's")


TOPICS = {
    "killed-files": lambda ctx: killed.topic_killed_files(ctx, ctx.sweep),
    "asammdf-mdf4": lambda ctx: topic_asammdf(ctx, "4.10"),
    "asammdf-mdf3": lambda ctx: topic_asammdf(ctx, "3.30"),
    "asammdf-large": topic_asammdf_large,
    "library-files": lambda ctx: library_writes(ctx, [("mdf4", "mf4"), ("mdf4-compressed", "mf4"),
                                                      ("converter", "mf4"), ("converter-compressed", "mf4"),
                                                      ("mdf3", "mdf"), ("mdf3-big-endian", "mdf")]),
    # The linear masters store milliseconds and nanoseconds; the times come back through the
    # conversion, the nanoseconds' stored ticks are compared exactly.
    "library-masters": lambda ctx: library_writes(ctx, [("mdf4-masters", "mf4"), ("mdf3-masters", "mdf"),
                                                        ("mdf3-masters-big-endian", "mdf")],
                                                  {"Linear": compare.CONVERTED_TOLERANCE,
                                                   "Nanoseconds": compare.CONVERTED_TOLERANCE}),
    # Each storage of the payloads with a few frames, and with a logging session's worth of data
    # frames of every length from 0 to 64 bytes.
    "library-buslogger": lambda ctx: library_writes(ctx, [(f"buslogger-{storage}{size}", "mf4")
                                                          for storage in ("signaldata", "vlsd", "mlsd")
                                                          for size in ("", "-many")]),
    "tavrion-example": topic_tavrion_example,
    "asammdf-change": topic_asammdf_change,
    "asammdf-versions": topic_asammdf_versions,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("topic", choices=sorted(TOPICS))
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--tavrion")
    parser.add_argument("--source")
    parser.add_argument("--sweep", help="the write-failure sweep, whose killed files asammdf reads")
    args = parser.parse_args()
    if asammdf.__version__ != ASAMMDF_VERSION:
        print(f"asammdf {asammdf.__version__} found, the tests are made for {ASAMMDF_VERSION}", file=sys.stderr)
        return 2
    if not os.access(args.tool, os.X_OK):
        print(f"interop_tool not found at {args.tool}", file=sys.stderr)
        return 2
    ctx = Context(args)
    TOPICS[args.topic](ctx)
    return 0 if ctx.report.summary(args.topic) else 1


if __name__ == "__main__":
    sys.exit(main())
