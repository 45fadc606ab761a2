#!/usr/bin/env python3
"""Common FTP clients, each with its default settings, against tessaro-ftpd: curl, wget, lftp,
rclone, ncftp, gio (gvfs), tnftp and Python's ftplib, in passive and, where the client has it,
active mode. A client that is not installed is skipped with a message. At the end a table
shows what ran and how it went.

The served tree has nested folders, names with blanks and non-ASCII letters, an empty file
and times on an odd second; beside it lies a sparse file above 4 GiB, whose size is read from
listings and SIZE and of which only a range is fetched."""

import ftplib
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from ftpd_harness import FtpdLoggingToFile  # noqa: E402

FTPD = None  # path of tessaro-ftpd, from the command line
USER, PASSWORD = "QX", "zq"
ODD_SECOND = 1700000001  # 2023-11-14 22:13:21 UTC

TREE = {
    "cue list.txt": b"cue 1\r\ncue 2\r\n",
    "empty.dat": b"",
    "show.bin": random.Random(7).randbytes(300001),
    "Bühne/Szene Ä.show": random.Random(8).randbytes(70001),
    "Bühne/tief/unten/ß.txt": "Grüße\n".encode(),
    "nested/a/b/deep file.bin": random.Random(9).randbytes(65536),
    "日本/名前.txt": "日本語\n".encode(),
}
HUGE_SIZE = 4 * 1024 ** 3 + 7
HUGE_TAIL = b"tail!!!"  # the last bytes of the sparse file

RESULTS = []  # (client, mode, what was shown, outcome)


def record(client, mode, shown, outcome="ok"):
    RESULTS.append((client, mode, shown, outcome))


def write_tree(folder, tree=TREE):
    for name, data in tree.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (ODD_SECOND, ODD_SECOND))


def tree_of(folder, skip=()):
    """Every file below folder, relative path to contents."""
    found = {}
    for dirpath, _, files in os.walk(folder):
        for name in files:
            if name in skip:
                continue
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def Ftpd(root, logfile):
    return FtpdLoggingToFile(FTPD, root, logfile)


def needs(*programs):
    missing = [p for p in programs if not shutil.which(p)]
    return unittest.skipIf(missing, "%s not installed (scripts/install-deps installs it)" %
                           ", ".join(missing))


