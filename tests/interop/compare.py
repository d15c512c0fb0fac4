"""Comparisons between the library's reading of a file (its JSON dump), asammdf's reading of the
same file, and what a writer saved.

Raw values and master times without a conversion are compared exactly: both readers decode the
same bits. Values that a conversion computes are compared with a relative and absolute tolerance
of CONVERTED_TOLERANCE, since two implementations may round a formula's steps differently; a
number that the library gives as text (a range-to-text table handing the value on to a conversion
of its own) with TEXT_NUMBER_TOLERANCE, the precision of its text. Engineering values of invalid
samples are not compared: they mean nothing. Texts are compared as Unicode, each side decoded by
the channel's encoding (the library gives every text in UTF-8).

Where the two readers differ by design, the difference is accepted and stated here:
- a master channel of sync type time without a unit: the library reports the unit the sync type
  implies ("s"), asammdf the empty stored one;
- asammdf gives texts and variable-length values in arrays of one width, the longest value's,
  padded with zero bytes: padding is no difference;
- asammdf names an MDF 3 channel extension block the channel's source; the library gives MDF 3
  channels no source information: MDF 3 sources are not compared.

Comparisons that asammdf is known to get wrong are not made; each such case is reported as a
skip with its reason (KNOWN_ASAMMDF_FAULTS) and counted, and where it matters the library's values
are checked against the format's rule instead (run.py).
"""

import math

CONVERTED_TOLERANCE = 1e-12
TEXT_NUMBER_TOLERANCE = 1e-9

# MDF 4 conversion types (the library's ConversionType numbers).
NO_CONVERSION, LINEAR, RATIONAL = 0, 1, 2
VALUE_TO_VALUE_INTERPOLATION, VALUE_TO_VALUE, RANGE_TO_VALUE = 4, 5, 6
VALUE_TO_TEXT, RANGE_TO_TEXT = 7, 8
# Conversions whose engineering values the library does not make (its values of them are not
# valid): formulas (MDF 4 type 3, MDF 3 type 10) and bit field texts (MDF 4 type 11). Their raw
# values and conversion blocks are compared; the skip is counted, a gap of the library's own.
LIBRARY_UNCONVERTED4 = {3: "formula", 11: "bit field to text"}
LIBRARY_UNCONVERTED3 = {10: "formula"}
# The library's data types of texts, with their encodings, and of byte arrays.
TEXT_ENCODINGS = {6: "latin-1", 7: "utf-8", 8: "utf-16-le", 9: "utf-16-be"}
BYTE_TYPES = (10, 11, 12)
INTEGER_TYPES = (0, 1, 2, 3)
MLSD_CHANNEL = 5
IMPLIED_MASTER_UNIT = "s"

KNOWN_ASAMMDF_FAULTS = {
    "range-to-value": "asammdf 8.1.2 misreads range-to-value conversions of integer channels (most "
    "values, even those inside a single range, come out as the default or another range's value; "
    "by the format an integer channel's upper bound is inside its range); the library's values are "
    "checked against that rule instead",
    "range-to-text mixed": "asammdf 8.1.2 gives NaN for the samples of a range-to-text table "
    "whose ranges mix texts and conversions, where the sample's range has a text",
    "range bound": "asammdf 8.1.2 matches a value on the bound that two ranges of an MDF 3 "
    "range-to-text table share to neither of them (it gives the default); by the format an integer "
    "channel's value belongs to the first range (upper bound inside), a float channel's to the "
    "second; the library's values are checked against that rule instead",
    "float upper bound": "asammdf 8.1.2 takes a float channel's value on the upper bound of a range "
    "of an MDF 3 range-to-text table as inside that range; by the format, as in MDF 4 (where asammdf "
    "follows it), a float's upper bound is outside its range; the library's values are checked "
    "against that rule instead",
    "composition": "asammdf gives a composition channel as a record of its members, which are "
    "compared one by one",
    "unsorted cut": "asammdf 8.1.2 cuts the record stream of a data group with record ids (its "
    "uncompressed DT blocks) at the sum of its channel groups' cycle counts times their data and "
    "invalidation bytes, leaving out the record ids: select gives the records behind the cut as "
    "uninitialised memory, get leaves them out (for a bus-logger file of 25715 data frames it "
    "gives 24535); by the format every record starts with its record id, which "
    "cg_data_bytes does not count, so the stream is longer by one id per record. The file is "
    "checked against that rule (ids, record sizes, cycle counts, stream length) and its samples "
    "behind the cut are not compared with asammdf's; unsorted.py works out where the cut falls",
    "big-endian mdf3": "asammdf 8.1.2 reads every MDF 3 file as little-endian, whatever the byte "
    "order its identification block names, and fails on a big-endian one (seek out of range): the "
    "library's reading and that of the tests' own MDF 3 reader are compared with what was saved",
    "mlsd": "asammdf 8.1.2 does not cut the values of a maximum-length (MLSD) channel to the "
    "length its size channel gives: it gives the whole field; only the leading bytes are compared",
}


