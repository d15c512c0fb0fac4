"""Files that a writer killed part-way leaves, as asammdf reads them.

The write-failure sweep (mdf_writefailure_test) keeps the file a kill at each of its writes leaves
(TAVRION_WRITEFAILURE_KEEP), and the file it finished, and checks the library's reading of each.
Here asammdf reads some of them, in a process of its own bounded in memory and time: it must open
each, and every record it reads must hold the value the writer saved for it, in at least as many
records as the library counts. Among them are files that a kill left while they were being
written, appended to by another measurement. Run as a program, this module is that bounded reader: it reads the files named on its
command line and prints what it read, pickled.
"""

import os
import pickle
import resource
import subprocess
import sys
from pathlib import Path

MEMORY_BOUND = 3 << 30  # bytes of address space for the reading process
TIME_BOUND = 120  # seconds for all the files of a kind
FILES_PER_KIND = 10  # kill points read per kind, spread over the measurement and its end
FINAL_POINTS = 5  # of them, the last: the final commit's writes and the finished file

FD_LENGTHS = [0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64]


def block_of(sample, size):
    return bytes((sample * 7 + index) % 256 for index in range(size))


def frames(fd):
    def values(sample):
        size = FD_LENGTHS[sample % 16] if fd else sample % 9
        return {"CAN_DataFrame.ID": 0x100 + sample % 0x600, "CAN_DataFrame.DataBytes": block_of(sample, size)}
    return {"CAN_DataFrame": values}


def counter(step):
    return lambda sample: {"Added": sample * step}


def numbers(block_bytes):
    if block_bytes == 0:
        return lambda k: {"Added": k % 65536}
    return lambda k: {"Added": k % 65536, "Block": block_of(k, block_bytes)}


def logger(payloads):
    """The groups of the sweep's logger records: "Fast" every row (with payloads, one of k % 5
    bytes), "Slow" every third row."""
    def fast(k):
        values = {"Fast.Value": k}
        if payloads:
            values["Fast.Payload"] = block_of(k, k % 5)
        return values
    return {"Fast": fast, "Slow": lambda k: {"Slow.Value": 3 * k}}


# The sweep's cases (their file names), and what record k of a group holds; the groups of one
# name hold the same values.
KINDS = {
    "MDF_4__three_channel_groups": {"A": counter(1), "B": counter(2), "C": counter(3)},
    "MDF_4__compressed_in_several_passes": {"NewGroup": numbers(8)},
    "MDF_4__appended_to_after_a_kill__three_channel_groups": {
        "A": counter(1), "B": counter(2), "C": counter(3), "NewGroup": numbers(0)},
    "MDF_4__appended_to_after_a_kill__compressed": {"NewGroup": numbers(8)},
    # A data group added to a file that stands (its own groups are not checked here): one the
    # sweep makes, and one asammdf wrote.
    "MDF_4__compressed_change": {"NewGroup": numbers(8)},
    "a_file_of_another_tool__samples": {"NewGroup": numbers(8)},
    "a_file_of_another_tool__compressed_samples": {"NewGroup": numbers(8)},
    # A group configured into a file marked as being written and finalised without a measurement:
    # the file's own records (its group has no name) read as before, the new group empty.
    "MDF_4__a_group_finalised_without_a_measurement_into_a_marked_file": {
        "": lambda k: {f"Channel {i}": (i + k) % 9 for i in range(3)}, "NewGroup": numbers(4)},
    # Files whose counts stand over a last DT block that holds more than they take (a finished
    # file, or one marked with flag 0x04 alone or with no flags), a group appended to them: under
    # the writer's mark their own groups count what they counted.
    "MDF_4_counts_that_stand__zeros_behind_them__finished": {**logger(False), "NewGroup": numbers(0)},
    "MDF_4_counts_that_stand__0xFF_behind_them__marked_0x04": {**logger(False), "NewGroup": numbers(0)},
    "MDF_4_counts_that_stand__a_cut_header_behind_them__finished": {**logger(False), "NewGroup": numbers(0)},
    "MDF_4_counts_that_stand__1-byte_ids__records_behind_them__marked_0": {
        **logger(False), "NewGroup": numbers(0)},
    "MDF_4_counts_that_stand__2-byte_ids__VLSD_records_behind_them__finished": {
        **logger(True), "NewGroup": numbers(0)},
    "MDF_4_counts_that_stand__VLSD_sizes_of_the_values_alone__records_behind_them__marked_0x04": {
        **logger(True), "NewGroup": numbers(0)},
    "MDF_4_counts_that_stand__8-byte_ids__records_and_0xFF_behind_them__marked_0x04": {
        **logger(False), "NewGroup": numbers(0)},
    "MDF_4_counts_that_stand__records_behind_them_in_a_listed_DT__finished": {
        "": lambda k: {"Value": k}, "NewGroup": numbers(0)},
    "MDF_4_counts_that_stand__records_behind_them_in_a_listed_DT__marked_0x04": {
        "": lambda k: {"Value": k}, "NewGroup": numbers(0)},
    "bus_logger__new_file": frames(False),
    "bus_logger__payloads_in_a_VLSD_group__CAN_FD": frames(True),
    "bus_logger__payloads_in_the_records__CAN_FD": frames(True),
}
SWEEP_CASES = ["three channel groups", "compressed in several passes", "bus logger"]
# (The first also sweeps the file appended to after a kill with three channel groups.)
SWEEP_CASES += ["appended to after a kill, compressed", "compressed change",
                "finalised without a measurement", "counts that stand"]


