#!/usr/bin/env python3
"""Generates converter/runtime/unicodetables.cpp from the Unicode Character Database.

Usage: gen_unicode_tables.py [UCD_DIR] [OUTPUT]
  UCD_DIR defaults to /usr/share/unicode (Debian package unicode-data), OUTPUT to
  unicodetables.cpp next to this script's parent folder.

Only the Basic Multilingual Plane is covered. The case table holds ranges (first, last, image of
last); delta = image - last. A delta of 1 is a run of alternating pairs (code points with the
parity of `last` map to themselves + 1, the others are left alone); any other delta moves every
code point of the range. Folding scans the first ranges in table order; lowercase and uppercase
scan index lists (uppercase reads each range backwards, from images to sources). Before writing,
the script replays all three lookups over the whole plane and stops if any code point maps
differently from the data.
"""

import os
import sys

FOLD_STATUSES = ("C", "S")
BMP = 0x10000

# Index order of the property lists, and which of them make up the letter list.
CATEGORY_LISTS = ["Cc", "Lt", "Nd", "Nl", "Pc", "Pd", "Pf", "Pi", "Sc", "Zl", "Zp", "Zs"]
SCRIPT_LISTS = ["Arabic", "Cyrillic", "Devanagari", "Greek", "Han", "Latin"]
LIST_NAMES = CATEGORY_LISTS + SCRIPT_LISTS
LETTER_LISTS = ["Latin", "Nl", "Greek", "Cyrillic", "Han", "Devanagari", "Arabic"]


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def load_unicode_data(ucd):
    categories, lower, upper = {}, {}, {}
    range_start = None
    for f in data_lines(os.path.join(ucd, "UnicodeData.txt")):
        cp = int(f[0], 16)
        if f[1].endswith(", First>"):
            range_start = cp
            continue
        if f[1].endswith(", Last>"):
            for c in range(range_start, cp + 1):
                categories[c] = f[2]
            continue
        categories[cp] = f[2]
        if cp < BMP and f[12] and int(f[12], 16) < BMP:
            upper[cp] = int(f[12], 16)
        if cp < BMP and f[13] and int(f[13], 16) < BMP:
            lower[cp] = int(f[13], 16)
    return categories, lower, upper


def load_folding(ucd):
    fold = {}
    for f in data_lines(os.path.join(ucd, "CaseFolding.txt")):
        if f[1] in FOLD_STATUSES:
            cp, target = int(f[0], 16), int(f[2], 16)
            if cp < BMP and target < BMP:
                fold[cp] = target
    return fold


def load_scripts(ucd):
    scripts = {}
    for f in data_lines(os.path.join(ucd, "Scripts.txt")):
        lo, _, hi = f[0].partition("..")
        lo = int(lo, 16)
        hi = int(hi, 16) if hi else lo
        scripts.setdefault(f[1], set()).update(range(lo, hi + 1))
    return scripts


def to_ranges(code_points):
    out = []
    for c in sorted(c for c in code_points if c < BMP):
        if out and out[-1][1] == c - 1:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


# --- Case ranges --------------------------------------------------------------------------

