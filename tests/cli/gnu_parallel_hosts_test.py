# SPDX-FileCopyrightText: 2026-2027 The Velmora developers
# SPDX-License-Identifier: MIT

"""GNU parallel spreading a batch over two other machines with the README's
own recipes, read from its fenced sh blocks: once over a folder both machines
reach, once copying the pictures there and the strips back (--transferfile,
--return, --cleanup), each followed by the README's step that cuts again the
pictures not cut whole. Each way runs as it is, with a machine killed in the
middle of a cut, and with one that hangs (every process stopped) until the
batch has ended; the shared folder also full, the copies also killed while
strips come back.

Each machine is a network namespace with its own sshd on the namespace's
loopback, reached through ssh's ProxyCommand, and its own mount namespace: an
empty /root (its home, where parallel works) and an empty folder over the
local pictures' folder. The build tree, and so velmora-cut, stays visible.

A machine is let fail at points the test chooses, not found by looking
often: while a file in its home says so, each cut runs under strace, which
stops it with SIGSTOP at its first strip's naming (strip files written and
open), and each rsync sending strips back stops itself before it starts.
The first caught so dies or hangs; the other machine's are let go.

What the test puts in the README's text: its own folders for /shared, its
home for ~ (HOME), no user name before the machines' names, and the build's
velmora-cut; the ssh settings that reach the machines come first in the file
the README appends to, read through PARALLEL_SSH; CUT_TIMEOUT is set only for
the machine that hangs.

Needs root, ip, sshd, ssh, nc, rsync, flock, parallel and strace; exits with 77
(skipped) without them.

Usage: gnu_parallel_hosts_test.py VELMORA_CUT
"""
import json
import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

ROOT_HOME = "/root"
TOOLS = ("ip", "unshare", "ssh", "ssh-keygen", "nc", "rsync", "parallel", "flock", "strace")
SSHD = "/usr/sbin/sshd"
# Forwarded to the machines so that the sanitizers run there as here.
SANITIZER_VARIABLES = ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")
WHOLE_TEST_SECONDS = 900
# Bounds that only end a test that went wrong: a loaded machine of two cores
# copies the pictures over for minutes before the first cut starts.
RECIPE_SECONDS = 400
CATCH_SECONDS = 240
SENDING = "while sending the strips back"
README = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "README.md")
SECTION = "### Thousands of pictures on many machines"
# What a command of the machine that hangs may take before parallel ends it.
HUNG_TIMEOUT = 15
# On a machine whose home holds this file, each cut is stopped at its first
# linkat, naming its first strip with the others written, whatever the
# machine's speed. LeakSanitizer cannot run under ptrace.
STOP_FILE = ROOT_HOME + "/.velmora-cut-stops"
WRAPPER = """#!/bin/sh
if [ -e %s ]; then
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" exec strace -f -qq --seccomp-bpf -o /dev/null \\
    -e trace=linkat -e inject=linkat:signal=SIGSTOP:when=1 %s "$@"
fi
exec %s "$@"
"""
# On a machine whose home holds this file, an rsync sending files back stops
# itself before it starts; the machine's rsync is this script.
SEND_STOP_FILE = ROOT_HOME + "/.velmora-rsync-stops"
RSYNC_WRAPPER = """#!/bin/sh
case " $* " in *" --sender "*) if [ -e %s ]; then kill -STOP $$; fi ;; esac
exec %s "$@"
"""


def run(command, timeout=60, **kwargs):
    return subprocess.run(command, capture_output=True, timeout=timeout, **kwargs)


def write_bmp(path, width, height, pattern):
    """A 24-bit BMP whose rows are one row shifted, quick to make at any size."""
    row_bytes = (width * 3 + 3) & ~3
    row = bytes((x * pattern) & 255 for x in range(row_bytes + 256))
    rows = b"".join(row[y % 256:y % 256 + row_bytes] for y in range(height))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0))
        f.write(rows)


