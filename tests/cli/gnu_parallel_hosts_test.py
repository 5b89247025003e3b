# SPDX-FileCopyrightText: 2026-2027 The Velmora developers
# SPDX-License-Identifier: MIT

"""GNU parallel spreading a batch over two other machines, as the README's
recipes do it: once over a folder both machines reach, once copying the
pictures there and the strips back (--transferfile, --return, --cleanup),
each way again with a machine that dies in the middle of a cut, and the second
with one that dies while it sends strips back: parallel takes that command for
done, and the results tell which pictures to cut again.

Each machine is a network namespace with its own sshd on the namespace's
loopback, reached through ssh's ProxyCommand, and its own mount namespace: an
empty /root (its home, where parallel works) and an empty folder over the
local pictures' folder. The build tree, and so velmora-cut, stays visible.

Needs root, ip, sshd, ssh, nc, rsync and parallel; exits with 77 (skipped)
without them.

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
import time
import traceback

ROOT_HOME = "/root"
TOOLS = ("ip", "unshare", "ssh", "ssh-keygen", "nc", "rsync", "parallel")
SSHD = "/usr/sbin/sshd"
# Forwarded to the machines so that the sanitizers run there as here.
SANITIZER_VARIABLES = ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")
WHOLE_TEST_SECONDS = 240
SENDING = "while sending the strips back"
# The pictures whose strips did not all come back, from velmora-cut --json's
# lines, as the recipe in docs/velmora-cut.md finds them.
RECUT = """import json, os, sys
for r in map(json.loads, open(sys.argv[1])):
    if r["error"] is None and not all(map(os.path.exists, r["strip_paths"])):
        print(r["path"])"""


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
            "  ConnectTimeout 10",
            "  ServerAliveInterval 2",
            "  ServerAliveCountMax 3",
            f"  SendEnv {' '.join(SANITIZER_VARIABLES)}",
            "  LogLevel ERROR",
            ""])

    def alive(self):
        return self.daemon is not None and self.daemon.poll() is None

    def die(self):
        """The machine goes away at once: every process in it is killed,
        sshd and the cuts it runs alike."""
        kill_namespace(self.namespace)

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


class Test:
    def __init__(self, velmora_cut, work):
        self.velmora_cut = velmora_cut
        self.work = work
        self.shared = os.path.join(work, "shared")
        self.local = os.path.join(work, "local")
        self.state = os.path.join(work, "ssh")
        # parallel keeps what it learns of each machine below its own home.
        self.home = os.path.join(work, "home")
        self.client_key = os.path.join(self.state, "client_key")
        self.known_hosts = os.path.join(self.state, "known_hosts")
        self.ssh_config_file = os.path.join(self.state, "ssh_config")
        self.machines = []
        self.counter = 0
        self.failures = []
        for folder in (self.shared, self.local, self.state, self.home):
            os.makedirs(folder)
        run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", self.client_key], check=True)
        project = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        self.keep = sorted({path for path in (project, os.path.dirname(velmora_cut))
                            if path.startswith(ROOT_HOME + "/")})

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
            machine = Machine(f"velmora-{os.getpid()}-{self.counter}", alias, self.state, self.local, self.keep)
            self.machines.append(machine)
            keys += machine.start(self.client_key)
        with open(self.known_hosts, "w") as f:
            f.write(keys)
        with open(self.ssh_config_file, "w") as f:
            f.write("".join(m.ssh_config(self.client_key, self.known_hosts) for m in self.machines))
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
            self.fail(f"{what}: strips missing {missing}, not expected {extra}, different {differ}")
        print(f"{what}: {len(got)} strips compared with a local cut, {len(differ) + len(missing)} wrong", flush=True)

    def check_results(self, what, lines, names, joblog, survivors, here):
        """Every picture has a line with no error, and the machines that
        lived through the batch cut some (the log keeps a job's last try)."""
        cut = set()
        for line in lines.decode(errors="replace").splitlines():
            try:
                result = json.loads(line)
            except ValueError:
                self.fail(f"{what}: a line of the results is no JSON: {line!r}")
                continue
            if result.get("error") is None:
                cut.add(os.path.normpath(result["path"]))
        uncut = sorted(set(os.path.normpath(n) for n in names) - cut)
        if uncut:
            self.fail(f"{what}: no result without an error for {uncut}")
        hosts = {}
        with open(joblog) as f:
            for row in list(f)[1:]:
                fields = row.split("\t")
                hosts.setdefault(fields[1], []).append(int(fields[6]))
        if not set(survivors) <= set(hosts) <= {m.alias for m in self.machines} | ({":"} if here else set()):
            self.fail(f"{what}: jobs ran on {sorted(hosts)}, not on {sorted(survivors)}")
        return hosts

    def check_clean(self, what, machine):
        """Nothing of the batch is left in the machine's home or over the
        pictures' folder: no file at all, only parallel's empty folders."""
        # The build tree, when it lies below /root, is not the batch's.
        prune = "".join(f"-path {shlex.quote(path)} -prune -o " for path in self.keep)
        listed = self.ssh(machine, f"find {ROOT_HOME} {shlex.quote(self.local)} -mindepth 1 {prune}"
                                   f"-printf '%y %p\\n'")
        files = [line for line in listed.stdout.decode(errors="replace").splitlines() if not line.startswith("d ")]
        if listed.returncode != 0 or files:
            self.fail(f"{what}: left on {machine.alias}: {files} {listed.stderr!r}")
        folders = sorted(line[2:] for line in listed.stdout.decode(errors="replace").splitlines() if line[:2] == "d ")
        print(f"{what}: left on {machine.alias}: {len(files)} files, folders {folders}", flush=True)

    def parallel(self, folder, options, command, names, joblog, log, here):
        with open(os.path.join(self.state, "machines"), "w") as f:
            f.write(("1/:\n" if here else "") + "".join(f"2/{m.alias}\n" for m in self.machines))
        with open(os.path.join(self.state, "names"), "w+") as f:
            f.write("".join(n + "\n" for n in names))
            f.seek(0)
            return subprocess.Popen(
                ["parallel", "--will-cite", "--ssh", f"ssh -F {self.ssh_config_file}", "--sshloginfile",
                 os.path.join(self.state, "machines"), "--retries", "3", "--timeout", "60", "--joblog", joblog]
                + options + [command],
                cwd=folder, stdin=f, stdout=subprocess.PIPE, stderr=log, start_new_session=True,
                env=dict(os.environ, HOME=self.home))

    def batch(self, what, folder, output, options, command, names, kill=None, here=False):
        """Runs one recipe over the machines, and this one too when here;
        kill, when given, is (machine, moment) to let a machine die at.
        Gives the results parallel printed."""
        joblog = os.path.join(self.work, f"{what}.joblog")
        with open(os.path.join(self.work, f"{what}.log"), "w+b") as log:
            job = self.parallel(folder, options, command, names, joblog, log, here)
            try:
                if kill:
                    self.let_die(what, *kill, output)
                results, _ = job.communicate(timeout=120)
            except subprocess.TimeoutExpired:
                self.fail(f"{what}: parallel took more than 120 s")
                results = b""
            finally:
                # parallel, its ssh and rsync, whatever ended the batch.
                if job.poll() is None:
                    os.killpg(job.pid, signal.SIGKILL)
                    job.wait()
            log.seek(0)
            errors = log.read().decode(errors="replace")
        if job.returncode != 0:
            self.fail(f"{what}: parallel exited with {job.returncode}: {errors}")
        survivors = [m.alias for m in self.machines if m.alive()]
        hosts = self.check_results(what, results, names, joblog, survivors, here)
        print(f"{what}: exit statuses per machine {hosts}", flush=True)
        hidden = hidden_files(output)
        if hidden:
            self.fail(f"{what}: hidden files left among the strips: {hidden}")
        said = [line for line in errors.splitlines() if line.strip()]
        print(f"{what}: parallel's messages: {said[:4]}{' ...' if len(said) > 4 else ''}", flush=True)
        return results

    def let_die(self, what, machine, moment, output):
        caught = catch(machine, None if moment == SENDING else self.velmora_cut, time.monotonic() + 30)
        # While the cut is stopped: where the strips are written here, it
        # holds its lock file, which the cut tried again must take away.
        left = hidden_files(output) if os.path.isdir(output) else None
        machine.die()
        if caught is None:
            self.fail(f"{what}: {machine.alias} was never caught {moment} before the batch ended")
            return
        arguments, stops = caught
        print(f"{what}: {machine.alias} died {moment} (stopped {stops} times to catch it) with {arguments}; "
              f"hidden files among the strips then: {left}", flush=True)
        locks = {os.path.normpath(os.path.join(os.path.dirname(p), f".{os.path.basename(p)}.velmora-lock"))
                 for p in arguments}
        if moment == "while cutting here" and not locks & set(left or ()):
            self.fail(f"{what}: the killed cut of {arguments} held no lock file, only {left}")

    def shared_folder(self, kill_one):
        what = "shared-dying" if kill_one else "shared"
        folder = os.path.join(self.shared, what)
        names = self.pictures(folder, 12, 900 if kill_one else 120, 300 if kill_one else 10)
        output = os.path.join(self.shared, what + "-strips")
        os.makedirs(output)
        self.start_machines()
        try:
            # Six commands for the five at once: every machine gets one.
            self.batch(what, folder, output, ["--workdir", ".", "-N", "2"],
                       f"{self.velmora_cut} --quiet --json -o {output}", names,
                       kill=(self.machines[0], "while cutting here") if kill_one else None, here=True)
            for machine in self.machines[1:] if kill_one else self.machines:
                self.check_clean(what, machine)
        finally:
            self.stop_machines()
        self.compare(what, self.local_cut(folder, names, what + "-alone"), output)

    def copied_over(self, moment):
        """moment: None, or when a machine dies: "while cutting" or SENDING."""
        what = {None: "transfer", "while cutting": "transfer-dying-cutting", SENDING: "transfer-dying-sending"}[moment]
        folder = os.path.join(self.local, what)
        names = self.pictures(folder, 12, 120 if moment is None else 900, 10 if moment is None else 300)
        output = os.path.join(folder, "strips")
        recipe = ["--workdir", "...", "-N", "3", "--transferfile", "{}", "--return", "strips", "--cleanup"]
        command = f"mkdir -p strips && {self.velmora_cut} --quiet --json -o strips {{}}"
        self.start_machines()
        try:
            # The proof that the machines only have what parallel copies: the
            # pictures are not there, and the same test sees the shared folder.
            for machine in self.machines:
                seen = self.ssh(machine, f"test ! -e {shlex.quote(os.path.join(folder, names[0]))} && "
                                         f"test -d {shlex.quote(self.shared)} && test -x {self.velmora_cut}")
                if seen.returncode != 0:
                    self.fail(f"{what}: {machine.alias} sees the pictures' folder, or not velmora-cut")
            results = self.batch(what, folder, output, recipe, command, names,
                                 kill=(self.machines[1], moment) if moment else None)
            # parallel counts a job done when its command ends, whatever
            # became of its strips: the results tell which to cut again.
            results_file = os.path.join(folder, "results.jsonl")
            with open(results_file, "wb") as f:
                f.write(results)
            again = run([sys.executable, "-c", RECUT, "results.jsonl"], cwd=folder)
            os.remove(results_file)
            again_names = again.stdout.decode().split()
            print(f"{what}: pictures whose strips did not all come back: {again_names}", flush=True)
            if again.returncode != 0 or (moment is None and again_names) or (moment == SENDING and not again_names):
                self.fail(f"{what}: the pictures to cut again were {again_names} {again.stderr!r}")
            if again_names:
                self.batch(what + "-again", folder, output, recipe, command, again_names)
            for machine in self.machines[:1] if moment else self.machines:
                self.check_clean(what, machine)
        finally:
            self.stop_machines()
        self.compare(what, self.local_cut(folder, names, what + "-alone"), output)


def catch(machine, velmora_cut, deadline):
    """Waits until a velmora-cut on the machine is writing a strip (an
    unnamed file open), or without velmora_cut until the machine sends
    strips back (rsync --sender), and stops it there; gives the process's
    file arguments and how many times one was stopped to look."""
    stops = 0
    while time.monotonic() < deadline:
        for pid in namespace_pids(machine.namespace):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    arguments = f.read().decode(errors="replace").split("\0")[:-1]
                exe = os.readlink(f"/proc/{pid}/exe")
                if velmora_cut is None:
                    if os.path.basename(exe) == "rsync" and "--sender" in arguments:
                        stop(pid)
                        return arguments[-2:], stops + 1
                    continue
                if exe != velmora_cut:
                    continue
                # Let it run in short steps, so that a loaded machine cannot
                # let it write all its strips between two looks.
                while time.monotonic() < deadline:
                    stop(pid)
                    stops += 1
                    open_files = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
                    if any(re.search(r"/#\d+ \(deleted\)$", name) for name in open_files):
                        return [a for a in arguments if a.endswith(".bmp")], stops
                    os.kill(pid, signal.SIGCONT)
                    time.sleep(0.0002)
            except OSError:
                pass  # it ended before it was caught
        time.sleep(0.001)
    return None


def stop(pid):
    """Stops a process and waits until it has stopped."""
    os.kill(pid, signal.SIGSTOP)
    for _ in range(1000):
        with open(f"/proc/{pid}/stat") as f:
            if f.read().rsplit(")", 1)[1].split()[0] in "Tt":
                return
        time.sleep(0.0001)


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
        for scenario, argument in ((test.shared_folder, False), (test.shared_folder, True),
                                   (test.copied_over, None), (test.copied_over, "while cutting"),
                                   (test.copied_over, SENDING)):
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
