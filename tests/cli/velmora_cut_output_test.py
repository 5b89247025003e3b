# SPDX-FileCopyrightText: 2026-2027 The Velmora developers
# SPDX-License-Identifier: MIT

"""velmora-cut's output for scripts and for people: --json read back with
Python's own JSON reader, and the progress line seen through a
pseudo-terminal.

Usage: velmora_cut_output_test.py VELMORA_CUT
"""
import fcntl
import json
import os
import pty
import select
import struct
import subprocess
import sys
import tempfile
import termios
import unittest

VELMORA_CUT = ""


def write_bmp(path, width, height, colour_at):
    """A bottom-up 24-bit BMP; colour_at(x, y) gives (r, g, b)."""
    row_bytes = (width * 3 + 3) & ~3
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + row_bytes * height, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, row_bytes * height, 2835, 2835, 0, 0))
        for y in range(height - 1, -1, -1):
            row = bytearray(row_bytes)
            for x in range(width):
                r, g, b = colour_at(x, y)
                row[3 * x:3 * x + 3] = bytes((b, g, r))
            f.write(row)


def write_striped_bmp(path, width, height):
    """A big 24-bit BMP written quickly: every row the same."""
    row_bytes = (width * 3 + 3) & ~3
    row = bytes(x * 7 & 255 for x in range(row_bytes))
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + row_bytes * height, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, row_bytes * height, 2835, 2835, 0, 0))
        f.write(row * height)


def framed(x, y):
    """100 x 60 of varied colours inside a white frame: 5 left, 9 right, 3 top, 2 bottom."""
    if x < 5 or x >= 105 or y < 3 or y >= 63:
        return (255, 255, 255)
    return (x * 7 & 255, y * 3 & 255, 40)


def run(arguments, cwd, **kwargs):
    return subprocess.run([VELMORA_CUT] + arguments, cwd=cwd, capture_output=True, **kwargs)


