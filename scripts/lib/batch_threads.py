# SPDX-FileCopyrightText: 2026-2027 The Velmora developers
# SPDX-License-Identifier: MIT

"""The threads velmora-cut starts for a batch of 15 CMYK JPEGs, whose colours
are converted on threads, cut with -j 15: its clone and clone3 calls, counted
with strace -f -c. The cut's budget keeps the jobs and their threads within
the cores, whatever -j asks, a picture's rows written by the threads that
decode them; libvips starts one or two beside them.

Usage: batch_threads.py VELMORA_CUT WORK_FOLDER
"""
import os
import shutil
import subprocess
import sys

PICTURES = 15
LIBRARIES = 2


def make_pictures(folder):
    """Fifteen 2000 x 1500 CMYK JPEGs of noise, made with the vips command."""
    noise = os.path.join(folder, "noise.v")
    grey = os.path.join(folder, "grey.v")
    rgb = os.path.join(folder, "rgb.v")
    subprocess.run(["vips", "gaussnoise", noise, "2000", "1500"], check=True)
    subprocess.run(["vips", "cast", noise, grey, "uchar"], check=True)
    subprocess.run(["vips", "bandjoin", f"{grey} {grey} {grey}", rgb], check=True)
    srgb = os.path.join(folder, "srgb.v")
    subprocess.run(["vips", "copy", rgb, srgb, "--interpretation", "srgb"], check=True)
    first = os.path.join(folder, "p1.jpg")
    subprocess.run(["vips", "colourspace", srgb, first, "cmyk"], check=True)
    for name in (noise, grey, rgb, srgb):
        os.remove(name)
    names = ["p1.jpg"]
    for i in range(2, PICTURES + 1):
        shutil.copyfile(first, os.path.join(folder, f"p{i}.jpg"))
        names.append(f"p{i}.jpg")
    return names


def main():
    velmora_cut, folder = sys.argv[1], sys.argv[2]
    if not shutil.which("strace") or not shutil.which("vips"):
        print("strace or vips is not installed: no thread count")
        return 0
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    names = make_pictures(folder)
    counts = os.path.join(folder, "clones.txt")
    subprocess.run(["strace", "-f", "-c", "-e", "trace=clone,clone3", "-o", counts, velmora_cut, "-q",
                    "-j", str(PICTURES)] + names, cwd=folder, check=True)
    started = 0
    with open(counts) as f:
        for line in f:
            words = line.split()
            # "% time  seconds  usecs/call  calls  errors  syscall", errors empty where there were none
            if len(words) >= 5 and words[-1] in ("clone", "clone3"):
                started += int(words[3])
    cores = len(os.sched_getaffinity(0))
    most = cores + LIBRARIES
    print(f"{PICTURES} CMYK JPEGs with -j {PICTURES} on {cores} cores: {started} threads started "
          f"(target <= {most}: the cores and {LIBRARIES} of libvips)")
    return 0 if started <= most else 1


if __name__ == "__main__":
    sys.exit(main())
