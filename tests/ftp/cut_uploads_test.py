#!/usr/bin/env python3
"""Uploads cut the ways a show day cuts them, against tessaro-ftpd (or tessaro-ftpd.exe under
Wine): every cut {reset of the data connection, ABOR, QUIT after a partial send, control
connection dropped, server stopped in order, server killed} of every upload {STOR over an
existing file, STOR of a new name, STOU, APPE, REST+STOR} leaves the old file byte-exact, no
new file, or (appends and resumes, which write in place) the old file with a prefix of the
sent bytes in place; never a temporary name a client can see. Also: the same uploads not cut
end in their success reply with the file whole; on Linux, a trace of the server's system calls
shows the flushes before the 226; a full disk during a replacing STOR fails it, keeps the old
file and lets other sessions go on.

usage: cut_uploads_test.py <tessaro-ftpd or its Wine wrapper>
"""

import ftplib
import os
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from ftpd_harness import FtpdLoggingToFile  # noqa: E402

FTPD = os.environ.get("TESSARO_FTPD") or sys.argv[1]
# The Wine wrapper is a shell script; SIGUSR1 makes it end the Windows process at once.
UNDER_WINE = open(FTPD, "rb").read(2) == b"#!"
KILL_SIGNAL = signal.SIGUSR1 if UNDER_WINE else signal.SIGKILL
TIMEOUT = 30 if UNDER_WINE else 10

OLD = os.urandom(3 << 20)          # the good show on the server
NEW = os.urandom(3 << 20)          # the one a console is saving over it
CUT_AFTER = 100 * 1024             # bytes the console gets out before the cut
RESUME_AT = 1000
TEMP = re.compile(r"^\.tessaro-upload-[0-9a-fA-F]{16}\.tmp$", re.I)

# upload kind: (commands before the transfer, transfer command, file written, existed before)
KINDS = {
    "STOR over an existing file": ([], "STOR show.esf", "show.esf", True),
    "STOR of a new name": ([], "STOR new.esf", "new.esf", False),
    "STOU": ([], "STOU", None, False),
    "APPE": ([], "APPE show.esf", "show.esf", True),
    "REST+STOR": ([f"REST {RESUME_AT}"], "STOR show.esf", "show.esf", True),
}
CUTS = ["reset of the data connection", "ABOR", "QUIT after a partial send",
        "control connection dropped", "server stopped in order", "server killed"]