class Report:
    """Failures and skips of one test run, printed as they come."""

    def __init__(self):
        self.failures = 0
        self.compared = 0
        self.skips = {}

    def fail(self, where, message):
        self.failures += 1
        if self.failures <= 300:
            print(f"FAIL {where}: {message}")

    def check(self, condition, where, message):
        self.compared += 1
        if not condition:
            self.fail(where, message)
        return condition

    def skip(self, where, fault, detail=None):
        """A comparison left out for a known fault of asammdf (its reason the first time) or a gap
        of the library's own, and what is left out where a detail says it."""
        if fault not in self.skips and fault in KNOWN_ASAMMDF_FAULTS:
            print(f"SKIP {where}: {KNOWN_ASAMMDF_FAULTS[fault]}")
        if detail:
            print(f"SKIP {where}: {detail} ('{fault}')")
        self.skips[fault] = self.skips.get(fault, 0) + 1

    def summary(self, name):
        skipped = ", ".join(f"{count} skipped for '{fault}'" for fault, count in self.skips.items())
        print(f"interop {name}: {self.compared} comparisons, {self.failures} failed"
              + (f", {skipped}" if skipped else ""))
        return self.failures == 0


def number(value):
    """A JSON number or the texts of the non-finite ones as float; anything else unchanged."""
    if isinstance(value, str) and value in ("nan", "inf", "-inf"):
        return float(value)
    return value


def lib_bytes(text):
    """The bytes of a text of the library's JSON (each character one byte)."""
    return text.encode("latin-1")


def lib_value(value, data_type):
    """A raw value of the library's dump as plain Python: texts as str, byte arrays as bytes."""
    if isinstance(value, list):
        return [lib_value(v, data_type) for v in value]
    if data_type in TEXT_ENCODINGS and isinstance(value, str):
        return lib_bytes(value).decode("utf-8", errors="replace")
    if data_type in BYTE_TYPES and isinstance(value, str):
        return bytes.fromhex(value)
    return number(value)


def lib_eng(value):
    """An engineering value of the library's dump: a number, or a conversion's text as bytes."""
    if isinstance(value, list):
        return [lib_eng(v) for v in value]
    if isinstance(value, str) and value not in ("nan", "inf", "-inf"):
        return lib_bytes(value)
    return number(value)


def asm_text(value, data_type):
    """asammdf's raw value of a text channel, decoded by the channel's encoding."""
    if isinstance(value, bytes):
        if data_type in (8, 9) and len(value) % 2:
            value += b"\0"  # numpy dropped the trailing zero byte of the last UTF-16 unit
        return value.decode(TEXT_ENCODINGS[data_type], errors="replace")
    return value


def expected_value(value):
    """A value of a writing case's expected JSON: bytes for texts and byte arrays."""
    if isinstance(value, dict):
        return bytes.fromhex(value["hex"])
    if isinstance(value, str) and value not in ("nan", "inf", "-inf"):
        return lib_bytes(value)
    return number(value)


def equal(a, b, tolerance=0.0):
    if isinstance(a, list) or isinstance(b, list):
        return (isinstance(a, list) and isinstance(b, list) and len(a) == len(b)
                and all(equal(x, y, tolerance) for x, y in zip(a, b)))
    if isinstance(a, str) and isinstance(b, str):
        return a.rstrip("\0") == b.rstrip("\0")
    if isinstance(a, bytes) and isinstance(b, bytes):
        short, long = sorted((a, b), key=len)
        return long[:len(short)] == short and not long[len(short):].strip(b"\0")
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
            return True
        if tolerance:
            return math.isclose(a, b, rel_tol=tolerance, abs_tol=tolerance)
        return a == b
    return a == b


