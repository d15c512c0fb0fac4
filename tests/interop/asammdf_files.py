"""MDF files that asammdf writes through its public API, for the library to read.

Each maker writes one file and returns its path; the values are fixed functions of the sample
index, so that the checks can work out what a reader must give.
"""

import numpy as np
from asammdf import MDF, Signal
from asammdf.blocks.conversion_utils import from_dict
from asammdf.blocks.source_utils import Source

SAMPLES = 20
TIMES = np.arange(SAMPLES, dtype=np.float64) / 100  # 0, 0.01, ... as the division gives them

GEARS = {"val_0": 0, "text_0": "Neutral", "val_1": 1, "text_1": "First", "val_2": 2, "text_2": "Second",
         "default": "Unknown"}
LEVELS = {"lower_0": 0, "upper_0": 10, "text_0": "Low", "lower_1": 10, "upper_1": 20, "text_1": "High",
          "default": "Out of range"}
# Range-to-value: (lower, upper, value) rows and the default.
STEPS = [(0.0, 10.0, 1.0), (10.0, 20.0, 2.0)]
STEP_DEFAULT = -1.0


def nested_levels():
    """A range-to-text table whose second range and default hand the value on to conversions."""
    return {"lower_0": 0, "upper_0": 10, "text_0": "Low",
            "lower_1": 10, "upper_1": 20, "text_1": from_dict({"a": 2.0, "b": 1.0}),
            "default": from_dict({"a": 0.5, "b": 0.0})}


def steps():
    conversion = {"default": STEP_DEFAULT}
    for index, (lower, upper, value) in enumerate(STEPS):
        conversion.update({f"lower_{index}": lower, f"upper_{index}": upper, f"phys_{index}": value})
    return conversion


def step_value(raw, integer):
    """The range-to-value rule: an integer channel's upper bound is inside its range, a float
    channel's is not; the first matching range wins."""
    for lower, upper, value in STEPS:
        if lower <= raw <= upper if integer else lower <= raw < upper:
            return value
    return STEP_DEFAULT


# Values that hit every table entry, the ranges' bounds and the defaults.
BOUNDS = np.array([0, 5, 10, 15, 20, 25, 3, 1, 2, 7, 10, 20, 0, 30, 19, 11, 9, 1, 2, 0])


SHARED_KINDS = 3  # channel index modulo 3: value-to-text, range-to-text, linear


def shared(path, version, count=300):
    """count channels in one group that share identical conversions, units, comments and
    sources: value-to-text, range-to-text (with nested conversions in MDF 4), linear, and a few
    range-to-value channels of both kinds of data type."""
    source = Source("ECU", "Bus/ECU", "the engine's control unit", Source.SOURCE_ECU, Source.BUS_TYPE_CAN)
    mdf4 = version >= "4"
    levels = nested_levels() if mdf4 else LEVELS
    signals = []
    for index in range(count):
        kind = index % SHARED_KINDS
        name = f"Shared{index:03d}"
        common = dict(comment="shared comment", source=source if mdf4 else None)
        if kind == 0:
            signals.append(Signal(BOUNDS.astype(np.uint8) % 4, TIMES, name=name, unit="gear",
                                  conversion=GEARS, **common))
        elif kind == 1:
            samples = BOUNDS.astype(np.float64 if index % 2 else np.int16)
            signals.append(Signal(samples, TIMES, name=name, unit="level", conversion=levels, **common))
        else:
            samples = (BOUNDS * 37 - 300).astype(np.int16)
            signals.append(Signal(samples, TIMES, name=name, unit="Nm", conversion={"a": 0.25, "b": -5.0},
                                  **common))
    if mdf4:
        signals.append(Signal(BOUNDS.astype(np.int32), TIMES, name="StepInt", conversion=steps()))
        signals.append(Signal(BOUNDS.astype(np.float32), TIMES, name="StepFloat", conversion=steps()))
    mdf = MDF(version=version)
    mdf.append(signals, common_timebase=True, comment="shared blocks")
    out = mdf.save(path, overwrite=True)
    mdf.close()
    return out


