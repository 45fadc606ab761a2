"""Randomized protocol test: rounds of 1 to 4 concurrent sessions against a real
tessaro-ftpd on 127.0.0.1, each round drawn from the run's seed, every step checked
against the client's model. A failing round is shrunk (actions dropped while the same
failure comes back) and printed as a regression row.

Usage: proto_runner.py [FTPD] [options]; the environment sets what CI does not:
  TESSARO_PROTO_SEED      run seed (default: fresh, printed)
  TESSARO_PROTO_ROUND     replay only this round of that seed
  TESSARO_PROTO_SECONDS   how long to draw rounds (default 60)
  TESSARO_PROTO_FTPD_CMD  server command, split on blanks (e.g. "wine tessaro-ftpd.exe");
                          otherwise TESSARO_FTPD or the first argument
  TESSARO_PROTO_DEADLINE  seconds a reply may take before the session counts as wedged
  TESSARO_PROTO_SHRINK_SECONDS  time allowed for shrinking a failure (default 120)
  TESSARO_PROTO_FDCHECK   0 skips the descriptor check (a server /proc cannot see)
  TESSARO_PROTO_AVOID     actions to leave out, to look past a known fault (proto_actions.py)
  TESSARO_PROTO_PASV_RANGE  "auto" (16 free ports below the system's ephemeral ones, chosen
                          at each server start) or START:SIZE: the server's passive range;
                          unset, the system chooses passive ports
Every run first replays the regression rows of regressions.json.
"""

import argparse
import json
import os
import random
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import proto_session  # noqa: E402
from proto_actions import World, after_step, describe_action, draw, execute, teardown  # noqa
from proto_model import Folder, Violation, is_upload_temp  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PASV_RANGE = None  # see TESSARO_PROTO_PASV_RANGE


def free_port_range(size=16):
    """START:SIZE of ports nothing holds now, below the ephemeral ports clients connect from."""
    rng = random.SystemRandom()
    for _ in range(200):
        start = rng.randrange(20000, 32000 - size)
        try:
            for port in range(start, start + size):
                with socket.socket() as probe:
                    probe.bind(("0.0.0.0", port))
        except OSError:
            continue
        return f"{start}:{size}"
    raise RuntimeError("no free passive port range")


