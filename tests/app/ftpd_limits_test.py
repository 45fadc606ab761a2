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


def ftpd_cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    return ticks / 100.0


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