class JsonOutput(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.cwd = self.dir.name
        write_bmp(os.path.join(self.cwd, "framed.bmp"), 114, 65, framed)
        write_bmp(os.path.join(self.cwd, "narrow.bmp"), 30, 20, lambda x, y: (x, y, 9))

    def tearDown(self):
        self.dir.cleanup()

    def objects(self, arguments):
        result = run(arguments, self.cwd)
        # One object per line, and nothing else on standard output.
        lines = result.stdout.split(b"\n")
        self.assertEqual(lines[-1], b"")
        return result, [json.loads(line) for line in lines[:-1]]

    def test_one_object_per_picture_in_order(self):
        open(os.path.join(self.cwd, "framed.bmp.part5.bmp"), "wb").close()
        result, objects = self.objects(["--json", "-j", "2", "--clear-border", "-w", "40", "framed.bmp", "missing.bmp",
                                        "narrow.bmp"])
        self.assertEqual(result.returncode, 1)
        base = {"strip_width": 40, "older_strips": 0, "older_strips_removed": False, "warnings": [], "error": None}
        expected = [
            dict(base, path="framed.bmp", strip_stem="framed.bmp", format="BMP", pages_left_out=0, width=114, height=65,
                 kept={"left": 5, "top": 3, "right": 105, "bottom": 63}, border_found=True, strips=3,
                 first_strip="framed.bmp.part1.bmp", last_strip="framed.bmp.part3.bmp",
                 strip_paths=["framed.bmp.part1.bmp", "framed.bmp.part2.bmp", "framed.bmp.part3.bmp"], older_strips=0),
            dict(base, path="missing.bmp", strip_stem="missing.bmp", format=None, pages_left_out=0, width=None,
                 height=None, kept=None, border_found=None, strips=0, first_strip=None, last_strip=None, strip_paths=[],
                 error='Cannot open file "missing.bmp": No such file or directory'),
            dict(base, path="narrow.bmp", strip_stem="narrow.bmp", format="BMP", pages_left_out=0, width=30, height=20,
                 kept={"left": 0, "top": 0, "right": 30, "bottom": 20}, border_found=False, strips=1,
                 first_strip="narrow.bmp.part1.bmp", last_strip="narrow.bmp.part1.bmp",
                 strip_paths=["narrow.bmp.part1.bmp"], warnings=["Dieses Bild ist nicht >=40 Pixel breit"]),
        ]
        self.assertEqual(objects, expected)
        # framed.bmp.part5.bmp is past a gap (strip 4 is missing): no older strip.
        self.assertIn(b"missing.bmp: Cannot open file", result.stderr)

    def test_older_strips_and_output_folder(self):
        os.mkdir(os.path.join(self.cwd, "out"))
        for k in (2, 3, 4):
            open(os.path.join(self.cwd, "out", f"narrow.bmp.part{k}.bmp"), "wb").close()
        for remove, left in ((False, True), (True, False)):
            with self.subTest(remove=remove):
                options = ["--remove-stale"] if remove else []
                result, objects = self.objects(["--json", "-q", "-o", "out", "narrow.bmp"] + options)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(len(objects), 1)
                self.assertEqual(objects[0]["strip_stem"], "out/narrow.bmp")
                self.assertEqual(objects[0]["kept"], None)
                self.assertEqual(objects[0]["border_found"], None)
                self.assertEqual(objects[0]["strips"], 1)
                self.assertEqual(objects[0]["older_strips"], 3)
                self.assertEqual(objects[0]["older_strips_removed"], remove)
                self.assertEqual(os.path.exists(os.path.join(self.cwd, "out", "narrow.bmp.part4.bmp")), left)

    def test_strip_paths_name_a_templates_strips(self):
        # Strip 2 of narrow.bmp, cut 10 wide, cannot be written: a folder has its name.
        os.makedirs(os.path.join(self.cwd, "out", "narrow", "02.bmp"))
        result, objects = self.objects(["--json", "-q", "-j", "1", "-w", "10", "-o", "out", "--name", "{.}/{n:2}.bmp",
                                        "framed.bmp", "narrow.bmp"])
        self.assertEqual(result.returncode, 1, result.stderr)
        framed, narrow = objects
        self.assertEqual((framed["strip_stem"], narrow["strip_stem"]), (None, None))
        self.assertIsNone(framed["error"])
        self.assertEqual(framed["strip_paths"], ["out/framed/%02d.bmp" % k for k in range(1, 13)])
        self.assertIsNotNone(narrow["error"])
        self.assertEqual(narrow["strip_paths"], ["out/narrow/01.bmp"])
        # A picture is cut whole when its error is null and all its strip_paths exist.
        written = sorted(os.path.relpath(os.path.join(folder, name), self.cwd)
                         for folder, _, names in os.walk(os.path.join(self.cwd, "out")) for name in names)
        self.assertEqual(written, framed["strip_paths"] + narrow["strip_paths"])

    def test_names_that_are_not_utf8_give_valid_json(self):
        # Each byte outside valid UTF-8 is the lone surrogate U+DC80 + byte, so
        # that os.fsencode gives the name back exactly; valid UTF-8 and control
        # characters come through as JSON escapes.
        cases = [
            (b"caf\xc3\xa9.bmp", "caf\u00e9.bmp"),                 # valid UTF-8 stays as it is
            (b"caf\xe9.bmp", "caf\udce9.bmp"),                     # a Latin-1 byte
            (b"\xed\xa0\x80.bmp", "\udced\udca0\udc80.bmp"),       # an encoded surrogate is no UTF-8
            (b"\xc0\xaf.bmp", "\udcc0\udcaf.bmp"),                 # nor is an overlong form
            (b"a\"b\\c\n\x01\x7f.bmp", "a\"b\\c\n\u0001\u007f.bmp"),
        ]
        for name, shown in cases:
            with self.subTest(name=name):
                shutil_copy(os.path.join(self.cwd, "narrow.bmp"), os.path.join(self.cwd.encode(), name))
                result = run(["--json", os.fsdecode(name)], self.cwd)
                self.assertEqual(result.returncode, 0, result.stderr)
                text = result.stdout.decode("utf-8")  # the output is UTF-8 whatever the name
                self.assertEqual(json.loads(text)["path"], shown)
                self.assertEqual(os.fsencode(json.loads(text)["path"]), name)
                self.assertEqual(json.loads(text)["strips"], 1)


def shutil_copy(source, target):
    with open(source, "rb") as f:
        content = f.read()
    with open(target, "wb") as f:
        f.write(content)


def run_on_terminal(arguments, cwd, columns=200):
    """Runs velmora-cut with standard error on a pseudo-terminal; returns the
    exit status, standard output and what the terminal received."""
    leader, follower = pty.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    process = subprocess.Popen([VELMORA_CUT] + arguments, cwd=cwd, stdout=subprocess.PIPE, stderr=follower)
    os.close(follower)
    received = b""
    while True:
        ready, _, _ = select.select([leader], [], [], 30)
        if not ready:
            break
        try:
            chunk = os.read(leader, 65536)
        except OSError:  # the terminal is closed once the program ends
            break
        if not chunk:
            break
        received += chunk
    out = process.stdout.read()
    process.stdout.close()
    status = process.wait()
    os.close(leader)
    return status, out, received.replace(b"\r\n", b"\n")


class ProgressLine(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.cwd = self.dir.name
        # Enough work that the line is drawn while the batch runs.
        self.pictures = []
        for i in range(12):
            name = f"p{i}.bmp"
            write_striped_bmp(os.path.join(self.cwd, name), 1500, 400)
            self.pictures.append(name)

    def tearDown(self):
        self.dir.cleanup()

    def test_drawn_on_a_terminal_and_cleared_before_other_text(self):
        status, out, terminal = run_on_terminal(["-j", "1", "-w", "3"] + self.pictures + ["missing.bmp"], self.cwd)
        self.assertEqual(status, 1)
        self.assertEqual(out.count(b"strips of 3 x 400 written"), 12)
        lines = [piece.rstrip(b" ").decode() for piece in terminal.split(b"\r") if b"pictures" in piece]
        self.assertTrue(lines, terminal)
        for line in lines:
            self.assertRegex(line, r"^\d+ of 13 pictures, \d+ strips?, \d+\.\d MB/s, (p\d+|missing)\.bmp$")
        # Counts only grow, and strips are counted as they are written.
        done = [int(line.split(" ")[0]) for line in lines]
        strips = [int(line.split(" ")[4]) for line in lines]
        self.assertEqual(done, sorted(done))
        self.assertEqual(strips, sorted(strips))
        self.assertGreater(strips[-1], 0)
        # The line is blanked before a message, which then stands on a line of
        # its own; nothing is drawn after the last picture.
        message = b"velmora-cut: missing.bmp: Cannot open file"
        before, after = terminal.split(message)
        self.assertRegex(before, rb"\r *\r$")
        self.assertEqual(after, b' "missing.bmp": No such file or directory\n')

    def test_the_line_fits_the_terminal(self):
        _, _, terminal = run_on_terminal(["-j", "2"] + self.pictures, self.cwd, columns=30)
        lines = [piece for piece in terminal.split(b"\r") if b"pictures" in piece]
        self.assertTrue(lines, terminal)
        for line in lines:
            self.assertLessEqual(len(line), 29, line)

    def test_nothing_when_quiet_or_not_a_terminal(self):
        status, out, terminal = run_on_terminal(["-q"] + self.pictures, self.cwd)
        self.assertEqual(status, 0)
        self.assertEqual((out, terminal), (b"", b""))
        result = run(self.pictures[:3], self.cwd)
        self.assertEqual(result.stderr, b"")


if __name__ == "__main__":
    VELMORA_CUT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