def text_number(text):
    if isinstance(text, bytes):
        text = text.decode("latin-1")
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def compare_values(report, where, mine, theirs, tolerance, what, skip=None, names=("library", "asammdf")):
    """Sample by sample; reports the first few differences. skip(sample, mine, theirs) names a
    known fault for a difference, or None."""
    if not report.check(len(mine) == len(theirs), where,
                        f"{what}: {len(mine)} samples, {names[1]} {len(theirs)}"):
        return
    differ = 0
    for sample, (a, b) in enumerate(zip(mine, theirs)):
        if isinstance(a, bytes) and isinstance(b, float):
            # A text of the library where asammdf gives a number: a converted range's value.
            parsed = text_number(a)
            ok = parsed is not None and equal(parsed, b, TEXT_NUMBER_TOLERANCE)
        else:
            ok = equal(a, b, tolerance)
        report.compared += 1
        if ok:
            continue
        fault = skip(sample, a, b) if skip else None
        if fault:
            report.skip(where, fault)
            continue
        differ += 1
        if differ <= 3:
            report.fail(where, f"{what} of sample {sample}: {names[0]} {a!r}, {names[1]} {b!r}")
    if differ > 3:
        report.fail(where, f"{what}: {differ} samples differ in all")


def mlsd_skip(sample, mine, theirs):
    """asammdf's whole field of a maximum-length value, which begins with the value."""
    return "mlsd" if isinstance(mine, bytes) and isinstance(theirs, bytes) and theirs[:len(mine)] == mine else None


def units_equal(mine, theirs, master):
    return mine == theirs or (master and {mine, theirs} == {"", IMPLIED_MASTER_UNIT})


def asm_conversion_refs(conversion, count):
    """The texts and conversions an asammdf MDF 4 conversion refers to, in the file's order."""
    refs = conversion.referenced_blocks or {}
    return [refs.get(f"text_{i}") for i in range(count - 1)] + [refs.get("default_addr")]