def namespace_pids(namespace):
    """The processes in a network namespace, read from /proc (quicker than
    `ip netns pids`, which matters while a cut is being caught)."""
    try:
        wanted = os.stat(f"/run/netns/{namespace}").st_ino
    except FileNotFoundError:
        return []
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.stat(f"/proc/{entry}/ns/net").st_ino == wanted:
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


def kill_namespace(namespace):
    for pid in namespace_pids(namespace):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def running(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def remove_stale(base):
    """Namespaces, daemons and folders of an earlier run that was killed
    before it could take them down; each name holds its run's process id."""
    listed = run(["ip", "netns", "list"]).stdout.decode()
    for match in re.finditer(r"^(velmora-(\d+)-\d+)", listed, re.M):
        if not running(int(match.group(2))):
            kill_namespace(match.group(1))
            run(["ip", "netns", "del", match.group(1)])
    for name in os.listdir(base):
        match = re.fullmatch(r"velmora-hosts-(\d+)-\w+", name)
        if match and not running(int(match.group(1))):
            shutil.rmtree(os.path.join(base, name), ignore_errors=True)


class Machine:
    """A machine of its own: network namespace, sshd, home and folders."""

    def __init__(self, namespace, alias, state, hidden, keep):
        self.namespace = namespace
        self.alias = alias
        self.folder = os.path.join(state, namespace)
        self.hidden = hidden
        self.keep = keep
        self.daemon = None
        self.log = None

    def start(self, client_key):
        os.makedirs(self.folder)
        host_key = os.path.join(self.folder, "host_key")
        run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", host_key], check=True)
        config = os.path.join(self.folder, "sshd_config")
        with open(config, "w") as f:
            f.write("\n".join([
                "ListenAddress 127.0.0.1:22",
                f"HostKey {host_key}",
                f"PidFile {self.folder}/sshd.pid",
                f"AuthorizedKeysFile {client_key}.pub",
                "PermitRootLogin prohibit-password",
                "PasswordAuthentication no",
                "KbdInteractiveAuthentication no",
                "UsePAM no",
                # The key lies in a folder below /tmp, which everyone may write to.
                "StrictModes no",
                "PrintMotd no",
                "PrintLastLog no",
                "UseDNS no",
                # parallel opens several connections at once for each job.
                "MaxStartups 100",
                "MaxSessions 100",
                f"AcceptEnv {' '.join(SANITIZER_VARIABLES)}",
                "LogLevel ERROR",
                ""]))
        run(["ip", "netns", "add", self.namespace], check=True)
        run(["ip", "netns", "exec", self.namespace, "ip", "link", "set", "lo", "up"], check=True)
        # Inside its own mount namespace, so the sessions sshd starts see the
        # same: folders under /root that must stay (the build tree) are put
        # aside, /root becomes empty, and they come back; the pictures' folder
        # is covered; /run is private, with the folder sshd insists on.
        steps = []
        # Its rsync the wrapper that stops a sender where SEND_STOP_FILE is.
        rsync = os.path.realpath(shutil.which("rsync"))
        real_rsync = os.path.join(self.folder, "rsync-real")
        open(real_rsync, "w").close()
        rsync_wrapper = os.path.join(self.folder, "rsync")
        with open(rsync_wrapper, "w") as f:
            f.write(RSYNC_WRAPPER % (SEND_STOP_FILE, shlex.quote(real_rsync)))
        os.chmod(rsync_wrapper, 0o755)
        steps.append(f"mount --bind {shlex.quote(rsync)} {shlex.quote(real_rsync)}")
        steps.append(f"mount --bind {shlex.quote(rsync_wrapper)} {shlex.quote(rsync)}")
        for i, path in enumerate(self.keep):
            aside = os.path.join(self.folder, f"aside{i}")
            os.makedirs(aside)
            steps.append(f"mount --bind {shlex.quote(path)} {aside}")
        steps.append(f"mount -t tmpfs -o mode=700 tmpfs {ROOT_HOME}")
        for i, path in enumerate(self.keep):
            aside = os.path.join(self.folder, f"aside{i}")
            steps.append(f"mkdir -p {shlex.quote(path)} && mount --move {aside} {shlex.quote(path)}")
        steps.append(f"mount -t tmpfs tmpfs {shlex.quote(self.hidden)}")
        steps.append("mount -t tmpfs -o mode=755 tmpfs /run && mkdir -m 755 /run/sshd")
        steps.append(f"exec {SSHD} -D -e -f {config}")
        self.log = open(os.path.join(self.folder, "sshd.log"), "wb")
        self.daemon = subprocess.Popen(["ip", "netns", "exec", self.namespace, "unshare", "--mount",
                                        "--propagation", "private", "sh", "-ec", " && ".join(steps)],
                                       stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        with open(host_key + ".pub") as f:
            return f"{self.alias} {f.read().strip()}\n"

    def ssh_config(self, client_key, known_hosts):
        return "\n".join([
            f"Host {self.alias}",
            f"  ProxyCommand ip netns exec {self.namespace} nc 127.0.0.1 22",
            "  User root",
            f"  IdentityFile {client_key}",
            "  IdentitiesOnly yes",
            f"  UserKnownHostsFile {known_hosts}",
            "  GlobalKnownHostsFile /dev/null",
            f"  HostKeyAlias {self.alias}",
            "  StrictHostKeyChecking yes",
            "  BatchMode yes",
            f"  SendEnv {' '.join(SANITIZER_VARIABLES)}",
            "  LogLevel ERROR",
            ""])

    def alive(self):
        return self.daemon is not None and self.daemon.poll() is None

    def die(self):
        """The machine goes away: every process in it is killed, sshd and
        the cuts it runs alike, until none is left (one forked meanwhile is
        killed too); a cut's locks are let go only once it is gone."""
        while namespace_pids(self.namespace):
            kill_namespace(self.namespace)
            time.sleep(0.01)

    def hang(self):
        """The machine freezes: every process in it stops where it is; new
        connections reach a listener that no longer answers."""
        stopped = set()
        while set(namespace_pids(self.namespace)) - stopped:
            for pid in set(namespace_pids(self.namespace)) - stopped:
                try:
                    os.kill(pid, signal.SIGSTOP)
                except ProcessLookupError:
                    pass
                stopped.add(pid)

    def stop(self):
        if self.daemon is not None:
            # Only while it is still the daemon in the namespace: after die()
            # the number may have gone to another process.
            try:
                with open(os.path.join(self.folder, "sshd.pid")) as f:
                    pid = int(f.read())
                if pid in namespace_pids(self.namespace):
                    os.kill(pid, signal.SIGTERM)
            except (OSError, ValueError):
                pass
            try:
                self.daemon.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
            # Sessions outlive their daemon; the namespace's mounts go with the last one.
            kill_namespace(self.namespace)
            try:
                self.daemon.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.daemon.kill()
        run(["ip", "netns", "del", self.namespace])
        if self.log:
            self.log.close()

    def log_text(self):
        try:
            with open(os.path.join(self.folder, "sshd.log"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""


def readme_recipes():
    """The fenced sh blocks of the README's section on many machines: the
    ssh settings, the shared folder's batch, the copying batch, the cut again."""
    with open(README) as f:
        text = f.read()
    section = text[text.index(SECTION):]
    section = section[:section.index("\n## ")]
    blocks = re.findall(r"^```sh\n(.*?)^```$", section, re.M | re.S)
    if len(blocks) != 4:
        raise RuntimeError(f"the README's section on many machines has {len(blocks)} sh blocks, not 4")
    return blocks, len(text.encode())


class Test:
    def __init__(self, velmora_cut, work):
        self.velmora_cut = velmora_cut
        self.work = work
        self.shared = os.path.join(work, "shared")
        self.state = os.path.join(work, "ssh")
        # The README's ~: parallel keeps what it learns of each machine there,
        # and the copying recipe's pictures are in ~/items.
        self.home = os.path.join(work, "home")
        self.items = os.path.join(self.home, "items")
        self.client_key = os.path.join(self.state, "client_key")
        self.known_hosts = os.path.join(self.state, "known_hosts")
        self.ssh_config_file = os.path.join(self.home, ".ssh", "config")
        self.machines = []
        self.counter = 0
        self.failures = []
        for folder in (self.shared, self.state, self.items, os.path.dirname(self.ssh_config_file)):
            os.makedirs(folder)
        run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", self.client_key], check=True)
        project = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        self.keep = sorted({path for path in (project, os.path.dirname(velmora_cut))
                            if path.startswith(ROOT_HOME + "/")})
        self.blocks, readme_size = readme_recipes()
        if readme_size > 15000:
            self.fail(f"the README has {readme_size} bytes, more than 15000")
        self.wrapped_cut = self.cut_command()

    def cut_command(self):
        """The velmora-cut the machines run: the build's, behind a wrapper
        that has each cut stopped mid-cut where STOP_FILE is."""
        wrapper = os.path.join(self.work, "velmora-cut")
        with open(wrapper, "w") as f:
            f.write(WRAPPER % (STOP_FILE, shlex.quote(self.velmora_cut), shlex.quote(self.velmora_cut)))
        os.chmod(wrapper, 0o755)
        return wrapper

    def fail(self, text):
        print("FAIL:", text, flush=True)
        self.failures.append(text)

    def ssh(self, machine, command, timeout=30):
        return run(["ssh", "-F", self.ssh_config_file, machine.alias, command], timeout=timeout)

    def start_machines(self):
        self.machines = []
        keys = ""
        for alias in ("cutter1", "cutter2"):
            self.counter += 1
            machine = Machine(f"velmora-{os.getpid()}-{self.counter}", alias, self.state, self.items, self.keep)
            self.machines.append(machine)
            keys += machine.start(self.client_key)
        with open(self.known_hosts, "w") as f:
            f.write(keys)
        with open(self.ssh_config_file, "w") as f:
            f.write("".join(m.ssh_config(self.client_key, self.known_hosts) for m in self.machines))
        # The README's ssh settings, appended as it appends them.
        said = run(["bash", "-ec", self.blocks[0]], env=self.environment())
        if said.returncode != 0:
            raise RuntimeError(f"the README's ssh settings failed: {said.stderr!r}")
        deadline = time.monotonic() + 15
        for machine in self.machines:
            while self.ssh(machine, "true").returncode != 0:
                if not machine.alive() or time.monotonic() > deadline:
                    raise RuntimeError(f"{machine.alias} did not answer: {machine.log_text()}")
                time.sleep(0.05)

    def stop_machines(self):
        for machine in self.machines:
            machine.stop()
        self.machines = []

    def environment(self, timeout=None):
        environment = dict(os.environ, HOME=self.home, PARALLEL_SSH=f"ssh -F {self.ssh_config_file}")
        environment.pop("CUT_TIMEOUT", None)
        if timeout:
            environment["CUT_TIMEOUT"] = str(timeout)
        return environment

    def recipe(self, block, base):
        """A batch's block as the test runs it, and the same with the
        README's cut again in place of its last line (the batch itself)."""
        text = self.blocks[block].replace("ann@", "").replace("/shared/", base + "/")
        text = text.replace("velmora-cut --", self.wrapped_cut + " --")
        lines = text.rstrip("\n").split("\n")
        if not lines[-1].startswith("find "):
            raise RuntimeError(f"the README's batch does not end with its find: {lines[-1]!r}")
        return text, "\n".join(lines[:-1] + [self.blocks[3]])

    def pictures(self, folder, count, width, height):
        """Pictures below folder, two of one file name in different folders."""
        names = []
        for i in range(count):
            sub = ("swords", "shields", "swords/old")[i % 3]
            name = f"./{sub}/item{i // 2}.bmp"
            write_bmp(os.path.join(folder, name), width + 37 * i, height + i, i + 3)
            names.append(name)
        return sorted(names)

    def local_cut(self, folder, names, name):
        """The strips one velmora-cut run writes here, to compare with."""
        reference = os.path.join(self.work, name)
        os.makedirs(reference)
        alone = run([self.velmora_cut, "-q", "-o", reference] + names, cwd=folder)
        if alone.returncode != 0:
            self.fail(f"the local cut exited with {alone.returncode}: {alone.stderr.decode(errors='replace')}")
        return reference

    def compare(self, what, reference, written):
        expected, got = tree(reference), tree(written)
        if not expected:
            self.fail(f"{what}: the local cut wrote no strip")
        missing = sorted(set(expected) - set(got))
        extra = sorted(set(got) - set(expected))
        differ = sorted(name for name in expected if name in got and got[name] != expected[name])
        if missing or extra or differ:
            self.fail(f"{what}: {len(missing)} strips missing {missing[:4]}, {len(extra)} not expected {extra[:4]}, "
                      f"{len(differ)} different {differ[:4]}")
        print(f"{what}: {len(got)} strips compared with a local cut, {len(differ) + len(missing)} wrong", flush=True)
        return expected

    def not_cut_whole(self, folder, names, strips, reference):
        """The pictures whose last line in results.jsonl is missing or has an
        error, or one of whose strips of the local cut is not among the strips."""
        last = last_lines(folder, lambda line: None)
        written = set(tree(strips))
        expected = set(tree(reference))
        for name in names:
            result = last.get(os.path.normpath(name))
            prefix = os.path.normpath(name) + ".part"
            strips_of = {p for p in expected if p.startswith(prefix)}
            if result is None or result["error"] is not None or not strips_of <= written:
                yield name

    def check_results(self, what, folder, names, strips, expected):
        """results.jsonl holds JSON lines only, and the last line of every
        picture says it was cut, naming exactly its strips."""
        last = last_lines(folder, lambda line: self.fail(f"{what}: a line of results.jsonl is no JSON: {line!r}"))
        named = set()
        for name in names:
            result = last.get(os.path.normpath(name))
            if result is None or result["error"] is not None:
                self.fail(f"{what}: the last line of {name} is {result}")
                continue
            named.update(os.path.relpath(os.path.join(folder, p), strips) for p in result["strip_paths"])
        if named != set(expected):
            self.fail(f"{what}: results.jsonl names strips {sorted(named ^ set(expected))[:6]} wrongly")
        return last

    def check_clean(self, what, machine):
        """Nothing of the batch is left in the machine's home or over the
        pictures' folder: no file at all, only parallel's empty folders."""
        # The build tree, when it lies below /root, is not the batch's.
        prune = "".join(f"-path {shlex.quote(path)} -prune -o " for path in self.keep)
        listed = self.ssh(machine, f"find {ROOT_HOME} {shlex.quote(self.items)} -mindepth 1 {prune}"
                                   f"-printf '%y %p\\n'")
        files = [line for line in listed.stdout.decode(errors="replace").splitlines() if not line.startswith("d ")]
        if listed.returncode != 0 or files:
            self.fail(f"{what}: left on {machine.alias}: {files} {listed.stderr!r}")

    def run_script(self, what, script, folder, fault=None, timeout=None, copies=1):
        """Runs a recipe's text in bash, copies times at once; fault, when
        given, is (machine, moment, how) for a machine to die or hang at.
        Gives bash's worst status, what was said and the machine that failed."""
        with open(os.path.join(self.work, f"{what}.log"), "w+b") as log:
            jobs = [subprocess.Popen(["bash", "-ec", script], cwd=folder, stdin=subprocess.DEVNULL, stdout=log,
                                     stderr=subprocess.STDOUT, start_new_session=True, env=self.environment(timeout))
                    for _ in range(copies)]
            victim = None
            try:
                if fault:
                    victim = self.let_fail(what, *fault)
                for job in jobs:
                    job.wait(timeout=RECIPE_SECONDS)
            except subprocess.TimeoutExpired:
                self.fail(f"{what}: the recipe took more than {RECIPE_SECONDS} s; still there: {self.waiting(jobs)}")
            finally:
                # parallel, its ssh and rsync, whatever ended the batch.
                for job in jobs:
                    if job.poll() is None:
                        os.killpg(job.pid, signal.SIGKILL)
                        job.wait()
            log.seek(0)
            said = [line for line in log.read().decode(errors="replace").splitlines() if line.strip()]
        status = max(job.returncode for job in jobs)
        print(f"{what}: exit status {status}; said {said[:3]}{' ...' if len(said) > 3 else ''}", flush=True)
        return status, said, victim

    def waiting(self, jobs):
        """What a recipe that does not end is waiting for: the processes of
        its sessions and of the machines, with their states."""
        sessions = {job.pid for job in jobs}
        machine_of = {pid: m.alias for m in self.machines for pid in namespace_pids(m.namespace)}
        found = []
        for entry in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                where = machine_of.get(int(entry))
                if int(fields[3]) in sessions or where:
                    with open(f"/proc/{entry}/cmdline", "rb") as f:
                        command = f.read().replace(b"\0", b" ").decode(errors="replace")[:120]
                    found.append(f"{where or 'here'} {fields[0]} {command}")
            except (OSError, IndexError, ValueError):
                pass
        return found

    def let_fail(self, what, moment, how):
        """Lets the first machine caught at moment die or hang; gives it."""
        caught = catch(self.machines, None if moment == SENDING else self.velmora_cut, time.monotonic() + CATCH_SECONDS)
        if caught is None:
            self.fail(f"{what}: no machine was caught {moment}")
            return None
        machine, arguments = caught
        if how == "hangs":
            machine.hang()
        else:
            machine.die()
        # The other one works on from now: its cuts and senders no longer wait.
        for other in self.machines:
            if other is not machine:
                self.ssh(other, f"rm -f {STOP_FILE} {SEND_STOP_FILE}")
                self.releasers.append(Releaser(other))
        print(f"{what}: {machine.alias} {how} {moment} with {arguments}", flush=True)
        return machine

    def scenario(self, what, block, base, folder, strips, fault, big):
        """One recipe over the machines and the README's cut again after it;
        fault is None, "twice" (two batches started at once), "dies",
        "hangs", "full" or SENDING."""
        names = self.pictures(folder, 12, 900 if big else 120, 300 if big else 10)
        os.makedirs(strips, exist_ok=True)
        if fault == "full":
            # A full disk wherever the strips go; mounted before the machines
            # start, so that they see it too.
            run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", strips], check=True)
        batch, again = self.recipe(block, base)
        reference = self.local_cut(folder, names, what + "-alone")
        self.start_machines()
        self.releasers = []
        try:
            moment = SENDING if fault == SENDING else "while cutting"
            if fault in ("dies", "hangs", SENDING):
                for machine in self.machines:
                    self.ssh(machine, f"touch {SEND_STOP_FILE if fault == SENDING else STOP_FILE}")
            status, said, victim = self.run_script(
                what, batch, folder,
                fault=(moment, "hangs" if fault == "hangs" else "dies") if fault in ("dies", "hangs", SENDING) else None,
                timeout=HUNG_TIMEOUT if fault == "hangs" else None, copies=2 if fault == "twice" else 1)
            # What the step that cuts again must find, from what is there.
            not_whole = sorted(set(self.not_cut_whole(folder, names, strips, reference)))
            if fault in (None, "twice") and status != 0:
                self.fail(f"{what}: the batch failed with {status}: {said}")
            if fault == "full" and status == 0:
                self.fail(f"{what}: the batch succeeded on a full disk")
            if fault == "full" and not any("No space left on device" in line for line in said):
                self.fail(f"{what}: no picture failed for want of space: {said}")
            if fault == "hangs" and victim:
                # Down at last: its cuts let go of their pictures' locks.
                victim.die()
            if fault == "full":
                run(["mount", "-o", "remount,size=64m", strips], check=True)
            # The batch is over, and with it what was to be let go.
            for releaser in self.releasers:
                releaser.stop()
            self.releasers = []
            status, said, _ = self.run_script(what + "-again", again, folder)
            with open(os.path.join(folder, "again")) as f:
                cut_again = f.read().split()
            print(f"{what}: cut again {len(cut_again)} pictures", flush=True)
            if status != 0:
                self.fail(f"{what}: the cut again failed with {status}: {said}")
            if sorted(cut_again) != not_whole:
                self.fail(f"{what}: cut again {sorted(cut_again)}, not the pictures not cut whole {not_whole}")
            if fault in (None, "twice") and cut_again or fault == "full" and not cut_again:
                self.fail(f"{what}: cut again {cut_again} after a batch {fault or 'without fault'}")
            hidden = hidden_files(strips)
            if hidden:
                self.fail(f"{what}: hidden files left among the strips: {hidden}")
            for machine in self.machines:
                if machine.alive():
                    self.check_clean(what, machine)
        finally:
            for releaser in self.releasers:
                releaser.stop()
            self.stop_machines()
            if fault == "full":
                copied = os.path.join(self.work, what + "-written")
                shutil.copytree(strips, copied)
                run(["umount", strips], check=True)
                os.rmdir(strips)
                os.rename(copied, strips)
        expected = self.compare(what, reference, strips)
        self.check_results(what, folder, names, strips, expected)

    def shared_folder(self, fault):
        what = "shared" + (f"-{fault}" if fault else "")
        base = os.path.join(self.shared, what)
        self.scenario(what, 1, base, os.path.join(base, "items"), os.path.join(base, "strips"), fault,
                      big=fault is not None)

    def copied_over(self, fault):
        what = "copied" + ({SENDING: "-sending-dies"}.get(fault, f"-{fault}") if fault else "")
        # ~/items again for each, empty.
        for entry in os.scandir(self.items):
            if entry.is_dir(follow_symlinks=False):
                shutil.rmtree(entry.path)
            else:
                os.remove(entry.path)
        self.scenario(what, 2, self.shared, self.items, os.path.join(self.items, "strips"), fault,
                      big=fault is not None)


def last_lines(folder, not_json):
    """Each picture's last line in folder's results.jsonl, by its path; a line
    that is no JSON goes to not_json."""
    last = {}
    with open(os.path.join(folder, "results.jsonl"), "rb") as f:
        for line in f:
            try:
                result = json.loads(line)
            except ValueError:
                not_json(line)
                continue
            last[os.path.normpath(result["path"])] = result
    return last


def catch(machines, velmora_cut, deadline):
    """Waits until a velmora-cut on one of the machines is stopped mid-cut
    (an unnamed strip file open), or without velmora_cut until an rsync
    sending strips back is stopped before it starts; gives the machine and
    the process's file arguments."""
    while time.monotonic() < deadline:
        for machine in machines:
            for pid in namespace_pids(machine.namespace):
                try:
                    if not held(pid):
                        continue
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        arguments = f.read().decode(errors="replace").split("\0")[:-1]
                    if velmora_cut is None:
                        if "--sender" in arguments:
                            return machine, arguments[-2:]
                        continue
                    if os.readlink(f"/proc/{pid}/exe") != velmora_cut:
                        continue
                    open_files = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
                    if any(re.search(r"/#\d+ \(deleted\)$", name) for name in open_files):
                        return machine, [a for a in arguments if a.endswith(".bmp")]
                except OSError:
                    pass  # it ended before it was looked at
        time.sleep(0.01)
    return None


def held(pid):
    """Whether the process is stopped where the test stops it: stopped by a
    signal of its own, or by strace. Not one that a sanitizer's leak check
    holds under ptrace as it ends, which a SIGCONT would upset."""
    with open(f"/proc/{pid}/stat") as f:
        state = f.read().rsplit(")", 1)[1].split()[0]
    if state == "T":
        return True
    if state != "t":
        return False
    with open(f"/proc/{pid}/status") as f:
        tracer = next(line.split()[1] for line in f if line.startswith("TracerPid:"))
    return tracer != "0" and os.path.basename(os.readlink(f"/proc/{tracer}/exe")) == "strace"


class Releaser:
    """Lets go, until stopped, every cut that stopped itself on a machine
    that is no longer to be caught (its STOP_FILE is gone, but a cut may
    have seen it just before)."""

    def __init__(self, machine):
        self.machine = machine
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done.is_set():
            for pid in namespace_pids(self.machine.namespace):
                try:
                    if held(pid):
                        os.kill(pid, signal.SIGCONT)
                except OSError:
                    pass
            self.done.wait(0.01)

    def stop(self):
        self.done.set()
        self.thread.join()


def hidden_files(folder):
    return sorted(os.path.normpath(os.path.relpath(p, folder)) for p in walk(folder)
                  if os.path.basename(p).startswith("."))


def walk(folder):
    for top, _, files in os.walk(folder):
        for name in files:
            yield os.path.join(top, name)


def tree(folder):
    contents = {}
    for path in walk(folder):
        with open(path, "rb") as f:
            contents[os.path.relpath(path, folder)] = f.read()
    return contents


def main():
    velmora_cut = os.path.realpath(sys.argv[1])
    if os.geteuid() != 0:
        print("needs root for network namespaces: skipped")
        return 77
    missing = [tool for tool in TOOLS if not shutil.which(tool)] + ([] if os.access(SSHD, os.X_OK) else [SSHD])
    if missing:
        print(f"{', '.join(missing)} not installed: skipped")
        return 77
    if run(["unshare", "--net", "--mount", "true"]).returncode != 0:
        print("this root may not make namespaces (an unprivileged container): skipped")
        return 77

    def out_of_time(*_):
        raise TimeoutError(f"the test took more than {WHOLE_TEST_SECONDS} s")

    signal.signal(signal.SIGALRM, out_of_time)
    signal.signal(signal.SIGTERM, out_of_time)
    signal.alarm(WHOLE_TEST_SECONDS)
    started = time.monotonic()
    # Not below /root or /run, which the machines cover.
    base = os.path.realpath(tempfile.gettempdir())
    if any(base == top or base.startswith(top + "/") for top in (ROOT_HOME, "/run")):
        base = "/tmp"
    remove_stale(base)
    work = tempfile.mkdtemp(prefix=f"velmora-hosts-{os.getpid()}-", dir=base)
    test = Test(velmora_cut, work)
    try:
        for scenario, argument in ((test.shared_folder, "twice"), (test.shared_folder, "dies"),
                                   (test.shared_folder, "hangs"), (test.shared_folder, "full"),
                                   (test.copied_over, None), (test.copied_over, "dies"),
                                   (test.copied_over, SENDING), (test.copied_over, "hangs")):
            begun = time.monotonic()
            scenario(argument)
            print(f"-- {time.monotonic() - begun:.1f} s", flush=True)
    except Exception as error:  # the namespaces still go below
        traceback.print_exc()
        test.fail(f"{type(error).__name__}: {error}")
        for machine in test.machines:
            print(f"{machine.alias}'s sshd said: {machine.log_text()}")
    finally:
        test.stop_machines()
        signal.alarm(0)
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(test.failures)} failures in {time.monotonic() - started:.1f} s")
    return 1 if test.failures else 0


if __name__ == "__main__":
    sys.exit(main())