class DefaultClients(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tessaro-clients-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.root = self.folder("root")
        self.source = self.folder("source")
        write_tree(os.path.join(self.root, "tree"))
        write_tree(self.source)
        with open(os.path.join(self.root, "big.bin"), "wb") as f:
            f.seek(HUGE_SIZE - len(HUGE_TAIL))
            f.write(HUGE_TAIL)
        self.ftpd = Ftpd(self.root, os.path.join(self.tmp, "ftpd.log"))
        self.addCleanup(self.ftpd.stop)
        # A home of its own, so that no user configuration of a client takes part.
        self.home = self.folder("home")
        self.env = dict(os.environ, HOME=self.home, LC_ALL="C.UTF-8")

    def folder(self, name):
        path = os.path.join(self.tmp, name)
        os.makedirs(path)
        return path

    def url(self, path=""):
        return "ftp://%s:%s@127.0.0.1:%d/%s" % (USER, PASSWORD, self.ftpd.port, path)

    def run_client(self, args, ok=True, timeout=60, **kw):
        kw.setdefault("cwd", self.tmp)
        kw.setdefault("env", self.env)
        result = subprocess.run(args, capture_output=True, timeout=timeout, **kw)
        if ok:
            self.assertEqual(result.returncode, 0, "%s\n%s\n%s" % (
                " ".join(args), result.stdout.decode("utf-8", "replace")[-2000:],
                result.stderr.decode("utf-8", "replace")[-2000:]))
        return result

    def assert_tree(self, folder, skip=()):
        got = tree_of(folder, skip)
        self.assertEqual(sorted(got), sorted(TREE), folder)
        for name, data in TREE.items():
            self.assertTrue(got[name] == data, "%s differs in %s" % (name, folder))

    def assert_odd_second_times(self, folder):
        """The source's odd-second times arrived exactly (the client sets them with MFMT)."""
        for name in TREE:
            self.assertEqual(os.stat(os.path.join(folder, name)).st_mtime, ODD_SECOND, name)

    def served(self, *names):
        return os.path.join(self.root, *names)

    # -- curl ---------------------------------------------------------------------------

    @needs("curl")
    def test_curl(self):
        for mode, opts in (("passive", []), ("active", ["-P", "127.0.0.1"])):
            with self.subTest(mode=mode):
                curl = ["curl", "-sS", "--max-time", "60", *opts]
                listing = self.run_client(curl + [self.url("tree/")]).stdout.decode()
                names = [line.split(None, 8)[8] for line in listing.splitlines()]
                self.assertEqual(sorted(names), sorted([".", "..", "Bühne", "cue list.txt",
                                                        "empty.dat", "nested", "show.bin",
                                                        "日本"]))
                got = os.path.join(self.tmp, "got.bin")
                self.run_client(curl + ["-o", got, self.url("tree/Bühne/Szene Ä.show")
                                        .replace(" ", "%20")])
                with open(got, "rb") as f:
                    self.assertTrue(f.read() == TREE["Bühne/Szene Ä.show"])
                self.run_client(curl + ["-T", got, self.url("up-%s.bin" % mode)])
                with open(self.served("up-%s.bin" % mode), "rb") as f:
                    self.assertTrue(f.read() == TREE["Bühne/Szene Ä.show"])
                self.run_client(curl + ["--ftp-create-dirs", "-T", got,
                                        self.url("made-%s/deeper/x.bin" % mode)])
                self.assertTrue(os.path.isfile(self.served("made-%s" % mode, "deeper", "x.bin")))
                # A missing folder is an error, not an empty listing.
                missing = self.run_client(curl + [self.url("nosuch/")], ok=False)
                self.assertNotEqual(missing.returncode, 0)
                self.assertEqual(missing.stdout, b"")
                # The file above 4 GiB: its size from SIZE, and only its last bytes fetched.
                head = self.run_client(curl + ["-I", self.url("big.bin")]).stdout.decode()
                self.assertIn("Content-Length: %d" % HUGE_SIZE, head)
                tail = self.run_client(curl + ["-r", "%d-" % (HUGE_SIZE - 7),
                                               self.url("big.bin")]).stdout
                self.assertEqual(tail, HUGE_TAIL)
                record("curl", mode, "LIST, RETR, STOR, --ftp-create-dirs, missing folder "
                       "fails, SIZE and a range of the >4 GiB file")

    # -- wget ---------------------------------------------------------------------------

    @needs("wget")
    def test_wget(self):
        for mode, opts in (("passive", []), ("active", ["--no-passive-ftp"])):
            with self.subTest(mode=mode):
                into = self.folder("wget-" + mode)
                self.run_client(["wget", "-q", "-m", *opts, self.url("tree/")], cwd=into)
                site = os.path.join(into, "127.0.0.1:%d" % self.ftpd.port, "tree")
                self.assert_tree(site, skip=(".listing",))
                record("wget", mode, "-m reproduces the tree")
        for mode, opts in (("passive", []), ("active", ["--no-passive-ftp"])):
            with self.subTest(mode=mode):
                started = time.monotonic()
                missing = self.run_client(["wget", "-q", *opts, self.url("tree/nosuch.txt")],
                                          ok=False, timeout=30)
                elapsed = time.monotonic() - started
                self.assertEqual(missing.returncode, 8, missing.stderr)
                self.assertLess(elapsed, 2.0)
                record("wget", mode, "a missing file exits 8 in %.1f s" % elapsed)

    # -- lftp ---------------------------------------------------------------------------

    def lftp(self, commands, mode):
        # Active mode is lftp's one setting here; everything else is as installed.
        script = "set cmd:fail-exit yes; %s%s; quit" % (
            "set ftp:passive-mode off; " if mode == "active" else "", commands)
        return self.run_client(["lftp", "-u", "%s,%s" % (USER, PASSWORD), "-p",
                                str(self.ftpd.port), "-e", script, "127.0.0.1"])

    @needs("lftp")
    def test_lftp(self):
        # A look-alike of the served folder inside it: a client that walks the path PWD
        # shows name by name from "/C:" on must not end up there.
        inner = self.root.lstrip("/")
        decoy = os.path.join(self.root, inner, "sub")
        for mode in ("passive", "active"):
            with self.subTest(mode=mode):
                for folder in (self.served("sub"), decoy):
                    os.makedirs(folder, exist_ok=True)
                    with open(os.path.join(folder, "f"), "wb") as f:
                        f.write(b"x")
                self.lftp("cd sub; rm f", mode)
                self.assertFalse(os.path.exists(self.served("sub", "f")))
                self.assertTrue(os.path.exists(os.path.join(decoy, "f")), "decoy touched")

                up, down = "up-" + mode, os.path.join(self.tmp, "lftp-down-" + mode)
                self.lftp("mirror -R source %s; mirror %s %s" % (up, up, down), mode)
                self.assert_tree(self.served(up))
                self.assert_odd_second_times(self.served(up))
                self.assert_tree(down)
                record("lftp", mode, "cd sub; rm f leaves the decoy; mirror -R and mirror "
                       "byte-exact")

    # -- rclone -------------------------------------------------------------------------

    @needs("rclone")
    def test_rclone(self):
        obscured = self.run_client(["rclone", "obscure", PASSWORD]).stdout.decode().strip()
        config = os.path.join(self.tmp, "rclone.conf")
        open(config, "w").close()
        env = dict(self.env, RCLONE_CONFIG=config, RCLONE_CONFIG_TESSARO_TYPE="ftp",
                   RCLONE_CONFIG_TESSARO_HOST="127.0.0.1",
                   RCLONE_CONFIG_TESSARO_PORT=str(self.ftpd.port),
                   RCLONE_CONFIG_TESSARO_USER=USER, RCLONE_CONFIG_TESSARO_PASS=obscured)
        # rclone's FTP has no active mode. "/up" is an absolute path: "/" is the served folder.
        remote = "tessaro:/up"
        self.run_client(["rclone", "sync", self.source, remote], env=env)
        self.assert_tree(self.served("up"))
        self.assert_odd_second_times(self.served("up"))
        again = self.run_client(["rclone", "sync", self.source, remote, "-v"], env=env)
        log = again.stderr.decode("utf-8", "replace")
        self.assertNotIn("Copied", log, log)
        self.assertNotIn("Updated modification time", log, log)
        self.run_client(["rclone", "check", self.source, remote], env=env)
        down = os.path.join(self.tmp, "rclone-down")
        self.run_client(["rclone", "sync", remote, down], env=env)
        self.assert_tree(down)
        record("rclone", "passive", "sync twice (second copies nothing), check clean, "
               "sync down byte-exact")

    # -- ncftp --------------------------------------------------------------------------

    @needs("ncftp", "ncftpput")
    def test_ncftp(self):
        for mode, opts in (("passive", []), ("active", ["-E"])):
            with self.subTest(mode=mode):
                made = "made-" + mode
                self.run_client(["ncftp", "-u", USER, "-p", PASSWORD, "-P", str(self.ftpd.port),
                                 "127.0.0.1"], input=b"mkdir %s\nquit\n" % made.encode())
                self.assertTrue(os.path.isdir(self.served(made)), "ncftp mkdir created nothing")
                # Into the folder just made, named from "/", the served folder.
                self.run_client(["ncftpput", *opts, "-u", USER, "-p", PASSWORD, "-P",
                                 str(self.ftpd.port), "-R", "127.0.0.1", "/" + made,
                                 self.source])
                self.assert_tree(self.served(made, os.path.basename(self.source)))
                record("ncftp", mode, "mkdir creates the folder; ncftpput -R byte-exact")

    # -- gio / gvfs ---------------------------------------------------------------------

    @needs("gio", "dbus-run-session")
    def test_gio(self):
        if not any(os.path.exists(os.path.join(d, "gvfsd-ftp"))
                   for d in ("/usr/libexec", "/usr/lib/gvfs", "/usr/libexec/gvfs")):
            self.skipTest("the gvfs FTP backend (gvfs-backends) is not installed")
        location = "ftp://%s@127.0.0.1:%d/" % (USER, self.ftpd.port)
        # The desktop's way: a session bus, a mount (the password on the prompt), then the
        # file manager's calls. Each step's output follows its marker line.
        script = ("printf '%s\\n' | gio mount '%s' >/dev/null || exit 90; "
                  "echo @list; gio list '%s'tree/; echo @info; gio info '%s'big.bin; "
                  "echo @missing; gio info '%s'nosuch.txt; echo status=$?; "
                  "gio mount -u '%s'" % (PASSWORD, location, location, location, location,
                                         location))
        result = self.run_client(["dbus-run-session", "--", "sh", "-c", script], ok=False,
                                 timeout=60)
        out = result.stdout.decode("utf-8", "replace")
        err = result.stderr.decode("utf-8", "replace")
        if result.returncode == 90:
            # Without a working gvfs daemon the mount never reaches the server.
            with open(self.ftpd.logfile, errors="replace") as f:
                reached = "USER " + USER in f.read()
            if not reached:
                self.skipTest("gvfs does not run headless here: " + err.strip()[:200])
            self.fail("gio mount failed: " + err)
        parts = dict(re.findall(r"@(\w+)\n(.*?)(?=\n@|\Z)", out, re.S))
        self.assertEqual(sorted(parts.get("list", "").splitlines()),
                         sorted(["Bühne", "cue list.txt", "empty.dat", "nested", "show.bin",
                                 "日本"]), out + err)
        self.assertIn("type: regular", parts.get("info", ""), out)
        self.assertIn("standard::size: %d" % HUGE_SIZE, parts.get("info", ""), out)
        self.assertNotIn("status=0", parts.get("missing", ""), out)
        record("gio (gvfs)", "passive", "mount, list, info of the >4 GiB file, missing file")

    # -- tnftp --------------------------------------------------------------------------

    @needs("tnftp")
    def test_tnftp_mget(self):
        for mode in ("passive", "active"):
            with self.subTest(mode=mode):
                into = self.folder("tnftp-" + mode)
                script = "user %s %s\n%scd tree\nprompt\nmget *\nquit\n" % (
                    USER, PASSWORD, "passive off\n" if mode == "active" else "")
                self.run_client(["tnftp", "-n", "127.0.0.1", str(self.ftpd.port)],
                                input=script.encode(), cwd=into)
                got = tree_of(into)
                for name, data in TREE.items():
                    if "/" not in name:
                        self.assertTrue(got.get(name) == data, name)
                # NLST names no "." or "..", so mget asks for neither.
                with open(self.ftpd.logfile, errors="replace") as f:
                    log = f.read()
                self.assertNotIn("RETR .\n", log)
                self.assertNotIn("RETR ..\n", log)
                record("tnftp", mode, "mget * fetches the files, no '.' or '..'")

    # -- ftplib -------------------------------------------------------------------------

    def test_ftplib_abort(self):
        for passive in (True, False):
            mode = "passive" if passive else "active"
            with self.subTest(mode=mode):
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", self.ftpd.port, timeout=10)
                ftp.login(USER, PASSWORD)
                ftp.set_pasv(passive)
                ftp.voidcmd("TYPE I")
                conn = ftp.transfercmd("RETR big.bin")
                self.assertTrue(conn.recv(65536))
                started = time.monotonic()
                ftp.abort()
                elapsed = time.monotonic() - started
                conn.close()
                self.assertLess(elapsed, 1.0)
                ftp.sendcmd("NOOP")
                ftp.quit()
                record("ftplib", mode, "abort() during RETR returns in %.2f s" % elapsed)


def print_table(skipped):
    for test, reason in skipped:
        record(test.id().split(".")[-1], "-", "skipped: " + reason, "skipped")
    if not RESULTS:
        return
    widths = [max(len(r[i]) for r in RESULTS + [("client", "mode", "shown", "")])
              for i in range(3)]
    line = "%-*s  %-*s  %s"
    print("\n" + line % (widths[0], "client", widths[1], "mode", "shown"), file=sys.stderr)
    for client, mode, shown, _ in RESULTS:
        print(line % (widths[0], client, widths[1], mode, shown), file=sys.stderr)


if __name__ == "__main__":
    FTPD = sys.argv.pop(1)
    program = unittest.main(verbosity=2, exit=False)
    print_table(program.result.skipped)
    sys.exit(0 if program.result.wasSuccessful() else 1)
