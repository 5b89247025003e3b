# SPDX-FileCopyrightText: 2026-2027 The Velmora developers
# SPDX-License-Identifier: MIT

"""Every option of velmora-cut's --help is in its man page and its bash
completion; the man page is clean for groff; the strips the man page and
docs/velmora-cut.md say each --last mode gives with an overlap are those cut;
the completion offers folders after -o and pictures elsewhere.

Usage: velmora_cut_docs_test.py VELMORA_CUT
"""
import ast
import itertools
import json
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

VELMORA_CUT = ""
CLI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli")
COMPLETION = os.path.join(CLI, "velmora-cut.bash-completion")
MAN_PAGE = os.path.join(CLI, "velmora-cut.1")
USER_DOCS = os.path.join(CLI, "..", "docs", "velmora-cut.md")

# The lines of the strips' formulas, in both documents: a label, a colon and
# the formula in W (the picture's width), S (the strip's), V (the overlap), k
# (a strip's number) and n (the last's).
FORMULA_LINE = re.compile(r"(?m)^(strips with [a-z ]+|first column of strip k|width of keep's last strip n"
                          r"|columns drop leaves out):[ \t]+(\S.*?)[ \t]*$")
FORMULA_NODES = (ast.Expression, ast.BinOp, ast.Add, ast.Sub, ast.Mult, ast.FloorDiv, ast.Mod, ast.Call, ast.Name,
                 ast.Load, ast.Constant)
FORMULA_NAMES = {"W", "S", "V", "k", "n", "max"}
LAST_MODES = ("pad", "fit", "keep", "drop")
LEFT_OUT = re.compile(r"^(\d+) columns? past the last whole strip (?:is|are) left out$")


def help_options():
    text = subprocess.run([VELMORA_CUT, "--help"], capture_output=True, text=True, check=True).stdout
    return set(re.findall(r"(?m)^\s+(?:(-\w), )?(--[\w-]+)", text)) - {("", "--")}


def complete(words, cwd):
    """The completions bash offers for the words, the last one being completed."""
    script = (f"shopt -s extglob; source {COMPLETION!r}; COMP_WORDS=({' '.join(map(repr, words))}); "
              f"COMP_CWORD={len(words) - 1}; _velmora_cut; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
    out = subprocess.run(["bash", "-c", script], cwd=cwd, capture_output=True, text=True, check=True).stdout
    return sorted(line for line in out.split("\n") if line)


def strip_formulas(text):
    """The formulas a document gives, by label, as functions of their letters."""
    formulas = {}
    for label, written in FORMULA_LINE.findall(text):
        python = re.sub(r"\bmod\b", "%", re.sub(r"\bdiv\b", "//", written.replace("\u00d7", "*")))
        tree = ast.parse(python, mode="eval")
        for node in ast.walk(tree):
            if not isinstance(node, FORMULA_NODES) or (isinstance(node, ast.Name) and node.id not in FORMULA_NAMES):
                raise ValueError(f"{label}: {written} is not a formula of W, S, V, k and n")
        code = compile(tree, label, "eval")
        formulas[label] = lambda code=code, **letters: eval(code, {"__builtins__": {}, "max": max}, letters)
        formulas[label].written = written
    return formulas


def man_page_text():
    """The man page's source with its escapes for a minus and a times sign and
    its font changes made plain text."""
    with open(MAN_PAGE) as f:
        page = f.read()
    return re.sub(r"\\f[BIRP]", "", page.replace("\\-", "-").replace("\\(mu", "\u00d7"))


def write_columns_bmp(path, width, height=2):
    """A 24-bit BMP whose column x is the colour (x mod 256, x div 256, 64) in
    every row: no column is white, and a strip's pixels name their columns."""
    row = b"".join(bytes((x & 255, x >> 8, 64)) for x in range(width))
    row += bytes(-len(row) % 4)
    pixels = row * height
    with open(path, "wb") as f:
        # file header
        f.write(b"BM" + struct.pack("<IHHI", 14 + 40 + len(pixels), 0, 0, 14 + 40))
        # bitmap header
        f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 0, 0, 0, 0))
        f.write(pixels)