class Server:
    """tessaro-ftpd on a system-chosen port, its log in a file so it never blocks on it."""

    def __init__(self, command, root, check_fds):
        self.root = root
        self.logpath = os.path.join(root, "..", f"ftpd-{os.getpid()}-{time.monotonic_ns()}.log")
        self.logfile = open(self.logpath, "wb")
        extra = []
        if PASV_RANGE:
            extra = ["--pasv-range", free_port_range() if PASV_RANGE == "auto" else PASV_RANGE]
        self.proc = subprocess.Popen(
            command + ["--root", root, "--addr", "127.0.0.1", "--port", "0"] + extra,
            stdout=self.logfile, stderr=subprocess.STDOUT)
        self.port = None
        end = time.monotonic() + 20
        while self.port is None:
            for line in self.log_lines():
                if "Listening on " in line:
                    self.port = int(line.rsplit(":", 1)[1])
            if self.proc.poll() is not None or time.monotonic() > end:
                self.stop()
                raise RuntimeError("tessaro-ftpd did not start:\n" + self.tail())
            time.sleep(0.02)
        self.fd_dir = f"/proc/{self.proc.pid}/fd"
        self.check_fds = check_fds and os.path.isdir(self.fd_dir)
        self.baseline = None

    def log_lines(self):
        with open(self.logpath, "rb") as f:
            return f.read().decode("utf-8", "replace").splitlines()

    def tail(self, n=30):
        return "\n".join(self.log_lines()[-n:])

    def fds(self):
        # A descriptor may close between the listing and its readlink: only that one is left
        # out (an empty answer would look like a server with nothing open).
        try:
            names = os.listdir(self.fd_dir)
        except OSError:
            return []
        found = []
        for fd in names:
            try:
                found.append(os.readlink(f"{self.fd_dir}/{fd}"))
            except OSError:
                pass
        return sorted(found)

    def listening_sockets(self):
        """The server's TCP sockets in LISTEN state, as its descriptors name them."""
        found = set()
        try:
            with open(f"/proc/{self.proc.pid}/net/tcp") as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    if len(fields) > 9 and fields[3] == "0A":
                        found.add(f"socket:[{fields[9]}]")
        except OSError:
            pass
        return found

    def settle_fds(self):
        """After all sessions are gone the descriptors return to where they started."""
        if not self.check_fds:
            return
        end = time.monotonic() + proto_session.DEADLINE
        while True:
            now = self.fds()
            if self.baseline is None:
                self.baseline = now
                return
            # Sockets and files the start did not have; pipes and event descriptors come and go
            # with the runtime (the sanitizers open pipes of their own), so the count alone
            # could match while a session's connection or file is still open.
            # With a passive range the server keeps a range port's listener open for a second
            # after its transfer, for the next PASV: listening sockets are left out then.
            listening = self.listening_sockets() if PASV_RANGE else set()
            extra = [f for f in now if f not in self.baseline and f not in listening and
                     (f.startswith("socket:") or f.startswith("/"))]
            # Each kept listener also holds a spare descriptor (on /dev/null).
            kept = sum(1 for f in now if f in listening and f not in self.baseline)
            if not extra and len(now) <= len(self.baseline) + 2 + 2 * kept:
                return
            if time.monotonic() > end:
                raise Violation("descriptor leak", f"{len(now)} descriptors, "
                                f"{len(self.baseline)} at the start; extra: {extra[:8]}")
            time.sleep(0.05)

    def alive(self):
        if self.proc.poll() is not None:
            raise Violation("server died", f"exit code {self.proc.returncode}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.logfile.close()


class Stats:
    def __init__(self):
        self.rounds = self.actions = self.sessions = 0


def run_round(server, seed, rnd, actions=None, steps=60, stats=None, tag=""):
    """One round in a fresh folder; returns (violation or None, actions run, transcript)."""
    rng = random.Random(f"{seed}:{rnd}")
    subdir = f"r{rnd}{tag}"
    transcript = []
    folder = Folder(os.path.join(server.root, subdir), rng)
    slots = rng.randint(1, 4)
    world = World(server.port, folder, subdir, transcript.append)
    done = []
    todo = iter(actions) if actions is not None else None
    try:
        warm(server, folder, subdir)
        for _ in range(steps if todo is None else len(actions)):
            a = draw(world, rng, slots) if todo is None else next(todo)
            done.append(a)
            transcript.append("## " + describe_action(a))
            if not execute(world, a):
                done.pop()
                continue
            after_step(world, world.sessions.get(a["s"]))
            server.alive()
        teardown(world)
        server.settle_fds()
        settle_quarantined(server, folder)
        folder.check_unchanged()
        return None, done, transcript
    except (Violation, OSError) as v:
        if isinstance(v, OSError):
            v = Violation("socket error", f"{type(v).__name__}: {v}")
        transcript.append(f"!! {v}")
        return v, done, transcript
    finally:
        for s in world.sessions.values():
            if not s.closed:
                s.gone()
        if stats is not None:
            stats.rounds += 1
            stats.actions += len(done)
            stats.sessions += len(world.sessions)


def settle_quarantined(server, folder):
    """Checks the files whose upload was cut off with its session. Once the server's sockets
    and files are gone it has finished with them; still, and where its descriptors cannot be
    seen (under Wine), a file gets until the deadline to show what it must hold."""
    # A whole-file upload cut off with its session keeps its file aside until the server has
    # noticed the session's end (a busy machine, and Wine, may delay that); then the file is
    # either given its name or removed, and only then can the result be judged.
    end = time.monotonic() + proto_session.DEADLINE
    while (any(is_upload_temp(name) for name in os.listdir(folder.path)) and
           time.monotonic() < end):
        time.sleep(0.05)
    for st in list(folder.files.values()):
        if not st.quarantined:
            continue
        end = time.monotonic() + proto_session.DEADLINE
        writers = list(st.writers)
        while True:
            try:
                folder.settle(st)
                break
            except Violation:
                if time.monotonic() > end:
                    raise
                st.writers, st.quarantined = list(writers), True
                time.sleep(0.05)


def warm(server, folder, subdir):
    """Takes the descriptor baseline once, after a first session has come and gone."""
    if server.baseline is not None or not server.check_fds:
        return
    from proto_session import Session
    s = Session(0, server.port, folder, subdir, lambda line: None)
    s.command("QUIT", s.expect_text("221 Goodbye."))
    s.settle_queue("QUIT")
    while s.pump(1.0):
        pass
    s.gone()
    end = time.monotonic() + 2
    last = None
    while time.monotonic() < end:
        now = len(server.fds())
        if now == last:
            break
        last = now
        time.sleep(0.1)
    server.baseline = server.fds()


def fresh_replay(command, seed, rnd, actions, check_fds, tries=1):
    """Replays a recorded round against a new server; returns the violation or None."""
    for _ in range(tries):
        root = tempfile.mkdtemp(prefix="tessaro-proto-")
        os.makedirs(os.path.join(root, "root"))
        server = Server(command, os.path.join(root, "root"), check_fds)
        try:
            v, _, transcript = run_round(server, seed, rnd, actions)
        finally:
            server.stop()
            shutil.rmtree(root, ignore_errors=True)
        if v is not None:
            return v, transcript
    return None, None


def shrink(command, seed, rnd, actions, kind, check_fds, budget):
    """Delta debugging: drops chunks of actions while the same kind of failure remains."""
    end = time.monotonic() + budget
    best, best_log = list(actions), None
    n = 2
    while len(best) >= 2 and time.monotonic() < end:
        chunk = max(1, len(best) // n)
        reduced = False
        for start in range(0, len(best), chunk):
            if time.monotonic() > end:
                break
            trial = best[:start] + best[start + chunk:]
            v, log = fresh_replay(command, seed, rnd, trial, check_fds)
            if v is not None and v.kind == kind:
                best, best_log, reduced = trial, log, True
                n = max(n - 1, 2)
                break
        if not reduced:
            if chunk == 1:
                break
            n = min(n * 2, len(best))
    return best, best_log


def report(v, seed, rnd, actions, transcript, server_tail):
    print(f"\nFAILURE {v.kind}: {v.detail}")
    print(f"seed {seed} round {rnd}; replay with TESSARO_PROTO_SEED={seed} "
          f"TESSARO_PROTO_ROUND={rnd}")
    print(f"shortest sequence found ({len(actions)} actions):")
    for a in actions:
        print("   ", describe_action(a))
    row = {"what": v.kind, "seed": seed, "round": rnd, "actions": actions}
    print("regression row:", json.dumps(row))
    if transcript:
        print("client transcript of that sequence:")
        for line in transcript[-60:]:
            print("   ", line)
    if server_tail:
        print("server log (tail):\n" + server_tail)
    sys.stdout.flush()


def server_command(args):
    cmd = os.environ.get("TESSARO_PROTO_FTPD_CMD")
    if cmd:
        return shlex.split(cmd)
    path = args.ftpd or os.environ.get("TESSARO_FTPD")
    if not path:
        sys.exit("give the tessaro-ftpd path (argument, TESSARO_FTPD or TESSARO_PROTO_FTPD_CMD)")
    return [path]


def load_rows():
    with open(os.path.join(HERE, "regressions.json")) as f:
        return json.load(f)


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("ftpd", nargs="?")
    p.add_argument("--seconds", type=float,
                   default=float(os.environ.get("TESSARO_PROTO_SECONDS", "60")))
    p.add_argument("--seed", default=os.environ.get("TESSARO_PROTO_SEED"))
    p.add_argument("--round", type=int, default=os.environ.get("TESSARO_PROTO_ROUND"))
    p.add_argument("--steps", type=int, default=60, help="actions per round")
    p.add_argument("--keep-going", action="store_true", help="go on after a failure")
    p.add_argument("--no-rows", action="store_true", help="skip the regression rows")
    p.add_argument("--no-fd-check", action="store_true")
    p.add_argument("--row", help="run only this regression row (JSON, as printed)")
    p.add_argument("--pasv-range", default=os.environ.get("TESSARO_PROTO_PASV_RANGE"),
                   help='"auto" or START:SIZE (see TESSARO_PROTO_PASV_RANGE)')
    args = p.parse_args()
    global PASV_RANGE
    PASV_RANGE = args.pasv_range
    command = server_command(args)
    seed = args.seed or str(random.SystemRandom().randrange(10 ** 9))
    check_fds = not args.no_fd_check and os.environ.get("TESSARO_PROTO_FDCHECK", "1") != "0"
    budget = float(os.environ.get("TESSARO_PROTO_SHRINK_SECONDS", "120"))
    backend = os.environ.get("TESSARO_NET_BACKEND", "default")
    print(f"protocol test: seed {seed}, backend {backend}, {args.seconds:g} s, "
          f"passive range {PASV_RANGE or 'none'}, server {' '.join(command)}", flush=True)

    failures = []
    work = tempfile.mkdtemp(prefix="tessaro-proto-")
    os.makedirs(os.path.join(work, "root"))
    server = Server(command, os.path.join(work, "root"), check_fds)
    stats = Stats()
    start = time.monotonic()

    def failed(v, s, rnd, actions, transcript):
        tail = server.tail()
        saved = proto_session.DEADLINE
        proto_session.DEADLINE = min(saved, 4.0)
        print(f"\nround {rnd} failed ({v.kind}); shrinking {len(actions)} actions...", flush=True)
        again, log = fresh_replay(command, s, rnd, actions, check_fds, tries=3)
        if again is not None and again.kind == v.kind:
            actions, log2 = shrink(command, s, rnd, actions, v.kind, check_fds, budget)
            transcript = log2 or log
        else:
            print("(the failure did not come back on replay: timing; shown unshrunk)")
        proto_session.DEADLINE = saved
        report(v, s, rnd, actions, transcript, tail)
        failures.append(v.kind)

    try:
        rows = [] if args.no_rows or args.round is not None else load_rows()
        if args.row:
            rows = [json.loads(args.row)]
        for i, row in enumerate(rows):
            v, done, transcript = run_round(server, row["seed"], row["round"], row["actions"],
                                            stats=stats, tag=f"row{i}")
            print(f"regression row {i} ({row.get('what', '')}): {'FAILED' if v else 'ok'}",
                  flush=True)
            if v is not None:
                failed(v, row["seed"], row["round"], row["actions"], transcript)
                if not args.keep_going:
                    return 1
                server.stop()
                server = Server(command, os.path.join(work, "root"), check_fds)
        rnd = args.round if args.round is not None else 0
        while True:
            if args.row or args.round is None and time.monotonic() - start > args.seconds:
                break
            v, done, transcript = run_round(server, seed, rnd, steps=args.steps, stats=stats)
            if v is not None:
                failed(v, seed, rnd, done, transcript)
                if not args.keep_going or args.round is not None:
                    break
                server.stop()
                server = Server(command, os.path.join(work, "root"), check_fds)
            if args.round is not None:
                break
            rnd += 1
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)
        print(f"\n{stats.rounds} rounds, {stats.actions} actions, {stats.sessions} sessions in "
              f"{time.monotonic() - start:.0f} s; seed {seed}; "
              f"failures: {', '.join(failures) or 'none'}", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
