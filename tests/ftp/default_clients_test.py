#!/usr/bin/env python3
"""Common FTP clients, each with its default settings, against tessaro-ftpd: curl, wget, lftp,
rclone, ncftp, gio (gvfs), tnftp, Python's ftplib, Node's ftp package, Midnight Commander and
busybox, in passive and, where the client has it, active mode, over IPv4 and, where the client
goes there by itself, IPv6. The server listens as it does by default, on every IPv4 and IPv6
address. A client that is not installed is skipped with a message. At the end a table shows
what ran and how it went.

The served tree has nested folders, names with blanks and non-ASCII letters (ASCII ones against
the Windows build, which sends names in its ANSI code page), an empty file
and times on an odd second; beside it lies a sparse file above 4 GiB, whose size is read from
listings and SIZE and of which only a range is fetched."""

import ftplib
import json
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
from ftpd_harness import FtpdLoggingToFile  # noqa: E402

# Node's ftp package, installed by scripts/install-deps beside its driver script.
NODE_CLIENT = os.path.join(HERE, "node", "ftp_client.js")
NODE_PACKAGE = os.path.join(HERE, "node", "node_modules", "ftp")

FTPD = None  # path of tessaro-ftpd, from the command line
USER, PASSWORD = "QX", "zq"
ODD_SECOND = 1700000001  # 2023-11-14 22:13:21 UTC

# Names with non-ASCII letters where the server sends names in UTF-8 (Linux). Windows sends
# them in its ANSI code page, which the clients here (in a UTF-8 locale) would not read back
# as written: against tessaro-ftpd.exe (its Wine wrapper) the names are ASCII.
STAGE, SHOW, DEEP, FAR, FAR_FILE = "Bühne", "Szene Ä.show", "ß.txt", "日本", "名前.txt"
ASCII_NAMES = ("Buehne", "Szene Ae.show", "ss.txt", "Nihon", "namae.txt")


def make_tree():
    return {
        "cue list.txt": b"cue 1\r\ncue 2\r\n",
        "empty.dat": b"",
        "show.bin": random.Random(7).randbytes(300001),
        STAGE + "/" + SHOW: random.Random(8).randbytes(70001),
        STAGE + "/tief/unten/" + DEEP: "Grüße\n".encode(),
        "nested/a/b/deep file.bin": random.Random(9).randbytes(65536),
        FAR + "/" + FAR_FILE: "日本語\n".encode(),
    }


TREE = make_tree()
HUGE_SIZE = 4 * 1024 ** 3 + 7
HUGE_TAIL = b"tail!!!"  # the last bytes of the sparse file

RESULTS = []  # (client, mode, what was shown, outcome)


def record(client, mode, shown, outcome="ok"):
    RESULTS.append((client, mode, shown, outcome))


def write_tree(folder, tree=None):
    for name, data in (TREE if tree is None else tree).items():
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
    # Every address of both families, as the server listens by default.
    return FtpdLoggingToFile(FTPD, root, logfile, addr="any")


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