def strip_columns(path):
    """The picture column each of a strip's columns holds, None for white, or
    a message when its rows differ."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    row_bytes = (3 * width + 3) & ~3
    rows = {data[offset + y * row_bytes:offset + y * row_bytes + 3 * width] for y in range(height)}
    if len(rows) != 1:
        return f"rows that differ in {path}"
    row = rows.pop()
    return [None if row[3 * i:3 * i + 3] == b"\xff\xff\xff" else row[3 * i] | row[3 * i + 1] << 8 for i in range(width)]


def cut_differences(result, letters, mode, count, formulas, cwd):
    """How a picture's cut, as its --json line and strips show it, differs
    from what the formulas give for it."""
    paths = result["strip_paths"]
    if len(paths) != count:
        return [f"{len(paths)} strips cut, {formulas_of_mode(formulas, mode).written} gives {count}"]
    differences = []
    if (result["error"] is not None) != (count == 0):
        differences.append(f"{count} strips, error {result['error']!r}")
    for k, path in enumerate(paths, 1):
        first = formulas["first column of strip k"](k=k, **letters)
        wide = formulas["width of keep's last strip n"](n=count, **letters) if mode == "keep" and k == count \
            else letters["S"]
        columns = [x if x < letters["W"] else None for x in range(first, first + wide)]
        held = strip_columns(os.path.join(cwd, path))
        if held != columns:
            differences.append(f"strip {k} holds {held}, the docs give {columns}")
    # Only drop leaves columns out, and says so when it does.
    left_out = [int(m.group(1)) for m in map(LEFT_OUT.match, result["warnings"]) if m]
    expected = formulas["columns drop leaves out"](**letters) if mode == "drop" and count else 0
    if left_out != ([expected] if expected else []):
        differences.append(f"warned of {left_out} columns left out, the docs give {expected}")
    return differences


def formulas_of_mode(formulas, mode):
    """The formula of the strips a --last mode gives."""
    return next((formula for label, formula in formulas.items()
                 if label.startswith("strips with ") and mode in label[len("strips with "):].split(" or ")), None)


def typed_in_bash(keys, cwd):
    """What an interactive bash with the completion loaded runs when the keys
    are typed: velmora-cut there prints each of its arguments in <>."""
    leader, follower = pty.openpty()
    env = dict(os.environ, INPUTRC="/dev/null", PS1="$ ", TERM="dumb", HOME=cwd)
    process = subprocess.Popen(["bash", "--norc", "--noprofile", "-i"], cwd=cwd, env=env,
                               stdin=follower, stdout=follower, stderr=follower)
    os.close(follower)
    setup = f"shopt -s extglob; source {COMPLETION!r}; velmora-cut() {{ printf '<%s>' \"$@\"; echo; }}\n"
    os.write(leader, (setup + keys + "\nexit\n").encode())
    received = b""
    while True:
        ready, _, _ = select.select([leader], [], [], 30)
        if not ready:
            break
        try:
            chunk = os.read(leader, 65536)
        except OSError:  # the terminal is closed once bash ends
            break
        if not chunk:
            break
        received += chunk
    process.wait()
    os.close(leader)
    return received.decode(errors="replace")


class Documentation(unittest.TestCase):
    def test_help_lists_the_options(self):
        options = help_options()
        self.assertGreaterEqual(len(options), 11, options)

    def test_man_page_names_every_option(self):
        with open(MAN_PAGE) as f:
            page = f.read().replace("\\-", "-")
        for short, long in help_options():
            with self.subTest(option=long):
                self.assertIn(long, page)
                if short:
                    self.assertIn(short, page)

    def test_man_page_names_no_option_help_leaves_out(self):
        with open(MAN_PAGE) as f:
            named = set(re.findall(r"\\-\\-([a-z](?:[a-z]|\\-)*)", f.read()))
        known = {long for _, long in help_options()} | {"--color"}
        # cp's own option, which -o is likened to.
        named = {"--" + name.replace("\\-", "-") for name in named} - {"--parents"}
        self.assertEqual(named - known, set())

    def test_man_page_is_clean_for_groff(self):
        if not shutil.which("groff"):
            self.skipTest("groff is not installed")
        result = subprocess.run(["groff", "-ww", "-man", "-z", MAN_PAGE], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_strips_of_every_last_mode_with_an_overlap_are_those_the_docs_give(self):
        self.maxDiff = None
        formulas = strip_formulas(man_page_text())
        with open(USER_DOCS) as f:
            self.assertEqual({label: formula.written for label, formula in strip_formulas(f.read()).items()},
                             {label: formula.written for label, formula in formulas.items()},
                             "docs/velmora-cut.md and the man page give other formulas")
        count_of = {mode: formulas_of_mode(formulas, mode) for mode in LAST_MODES}
        for mode, formula in count_of.items():
            self.assertIsNotNone(formula, f"no formula of the strips with {mode}")
        for label in ("first column of strip k", "width of keep's last strip n", "columns drop leaves out"):
            self.assertIn(label, formulas)

        # Pictures narrower than an overlap, a strip, or as wide; the widths
        # whose last strip ends where the picture does, and one column past.
        widths = list(range(1, 15)) + [43, 44, 45, 52, 80, 81, 88, 100]
        strip_widths = (3, 6, 44)
        overlaps = (0, 1, 2, 5, 8, 43)
        wrong = []
        with tempfile.TemporaryDirectory() as cwd:
            pictures = [f"w{width}.bmp" for width in widths]
            for width, picture in zip(widths, pictures):
                write_columns_bmp(os.path.join(cwd, picture), width)
            for strip_width, overlap, mode in itertools.product(strip_widths, overlaps, LAST_MODES):
                if overlap >= strip_width:
                    continue
                cut = f"-w {strip_width} --overlap {overlap} --last {mode}"
                out = os.path.join(cwd, f"out-{strip_width}-{overlap}-{mode}")
                os.mkdir(out)
                run = subprocess.run([VELMORA_CUT, "--json", *cut.split(), "-o", out, *pictures], cwd=cwd,
                                     capture_output=True, text=True)
                results = [json.loads(line) for line in run.stdout.splitlines()]
                self.assertEqual([result["path"] for result in results], pictures, run.stderr)
                counts = [count_of[mode](W=width, S=strip_width, V=overlap) for width in widths]
                for width, count, result in zip(widths, counts, results):
                    letters = {"W": width, "S": strip_width, "V": overlap}
                    wrong += [f"{cut}, {width} pixels wide: {difference}"
                              for difference in cut_differences(result, letters, mode, count, formulas, cwd)]
                files = sum(len(names) for _, _, names in os.walk(out))
                # A picture with no strip to cut fails.
                status = 1 if 0 in counts else 0
                if (files, run.returncode) != (sum(counts), status):
                    wrong.append(f"{cut}: {files} files written and status {run.returncode}, the docs give "
                                 f"{sum(counts)} strips and status {status}")
        if wrong:
            self.fail(f"{len(wrong)} cuts differ from the docs, the first:\n" + "\n".join(wrong[:10]))

    def test_completion_offers_every_option_then_folders_and_pictures(self):
        with tempfile.TemporaryDirectory() as cwd:
            for name in ("a.bmp", "b.ICO", "c.emf", "d.wmf", "notes.txt", "e.png", "f.JPG", "g.webp"):
                open(os.path.join(cwd, name), "w").close()
            os.mkdir(os.path.join(cwd, "out"))
            offered = complete(["velmora-cut", "-"], cwd)
            for short, long in help_options():
                self.assertIn(long, offered)
                if short:
                    self.assertIn(short, offered)
            self.assertEqual(complete(["velmora-cut", "--out"], cwd), ["--output-dir"])
            self.assertEqual(complete(["velmora-cut", "-o", ""], cwd), ["out"])
            self.assertEqual(complete(["velmora-cut", "--output-dir", "o"], cwd), ["out"])
            self.assertEqual(complete(["velmora-cut", "-q", ""], cwd), ["a.bmp", "b.ICO", "c.emf", "d.wmf", "e.png", "f.JPG", "g.webp", "out"])
            self.assertEqual(complete(["velmora-cut", "--", "-"], cwd), [])

    def test_completion_offers_no_option_help_leaves_out(self):
        with tempfile.TemporaryDirectory() as cwd:
            offered = set(complete(["velmora-cut", "-"], cwd))
        known = {name for option in help_options() for name in option if name} | {"--color", "--"}
        self.assertEqual(offered, known)

    def test_completion_offers_the_values_of_last_and_no_files_for_a_name(self):
        with tempfile.TemporaryDirectory() as cwd:
            open(os.path.join(cwd, "a.bmp"), "w").close()
            self.assertEqual(complete(["velmora-cut", "--last", ""], cwd), ["drop", "fit", "keep", "pad"])
            self.assertEqual(complete(["velmora-cut", "a.bmp", "--last", "k"], cwd), ["keep"])
            # As bash splits "--last=" and "--last=k".
            self.assertEqual(complete(["velmora-cut", "--last", "="], cwd), ["drop", "fit", "keep", "pad"])
            self.assertEqual(complete(["velmora-cut", "--last", "=", "d"], cwd), ["drop"])
            self.assertEqual(complete(["velmora-cut", "--name", ""], cwd), [])
            self.assertEqual(complete(["velmora-cut", "--overlap", "1"], cwd), ["1", "16"])
            self.assertIn("<--last=keep><a.bmp>", typed_in_bash("velmora-cut --last=ke\ta.bmp", cwd))

    def test_folders_complete_with_a_slash_in_a_real_bash(self):
        # The word typed after Tab shows whether readline ended the folder's
        # name with "/" or with a space.
        with tempfile.TemporaryDirectory() as cwd:
            os.mkdir(os.path.join(cwd, "out put"))
            os.mkdir(os.path.join(cwd, "pictures"))
            for typed, arguments in (("-o ou\tx", "<-o><out put/x>"),
                                     ("--output-dir pic\tx", "<--output-dir><pictures/x>"),
                                     ("pic\tx.bmp", "<pictures/x.bmp>")):
                with self.subTest(typed=typed):
                    self.assertIn(arguments, typed_in_bash("velmora-cut " + typed, cwd))


if __name__ == "__main__":
    VELMORA_CUT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
