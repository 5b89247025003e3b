# SPDX-FileCopyrightText: 2026-2027 The Velmora developers
# SPDX-License-Identifier: MIT

"""velmora-cut against the floors on 1 core, 2 cores and all the cores the
process may use, each run pinned there with taskset; the floors run a thread
for each core they are given.

For each pinning:
- a 20000 x 12000 24-bit BMP (720 MB, made once in WORK and kept; read once
  first so that it is in the page cache) cut by velmora-cut and by the floor
  program, in turn, five times each, after checking that their strips are
  the same byte for byte: medians of the wall time and of the processor time
  (user and system) the kernel counted for each process; targets: wall at
  most 1.2 times the floor's, processor time at most 1.5 times;
- the batch of 200 pictures of 1000 x 800 against the batch floor (target
  at most 1.3 times its wall time);
- velmora_bench's PNG and JPEG cuts against libvips decoding the same files
  (medians of three, target at most 1.2 times the decoding's time);
- velmora-cut's private peak memory on the 20000 x 12000 BMP, the BMPs
  velmora_cut_memory makes and the PNG and JPEG velmora_decode_memory makes
  (target: at most 64 MiB whatever the picture's size).
Then, where strace is installed, velmora-cut's read and write calls on the
20000 x 12000 BMP on all cores and the floor program's, and a summary; exits with 1 on any miss.

Usage: cores_vs_floor.py BUILD [PART...], BUILD being scripts/bench's Release
tree; PART is bmp, batch, decode, memory or calls (all of them by default).
"""
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import batch_vs_gm  # noqa: E402
from cut_vs_gm import in_turn, write_picture  # noqa: E402

WIDTH, HEIGHT, STRIP = 20000, 12000, 44
STRIPS = WIDTH // STRIP + 1
RUNS = 5
WALL_TARGET = 1.2
CPU_TARGET = 1.5
DECODE_TARGET = 1.2
DECODE_REPETITIONS = 3
MEMORY_LIMIT_MIB = 64.0
PARTS = ("bmp", "options", "batch", "decode", "memory", "calls")


def cpu_list(cpus):
    """taskset's list of the CPUs, runs of them as ranges: 0-3,8."""
    runs = []
    for cpu in sorted(cpus):
        if runs and cpu == runs[-1][1] + 1:
            runs[-1][1] = cpu
        else:
            runs.append([cpu, cpu])
    return ",".join(str(a) if a == b else f"{a}-{b}" for a, b in runs)


def pinnings():
    """(name, CPUs) for the first allowed CPU, the first two and all of them."""
    allowed = sorted(os.sched_getaffinity(0))
    counts = sorted({1, min(2, len(allowed)), len(allowed)})
    return [(f"{n} core{'s' if n > 1 else ''}" + (" (all)" if n == len(allowed) else ""), allowed[:n])
            for n in counts]


def pinned(cpus):
    return ["taskset", "-c", cpu_list(cpus)]


class Summary:
    def __init__(self):
        self.rows = []

    def add(self, pinning, figure, ours, floor, target, unit="s"):
        """One figure against its floor (floor None: ours against the target itself)."""
        ratio = ours / floor if floor else None
        met = (ratio if floor else ours) <= target
        self.rows.append((pinning, figure, f"{ours:.3f} {unit}" if unit == "s" else f"{ours:.1f} {unit}",
                          f"{floor:.3f} {unit}" if floor else "-", f"{ratio:.2f}" if floor else "-",
                          f"<= {target:g}" + ("" if floor else f" {unit}"), "yes" if met else "MISSED"))
        return met

    def fail(self, pinning, figure, why):
        self.rows.append((pinning, figure, why, "-", "-", "-", "MISSED"))

    def missed(self):
        return any(row[-1] != "yes" for row in self.rows)


def print_table(header, rows):
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]
    for row in [header, ["-" * w for w in widths]] + list(rows):
        print("  ".join(str(cell).ljust(w) for cell, w in zip(row, widths)).rstrip())


def warm(path):
    """Reads the file once, so that the runs timed after find it in the page cache."""
    with open(path, "rb", buffering=0) as f:
        while f.read(16 << 20):
            pass


def big_picture(work):
    picture = os.path.join(work, "picture.bmp")
    if not os.path.exists(picture) or os.path.getsize(picture) != 54 + ((WIDTH * 3 + 3) & ~3) * HEIGHT:
        print(f"Making a {WIDTH} x {HEIGHT} BMP in {work}", flush=True)
        write_picture(picture + ".making", WIDTH, HEIGHT)
        os.rename(picture + ".making", picture)
    return picture