def asm_params(conversion):
    """An asammdf MDF 4 conversion's values in the order of the block's value list."""
    kind = conversion.conversion_type
    n = conversion.val_param_nr

    def get(name):
        return float(getattr(conversion, name))

    if kind == LINEAR:
        return [get("b"), get("a")]
    if kind == RATIONAL:
        return [get(f"P{i}") for i in range(1, 7)]
    if kind in (VALUE_TO_VALUE_INTERPOLATION, VALUE_TO_VALUE):
        return [get(f"{k}_{i}") for i in range(n // 2) for k in ("raw", "phys")]
    if kind == RANGE_TO_VALUE:
        return [get(f"{k}_{i}") for i in range(n // 3) for k in ("lower", "upper", "phys")] + [get("default")]
    if kind == VALUE_TO_TEXT:
        return [get(f"val_{i}") for i in range(n)]
    if kind == RANGE_TO_TEXT:
        return [get(f"{k}_{i}") for i in range(n // 2) for k in ("lower", "upper")]
    return None


def compare_conversion4(report, where, lib, asm, depth=0):
    """Type, values and referenced texts and conversions of an MDF 4 conversion."""
    if not report.check(asm is not None, where, f"asammdf has no conversion (library type {lib['type']})"):
        return
    if not report.check(lib["type"] == asm.conversion_type, where,
                        f"conversion type {lib['type']}, asammdf {asm.conversion_type}"):
        return
    report.check(lib["unit"] == (asm.unit or ""), where, f"conversion unit {lib['unit']!r}, asammdf {asm.unit!r}")
    params = asm_params(asm)
    mine = [number(p) for p in lib["params"]]
    report.check(len(mine) == asm.val_param_nr, where, f"{len(mine)} conversion values, asammdf {asm.val_param_nr}")
    if lib["type"] in (VALUE_TO_VALUE_INTERPOLATION, VALUE_TO_VALUE):
        # Value tables are pairs. The library's bus-logging layout gives the error frames' table
        # a default value behind them, which the format does not define and asammdf does not
        # read: the pairs are compared.
        mine = mine[:len(mine) // 2 * 2]
    if params is not None:
        report.check(equal(mine, params), where, f"conversion values {mine}, asammdf {params}")
    if lib["type"] in (VALUE_TO_TEXT, RANGE_TO_TEXT) and depth < 4:
        for index, (mine, theirs) in enumerate(zip(lib["refs"], asm_conversion_refs(asm, len(lib["refs"])))):
            place = f"{where} reference {index}"
            if mine is None:
                report.check(theirs in (None, b""), place, f"library none, asammdf {theirs!r}")
            elif "tx" in mine:
                report.check(isinstance(theirs, bytes) and lib_bytes(mine["tx"]) == theirs.strip(),
                             place, f"text {mine['tx']!r}, asammdf {theirs!r}")
            elif "cc" in mine:
                compare_conversion4(report, place, mine["cc"], None if isinstance(theirs, bytes) else theirs,
                                    depth + 1)


def asm_texts3(conversion):
    """The text table of an asammdf MDF 3 conversion as the library lists it: (value, text) pairs,
    or the default (0, 0, text) followed by (lower, upper, text) rows."""
    kind = conversion.conversion_type
    n = conversion.ref_param_nr
    refs = conversion.referenced_blocks or {}

    def text(value):
        return (value if isinstance(value, bytes) else b"").strip(b"\0").strip()

    if kind == 11:
        return [(float(conversion[f"param_val_{i}"]), text(conversion[f"text_{i}"])) for i in range(n)]
    if kind == 12:
        rows = [(0.0, 0.0, text(refs.get("default_addr")))]
        rows += [(float(conversion[f"lower_{i}"]), float(conversion[f"upper_{i}"]), text(refs.get(f"text_{i}")))
                 for i in range(n - 1)]
        return rows
    return None


def compare_conversion3(report, where, lib, asm):
    if not report.check(asm is not None, where, f"asammdf has no conversion (library type {lib['type3']})"):
        return
    report.check(lib["type3"] == asm.conversion_type, where,
                 f"conversion type {lib['type3']}, asammdf {asm.conversion_type}")
    theirs = asm_texts3(asm)
    if theirs is None:
        return
    if lib["type3"] == 11:
        mine = [(number(v), lib_bytes(t)) for v, t in lib["texts"]]
    else:
        mine = [(number(lo), number(hi), lib_bytes(t)) for lo, hi, t in lib["ranges"]]
        mine[0] = (0.0, 0.0, mine[0][2])  # the default row's bounds mean nothing
    report.check(mine == theirs, where, f"text table {mine}, asammdf {theirs}")


def gives_text(conversion, mdf4):
    """Value-to-text and range-to-text tables (MDF 4 types 7, 8, 10, 11; MDF 3 types 11, 12)."""
    return conversion["type"] in (7, 8, 10, 11) if mdf4 else conversion.get("type3") in (11, 12)


def range_bounds(conversion):
    """The bounds that two ranges of an MDF 3 range-to-text table share (one's upper bound the
    other's lower), and the upper bounds that no range shares."""
    ranges = [(number(lower), number(upper)) for lower, upper, _ in conversion["ranges"][1:]]
    lowers = {lower for lower, _ in ranges}
    shared = {upper for _, upper in ranges if upper in lowers}
    return shared, {upper for _, upper in ranges} - shared


def clip(group, limit):
    """The group's first limit samples: times, values and invalid samples."""
    clipped = dict(group, times=(group.get("times") or [])[:limit], channels=[])
    for channel in group["channels"]:
        channel = dict(channel)
        # A channel the library reads no values of has none to cut; the comparison says so.
        if "invalid" in channel:
            channel["invalid"] = [i for i in channel["invalid"] if i < limit]
        for key in ("raw", "eng"):
            if key in channel:
                channel[key] = channel[key][:limit]
        clipped["channels"].append(channel)
    return clipped


def readable_part(report, where, group, theirs):
    """Both groups cut to the samples asammdf reads right, where the file keeps the rules of its
    record stream; a file that breaks them fails, and is compared whole."""
    faults = theirs.get("stream_faults") or []
    for fault in faults:
        report.fail(where, f"the file's record stream breaks the format: {fault}")
    limit = theirs.get("readable")
    if faults or limit is None or limit >= theirs["samples"]:
        return group, theirs
    if "get_samples" in theirs and not report.check(
            theirs["get_samples"] == limit, where,
            f"asammdf's get gives {theirs['get_samples']} samples where its cut leaves {limit}: the "
            "cut is not the reason of a difference"):
        return group, theirs
    report.skip(where, "unsorted cut", f"samples {limit} to {theirs['samples'] - 1} lie behind asammdf's cut, "
                f"the {limit} before it are compared")
    return clip(group, limit), clip(theirs, limit)


def find_channel(channels, name, occurrence=0):
    matches = [c for c in channels if c["name"] == name]
    return matches[occurrence] if occurrence < len(matches) else None


def observed(report, place, channel):
    """Whether the library read the channel's values; a failure where it did not."""
    return report.check(channel.get("observed", True), place, "the library reads no values of it")


def compare_dump(report, label, dump, asm_groups):
    """The library's reading against asammdf's reading of the same file, group by group in file
    order, channel by channel by name, both ways: a channel that either reader leaves out, or whose
    values the library does not read, is a failure."""
    lib_groups = [g for g in dump["groups"] if not g["flags"] & 0x1]
    if not report.check(len(lib_groups) == len(asm_groups), label,
                        f"{len(lib_groups)} channel groups, asammdf {len(asm_groups)}"):
        return
    mdf4 = dump["version"].startswith("4")
    for lib_group, asm_group in zip(lib_groups, asm_groups):
        where = f"{label} group {lib_group['dg']}/{lib_group['cg']} {lib_group['name'] or lib_group['comment']!r}"
        name = lib_group["name"] if mdf4 else lib_group["comment"]
        report.check(name == asm_group["name"], where, f"asammdf names it {asm_group['name']!r}")
        report.check(lib_group["samples"] == asm_group["samples"], where,
                     f"{lib_group['samples']} samples, asammdf {asm_group['samples']}")
        lib_group, asm_group = readable_part(report, where, lib_group, asm_group)
        if "times" in lib_group and asm_group["times"] is not None:
            master = find_channel(lib_group["channels"], lib_group["master"])
            converted = master["conversion"] is not None and master["conversion"]["type"] != NO_CONVERSION
            compare_values(report, where, [number(t) for t in lib_group["times"]], asm_group["times"],
                           CONVERTED_TOLERANCE if converted else 0.0, "master time")
        seen = {}
        for channel in lib_group["channels"]:
            name = channel["name"]
            occurrence = seen.get(name, 0)
            seen[name] = occurrence + 1
            place = f"{where} channel {name!r}"
            theirs = find_channel(asm_group["channels"], name, occurrence)
            if (report.check(theirs is not None, place, "asammdf has no such channel")
                    and observed(report, place, channel)):
                compare_channel(report, place, channel, theirs, mdf4, master=name == lib_group.get("master"))
        seen = {}
        for channel in asm_group["channels"]:
            name = channel["name"]
            occurrence = seen.get(name, 0)
            seen[name] = occurrence + 1
            report.check(find_channel(lib_group["channels"], name, occurrence) is not None,
                         f"{where} channel {name!r}", "asammdf reads it, the library has no such channel")


def compare_channel(report, place, channel, theirs, mdf4, master):
    report.check(units_equal(channel["unit"], theirs["unit"], master), place,
                 f"unit {channel['unit']!r}, asammdf {theirs['unit']!r}")
    # The library gives an MDF 3 channel no source: its channel extension block is not one.
    for key in ("comment", "source", "source_path") if mdf4 else ("comment",):
        report.check(channel[key] == theirs[key], place, f"{key} {channel[key]!r}, asammdf {theirs[key]!r}")
    if theirs["structured"]:
        report.skip(place, "composition")
        return
    data_type = channel["data_type"]
    raw = [lib_value(v, data_type) for v in channel["raw"]]
    their_raw = theirs["raw"]
    if data_type in TEXT_ENCODINGS:
        their_raw = [asm_text(v, data_type) for v in their_raw]
    mlsd = mlsd_skip if channel["type"] == MLSD_CHANNEL else None
    compare_values(report, place, raw, their_raw, 0.0, "raw value", skip=mlsd)
    report.check(channel["invalid"] == theirs["invalid"], place,
                 f"invalid samples {channel['invalid'][:10]}, asammdf {theirs['invalid'][:10]}")
    conversion = channel["conversion"]
    if conversion is None:
        return
    if mdf4:
        compare_conversion4(report, place, conversion, theirs["conversion"])
    else:
        compare_conversion3(report, place, conversion, theirs["conversion"])
    if mdf4 and conversion["type"] == RANGE_TO_VALUE and data_type in INTEGER_TYPES:
        report.skip(place, "range-to-value")
        return
    unconverted = (LIBRARY_UNCONVERTED4.get(conversion["type"]) if mdf4
                   else LIBRARY_UNCONVERTED3.get(conversion.get("type3")))
    if unconverted is not None:
        report.skip(place, f"library: {unconverted}",
                    f"the library makes no engineering values of a {unconverted} conversion: raw "
                    "values and the conversion block compared")
        return
    invalid = set(channel["invalid"])
    if data_type in TEXT_ENCODINGS or data_type in BYTE_TYPES and not gives_text(conversion, mdf4):
        # A 1:1 conversion of a text or byte array: the values stay as they are.
        eng = [lib_value(v, data_type) for v in channel["eng"]]
        their_eng = [asm_text(v, data_type) if data_type in TEXT_ENCODINGS else v for v in theirs["eng"]]
    else:
        eng = [lib_eng(v) for v in channel["eng"]]
        their_eng = theirs["eng"]
    eng = [v for i, v in enumerate(eng) if i not in invalid]
    their_eng = [v for i, v in enumerate(their_eng) if i not in invalid]
    skip = None
    if mdf4 and conversion["type"] == RANGE_TO_TEXT:
        def skip(sample, a, b):
            mixed = isinstance(b, float) and math.isnan(b) and text_number(a) is None
            return "range-to-text mixed" if mixed else None
    elif not mdf4 and conversion.get("type3") == 12:
        shared, uppers = range_bounds(conversion)
        raws = [number(v) for i, v in enumerate(channel["raw"]) if i not in invalid]

        def skip(sample, a, b):
            if raws[sample] in shared:
                return "range bound"
            return "float upper bound" if data_type not in INTEGER_TYPES and raws[sample] in uppers else None

    compare_values(report, place, eng, their_eng, CONVERTED_TOLERANCE, "engineering value", skip=skip)


def compare_expected(report, label, expected, groups, time_tolerance=None, reader="asammdf", mlsd_channels=()):
    """What a writer saved against a reader's reading (asammdf's, or the library's in the same
    shape): groups by name (by order where the reader has no names), channels by name.
    mlsd_channels names the maximum-length channels (which asammdf does not know as such)."""
    time_tolerance = time_tolerance or {}
    unnamed = all(not g["name"] for g in groups)
    for index, group in enumerate(expected["groups"]):
        where = f"{label} group {group['name']!r}"
        if unnamed:
            theirs = groups[index] if index < len(groups) else None
        else:
            theirs = next((g for g in groups if g["name"] == group["name"]), None)
        if not report.check(theirs is not None, where,
                            f"{reader} has no such group (it has {[g['name'] for g in groups]})"):
            continue
        tolerance = time_tolerance.get(group["name"], 0.0)
        report.check(theirs["samples"] == len(group["times"]), where,
                     f"{len(group['times'])} samples saved, {reader} reads {theirs['samples']}")
        group, theirs = readable_part(report, where, group, theirs)
        names = ("saved", reader)
        compare_values(report, where, [number(t) for t in group["times"]], theirs["times"] or [],
                       tolerance, "master time", names=names)
        for channel in group["channels"]:
            place = f"{where} channel {channel['name']!r}"
            mine = find_channel(theirs["channels"], channel["name"])
            if not report.check(mine is not None, place,
                                f"{reader} has no such channel (it has {[c['name'] for c in theirs['channels']]})"):
                continue
            master = channel["name"] == group.get("master")
            report.check(units_equal(channel["unit"], mine["unit"], master), place,
                         f"unit {channel['unit']!r}, {reader} {mine['unit']!r}")
            mlsd = mlsd_skip if channel["name"] in mlsd_channels else None
            if "raw" in channel:
                compare_values(report, place, [expected_value(v) for v in channel["raw"]], mine["raw"], 0.0,
                               "raw value", skip=mlsd, names=names)
            report.check(channel["invalid"] == mine["invalid"], place,
                         f"invalid samples {channel['invalid'][:10]}, {reader} {mine['invalid'][:10]}")
            if "eng" in channel:
                invalid = set(channel["invalid"])
                compare_values(report, place,
                               [expected_value(v) for i, v in enumerate(channel["eng"]) if i not in invalid],
                               [v for i, v in enumerate(mine["eng"]) if i not in invalid],
                               tolerance if master else CONVERTED_TOLERANCE, "engineering value", names=names)
