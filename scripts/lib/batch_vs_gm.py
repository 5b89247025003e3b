# SPDX-FileCopyrightText: 2026-2027 The Velmora developers
# SPDX-License-Identifier: MIT

"""Whole-process time of a batch: 200 pictures of 1000 x 800 (24-bit BMP)
cut into 23 strips of 44 pixels each, by velmora-cut with --jobs 1, by
velmora-cut with its default (one job a core), and by GraphicsMagick run once
per picture from a shell loop, as a gm mogrify-style script would. Prints the
medians of three runs each.

With a batch floor program (a thread for each core it may use, the threads
taking whole pictures in turn, each reading a picture into a reused buffer,
gathering each strip into another and writing it with one write()), the
default is also timed against it, the two run in turn nine times each, and
the floor's strips are checked to be velmora-cut's byte for byte.
cores_vs_floor.py does the same pinned to some cores, with against_floor.

Usage: batch_vs_gm.py VELMORA_CUT WORK_FOLDER [BATCH_FLOOR]
"""
import os
import shutil
import statistics
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cut_vs_gm import in_turn, median_time  # noqa: E402

PICTURES, WIDTH, HEIGHT, STRIP = 200, 1000, 800, 44
STRIPS = WIDTH // STRIP + 1
RUNS = 3
JOBS_GOAL = 1.8  # default against --jobs 1, on two cores
GM_GOAL = 10.0
FLOOR_TARGET = 1.3  # default against the batch floor, at most
FLOOR_PAIRS = 9


def write_picture(path, pattern):
    """A bottom-up 24-bit BMP whose rows all differ, and differs from the others."""
    row_bytes = (WIDTH * 3 + 3) & ~3
    row = bytes((x * pattern + (x >> 8) * 7) & 255 for x in range(row_bytes + 3 * 997))
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + row_bytes * HEIGHT, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, row_bytes * HEIGHT, 2835, 2835, 0, 0))
        for y in range(HEIGHT):
            shift = 3 * (y % 997)
            f.write(row[shift:shift + row_bytes])


def make_pictures(work):
    """Makes the batch's pictures in WORK/pictures where they are missing or
    the wrong size; returns that folder and the pictures' bare names."""
    pictures_dir = os.path.join(work, "pictures")
    os.makedirs(pictures_dir, exist_ok=True)
    names = [f"picture{i:03}.bmp" for i in range(PICTURES)]
    size = 54 + ((WIDTH * 3 + 3) & ~3) * HEIGHT
    for i, name in enumerate(names):
        path = os.path.join(pictures_dir, name)
        if not os.path.exists(path) or os.path.getsize(path) != size:
            write_picture(path, 3 + 2 * i)
    return pictures_dir, names


def cleared(folder):
    """A before_each that leaves the folder there and empty."""
    def clear():
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    return clear


def against_floor(velmora_cut, floor, work, pin=(), pairs=FLOOR_PAIRS):
    """velmora-cut's default and the batch floor, each command prefixed by pin
    (a taskset command, say), run in turn pairs times each; returns the median
    (wall, processor) seconds of each and whether their strips were the same
    byte for byte."""
    pictures_dir, names = make_pictures(work)
    ours_dir = os.path.join(work, "ours")
    floor_dir = os.path.join(work, "floor")
    # Bare names, run from their folder: with -o, velmora-cut keeps the folders a name gives below DIR.
    ours, theirs = in_turn([(list(pin) + [velmora_cut, "--quiet", "-o", ours_dir] + names, cleared(ours_dir)),
                            (list(pin) + [floor, floor_dir] + names, cleared(floor_dir))], pairs, cwd=pictures_dir)
    same = not os.path.exists(os.path.join(ours_dir, f"{names[0]}.part{STRIPS + 1}.bmp"))
    for name in names:
        for k in range(STRIPS):
            with open(os.path.join(ours_dir, f"{name}.part{k + 1}.bmp"), "rb") as a, \
                    open(os.path.join(floor_dir, f"{name}.part{k + 1}.bmp"), "rb") as b:
                if a.read() != b.read():
                    same = False
    shutil.rmtree(ours_dir, ignore_errors=True)
    shutil.rmtree(floor_dir, ignore_errors=True)
    return ours, theirs, same


def main():
    velmora_cut, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    floor = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
    pictures_dir, names = make_pictures(work)
    ours_dir = os.path.join(work, "ours")
    gm_dir = os.path.join(work, "gm")
    # Bare names, run from their folder: with -o, velmora-cut keeps the folders a name gives below DIR.
    os.chdir(pictures_dir)
    pictures = names
    clear_ours = cleared(ours_dir)

    def clear_theirs():
        shutil.rmtree(gm_dir, ignore_errors=True)
        for name in names:
            os.makedirs(os.path.join(gm_dir, name))

    one_job = median_time([velmora_cut, "--quiet", "--jobs", "1", "-o", ours_dir] + pictures, clear_ours, RUNS)
    default = median_time([velmora_cut, "--quiet", "-o", ours_dir] + pictures, clear_ours, RUNS)
    loop = (f'for name in {" ".join(names)}; do gm convert "{pictures_dir}/$name" -background white '
            f'-extent {STRIPS * STRIP}x{HEIGHT} -crop {STRIP}x{HEIGHT} +adjoin "{gm_dir}/$name/strip%d.bmp" '
            f'|| exit 1; done')
    gm_time = median_time(["sh", "-c", loop], clear_theirs, RUNS)

    # The same job: every strip of every picture, the same pixels (the
    # headers differ in the resolution they give).
    same = True
    for name in names:
        for k in range(STRIPS):
            ours = os.path.join(ours_dir, f"{name}.part{k + 1}.bmp")
            theirs = os.path.join(gm_dir, name, f"strip{k}.bmp")
            with open(ours, "rb") as a, open(theirs, "rb") as b:
                if a.read()[54:] != b.read()[54:]:
                    same = False
                    print(f"{name} strip {k + 1} differs from GraphicsMagick's")
                    break
        if not same or os.path.exists(os.path.join(ours_dir, f"{name}.part{STRIPS + 1}.bmp")):
            same = False
            break
    floor_met = True
    if floor:
        (default_paired, _), (floor_time, _), floor_same = against_floor(velmora_cut, floor, work)
        same = same and floor_same
        floor_ratio = default_paired / floor_time
        floor_met = floor_ratio <= FLOOR_TARGET
        print(f"batch default / batch floor = {floor_ratio:.2f} ({default_paired:.3f} s against {floor_time:.3f} s, "
              f"medians of {FLOOR_PAIRS} runs each in turn; target <= {FLOOR_TARGET})")
    shutil.rmtree(ours_dir, ignore_errors=True)
    shutil.rmtree(gm_dir, ignore_errors=True)

    jobs_ratio = one_job / default
    gm_ratio = gm_time / default
    print(f"velmora-cut batch of {PICTURES} pictures of {WIDTH} x {HEIGHT} on {os.cpu_count()} cores: "
          f"{default:.2f} s by default, {one_job:.2f} s with --jobs 1, {gm_time:.2f} s by gm once per picture")
    print(f"default is {jobs_ratio:.2f} times as fast as --jobs 1 (goal: at least {JOBS_GOAL} on two cores) and "
          f"{gm_ratio:.1f} times as fast as gm (goal: at least {GM_GOAL:.0f}); strips "
          + ("identical in pixels" if same else "NOT the same"))
    jobs_met = jobs_ratio >= JOBS_GOAL or (os.cpu_count() or 1) < 2
    return 0 if same and jobs_met and floor_met and gm_ratio >= GM_GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
