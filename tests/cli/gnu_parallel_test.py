# SPDX-FileCopyrightText: 2026-2027 The Velmora developers
# SPDX-License-Identifier: MIT

"""A batch spread by GNU parallel as over several machines, here the local one
only (":" in the login file), must write the strips one velmora-cut run writes,
pictures of one file name in different commands too.
Exits with 77 (skipped) when parallel is not installed.

Usage: gnu_parallel_test.py VELMORA_CUT
"""
import filecmp
import os
import shutil
import struct
import subprocess
import sys
import tempfile


def write_bmp(path, width, height, pattern):
    row_bytes = (width * 3 + 3) & ~3
    rows = b"".join(bytes((x * pattern + y) & 255 for x in range(row_bytes)) for y in range(height))
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0))
        f.write(rows)


def main():
    velmora_cut = os.path.abspath(sys.argv[1])
    parallel = shutil.which("parallel")
    if not parallel:
        print("GNU parallel is not installed: skipped")
        return 77
    failures = []
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, "items"))
        os.makedirs(os.path.join(work, "alone"))
        os.makedirs(os.path.join(work, "spread"))
        names = []
        for i in range(9):
            name = f"items/item{i}.bmp"
            write_bmp(os.path.join(work, name), 50 + 31 * i, 20 + i, i + 3)
            names.append(name)
        with open(os.path.join(work, "logins"), "w") as f:
            f.write("2/:\n")  # this machine, two jobs at once

        alone = subprocess.run([velmora_cut, "-q", "-o", "alone"] + names, cwd=work)
        # Three pictures per command, commands spread over the logins.
        spread = subprocess.run([parallel, "--will-cite", "--sshloginfile", "logins", "-N", "3", velmora_cut,
                                 "-q", "-o", "spread", ":::"] + names, cwd=work, capture_output=True)
        if alone.returncode != 0 or spread.returncode != 0:
            failures.append(f"exit status {alone.returncode} alone, {spread.returncode} under parallel: "
                            f"{spread.stderr.decode(errors='replace')}")
        # The strips keep the pictures' folder below the output folder.
        written = sorted(os.listdir(os.path.join(work, "spread", "items")))
        expected = sorted(os.listdir(os.path.join(work, "alone", "items")))
        if written != expected or not expected:
            failures.append(f"strips under parallel {written}, alone {expected}")
        _, mismatch, errors = filecmp.cmpfiles(os.path.join(work, "alone", "items"),
                                               os.path.join(work, "spread", "items"), expected, shallow=False)
        if mismatch or errors:
            failures.append(f"strips that differ: {mismatch + errors}")

        # Pictures of one file name in different folders, in different
        # commands: each keeps its folder under the output folder, and the
        # strips of both are there.
        for folder, pattern in (("x", 5), ("y", 11)):
            os.makedirs(os.path.join(work, folder))
            write_bmp(os.path.join(work, folder, "a.bmp"), 120, 7, pattern)
        same_name = subprocess.run([parallel, "--will-cite", "--sshloginfile", "logins", "-N", "1", velmora_cut, "-q",
                                    "-o", "spread", ":::", "x/a.bmp", "y/a.bmp"], cwd=work, capture_output=True)
        alone_same = subprocess.run([velmora_cut, "-q", "-o", "alone", "x/a.bmp", "y/a.bmp"], cwd=work)
        if same_name.returncode != 0 or alone_same.returncode != 0:
            failures.append(f"x/a.bmp and y/a.bmp gave {same_name.returncode} under parallel, "
                            f"{alone_same.returncode} alone: "
                            f"{same_name.stderr.decode(errors='replace')}")
        strips = [f"{folder}/a.bmp.part{k}.bmp" for folder in ("x", "y") for k in (1, 2, 3)]
        _, mismatch, errors = filecmp.cmpfiles(os.path.join(work, "alone"), os.path.join(work, "spread"), strips,
                                               shallow=False)
        if mismatch or errors or filecmp.cmp(os.path.join(work, "spread", strips[0]),
                                             os.path.join(work, "spread", strips[3]), shallow=False):
            failures.append(f"strips of x/a.bmp and y/a.bmp under parallel: differ {mismatch}, missing {errors}")

        # A failing picture fails its job, and parallel says so in its status.
        failed = subprocess.run([parallel, "--will-cite", "--sshloginfile", "logins", velmora_cut, "-q", "-o", "spread",
                                 ":::", names[0], "items/missing.bmp"], cwd=work, capture_output=True)
        if failed.returncode != 1 or b"missing.bmp" not in failed.stderr:
            failures.append(f"a missing picture gave status {failed.returncode}: {failed.stderr!r}")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