def read_bounded(paths):
    """asammdf's reading of each file, in a process of its own: {name: groups or an error}."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_BOUND, MEMORY_BOUND))

    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    try:
        result = subprocess.run([sys.executable, __file__] + [str(p) for p in paths], capture_output=True,
                                timeout=TIME_BOUND, preexec_fn=limit, env=env)
    except subprocess.TimeoutExpired:
        return None, f"asammdf took more than {TIME_BOUND} s"
    if result.returncode != 0:
        return None, f"asammdf's process ended with {result.returncode}: {result.stderr.decode()[-2000:]}"
    return pickle.loads(result.stdout), None


def chosen(files):
    """Some kill points of a kind: spread over the writes, and the last ones (the final commit and
    the finished file)."""
    files = sorted(files, key=lambda p: int(p.stem.rsplit("_", 1)[1]))
    if len(files) <= FILES_PER_KIND:
        return files
    step = len(files) / (FILES_PER_KIND - FINAL_POINTS)
    picked = [files[int(i * step)] for i in range(FILES_PER_KIND - FINAL_POINTS)] + files[-FINAL_POINTS:]
    return sorted(set(picked), key=files.index)


def payload(value):
    return bytes(value) if isinstance(value, (bytes, bytearray, list)) else value


def check_file(report, name, expected, groups, library_counts, in_record):
    """library_counts: the library's count of each group, by name, in file order."""
    # A kill before a group's configuration was written leaves no group; one the library reads
    # asammdf must read too.
    for group_name in expected:
        if library_counts.get(group_name):
            report.check(sum(group["name"] == group_name for group in groups) >= len(library_counts[group_name]),
                         f"{name} group {group_name}", "asammdf has no such group")
    seen = {}
    for group in groups:
        group_name = group["name"]
        if group_name not in expected:
            continue
        values = expected[group_name]
        nth = seen.get(group_name, 0)
        seen[group_name] = nth + 1
        where = f"{name} group {group_name}" + (f" ({nth + 1})" if nth else "")
        library = library_counts.get(group_name, [])
        library_count = library[nth] if nth < len(library) else 0
        count = group["samples"]
        # asammdf's own cut of record-id streams (unsorted.py), which the flags of a file being
        # written do not meet: the records behind it are asammdf's to get wrong.
        readable = count if group["readable"] is None else min(count, group["readable"])
        report.check(count >= library_count, where,
                     f"asammdf reads {count} records, the library {library_count}")
        check_values(report, where, values, group, count, readable, in_record)


def check_values(report, where, values, group, count, readable, in_record):
    channels = {channel["name"]: channel for channel in group["channels"]}
    for sample in range(readable):
        for channel_name, value in values(sample).items():
            channel = channels.get(channel_name)
            if not report.check(channel is not None and len(channel["raw"]) == count, where,
                                f"channel {channel_name!r} missing or short"):
                return
            theirs = channel["raw"][sample]
            if isinstance(value, bytes):
                # asammdf pads a variable-length payload to the longest with zeros; one in the
                # record comes with the whole field, which the data length cuts.
                theirs = payload(theirs)
                if len(theirs) > len(value) and (in_record or not any(theirs[len(value):])):
                    theirs = theirs[:len(value)]
            if not report.check(theirs == value, where,
                                f"record {sample} of {count}: {channel_name} {theirs!r}, saved {value!r}"):
                return


def topic_killed_files(ctx, sweep):
    keep = ctx.work / "killed"
    keep.mkdir()
    import asammdf_files  # noqa: E402 (asammdf writes the other tool's file in this process only)

    other = asammdf_files.mixed(ctx.work / "other-tool.mf4", "4.10")
    for case in SWEEP_CASES + ["a file of another tool"]:
        env = dict(os.environ, TAVRION_WRITEFAILURE_KEEP=str(keep), TAVRION_WRITEFAILURE_CASE=case,
                   TAVRION_WRITEFAILURE_FAULT="killed", TAVRION_WRITEFAILURE_ORIGINAL=str(other))
        result = subprocess.run([sweep, "--gtest_filter=WriteFailure.Every*"], capture_output=True, text=True,
                                env=env)
        ctx.report.check(result.returncode == 0, f"sweep {case!r}", f"failed:\n{result.stdout[-3000:]}")
    for kind, expected in KINDS.items():
        files = chosen(keep.glob(f"{kind}_killed_*.mdf"))
        if not ctx.report.check(len(files) > 0, kind, "the sweep left no killed file"):
            continue
        read, error = read_bounded(files)
        if not ctx.report.check(error is None, kind, str(error)):
            continue
        counted = 0
        for path in files:
            groups = read[path.name]
            if not ctx.report.check(not isinstance(groups, str), path.name, f"asammdf fails: {groups}"):
                continue
            dump = ctx.dump(path)
            library = {}
            for group in [] if dump is None else dump["groups"]:
                library.setdefault(group["name"], []).append(group["samples"])
            check_file(ctx.report, path.name, expected, groups, library, "in_the_records" in kind)
            counted += sum(group["samples"] for group in groups)
        ctx.report.check(counted > 0, kind, "no kill point read leaves a record")


def main():
    import asammdf_view  # noqa: E402 (the reading process imports asammdf only)

    read = {}
    for path in sys.argv[1:]:
        try:
            groups, mdf = asammdf_view.read(path)
            mdf.close()
            read[Path(path).name] = [
                {"name": g["name"], "samples": g["samples"], "readable": g["readable"],
                 "channels": [{"name": c["name"], "type": c["type"], "raw": c["raw"]} for c in g["channels"]]}
                for g in groups]
        except Exception as error:  # noqa: BLE001 (every failure is the finding)
            read[Path(path).name] = f"{type(error).__name__}: {error}"
    sys.stdout.buffer.write(pickle.dumps(read))


if __name__ == "__main__":
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    sys.dont_write_bytecode = True
    main()
