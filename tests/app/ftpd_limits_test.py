"""tessaro-ftpd keeps listening when connections fail while they are admitted: clients that
reset before they are accepted, and a moment without free descriptors."""

import ftplib
import os
import resource
import socket
import struct
import sys
import tempfile
import time
import unittest

from ftpd_harness import Ftpd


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

    # The sanitizers' runtime itself needs free descriptors (it probes memory through a
    # pipe), so under them a process without descriptors reports false errors.
    @unittest.skipIf(os.environ.get("TESSARO_SANITIZED") == "1",
                     "the sanitizer runtime cannot work without free descriptors")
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

    @unittest.skipIf(os.environ.get("TESSARO_SANITIZED") == "1",
                     "the sanitizer runtime cannot work without free descriptors")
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


def ftpd_cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    return ticks / 100.0


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