needs_ipv6 = unittest.skipUnless(has_ipv6_loopback(),
                                 "this machine has no IPv6 loopback address ::1")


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

    def url(self, path="", host="127.0.0.1"):
        return "ftp://%s:%s@%s:%d/%s" % (USER, PASSWORD, host, self.ftpd.port, path)

    def server_log(self):
        with open(self.ftpd.logfile, encoding="utf-8", errors="replace") as f:
            return f.read()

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
                self.assertEqual(sorted(names), sorted([STAGE, "cue list.txt", "empty.dat",
                                                        "nested", "show.bin", FAR]))
                got = os.path.join(self.tmp, "got.bin")
                self.run_client(curl + ["-o", got, self.url("tree/%s/%s" % (STAGE, SHOW))
                                        .replace(" ", "%20")])
                with open(got, "rb") as f:
                    self.assertTrue(f.read() == TREE[STAGE + "/" + SHOW])
                self.run_client(curl + ["-T", got, self.url("up-%s.bin" % mode)])
                with open(self.served("up-%s.bin" % mode), "rb") as f:
                    self.assertTrue(f.read() == TREE[STAGE + "/" + SHOW])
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

    @needs("curl")
    def test_curl_extended_modes(self):
        """curl tries EPSV (passive) and EPRT (-P) first: both are served, over IPv4 and IPv6,
        and nothing curl sends is refused."""
        hosts = ["127.0.0.1"] + (["[::1]"] if has_ipv6_loopback() else [])
        for host in hosts:
            for mode, opts, command in (("EPSV", [], "> EPSV"), ("EPRT", ["-P", "-"], "> EPRT |")):
                with self.subTest(host=host, mode=mode):
                    curl = ["curl", "-sS", "-v", "--max-time", "60", *opts]
                    got = self.run_client(curl + [self.url("tree/show.bin", host)])
                    self.assertTrue(got.stdout == TREE["show.bin"])
                    name = "up-%s-%s.bin" % (mode, "v6" if ":" in host else "v4")
                    sent = self.run_client(curl + ["-T", os.path.join(self.source, "show.bin"),
                                                   self.url(name, host)])
                    with open(self.served(name), "rb") as f:
                        self.assertTrue(f.read() == TREE["show.bin"])
                    for result in (got, sent):
                        trace = result.stderr.decode("utf-8", "replace")
                        self.assertIn(command, trace)
                        refused = re.findall(r"^< [45]\d\d .*$", trace, re.M)
                        self.assertEqual(refused, [], trace)
                    record("curl", "%s %s" % (mode, host), "RETR and STOR, no refused command")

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

    @needs("lftp")
    def test_lftp_ls_of_a_folder_and_no_tls_round_trips(self):
        """lftp's ls of a folder lists the folder's contents, without "." and ".."; it asks
        FEAT before it logs in and, given the list, sends no PROT before its transfers."""
        for mode in ("passive", "active"):
            with self.subTest(mode=mode):
                script = "set cmd:fail-exit yes; %sls tree/nested/a; ls tree; get tree/" \
                         "show.bin -o %s; quit" % (
                             "set ftp:passive-mode off; " if mode == "active" else "",
                             os.path.join(self.tmp, "lftp-got-" + mode))
                result = self.run_client(["lftp", "-d", "-u", "%s,%s" % (USER, PASSWORD), "-p",
                                          str(self.ftpd.port), "-e", script, "127.0.0.1"])
                names = [line.split(None, 8)[8]
                         for line in result.stdout.decode("utf-8").splitlines()]
                self.assertEqual(names[0], "b")
                self.assertEqual(sorted(names[1:]), sorted([STAGE, "cue list.txt", "empty.dat",
                                                            "nested", "show.bin", FAR]))
                trace = result.stderr.decode("utf-8", "replace")
                self.assertNotIn("PROT", trace)
                self.assertLess(trace.index("<--- 211-Extensions supported:"),
                                trace.index("---> USER"))
                with open(os.path.join(self.tmp, "lftp-got-" + mode), "rb") as f:
                    self.assertTrue(f.read() == TREE["show.bin"])
                record("lftp", mode, "ls DIR lists its contents, no '.'/'..'; FEAT before "
                       "login; no PROT in the trace")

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
                         sorted([STAGE, "cue list.txt", "empty.dat", "nested", "show.bin",
                                 FAR]), out + err)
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
                # mget of a folder's files keeps the folder in the names it fetches, so the
                # files arrive in the same folder here (which tnftp wants to exist).
                os.makedirs(os.path.join(into, STAGE))
                script = ("user %s %s\n%scd tree\nprompt\nmget *\nmget %s/*.show\n"
                          "ls nested\nquit\n" % (USER, PASSWORD,
                                                  "passive off\n" if mode == "active" else "",
                                                  STAGE))
                out = self.run_client(["tnftp", "-n", "127.0.0.1", str(self.ftpd.port)],
                                      input=script.encode(), cwd=into).stdout
                got = tree_of(into)
                for name, data in TREE.items():
                    if "/" not in name or name.endswith(".show"):
                        self.assertTrue(got.get(name) == data, name)
                self.assertEqual(sorted(got), sorted(n for n in TREE
                                                     if "/" not in n or n.endswith(".show")))
                # ls of a folder: its one entry.
                self.assertRegex(out.decode("utf-8", "replace"), r"(?m)^drw-rw-rw- .* a$")
                # NLST names no "." or "..", so mget asks for neither.
                with open(self.ftpd.logfile, errors="replace") as f:
                    log = f.read()
                self.assertNotIn("RETR .\n", log)
                self.assertNotIn("RETR ..\n", log)
                record("tnftp", mode, "mget * fetches the files, no '.' or '..'; mget DIR/glob "
                       "fetches from DIR; ls DIR")

    # -- ftplib -------------------------------------------------------------------------

    def test_ftplib_listings_and_mkd(self):
        hosts = ["127.0.0.1"] + (["::1"] if has_ipv6_loopback() else [])
        for host in hosts:
            for passive in (True, False):
                mode = ("passive" if passive else "active") + " " + host
                with self.subTest(mode=mode):
                    ftp = ftplib.FTP()
                    ftp.connect(host, self.ftpd.port, timeout=10)
                    ftp.login(USER, PASSWORD)
                    ftp.set_pasv(passive)
                    # A folder is listed by its contents; NLST's names keep the folder as it
                    # was named, so each one can be fetched as it stands.
                    self.assertEqual(ftp.nlst("tree/nested/a"), ["tree/nested/a/b"])
                    self.assertEqual(ftp.nlst("tree/nested/a/"), ["tree/nested/a/b"])
                    shows = "tree/%s/*.show" % STAGE
                    self.assertEqual(ftp.nlst(shows), ["tree/%s/%s" % (STAGE, SHOW)])
                    for name in ftp.nlst(shows):
                        data = []
                        ftp.retrbinary("RETR " + name, data.append)
                        self.assertTrue(b"".join(data) == TREE[STAGE + "/" + SHOW])
                    lines = []
                    ftp.dir("tree/nested", lines.append)
                    self.assertEqual([line.split(None, 8)[8] for line in lines], ["a"])
                    # mkd() returns the new folder's path, which PWD shows once inside it.
                    made = ftp.mkd("made-" + mode.replace(" ", "-").replace(":", ""))
                    ftp.cwd(made)
                    self.assertEqual(ftp.pwd(), made)
                    ftp.quit()
                    record("ftplib", mode, "nlst(dir), nlst(dir/glob) and RETR of its names, "
                           "dir(dir), mkd() gives the path")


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

    # -- Node's ftp package, Midnight Commander, busybox ------------------------------------

    @needs("node")
    def test_node_ftp_list_and_recursive_delete(self):
        if not os.path.isdir(NODE_PACKAGE):
            self.skipTest("Node's ftp package is not installed (scripts/install-deps "
                          "installs it)")
        # The package reads names as Latin-1, so the tree it deletes has ASCII names only.
        write_tree(self.served("gone"), {"a file.txt": b"a", "sub/b.txt": b"b",
                                         "sub/deeper/c.txt": b"c", "sub/empty.dat": b""})
        result = self.run_client(["node", NODE_CLIENT, "127.0.0.1", str(self.ftpd.port), USER,
                                  PASSWORD, "tree/nested/a", "gone"], ok=False)
        out = [json.loads(line) for line in result.stdout.decode().splitlines()]
        self.assertEqual(out, [{"list": ["b"]}, {"deleted": True}],
                         result.stderr.decode("utf-8", "replace"))
        self.assertFalse(os.path.exists(self.served("gone")))
        record("node ftp", "passive", "list(dir) lists its contents; rmdir(dir, true) removes "
               "the tree")

    @needs("mc", "tmux")
    def test_midnight_commander_copy(self):
        """Midnight Commander copies a file into an FTP panel with F5, keeping its mode with
        SITE CHMOD, which is answered as a success."""
        source = self.folder("mc-source")
        with open(os.path.join(source, "cue.txt"), "wb") as f:
            f.write(b"mc copy\n")
        os.makedirs(self.served("mc"))
        socket_name = "tessaro-mc-%d" % os.getpid()
        tmux = ["tmux", "-L", socket_name]
        panel = "ftp://%s:%s@127.0.0.1:%d/mc" % (USER, PASSWORD, self.ftpd.port)
        self.run_client(tmux + ["new-session", "-d", "-x", "160", "-y", "40",
                                "env HOME=%s TERM=xterm mc -u --nocolor %s %s" % (
                                    self.home, source, panel)])
        self.addCleanup(subprocess.run, tmux + ["kill-server"], capture_output=True)

        def screen_shows(text, timeout=20):
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                shown = subprocess.run(tmux + ["capture-pane", "-p"], capture_output=True)
                if text in shown.stdout.decode("utf-8", "replace"):
                    return True
                time.sleep(0.1)
            return False

        self.assertTrue(screen_shows("cue.txt") and screen_shows("127.0.0.1"), "no panels")
        self.run_client(tmux + ["send-keys", "Down"])
        self.run_client(tmux + ["send-keys", "F5"])
        self.assertTrue(screen_shows("Preserve attributes"), "no copy dialog")
        self.run_client(tmux + ["send-keys", "Enter"])
        deadline = time.monotonic() + 30
        while "SITE CHMOD" not in self.server_log() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.run_client(tmux + ["send-keys", "F10"])
        log = self.server_log()
        self.assertRegex(log, r"Client-Command: SITE CHMOD \d+ /mc/cue.txt\r?\n.*Answer to "
                              r"client: 200 SITE CHMOD command ok\.")
        self.assertNotIn("command not understood", log)
        with open(self.served("mc", "cue.txt"), "rb") as f:
            self.assertEqual(f.read(), b"mc copy\n")
        record("mc", "passive", "F5 copy into an FTP panel; SITE CHMOD answered 200")

    @needs("busybox")
    @needs_ipv6
    def test_busybox_over_ipv6(self):
        """busybox's ftpget and ftpput try the address they are given and nothing else."""
        got = os.path.join(self.tmp, "bb-got.bin")
        common = ["-u", USER, "-p", PASSWORD, "-P", str(self.ftpd.port), "::1"]
        self.run_client(["busybox", "ftpget", *common, got, "tree/show.bin"])
        with open(got, "rb") as f:
            self.assertTrue(f.read() == TREE["show.bin"])
        self.run_client(["busybox", "ftpput", *common, "bb-up.bin", got])
        with open(self.served("bb-up.bin"), "rb") as f:
            self.assertTrue(f.read() == TREE["show.bin"])
        log = self.server_log()
        self.assertIn("::1 connected", log)
        self.assertNotIn("Answer to client: 5", log)
        record("busybox", "EPSV ::1", "ftpget and ftpput to ::1")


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
    if FTPD.endswith((".exe", "-wine")):
        STAGE, SHOW, DEEP, FAR, FAR_FILE = ASCII_NAMES
        TREE = make_tree()
    program = unittest.main(verbosity=2, exit=False)
    print_table(program.result.skipped)
    sys.exit(0 if program.result.wasSuccessful() else 1)
