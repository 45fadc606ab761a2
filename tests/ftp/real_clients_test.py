#!/usr/bin/env python3
"""Real FTP clients (curl and Python's ftplib) against tessaro-ftpd: downloads and uploads in
active and passive mode, with resume, all compared byte for byte."""

import ftplib
import io
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

FTPD = None  # path of tessaro-ftpd, from the command line


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pattern(n, seed):
    return random.Random(seed).randbytes(n)


class RealClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="tessaro-real-")
        cls.work = tempfile.mkdtemp(prefix="tessaro-client-")
        cls.port = free_port()
        cls.server = subprocess.Popen(
            [FTPD, "--root", cls.root, "--addr", "127.0.0.1", "--port", str(cls.port)],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # Generous: under Wine on a busy machine the start alone took more than 10 s.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", cls.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("tessaro-ftpd did not start")

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(10)
        shutil.rmtree(cls.root, ignore_errors=True)
        shutil.rmtree(cls.work, ignore_errors=True)

    def url(self, name):
        return "ftp://QX:zq@127.0.0.1:%d/%s" % (self.port, name)

    def served(self, name):
        return os.path.join(self.root, name)

    def local(self, name):
        return os.path.join(self.work, name)

    def write(self, path, data):
        with open(path, "wb") as f:
            f.write(data)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def curl(self, *args):
        done = subprocess.run(["curl", "-sS", "--max-time", "60", *args],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)

    # curl: "-P 127.0.0.1" is active mode (PORT), no option is passive (EPSV falls back).
    MODES = {"passive": ["--disable-epsv"], "active": ["-P", "127.0.0.1", "--disable-eprt"]}

    def test_curl_download_and_upload(self):
        for mode, opts in self.MODES.items():
            for size in (0, 1, 2048, 2049, 3 * 1024 * 1024 + 7):
                with self.subTest(mode=mode, size=size):
                    data = pattern(size, size)
                    self.write(self.served("down.bin"), data)
                    self.curl(*opts, "-o", self.local("got.bin"), self.url("down.bin"))
                    self.assertEqual(self.read(self.local("got.bin")), data)

                    self.write(self.local("up.bin"), data)
                    self.curl(*opts, "-T", self.local("up.bin"), self.url("up.bin"))
                    self.assertEqual(self.read(self.served("up.bin")), data)

    def test_curl_resume(self):
        data = pattern(1024 * 1024 + 3, 11)
        for mode, opts in self.MODES.items():
            with self.subTest(mode=mode, direction="download"):
                self.write(self.served("r.bin"), data)
                self.write(self.local("r.bin"), data[:300001])
                self.curl(*opts, "-C", "-", "-o", self.local("r.bin"), self.url("r.bin"))
                self.assertEqual(self.read(self.local("r.bin")), data)
            with self.subTest(mode=mode, direction="upload"):
                self.write(self.served("r.bin"), data[:500003])
                self.write(self.local("r.bin"), data)
                self.curl(*opts, "-C", "-", "-T", self.local("r.bin"), self.url("r.bin"))
                self.assertEqual(self.read(self.served("r.bin")), data)

    def test_ftplib(self):
        data = pattern(2 * 1024 * 1024 + 5, 21)
        for passive in (True, False):
            with self.subTest(passive=passive):
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", self.port, timeout=30)
                ftp.login("QX", "zq")
                ftp.set_pasv(passive)
                ftp.storbinary("STOR lib.bin", io.BytesIO(data), blocksize=65536)
                self.assertEqual(self.read(self.served("lib.bin")), data)

                got = bytearray()
                ftp.retrbinary("RETR lib.bin", got.extend)
                self.assertEqual(bytes(got), data)

                got = bytearray()
                ftp.retrbinary("RETR lib.bin", got.extend, rest=1000000)
                self.assertEqual(bytes(got), data[1000000:])

                self.write(self.served("lib.bin"), data[:12345])
                ftp.storbinary("APPE lib.bin", io.BytesIO(data[12345:]))
                self.assertEqual(self.read(self.served("lib.bin")), data)

                # An empty upload still leaves its file.
                ftp.storbinary("STOR empty.bin", io.BytesIO(b""))
                self.assertEqual(self.read(self.served("empty.bin")), b"")
                ftp.quit()


if __name__ == "__main__":
    FTPD = sys.argv.pop(1)
    unittest.main(verbosity=2)