def mixed(path, version, compression=0):
    """Texts and byte arrays, channel arrays (MDF 4), big-endian numbers and invalidation bits
    (MDF 4), in two groups of different rates."""
    mdf4 = version >= "4"
    index = np.arange(SAMPLES)
    texts = np.array([("text %d" % i + "x" * (i % 7)).encode() for i in index])
    signals = [
        Signal(texts, TIMES, name="Text", encoding="utf-8" if mdf4 else None),
        Signal(np.array([bytes([i, 255 - i, 0, 7, i * 3 % 256]) for i in index], dtype="S5").view(np.uint8)
               .reshape(SAMPLES, 5), TIMES, name="Bytes"),
        Signal((index * 1000 - 7000).astype(">i4"), TIMES, name="BigSigned", unit="mV",
               invalidation_bits=(index % 4 == 3) if mdf4 else None),
        Signal((index * 3001).astype(">u2"), TIMES, name="BigUnsigned"),
        Signal((index * 0.375 - 2.0).astype(">f8"), TIMES, name="BigDouble", unit="V",
               invalidation_bits=(index % 5 == 0) if mdf4 else None),
        Signal((index * 0.5).astype("<f4"), TIMES, name="Single", unit="A"),
    ]
    if mdf4:
        signals.append(Signal(np.array([("Ü%d" % i).encode("latin-1") for i in index]), TIMES, name="Latin",
                              encoding="latin-1"))
        for encoding in ("utf-16-le", "utf-16-be"):
            wide = np.array([("Ωmega %d" % i + "ü" * (i % 3)).encode(encoding) for i in index])
            signals.append(Signal(wide, TIMES, name=f"Wide{encoding[-2:].upper()}", encoding=encoding))
        signals.append(Signal((index * 0.75 - 4).astype("<f2"), TIMES, name="Half", unit="bar"))
        vector = np.arange(SAMPLES * 3, dtype="<u2").reshape(SAMPLES, 3)
        signals.append(Signal(np.rec.fromarrays([vector], dtype=[("Vector", "<u2", (3,))]), TIMES, name="Vector"))
        matrix = (np.arange(SAMPLES * 6, dtype="<f4") / 4).reshape(SAMPLES, 2, 3)
        signals.append(Signal(np.rec.fromarrays([matrix], dtype=[("Matrix", "<f4", (2, 3))]), TIMES, name="Matrix"))
    slow_times = np.arange(SAMPLES // 4, dtype=np.float64) / 25
    slow = [Signal((np.arange(SAMPLES // 4) - 2).astype(np.int8), slow_times, name="Slow", unit="step")]
    mdf = MDF(version=version)
    mdf.append(signals, common_timebase=True, comment="fast", acq_name="Fast" if mdf4 else None)
    mdf.append(slow, common_timebase=True, comment="slow", acq_name="Slow" if mdf4 else None)
    out = mdf.save(path, overwrite=True, compression=compression)
    mdf.close()
    return out


def columns(path, compression=0):
    """An MDF 4.20 file as asammdf stores it: every channel a column in a data group of its own,
    each listed by an LD block, its group's master in another; numbers of three types, one through
    a linear conversion, in two groups of different rates."""
    index = np.arange(SAMPLES)
    fast = [Signal((index * 3).astype("<u2"), TIMES, name="Count", unit="V"),
            Signal((index * 0.5 - 1).astype("<f8"), TIMES, name="Level", unit="mm"),
            Signal((BOUNDS * 37 - 300).astype(np.int16), TIMES, name="Torque", unit="Nm",
                   conversion={"a": 0.25, "b": -5.0})]
    slow_times = np.arange(SAMPLES // 4, dtype=np.float64) / 25
    slow = [Signal((np.arange(SAMPLES // 4) - 2).astype(np.int8), slow_times, name="Slow", unit="step")]
    mdf = MDF(version="4.20")
    mdf.append(fast, common_timebase=True, comment="fast", acq_name="Fast")
    mdf.append(slow, common_timebase=True, comment="slow", acq_name="Slow")
    out = mdf.save(path, overwrite=True, compression=compression)
    mdf.close()
    return out


def large(path, version, groups=4, per_group=1000, samples=8):
    """groups × per_group channels of a few samples each, of four data types."""
    mdf = MDF(version=version)
    times = np.arange(samples, dtype=np.float64) / 100
    dtypes = ["<u1", "<i2", "<f4", "<f8"]
    for group in range(groups):
        signals = []
        for index in range(per_group):
            values = (np.arange(samples) * (index + 1) + group).astype(dtypes[index % 4])
            signals.append(Signal(values, times, name=f"G{group}C{index:04d}", unit=f"u{index % 5}"))
        mdf.append(signals, common_timebase=True, comment=f"group {group}")
    out = mdf.save(path, overwrite=True)
    mdf.close()
    return out


def conversions(path, version):
    """One channel of every conversion kind asammdf writes into a file of the version: linear,
    rational, algebraic, value to value (with and without interpolation), value range to value,
    value to text, value range to text and, in MDF 4 of every version, bit field to text."""
    raw = BOUNDS.astype(np.uint8)
    kinds = {
        "Linear": {"a": 0.5, "b": -1.0},
        "Rational": {"P1": 0.0, "P2": 2.0, "P3": 1.0, "P4": 0.0, "P5": 0.0, "P6": 1.0},
        "Formula": {"formula": "X * 3 + 1"},
        "Table": {"raw_0": 0, "phys_0": 100, "raw_1": 10, "phys_1": 200, "raw_2": 30, "phys_2": 400},
        "Interpolated": {"raw_0": 0, "phys_0": 100, "raw_1": 10, "phys_1": 200, "raw_2": 30, "phys_2": 400,
                         "interpolation": True},
        "Steps": steps(),
        "Gears": GEARS,
        "Levels": LEVELS,
    }
    signals = [Signal(raw, TIMES, name=name, conversion=conversion) for name, conversion in kinds.items()]
    if version >= "4":
        bits = {"mask_0": 0x01, "upper_0": 1, "lower_0": 1, "text_0": "Low bit",
                "mask_1": 0x06, "upper_1": 2, "lower_1": 2, "text_1": "Second"}
        signals.append(Signal(raw, TIMES, name="Bits", conversion=bits))
    mdf = MDF(version=version)
    mdf.append(signals, common_timebase=True, comment="conversions")
    out = mdf.save(path, overwrite=True)
    mdf.close()
    return out