def members(r):
    first, last, delta = r
    if delta == 1:
        return range(last - ((last - first) // 2) * 2, last + 1, 2)
    return range(first, last + 1)


def group(mapping):
    """Greedy ranges over the sources of `mapping` (cp -> image), as [first, last, delta]."""
    out = []
    for c in sorted(mapping):
        delta = mapping[c] - c
        if out:
            first, last, d = out[-1]
            if d == delta and delta != 1 and c == last + 1:
                out[-1][1] = c
                continue
            if d == delta and delta == 1 and c == last + 2:
                out[-1][1] = c
                continue
        out.append([c, c, delta])
    return out


def split_by_use(ranges, lower, upper, categories):
    """Splits ranges where their usability for the lowercase or uppercase map changes, so the
    index lists can share as many ranges with folding as possible."""

    def usable(c, delta):
        # (fits lowercase, fits uppercase); None where the code point in question is unassigned.
        low = lower.get(c) == c + delta if c in categories else None
        up = upper.get(c + delta) == c if c + delta in categories else None
        return [low, up]

    def compatible(a, b):
        return all(x is None or y is None or x == y for x, y in zip(a, b))

    out = []
    for r in ranges:
        delta = r[2]
        current = None
        for c in members(r):
            key = usable(c, delta)
            if current is not None and compatible(current[3], key):
                current[1] = c
                current[3] = [x if x is not None else y for x, y in zip(current[3], key)]
            else:
                if current is not None:
                    out.append(current[:3])
                current = [c, c, delta, key]
        out.append(current[:3])
    return out


def lower_ok(r, lower, categories):
    return all(lower.get(c) == c + r[2] for c in members(r) if c in categories)


def upper_ok(r, upper, categories):
    return all(upper.get(c + r[2]) == c for c in members(r) if c + r[2] in categories)


def group_upper(mapping):
    """Ranges for the uppercase map of the code points in `mapping` (lowercase cp -> upper),
    built over the images and returned in source form [first, last, delta]."""
    inverse_runs = []
    for c in sorted(mapping):
        d = c - mapping[c]  # delta of the range, image minus source
        if inverse_runs:
            first, last, dd = inverse_runs[-1]
            if dd == d and d != 1 and c == last + 1:
                inverse_runs[-1][1] = c
                continue
            if dd == d and d == 1 and c == last + 2:
                inverse_runs[-1][1] = c
                continue
        inverse_runs.append([c, c, d])
    return [[first - d, last - d, d] for first, last, d in inverse_runs]


def build_case_table(fold, lower, upper, categories):
    fold_ranges = split_by_use(group(fold), lower, upper, categories)
    fold_ranges.sort(key=lambda r: r[1])

    lower_list = [i for i, r in enumerate(fold_ranges) if lower_ok(r, lower, categories)]
    upper_list = [i for i, r in enumerate(fold_ranges) if upper_ok(r, upper, categories)]

    covered = {c for i in lower_list for c in members(fold_ranges[i])}
    lower_extra = group({c: t for c, t in lower.items() if c not in covered})
    covered = {c + fold_ranges[i][2] for i in upper_list for c in members(fold_ranges[i])}
    upper_extra = group_upper({c: t for c, t in upper.items() if c not in covered})

    extras = sorted({tuple(r) for r in lower_extra + upper_extra}, key=lambda r: (r[1], r[0]))
    table = fold_ranges + [list(r) for r in extras]
    index = {tuple(r): i for i, r in enumerate(table)}
    lower_list += [index[tuple(r)] for r in lower_extra]
    upper_list += [index[tuple(r)] for r in upper_extra]
    lower_list.sort(key=lambda i: table[i][1])
    upper_list.sort(key=lambda i: table[i][1] + table[i][2])
    return table, len(fold_ranges), lower_list, upper_list


# --- Replays of the lookups, as the C++ code does them ----------------------------------------

def map_down(table, order, cp):
    for i in order:
        first, last, delta = table[i]
        if last >= cp:
            if cp < first:
                return cp
            if delta != 1:
                return cp + delta
            return cp + 1 if (cp - last) % 2 == 0 else cp
    return cp


def map_up(table, order, cp):
    for i in order:
        first, last, delta = table[i]
        image = last + delta
        if image >= cp:
            if cp < first + delta:
                return cp
            if delta != 1:
                return cp - delta
            return cp - 1 if (cp - image) % 2 == 0 else cp
    return cp


def verify(table, fold_count, lower_list, upper_list, fold, lower, upper, categories):
    fold_order = range(fold_count)
    for cp in range(BMP):
        for name, got, want in (
            ("fold", map_down(table, fold_order, cp), fold.get(cp, cp)),
            ("lower", map_down(table, lower_list, cp), lower.get(cp, cp)),
            ("upper", map_up(table, upper_list, cp), upper.get(cp, cp)),
        ):
            if got != want:
                sys.exit("%s of U+%04X: table gives U+%04X, data U+%04X" % (name, cp, got, want))
    for first, last, delta in table:
        if not (0 <= first <= last < BMP and 0 <= last + delta < BMP):
            sys.exit("range U+%04X..U+%04X does not fit 16 bits" % (first, last))


# --- Output -------------------------------------------------------------------------------

def emit(out, version, table, fold_count, lower_list, upper_list, lists):
    w = out.write
    w("// Generated by tools/gen_unicode_tables.py from the Unicode Character Database %s.\n"
      % version)
    w("// Do not edit: run the script again instead.\n")
    w("// clang-format off\n")
    w('#include "unicode.h"\n\n')
    w("const cUcCaseRange_t ucCaseRanges[] = {\n")
    for i, (first, last, delta) in enumerate(table):
        w("    {0x%04X, 0x%04X, 0x%04X},  // %d\n" % (first, last, last + delta, i))
    w("};\n")
    w("const int32_t ucCaseRangeCount = sizeof ucCaseRanges / sizeof ucCaseRanges[0];\n")
    w("const int32_t ucFoldRangeCount = %d;\n\n" % fold_count)
    for name, values in (("ucLowerIndex", lower_list), ("ucUpperIndex", upper_list)):
        w("const uint8_t %s[] = {\n" % name)
        for k in range(0, len(values), 16):
            w("    " + ", ".join(str(v) for v in values[k:k + 16]) + ",\n")
        w("};\n")
        w("const int32_t %sCount = sizeof %s;\n\n" % (name, name))
    w("namespace {\n\n")
    for name, ranges in lists:
        w("const cUcRange_t k%s[] = {\n" % name)
        for lo, hi in ranges:
            w("    {0x%04X, 0x%04X},\n" % (lo, hi))
        w("};\n\n")
    w("}  // namespace\n\n")
    w("const cUcRangeList_t ucRangeLists[UC_LIST_COUNT] = {\n")
    for name, _ in lists:
        w("    {k%s, sizeof k%s / sizeof k%s[0]},\n" % (name, name, name))
    w("};\n\n")
    w("const int32_t ucLetterLists[UC_LETTER_LIST_COUNT] = {%s};\n"
      % ", ".join(str(LIST_NAMES.index(n)) for n in LETTER_LISTS))


def ucd_version(ucd):
    with open(os.path.join(ucd, "CaseFolding.txt"), encoding="utf-8") as f:
        first = f.readline()
    return first.strip("# \n").replace("CaseFolding-", "").replace(".txt", "")


def main():
    ucd = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "unicodetables.cpp")

    categories, lower, upper = load_unicode_data(ucd)
    fold = load_folding(ucd)
    scripts = load_scripts(ucd)

    table, fold_count, lower_list, upper_list = build_case_table(fold, lower, upper, categories)
    verify(table, fold_count, lower_list, upper_list, fold, lower, upper, categories)
    if len(table) > 256:
        sys.exit("case table no longer fits 8-bit indices")

    lists = []
    for name in CATEGORY_LISTS:
        lists.append((name, to_ranges(c for c, cat in categories.items() if cat == name)))
    for name in SCRIPT_LISTS:
        lists.append((name, to_ranges(scripts[name])))

    with open(output, "w", encoding="utf-8") as out:
        emit(out, ucd_version(ucd), table, fold_count, lower_list, upper_list, lists)
    print("%s: %d case ranges (%d folding), %d lowercase, %d uppercase; lists %s"
          % (output, len(table), fold_count, len(lower_list), len(upper_list),
             " ".join("%s=%d" % (n, len(r)) for n, r in lists)))


if __name__ == "__main__":
    main()
