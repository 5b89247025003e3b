# SPDX-FileCopyrightText: 2026-2027 The Velmora developers
# SPDX-License-Identifier: MIT

"""How the whole-process time of the strip cut grows with the picture's size:
velmora-cut, the plain floor program and GraphicsMagick on 24-bit BMPs of 3,
15, 60 and 240 megapixels (5:3 pictures), drawn against the size on log-log
scales with gnuplot. Prints the table it draws and the ratios.

Usage: scaling.py VELMORA_CUT FLOOR_PROGRAM WORK_FOLDER OUTPUT_PNG
"""
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cut_vs_gm import STRIP, write_picture  # noqa: E402

SIZES = [(2240, 1340), (5000, 3000), (10000, 6000), (20000, 12000)]
RUNS = 3  # medians; GraphicsMagick once on the largest, where it takes minutes


def strips(width):
    return width // STRIP + 1


def timed(command, before):
    before()
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def machine():
    cores = os.cpu_count()
    with open("/proc/meminfo") as f:
        memory = int(f.readline().split()[1]) / 1024 / 1024
    load = os.getloadavg()[0]
    return f"{cores} cores, {memory:.0f} GiB, load {load:.1f} at the start, {platform.release()}"


def main():
    velmora_cut, floor, work, output = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    conditions = machine()
    rows = []
    for width, height in SIZES:
        picture = os.path.join(work, f"picture-{width}x{height}.bmp")
        gm_out = os.path.join(work, "gm")
        write_picture(picture, width, height)

        def clear():
            for k in range(1, strips(width) + 2):
                for stem in (picture, picture + ".floor"):
                    name = f"{stem}.part{k}.bmp"
                    if os.path.exists(name):
                        os.remove(name)
            shutil.rmtree(gm_out, ignore_errors=True)
            os.makedirs(gm_out)

        gm_command = ["gm", "convert", picture, "-background", "white", "-extent",
                      f"{strips(width) * STRIP}x{height}", "-crop", f"{STRIP}x{height}", "+adjoin",
                      os.path.join(gm_out, "strip%d.bmp")]
        ours, plain, theirs = [], [], []
        for run in range(RUNS):
            ours.append(timed([velmora_cut, "--quiet", picture], clear))
            plain.append(timed([floor, picture, picture + ".floor"], clear))
            if run == 0 or width * height < 100e6:
                theirs.append(timed(gm_command, clear))
        clear()
        os.remove(picture)
        row = (width * height / 1e6, statistics.median(ours), statistics.median(plain), statistics.median(theirs))
        rows.append(row)
        print(f"{width} x {height} ({row[0]:.0f} MP): velmora-cut {row[1]:.2f} s, floor {row[2]:.2f} s, "
              f"gm {row[3]:.2f} s; velmora-cut / floor = {row[1] / row[2]:.2f}, gm / velmora-cut = "
              f"{row[3] / row[1]:.1f}", flush=True)

    data = os.path.join(work, "scaling.dat")
    with open(data, "w") as f:
        for row in rows:
            f.write(" ".join(f"{value:.4f}" for value in row) + "\n")
    script = f"""
set terminal pngcairo size 800,560 font "DejaVu Sans,10"
set output "{output}"
set logscale xy
set title "Cutting a 24-bit BMP into 44-pixel strips: whole-process time\\n{conditions}"
set xlabel "picture size (megapixels)"
set ylabel "seconds (median)"
set xtics (3, 15, 60, 240)
set grid
set key top left
plot "{data}" using 1:4 with linespoints lw 2 pt 7 title "GraphicsMagick (gm convert -extent -crop)", \\
     "{data}" using 1:2 with linespoints lw 2 pt 5 title "velmora-cut", \\
     "{data}" using 1:3 with linespoints lw 2 pt 9 title "floor: mmap, copy, write() on every core"
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    print(f"drawn into {output} ({conditions})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
