"""Every option of velmora-cut's --help is in its man page and its bash
completion; the man page is clean for groff; the completion offers folders
after -o and pictures elsewhere.

Usage: velmora_cut_docs_test.py VELMORA_CUT
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

VELMORA_CUT = ""
CLI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli")
COMPLETION = os.path.join(CLI, "velmora-cut.bash-completion")
MAN_PAGE = os.path.join(CLI, "velmora-cut.1")


def help_options():
    text = subprocess.run([VELMORA_CUT, "--help"], capture_output=True, text=True, check=True).stdout
    return set(re.findall(r"(?m)^\s+(?:(-\w), )?(--[\w-]+)", text)) - {("", "--")}


def complete(words, cwd):
    """The completions bash offers for the words, the last one being completed."""
    script = (f"shopt -s extglob; source {COMPLETION!r}; COMP_WORDS=({' '.join(map(repr, words))}); "
              f"COMP_CWORD={len(words) - 1}; _velmora_cut; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
    out = subprocess.run(["bash", "-c", script], cwd=cwd, capture_output=True, text=True, check=True).stdout
    return sorted(line for line in out.split("\n") if line)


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

    def test_man_page_is_clean_for_groff(self):
        if not shutil.which("groff"):
            self.skipTest("groff is not installed")
        result = subprocess.run(["groff", "-ww", "-man", "-z", MAN_PAGE], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""))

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


if __name__ == "__main__":
    VELMORA_CUT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
