# SPDX-FileCopyrightText: 2026-2027 The Velmora developers
# SPDX-License-Identifier: MIT

"""Whole-process time of velmora-cut against GraphicsMagick doing the same job:
padding a 10000 x 6000 24-bit BMP with white to 228 strips of 44 pixels and
writing each strip as a BMP file; given the program that makes photo-like
pictures, the same for a 10000 x 6000 baseline JPEG, which both decode with
libjpeg. Prints the medians of five runs each.

Usage: cut_vs_gm.py VELMORA_CUT WORK_FOLDER [VELMORA_PHOTO]
"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time

WIDTH, HEIGHT, STRIP = 10000, 6000, 44
STRIPS = WIDTH // STRIP + 1
RUNS = 5
GOAL = 20.0
JPEG_GOAL = 3.0  # most of both times is libjpeg's


def write_picture(path, width=WIDTH, height=HEIGHT):
    """A bottom-up 24-bit BMP whose rows all differ, written row by row."""
    row_bytes = (width * 3 + 3) & ~3
    row = bytearray(row_bytes)
    for x in range(width):
        row[3 * x:3 * x + 3] = bytes((x & 255, (x >> 8) * 9 & 255, 200))
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + row_bytes * height, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, row_bytes * height, 2835, 2835, 0, 0))
        for y in range(height):
            shift = 3 * (y % 997)
            f.write(row[shift:] + row[:shift])


def timed_run(command, cwd=None):
    """Runs command to its end; returns its wall time and the processor time
    (user and system, every thread's) the kernel counted for it, in seconds."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, cwd=cwd)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)  # reaped here, not by Popen
    if child.returncode != 0:
        raise subprocess.CalledProcessError(child.returncode, command)
    return wall, usage.ru_utime + usage.ru_stime


def in_turn(jobs, runs, cwd=None):
    """Runs each (command, before_each) of jobs once in turn, runs times over,
    so that the machine's drift during the run moves all alike; returns the
    median (wall, processor) seconds of each job. before_each is not timed."""
    times = [[] for _ in jobs]
    for _ in range(runs):
        for (command, before_each), taken in zip(jobs, times):
            before_each()
            taken.append(timed_run(command, cwd))
    return [(statistics.median(w for w, _ in taken), statistics.median(c for _, c in taken)) for taken in times]


def median_time(command, before_each, runs=RUNS):
    """The median whole-process time of command over runs, before_each run first."""
    times = []
    for _ in range(runs):
        before_each()
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def compare(velmora_cut, work, picture, what, goal):
    """Times both programs on the picture, checks their strips are the same
    pixels and prints the figures; returns whether velmora-cut met the goal."""
    gm_out = os.path.join(work, "gm")

    def ours(k):
        return f"{picture}.part{k + 1}.bmp"

    def theirs(k):
        return os.path.join(gm_out, f"strip{k}.bmp")

    def clear_ours():
        for k in range(STRIPS + 1):
            if os.path.exists(ours(k)):
                os.remove(ours(k))

    def clear_theirs():
        shutil.rmtree(gm_out, ignore_errors=True)
        os.makedirs(gm_out)

    velmora_time = median_time([velmora_cut, "--quiet", picture], clear_ours)
    gm_time = median_time(["gm", "convert", picture, "-background", "white", "-extent", f"{STRIPS * STRIP}x{HEIGHT}",
                           "-crop", f"{STRIP}x{HEIGHT}", "+adjoin", os.path.join(gm_out, "strip%d.bmp")], clear_theirs)

    # The same job: the same number of strips with the same pixels (the
    # headers differ in the resolution they give).
    same = all(os.path.exists(ours(k)) and os.path.exists(theirs(k)) for k in range(STRIPS))
    same = same and not os.path.exists(ours(STRIPS))
    for k in range(STRIPS if same else 0):
        with open(ours(k), "rb") as a, open(theirs(k), "rb") as b:
            if a.read()[54:] != b.read()[54:]:
                same = False
                print(f"strip {k + 1} of the {what} differs from GraphicsMagick's")
                break
    clear_ours()
    clear_theirs()

    print(f"velmora-cut vs gm{what}: {velmora_time:.2f} s vs {gm_time:.2f} s")
    ratio = gm_time / velmora_time
    print(f"velmora-cut is {ratio:.1f} times as fast (goal: at least {goal:.0f}); strips "
          + ("identical in pixels" if same else "NOT the same"))
    return same and ratio >= goal


def main():
    velmora_cut, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    picture = os.path.join(work, "picture.bmp")
    if not os.path.exists(picture) or os.path.getsize(picture) != 54 + ((WIDTH * 3 + 3) & ~3) * HEIGHT:
        write_picture(picture)
    ok = compare(velmora_cut, work, picture, "", GOAL)
    if len(sys.argv) > 3:
        photo = os.path.join(work, "photo.jpg")
        if not os.path.exists(photo):
            subprocess.run([sys.argv[3], "jpeg", str(WIDTH), str(HEIGHT), photo + ".making.jpg"], check=True)
            os.rename(photo + ".making.jpg", photo)
        ok = compare(velmora_cut, work, photo, " on a JPEG", JPEG_GOAL) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