def remove_strips(stem):
    for k in range(1, STRIPS + 2):
        if os.path.exists(f"{stem}.part{k}.bmp"):
            os.remove(f"{stem}.part{k}.bmp")


def same_strips(ours, theirs):
    """Whether both stems have the picture's strips, and no more, byte for byte."""
    if os.path.exists(f"{ours}.part{STRIPS + 1}.bmp") or os.path.exists(f"{theirs}.part{STRIPS + 1}.bmp"):
        return False
    for k in range(1, STRIPS + 1):
        try:
            with open(f"{ours}.part{k}.bmp", "rb") as a, open(f"{theirs}.part{k}.bmp", "rb") as b:
                if a.read() != b.read():
                    return False
        except FileNotFoundError:
            return False
    return True


def bmp_against_floor(build, picture, name, cpus, summary):
    velmora_cut = os.path.join(build, "bin", "velmora-cut")
    floor = os.path.join(build, "bin", "velmora_cut_floor")
    floor_stem = os.path.join(os.path.dirname(picture), "floor", "picture.bmp")
    os.makedirs(os.path.dirname(floor_stem), exist_ok=True)
    ours_command = pinned(cpus) + [velmora_cut, "--quiet", picture]
    floor_command = pinned(cpus) + [floor, picture, floor_stem]
    warm(picture)
    # One untimed run each: the floor must do velmora-cut's job.
    for stem, command in [(picture, ours_command), (floor_stem, floor_command)]:
        remove_strips(stem)
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    same = same_strips(picture, floor_stem)
    if not same:
        print(f"{name}: the floor's strips of the {WIDTH} x {HEIGHT} BMP are NOT velmora-cut's")
        summary.fail(name, f"BMP {WIDTH} x {HEIGHT}: same strips", "differ")
    (ours_wall, ours_cpu), (floor_wall, floor_cpu) = in_turn(
        [(ours_command, lambda: remove_strips(picture)), (floor_command, lambda: remove_strips(floor_stem))], RUNS)
    remove_strips(picture)
    remove_strips(floor_stem)
    print(f"{name}: BMP {WIDTH} x {HEIGHT}: velmora-cut {ours_wall:.3f} s wall, {ours_cpu:.3f} s CPU; floor "
          f"{floor_wall:.3f} s wall, {floor_cpu:.3f} s CPU; wall {ours_wall / floor_wall:.2f} "
          f"(target <= {WALL_TARGET}), CPU {ours_cpu / floor_cpu:.2f} (target <= {CPU_TARGET}); "
          f"medians of {RUNS} runs each in turn", flush=True)
    summary.add(name, f"BMP {WIDTH} x {HEIGHT} wall", ours_wall, floor_wall, WALL_TARGET)
    summary.add(name, f"BMP {WIDTH} x {HEIGHT} CPU", ours_cpu, floor_cpu, CPU_TARGET)


# The slicing options against the default cut: the last strip kept narrow,
# strips sharing 8 columns, names from a template that pads the number.
OPTIONS = ["--last", "keep", "--overlap", "8", "--name", "{//}/{/.}-{n:4}.bmp"]
OPTIONS_TARGET = 1.1  # a byte of strips written, against the default cut's


def options_against_default(build, picture, name, cpus, summary):
    """velmora-cut with OPTIONS against its default cut of the same picture, in
    turn; overlapping strips are more bytes (556 strips of 44 for 455), so the
    target is the time a byte written takes, the plain ratio printed beside."""
    velmora_cut = os.path.join(build, "bin", "velmora-cut")
    folder = os.path.dirname(picture)
    stem = os.path.splitext(picture)[0]

    def clear():
        remove_strips(picture)
        for entry in os.listdir(folder):
            if re.fullmatch(r".+-\d{4}\.bmp", entry):
                os.remove(os.path.join(folder, entry))

    def written(pattern):
        return sum(os.path.getsize(os.path.join(folder, e)) for e in os.listdir(folder) if re.fullmatch(pattern, e))

    warm(picture)
    clear()
    subprocess.run(pinned(cpus) + [velmora_cut, "--quiet", picture], check=True, stdout=subprocess.DEVNULL)
    default_bytes = written(r".+\.part\d+\.bmp")
    clear()
    subprocess.run(pinned(cpus) + [velmora_cut, "--quiet"] + OPTIONS + [picture], check=True, stdout=subprocess.DEVNULL)
    options_bytes = written(r".+-\d{4}\.bmp")
    last = os.path.join(folder, os.path.basename(stem) + "-0556.bmp")
    if not os.path.exists(last):
        summary.fail(name, "options: strips", "not 556")
    (default_wall, _), (options_wall, _) = in_turn(
        [(pinned(cpus) + [velmora_cut, "--quiet", picture], clear),
         (pinned(cpus) + [velmora_cut, "--quiet"] + OPTIONS + [picture], clear)], RUNS)
    clear()
    per_byte = (options_wall / options_bytes) / (default_wall / default_bytes)
    print(f"{name}: {' '.join(OPTIONS)}: {options_wall:.3f} s for {options_bytes / 1e6:.0f} MB against the default's "
          f"{default_wall:.3f} s for {default_bytes / 1e6:.0f} MB: {options_wall / default_wall:.2f} as long, "
          f"{per_byte:.2f} a byte (target <= {OPTIONS_TARGET})", flush=True)
    summary.add(name, "options, time a byte written", per_byte * default_wall, default_wall, OPTIONS_TARGET)