def reset_close(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def common_prefix(a, b):
    n = min(len(a), len(b))
    step = 4096
    i = 0
    while i < n and a[i:i + step] == b[i:i + step]:
        i += step
    i = min(i, n)
    while i > 0 and a[:i] != b[:i]:
        i -= 1
    return i


def wait_closed_by_peer(sock, timeout):
    """Reads until the peer closes or resets the connection; False on timeout."""
    sock.settimeout(timeout)
    try:
        while sock.recv(65536):
            pass
    except socket.timeout:
        return False
    except OSError:
        pass
    return True


def left_in_place(kind, disk):
    """What an unfinished upload of the kind may leave: the old file (none for a new name), or
    for an append or a resume the old file with a prefix of the sent bytes in place."""
    existed = KINDS[kind][3]
    if disk == (OLD if existed else None):
        return True
    if disk is None or kind not in ("APPE", "REST+STOR"):
        return False
    at = len(OLD) if kind == "APPE" else RESUME_AT
    k = common_prefix(disk[at:], NEW[:CUT_AFTER])
    return disk == OLD[:at] + NEW[:k] + OLD[at + k:]


class Server:
    def __init__(self, root, logfile, preexec_fn=None):
        self.root = root
        self.ftpd = FtpdLoggingToFile(FTPD, root, logfile, preexec_fn=preexec_fn)
        self.port = self.ftpd.port

    def login(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=TIMEOUT)
        ftp.login("QX", "zq")
        return ftp

    def stop(self):
        self.ftpd.stop()

    def ended(self):
        try:
            self.ftpd.proc.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            return False
        self.ftpd.log.close()
        return True


class CutUploads(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.base = self.tmp.name
        self.root = os.path.join(self.base, "root")
        os.makedirs(self.root)
        self.server = Server(self.root, os.path.join(self.base, "ftpd.log"))

    def tearDown(self):
        self.server.stop()
        self.tmp.cleanup()

    def restart(self, preexec_fn=None):
        self.server = Server(self.root, os.path.join(self.base, f"ftpd-{time.monotonic()}.log"),
                             preexec_fn)

    def folder(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path)
        with open(os.path.join(path, "show.esf"), "wb") as f:
            f.write(OLD)
        return path

    def read(self, path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def visible_names(self, folder):
        ftp = self.server.login()
        ftp.cwd(folder)
        names = set(ftp.nlst("-a")) - {".", ".."}
        listing = []
        ftp.retrlines("LIST -a", listing.append)
        ftp.quit()
        for line in listing:
            self.assertIsNone(re.search(r"\.tessaro-upload-", line), line)
        return names

    def test_every_cut_of_every_upload(self):
        for cut in CUTS:
            for kind in KINDS:
                with self.subTest(cut=cut, kind=kind):
                    self.one_cut(cut, kind, f"c{CUTS.index(cut)}k{list(KINDS).index(kind)}")

    def one_cut(self, cut, kind, folder_name):
        path = self.folder(folder_name)
        ftp = self.server.login()
        ftp.sendcmd("TYPE I")
        conn, name = self.begin_upload(ftp, kind, folder_name)
        conn.sendall(NEW[:CUT_AFTER])
        replies = []
        server_ended = False
        if cut == "reset of the data connection":
            reset_close(conn)
            replies.append(self.reply(ftp))
        elif cut == "ABOR":
            ftp.sock.sendall(b"ABOR\r\n")
            replies += [self.reply(ftp), self.reply(ftp)]
            conn.close()
        elif cut == "QUIT after a partial send":
            ftp.sock.sendall(b"QUIT\r\n")
            replies += [self.reply(ftp), self.reply(ftp)]
            conn.close()  # a client that quits closes its data connection cleanly
        elif cut == "control connection dropped":
            ftp.file.close()
            reset_close(ftp.sock)
            # The data connection stays until the server drops it; closing it cleanly then
            # must not count as the end of the file.
            self.assertTrue(wait_closed_by_peer(conn, TIMEOUT))
            conn.close()
        elif cut == "server stopped in order":
            self.server.ftpd.proc.send_signal(signal.SIGTERM)
            self.assertTrue(self.server.ended())
            server_ended = True
            conn.close()
        else:
            # Killed once the sent bytes are written (aside, or in place).
            self.wait_written(kind, path, name)
            self.server.ftpd.proc.send_signal(KILL_SIGNAL)
            self.assertTrue(self.server.ended())
            server_ended = True
            conn.close()
        for r in replies:
            self.assertFalse(r.startswith("226") or r.startswith("250"), (cut, kind, replies))
        if cut == "ABOR":
            self.assertTrue(replies[0].startswith("426 "), replies)
            self.assertEqual(replies[1], "225 ABOR command successful.")
        elif cut == "QUIT after a partial send":
            self.assertTrue(replies[0].startswith("426 "), replies)
            self.assertEqual(replies[1], "221 Goodbye.")
        elif replies:
            self.assertTrue(replies[0].startswith("426 "), replies)
        try:
            ftp.close()
        except OSError:
            pass
        if server_ended:
            self.restart()

        self.assertTrue(left_in_place(kind, self.read(os.path.join(path, name))),
                        f"{cut} / {kind}: {name} holds "
                        f"{len(self.read(os.path.join(path, name)) or b'')} bytes")
        visible = self.visible_names(folder_name)
        expected = {"show.esf"}
        twins = {n for n in visible if re.match(r"^FTP[0-9A-F]{1,4}\.tmp$", n, re.I)}
        if kind == "STOU" and cut == "server killed":
            expected |= twins  # STOU's reserved twin stays, as it does after a success
        self.assertEqual(visible, expected, f"{cut} / {kind}")
        on_disk = [n for n in os.listdir(path) if TEMP.match(n)]
        if cut != "server killed":
            self.assertEqual(on_disk, [], f"{cut} / {kind}: temporary file left")
        elif on_disk:
            # A leftover is hidden, and goes at the next replacing upload into its folder.
            ftp = self.server.login()
            ftp.cwd(folder_name)
            self.assertTrue(ftp.storbinary("STOR other.esf", _Reader(b"x")).startswith("226"))
            ftp.quit()
            self.assertEqual([n for n in os.listdir(path) if TEMP.match(n)], [])

    def wait_written(self, kind, path, name):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if kind == "APPE":
                done = len(self.read(os.path.join(path, name)) or b"") == len(OLD) + CUT_AFTER
            elif kind == "REST+STOR":
                disk = self.read(os.path.join(path, name)) or b""
                done = disk[RESUME_AT:RESUME_AT + CUT_AFTER] == NEW[:CUT_AFTER]
            else:
                done = any(TEMP.match(n) and os.path.getsize(os.path.join(path, n)) == CUT_AFTER
                           for n in os.listdir(path))
            if done:
                return
            time.sleep(0.02)
        self.fail(f"{kind}: the sent bytes were not written within {TIMEOUT} s")

    def begin_upload(self, ftp, kind, folder):
        before, command, name, _ = KINDS[kind]
        ftp.cwd(folder)
        for line in before:
            ftp.sendcmd(line)
        conn, _ = ftp.ntransfercmd(command)
        if name is None:
            # "150 Opening data connection for C:\...\FTP1A2B."
            name = re.split(r"[\\/]", ftp.lastresp_text)[-1].rstrip(".")
        return conn, name

    def reply(self, ftp):
        try:
            return ftp.getresp()
        except ftplib.Error as e:
            return str(e)

    def test_uncut_uploads_end_whole(self):
        for kind in KINDS:
            with self.subTest(kind=kind):
                folder_name = f"whole{list(KINDS).index(kind)}"
                path = self.folder(folder_name)
                ftp = self.server.login()
                ftp.sendcmd("TYPE I")
                conn, name = self.begin_upload(ftp, kind, folder_name)
                conn.sendall(NEW)
                conn.close()
                reply = self.reply(ftp)
                ftp.quit()
                if kind == "STOU":
                    self.assertTrue(reply.startswith("250 '") and reply.endswith("file created."))
                else:
                    self.assertEqual(reply, "226 File received ok")
                want = {"APPE": OLD + NEW,
                        "REST+STOR": OLD[:RESUME_AT] + NEW + OLD[RESUME_AT + len(NEW):]}
                self.assertEqual(self.read(os.path.join(path, name)), want.get(kind, NEW))
                self.assertEqual([n for n in os.listdir(path) if TEMP.match(n)], [])

    @unittest.skipIf(UNDER_WINE or not shutil.which("strace"),
                     "the system calls are traced on Linux, with strace")
    def test_the_226_follows_the_flushes(self):
        self.server.stop()
        trace = os.path.join(self.base, "trace.txt")
        logfile = open(os.path.join(self.base, "traced.log"), "wb+")
        proc = subprocess.Popen(
            ["strace", "-f", "-o", trace, "-e",
             "trace=fsync,fdatasync,rename,renameat,renameat2,openat,sendto",
             FTPD, "--root", self.root, "--addr", "127.0.0.1", "--port", "0"],
            stdout=logfile, stderr=subprocess.STDOUT)
        try:
            port = None
            deadline = time.monotonic() + 20
            while port is None and time.monotonic() < deadline:
                with open(logfile.name, "rb") as f:
                    m = re.search(rb"Listening on [\d.]+:(\d+)", f.read())
                port = m and int(m.group(1))
                time.sleep(0.05)
            self.assertIsNotNone(port, "the traced server did not start")
            with open(os.path.join(self.root, "show.esf"), "wb") as f:
                f.write(OLD)
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", port, timeout=TIMEOUT)
            ftp.login("QX", "zq")
            self.assertEqual(ftp.storbinary("STOR show.esf", _Reader(NEW)),
                             "226 File received ok")
            ftp.quit()
        finally:
            # The server is strace's child: stopped in order, strace ends with it.
            with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
                for child in f.read().split():
                    os.kill(int(child), signal.SIGTERM)
            proc.wait(20)
            logfile.close()
        with open(trace) as f:
            lines = f.read().splitlines()

        def first(pattern, start=0):
            for i in range(start, len(lines)):
                if re.search(pattern, lines[i]):
                    return i
            self.fail(f"no system call matching {pattern!r} after line {start}")

        opened = first(r'openat\(\d+, "\.tessaro-upload-[0-9a-f]{16}\.tmp".* = (\d+)')
        temp_fd = re.search(r"= (\d+)$", lines[opened]).group(1)
        flushed = first(rf"fsync\({temp_fd}[,)]", opened)
        renamed = first(r'rename\w*\(.*"\.tessaro-upload-[0-9a-f]{16}\.tmp".*"show\.esf"', flushed)
        folder = first(r"fsync\(\d+", renamed + 1)
        replied = first(r'sendto\(.*"226 File received ok', opened)
        self.assertLess(folder, replied, "the 226 went out before the folder was flushed")

    def test_a_full_disk_during_a_replacing_stor(self):
        rows = [("a file size limit", None)]
        if os.geteuid() == 0 and shutil.which("mount"):
            rows.insert(0, ("a full file system", "tmpfs"))
        for name, mount in rows:
            with self.subTest(name):
                self.server.stop()
                small = os.path.join(self.base, name.replace(" ", "-"))
                os.makedirs(small)
                limit = None
                if mount:
                    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", small],
                                          capture_output=True)
                    if done.returncode != 0:
                        continue  # no mounts here (a container): the limit row still runs
                else:
                    limit = 2 << 20
                try:
                    self.full_disk_case(small, limit)
                finally:
                    self.server.stop()
                    if mount:
                        subprocess.run(["umount", small], capture_output=True)

    def full_disk_case(self, root, limit):
        old = OLD[:1 << 20]
        with open(os.path.join(root, "show.esf"), "wb") as f:
            f.write(old)
        with open(os.path.join(root, "other.esf"), "wb") as f:
            f.write(b"other show")

        def limited():
            # The server's own writes are limited; a write beyond the limit fails (EFBIG)
            # rather than ending the process.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        self.root = root
        self.restart(limited if limit else None)
        ftp, other = self.server.login(), self.server.login()
        ftp.sendcmd("TYPE I")
        conn, _ = ftp.ntransfercmd("STOR show.esf")
        try:
            conn.sendall(NEW)  # more than fits
        except OSError:
            pass  # the server gave up and closed the data connection
        conn.close()
        reply = self.reply(ftp)
        self.assertRegex(reply, r"^(426|452) ", reply)
        self.assertNotIn("File received ok", reply)
        # Other sessions go on: a download and a small upload.
        got = bytearray()
        other.retrbinary("RETR other.esf", got.extend)
        self.assertEqual(bytes(got), b"other show")
        self.assertEqual(other.storbinary("STOR note.txt", _Reader(b"small")),
                         "226 File received ok")
        ftp.quit()
        other.quit()
        self.assertEqual(self.read(os.path.join(root, "show.esf")), old)
        self.assertEqual([n for n in os.listdir(root) if TEMP.match(n)], [])


class _Reader:
    """A file-like object over bytes for storbinary."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def read(self, n=-1):
        n = len(self.data) - self.pos if n < 0 else n
        chunk = self.data[self.pos:self.pos + n]
        self.pos += len(chunk)
        return chunk


class _Ftp(ftplib.FTP):
    """ftplib keeps the text of the last reply it read (the 150 of a transfer command)."""

    def getresp(self):
        resp = super().getresp()
        self.lastresp_text = resp
        return resp


ftplib.FTP = _Ftp

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
