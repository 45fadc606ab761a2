"""tessaro-ftpd keeps listening when connections fail while they are admitted: clients that
reset before they are accepted, and a moment without free descriptors; and slow readers of a
large listing cannot make it grow without bound."""

import ftplib
import os
import re
import resource
import socket
import struct
import sys
import tempfile
import time
import unittest

from ftpd_harness import Ftpd, FtpdLoggingToFile, ftpd_path

SANITIZED = os.environ.get("TESSARO_SANITIZED") == "1"


def reset_close(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def serves(port):
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=10)
    ftp.login("QX", "zq")
    ok = ftp.sendcmd("NOOP").startswith("200")
    ftp.quit()
    return ok


class Limits(unittest.TestCase):
    def test_resets_before_accept(self):
        with tempfile.TemporaryDirectory() as root:
            ftpd = Ftpd(root)
            try:
                for _ in range(30):
                    s = socket.create_connection(("127.0.0.1", ftpd.port), timeout=10)
                    reset_close(s)
                self.assertTrue(serves(ftpd.port))
            finally:
                self.assertEqual(ftpd.stop(), 0)

    def test_descriptor_exhaustion(self):
        limit = 64

        def low_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

        with tempfile.TemporaryDirectory() as root:
            ftpd = Ftpd(root, preexec_fn=low_limit)
            try:
                # More clients than the server has descriptors: the surplus is refused, the
                # server must neither stop listening nor spin on the pending connections.
                clients = []
                for _ in range(limit + 20):
                    clients.append(socket.create_connection(("127.0.0.1", ftpd.port),
                                                            timeout=10))
                cpu_before = ftpd_cpu(ftpd.proc.pid)
                greeted = 0
                for c in clients:
                    c.settimeout(5)
                    try:
                        if c.recv(100).startswith(b"220"):
                            greeted += 1
                    except OSError:
                        pass
                self.assertGreater(greeted, 0)
                self.assertLess(greeted, len(clients))
                cpu_spent = ftpd_cpu(ftpd.proc.pid) - cpu_before
                self.assertLess(cpu_spent, 3.0, "the listener spins without descriptors")
                for c in clients:
                    c.close()
                deadline = time.monotonic() + 10
                while True:
                    try:
                        self.assertTrue(serves(ftpd.port))
                        break
                    except (OSError, EOFError, ftplib.Error):
                        if time.monotonic() > deadline:
                            raise
            finally:
                self.assertEqual(ftpd.stop(), 0)

    def test_passive_listener_without_descriptors(self):
        limit = 64

        def low_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

        with tempfile.TemporaryDirectory() as root:
            with open(os.path.join(root, "a.txt"), "wb") as f:
                f.write(b"show")
            ftpd = Ftpd(root, preexec_fn=low_limit)
            try:
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", ftpd.port, timeout=10)
                ftp.login("QX", "zq")
                # Idle clients take every descriptor the server has; the first one it cannot
                # take is shed at once.
                clients = []
                for _ in range(limit * 2):
                    c = socket.create_connection(("127.0.0.1", ftpd.port), timeout=10)
                    if not c.recv(100).startswith(b"220"):
                        c.close()
                        break
                    clients.append(c)
                # One descriptor comes free: enough for the passive listener, none to spare.
                clients.pop().close()
                deadline = time.monotonic() + 10
                while True:
                    try:
                        _, data_port = ftplib.parse227(ftp.sendcmd("PASV"))
                        break
                    except ftplib.error_perm:  # the close has not been seen yet
                        if time.monotonic() > deadline:
                            raise
                # Connections to the passive port cannot be taken now; the server must give
                # the passive mode up instead of trying again and again.
                cpu_before = ftpd_cpu(ftpd.proc.pid)
                for _ in range(3):
                    try:
                        d = socket.create_connection(("127.0.0.1", data_port), timeout=2)
                        try:
                            d.recv(1)
                        except OSError:
                            pass
                        d.close()
                    except OSError:
                        pass
                self.assertLess(ftpd_cpu(ftpd.proc.pid) - cpu_before, 1.5,
                                "the passive listener spins without descriptors")
                for c in clients:
                    c.close()
                self.assertTrue(ftp.sendcmd("NOOP").startswith("200"))
                data = bytearray()
                ftp.retrbinary("RETR a.txt", data.extend)
                self.assertEqual(bytes(data), b"show")
                ftp.quit()
            finally:
                self.assertEqual(ftpd.stop(), 0)

    def test_many_sessions_asking_for_passive_ports(self):
        """150 sessions ask for a passive port with 256 descriptors: those the server has no
        descriptor for are told so, transfers on the ports it gave end with their reply, and
        once the sessions are gone a client is served at once."""
        limit = 256

        def low_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

        exhausted = "500 PASV exception: 'Socket: Too many open files (#10024)'."
        with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as logs:
            # 150 sessions log more than a pipe holds.
            ftpd = FtpdLoggingToFile(ftpd_path(), root, os.path.join(logs, "ftpd.log"),
                                     preexec_fn=low_limit)
            try:
                sessions = []
                for _ in range(150):
                    ftp = ftplib.FTP()
                    ftp.connect("127.0.0.1", ftpd.port, timeout=10)
                    ftp.login("QX", "zq")
                    sessions.append(ftp)
                ports, refused = [], 0
                for ftp in sessions:
                    ftp.putcmd("PASV")
                    reply = ftp.getline()
                    if reply == exhausted:
                        refused += 1
                    else:
                        self.assertTrue(reply.startswith("227 "), reply)
                        ports.append((ftp, ftplib.parse227(reply)[1]))
                self.assertGreater(len(ports), 0)
                self.assertGreater(refused, 0)
                # An upload on every port given: stored whole, or refused with its reply.
                stored = 0
                for i, (ftp, port) in enumerate(ports):
                    name = f"up{i}.bin"
                    payload = name.encode() * 1000
                    try:
                        data = socket.create_connection(("127.0.0.1", port), timeout=10)
                    except OSError:
                        data = None
                    ftp.putcmd("STOR " + name)
                    reply = ftp.getline()
                    if data is not None and reply.startswith("150 "):
                        try:
                            data.sendall(payload)
                        except OSError:
                            pass
                        data.close()
                        reply = ftp.getline()
                        self.assertIn(reply[:4], ("226 ", "426 "), reply)
                        if reply.startswith("226 "):
                            with open(os.path.join(root, name), "rb") as f:
                                self.assertEqual(f.read(), payload)
                            stored += 1
                    else:
                        if data is not None:
                            data.close()
                        self.assertIn(reply[:4], ("425 ", "426 ", "451 ", "501 "), reply)
                # A new connection meanwhile is greeted or shed, never left waiting.
                extra = socket.create_connection(("127.0.0.1", ftpd.port), timeout=10)
                extra.settimeout(10)
                try:
                    greeting = extra.recv(100)
                except ConnectionResetError:
                    greeting = b""
                self.assertTrue(greeting == b"" or greeting.startswith(b"220 "), greeting)
                extra.close()
                print(f"measured: {len(ports)} passive ports given, {refused} refused, "
                      f"{stored} uploads stored", file=sys.stderr)
                for ftp in sessions:
                    ftp.close()
                deadline = time.monotonic() + 10
                while True:
                    try:
                        self.assertTrue(serves(ftpd.port))
                        break
                    except (OSError, EOFError, ftplib.Error):
                        if time.monotonic() > deadline:
                            raise
            finally:
                self.assertEqual(ftpd.stop(), 0)