def batch_against_floor(build, name, cpus, summary):
    ours, floor, same = batch_vs_gm.against_floor(
        os.path.join(build, "bin", "velmora-cut"), os.path.join(build, "bin", "velmora_batch_floor"),
        os.path.join(build, "batch-vs-gm"), pinned(cpus))
    print(f"{name}: batch of {batch_vs_gm.PICTURES}: velmora-cut {ours[0]:.3f} s wall, {ours[1]:.3f} s CPU; floor "
          f"{floor[0]:.3f} s wall, {floor[1]:.3f} s CPU; wall {ours[0] / floor[0]:.2f} "
          f"(target <= {batch_vs_gm.FLOOR_TARGET}), CPU {ours[1] / floor[1]:.2f}; medians of "
          f"{batch_vs_gm.FLOOR_PAIRS} runs each in turn" + ("" if same else "; strips NOT the same"), flush=True)
    if not same:
        summary.fail(name, "batch: same strips", "differ")
    summary.add(name, f"batch of {batch_vs_gm.PICTURES} wall", ours[0], floor[0], batch_vs_gm.FLOOR_TARGET)


def decodes(build, work, name, cpus, summary):
    results = os.path.join(work, f"decode-{len(cpus)}.json")
    run = subprocess.run(pinned(cpus) + [
        os.path.join(build, "bench", "velmora_bench"), "--benchmark_filter=^BM_(StreamCut|Decode)(Png|Jpeg)/",
        f"--benchmark_repetitions={DECODE_REPETITIONS}", "--benchmark_report_aggregates_only=true",
        f"--benchmark_out={results}", "--benchmark_out_format=json"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        print(run.stderr, end="")
        summary.fail(name, "velmora_bench", f"exit status {run.returncode}")
        return
    with open(results) as f:
        medians = {b["run_name"].split("/")[0]: b for b in json.load(f)["benchmarks"]
                   if b.get("aggregate_name") == "median"}
    for kind in ("Png", "Jpeg"):
        cut, decode = medians.get(f"BM_StreamCut{kind}"), medians.get(f"BM_Decode{kind}")
        figure = f"{kind.upper()} cut / decode"
        if not cut or not decode:
            print(f"{name}: BM_StreamCut{kind} or BM_Decode{kind} did not run")
            summary.fail(name, figure, "did not run")
            continue
        # Times in ms; process_cpu_ms is every thread's processor time for an iteration.
        print(f"{name}: BM_StreamCut{kind} / BM_Decode{kind} = {cut['real_time'] / decode['real_time']:.2f} "
              f"({cut['real_time']:.0f} / {decode['real_time']:.0f} ms; process CPU {cut['process_cpu_ms']:.0f} / "
              f"{decode['process_cpu_ms']:.0f} ms; medians of {DECODE_REPETITIONS}; target <= {DECODE_TARGET})",
              flush=True)
        summary.add(name, figure, cut["real_time"] / 1e3, decode["real_time"] / 1e3, DECODE_TARGET)


PEAK = re.compile(r"^velmora-cut on (.+?): (?:private peak ([\d.]+) MiB \((?:limit (\d+)|no limit)\).*?(, FAILED)?"
                  r"|(skipped.*))$")


def memory(build, picture, name, cpus, summary, table):
    """Runs both memory programs pinned; adds a row to table for each picture they measured."""
    velmora_cut = os.path.join(build, "bin", "velmora-cut")
    programs = [(True, [os.path.join(build, "bench", "velmora_cut_memory"), velmora_cut, build, picture]),
                (False, [os.path.join(build, "bench", "velmora_decode_memory"), velmora_cut,
                         os.path.join(build, "decode-memory")])]
    for bmps, program in programs:
        run = subprocess.Popen(pinned(cpus) + program, stdout=subprocess.PIPE, text=True)
        failed_line = False
        for line in run.stdout:
            line = line.rstrip("\n")
            print(f"{name}: {line}", flush=True)
            found = PEAK.match(line)
            if not found:
                continue
            what, peak, limit, failed, skipped = found.groups()
            if what == picture:
                what = f"{WIDTH} x {HEIGHT} (720 MB)"
            if bmps:
                what = what.replace(" (", " BMP (")
            if skipped:
                table.append((name, what, "-", "-", skipped))
                continue
            # The programs hold these pictures to a limit; ours is the target, whatever theirs.
            limit = MEMORY_LIMIT_MIB if limit else None
            met = not failed and (limit is None or float(peak) <= limit)
            table.append((name, what, f"{float(peak):.1f}" + (" (FAILED)" if failed else ""),
                          f"<= {limit:g}" if limit else "none", "yes" if met else "MISSED"))
            if limit:
                summary.add(name, f"private peak, {what}", float(peak), None, limit, "MiB")
                failed_line |= not met
            elif failed:
                summary.fail(name, f"private peak, {what}", "failed")
                failed_line = True
        if run.wait() != 0 and not failed_line:
            summary.fail(name, os.path.basename(program[0]), f"exit status {run.returncode}")


def system_calls(build, picture, cpus):
    """strace's counts of velmora-cut's reads and writes on the picture, and the floor's beside them."""
    if not shutil.which("strace"):
        print("strace is not installed: no system call counts")
        return
    floor_stem = os.path.join(os.path.dirname(picture), "floor", "picture.bmp")
    os.makedirs(os.path.dirname(floor_stem), exist_ok=True)
    counts_file = os.path.join(os.path.dirname(picture), "strace.txt")
    for program, command, stem, names in [
            ("velmora-cut", [os.path.join(build, "bin", "velmora-cut"), "--quiet", picture], picture,
             ("pread64", "read", "mmap", "munmap", "madvise", "pwrite64", "pwritev")),
            ("velmora_cut_floor", [os.path.join(build, "bin", "velmora_cut_floor"), picture, floor_stem], floor_stem,
             ("read", "mmap", "munmap", "madvise", "write"))]:
        remove_strips(stem)
        subprocess.run(pinned(cpus) + ["strace", "-f", "-c", "-o", counts_file] + command,
                       check=True, stdout=subprocess.DEVNULL)
        remove_strips(stem)
        calls = {}
        with open(counts_file) as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 5 and fields[3].isdigit():
                    calls[fields[-1]] = int(fields[3])
        print(f"{program} on {WIDTH} x {HEIGHT}: " + ", ".join(f"{calls.get(call, 0)} {call}" for call in names) +
              f" ({STRIPS} strips)")


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    nproc = subprocess.run(["nproc"], stdout=subprocess.PIPE, text=True).stdout.strip()
    return (f"Machine: {model}; nproc {nproc}, {os.cpu_count()} CPUs online, allowed CPUs "
            f"{cpu_list(os.sched_getaffinity(0))}; load average {', '.join(f'{x:.2f}' for x in os.getloadavg())}")


def main():
    build = os.path.abspath(sys.argv[1])
    parts = sys.argv[2:] or PARTS
    if any(part not in PARTS for part in parts):
        print(f"usage: cores_vs_floor.py BUILD [{' | '.join(PARTS)}]...", file=sys.stderr)
        return 2
    work = os.path.join(build, "cores-vs-floor")
    os.makedirs(work, exist_ok=True)
    picture = big_picture(work) if {"bmp", "options", "memory", "calls"} & set(parts) else None
    print(machine(), flush=True)
    summary = Summary()
    memory_table = []
    for name, cpus in pinnings() if set(parts) - {"calls"} else []:
        print(f"-- {name}: taskset -c {cpu_list(cpus)}", flush=True)
        if "bmp" in parts:
            bmp_against_floor(build, picture, name, cpus, summary)
        if "options" in parts:
            options_against_default(build, picture, name, cpus, summary)
        if "batch" in parts:
            batch_against_floor(build, name, cpus, summary)
        if "decode" in parts:
            decodes(build, work, name, cpus, summary)
        if "memory" in parts:
            memory(build, picture, name, cpus, summary, memory_table)
    if memory_table:
        print("\nvelmora-cut's private peak memory (Private_Clean + Private_Dirty, sampled every ms):")
        print_table(["pinning", "picture", "peak MiB", "target MiB", "met"], memory_table)
    if "calls" in parts:
        print()
        system_calls(build, picture, sorted(os.sched_getaffinity(0)))
    print("\n" + machine())
    if summary.rows:
        print_table(["pinning", "figure", "ours", "floor", "ratio", "target", "met"], summary.rows)
    return 1 if summary.missed() else 0


if __name__ == "__main__":
    sys.exit(main())
