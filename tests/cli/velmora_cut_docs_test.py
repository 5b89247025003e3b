# SPDX-FileCopyrightText: 2026-2027 The Velmora developers
# SPDX-License-Identifier: MIT

"""Every option of velmora-cut's --help is in its man page and its bash
completion; the man page is clean for groff; the completion offers folders
after -o and pictures elsewhere.

Usage: velmora_cut_docs_test.py VELMORA_CUT
"""
import os
import pty
import re
import select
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