class ListingMemory(unittest.TestCase):
    ENTRIES = 100_000
    READERS = 20
    # What 20 unread listings of 100,000 names may add to the server: the names held for all
    # running listings (16 MiB at most), one folder being read and sorted, and a few blocks
    # per session (before the cap, each listing held about 9 MB here: 150 MB in all).
    HOLDING_BOUND_KIB = 40 * 1024
    # Where it must come back to once they are sent.
    AFTER_BOUND_KIB = 8 * 1024
    REFUSAL = "450 Too many large listings in progress; try again later."

    # Under AddressSanitizer freed memory waits in quarantine, so resident memory says nothing
    # there; the cap itself is tested in every build by listing_tests.
    @unittest.skipIf(SANITIZED, "resident memory is not measured under the sanitizers")
    def test_slow_readers_of_a_large_listing(self):
        with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as logs:
            big = os.path.join(root, "big")
            os.mkdir(big)
            for i in range(self.ENTRIES):
                os.close(os.open(os.path.join(big, "entry-%06d.txt" % i),
                                 os.O_CREAT | os.O_WRONLY, 0o644))
            ftpd = FtpdLoggingToFile(ftpd_path(), root, os.path.join(logs, "ftpd.log"))
            try:
                self.assertTrue(serves(ftpd.port))
                idle = resident_kib(ftpd.proc.pid)
                readers, refused = [], []
                for _ in range(self.READERS):
                    ftp = ftplib.FTP()
                    ftp.connect("127.0.0.1", ftpd.port, timeout=30)
                    ftp.login("QX", "zq")
                    _, port = ftplib.parse227(ftp.sendcmd("PASV"))
                    data = socket.socket()
                    # A reader that takes its listing a few bytes at a time.
                    data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    data.connect(("127.0.0.1", port))
                    ftp.putcmd("LIST big/")
                    reply = ftp.getline()
                    if reply == self.REFUSAL:
                        data.close()
                        refused.append(ftp)
                    else:
                        self.assertTrue(reply.startswith("150 "), reply)
                        readers.append((ftp, data))
                # Every session's last command has been handled.
                for ftp in refused:
                    self.assertTrue(ftp.sendcmd("NOOP").startswith("200"))
                holding = resident_kib(ftpd.proc.pid) - idle
                print(f"measured: {len(readers)} listings running, {len(refused)} refused, "
                      f"{holding} KiB grown", file=sys.stderr)
                self.assertLess(holding, self.HOLDING_BOUND_KIB)
                # Both happen with 20 listings of this size.
                self.assertGreater(len(readers), 0)
                self.assertGreater(len(refused), 0)

                for ftp, data in readers:
                    lines = read_all(data).count(b"\r\n")
                    data.close()
                    self.assertGreaterEqual(lines, self.ENTRIES)
                    self.assertEqual(ftp.getline(), "226 File sent ok")
                # A refused client tries again and gets its listing.
                names = []
                refused[0].retrlines("NLST big/", names.append)
                self.assertEqual(len(names), self.ENTRIES)
                for ftp, _ in readers:
                    ftp.quit()
                for ftp in refused:
                    ftp.quit()
                # The memory goes back to the system once the listings have been sent.
                deadline = time.monotonic() + 10
                after = resident_kib(ftpd.proc.pid) - idle
                while after >= self.AFTER_BOUND_KIB and time.monotonic() < deadline:
                    self.assertTrue(serves(ftpd.port))
                    after = resident_kib(ftpd.proc.pid) - idle
                print(f"measured: {after} KiB above idle after them", file=sys.stderr)
                self.assertLess(after, self.AFTER_BOUND_KIB)
            finally:
                self.assertEqual(ftpd.stop(), 0)


def read_all(sock):
    chunks = []
    while True:
        chunk = sock.recv(1 << 20)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def ftpd_cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    return ticks / 100.0


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
