#!/usr/bin/env python3
"""Python's ftplib against tessaro-ftpd where a transfer is cut or a checksum is long: abort()
during a download returns at once and the session goes on; a long MD5 does not hold other
sessions; names in another case reach the same file; STOU never takes a name in use; ABOR
cuts a transfer whose connection is not taken yet."""

import ftplib
import io
import os
import select
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from ftpd_harness import Ftpd  # noqa: E402


class FtplibTransfers(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.ftpd = Ftpd(self.root)

    def tearDown(self):
        self.ftpd.stop()
        self.tmp.cleanup()

    def login(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.ftpd.port, timeout=10)
        ftp.login("QX", "zq")
        return ftp

    def test_abort_during_a_download(self):
        with open(os.path.join(self.root, "big.bin"), "wb") as f:
            f.write(os.urandom(16 << 20))
        ftp = self.login()
        conn = ftp.transfercmd("RETR big.bin")
        self.assertTrue(conn.recv(4096))
        started = time.monotonic()
        reply = ftp.abort()  # ABOR sent as urgent data
        self.assertLess(time.monotonic() - started, 1.0)
        self.assertIn(reply[:3], {"426", "225", "226"})
        conn.close()
        if reply.startswith("426"):
            self.assertTrue(ftp.getresp().startswith("225"))
        self.assertEqual(ftp.size("big.bin"), 16 << 20)
        data = bytearray()
        ftp.retrbinary("RETR big.bin", data.extend)
        self.assertEqual(len(data), 16 << 20)
        ftp.quit()

    def test_a_long_checksum_does_not_hold_other_sessions(self):
        with open(os.path.join(self.root, "huge.bin"), "wb") as f:
            f.truncate(768 << 20)  # sparse: cheap to make, still long to digest
        digesting, other = self.login(), self.login()
        digesting.putcmd("MD5 huge.bin")
        self.assertTrue(other.voidcmd("NOOP").startswith("200"))
        # The other session was answered while the digest was still being made.
        ready, _, _ = select.select([digesting.sock], [], [], 0)
        self.assertEqual(ready, [])
        self.assertTrue(digesting.getresp().startswith("251 "))
        digesting.quit()
        other.quit()

    def test_names_in_another_case_reach_the_same_file(self):
        with open(os.path.join(self.root, "Show.txt"), "wb") as f:
            f.write(b"cue 1\n")
        ftp = self.login()
        data = bytearray()
        ftp.retrbinary("RETR SHOW.TXT", data.extend)
        self.assertEqual(bytes(data), b"cue 1\n")
        ftp.storbinary("APPE show.TXT", io.BytesIO(b"cue 2\n"))
        self.assertEqual(sorted(os.listdir(self.root)), ["Show.txt"])
        with open(os.path.join(self.root, "Show.txt"), "rb") as f:
            self.assertEqual(f.read(), b"cue 1\ncue 2\n")
        ftp.quit()

    def stou(self, ftp, data):
        reply = ftp.storbinary("STOU", io.BytesIO(data))
        return reply.split("'")[1].replace("\\", "/").rsplit("/", 1)[-1]

    def test_stou_never_takes_a_name_in_use(self):
        ftp, other = self.login(), self.login()
        first = self.stou(ftp, b"first")
        # Without its reserving twin the number is free again: the file of that name is not.
        ftp.delete(first + ".tmp")
        second = self.stou(ftp, b"second")
        self.assertNotEqual(second, first)
        # A name an upload is about to create (its file opens at the first byte) is in use too.
        ftp.delete(second + ".tmp")
        ftp.delete(second)
        conn = other.transfercmd("STOR " + second)
        third = self.stou(ftp, b"third")
        self.assertNotEqual(third, second)
        conn.sendall(b"stored")
        conn.close()
        self.assertTrue(other.voidresp().startswith("226"))
        for name, data in ((first, b"first"), (second, b"stored"), (third, b"third")):
            with open(os.path.join(self.root, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        ftp.quit()
        other.quit()

    def test_abor_pipelined_behind_an_upload_whose_client_connected(self):
        # A quick client's commands are read in one go, before the data connection it made
        # is taken: ABOR must still cut that upload, with its own final reply first, and the
        # upload's new file goes. (A download starts after the 150 is out, so an ABOR in the
        # same packet finds it still waiting and leaves it alone.)
        with open(os.path.join(self.root, "show.bin"), "wb") as f:
            f.write(b"show")
        for command in ("STOR new.bin", "APPE new.bin", "STOU"):
            with self.subTest(command=command):
                ftp = self.login()
                host, port = ftplib.parse227(ftp.sendcmd("PASV"))
                data = socket.create_connection((host, port), timeout=10)
                data.sendall(b"cue")
                ftp.sock.sendall(command.encode() + b"\r\nABOR\r\n")
                self.assertTrue(ftp.getresp().startswith("150"))
                self.assertTrue(ftp.getline().startswith("426"))
                self.assertEqual(ftp.getline(), "225 ABOR command successful.")
                data.close()
                self.assertTrue(ftp.voidcmd("NOOP").startswith("200"))
                ftp.quit()
                names = [n for n in os.listdir(self.root) if not n.endswith(".tmp")]
                self.assertEqual(names, ["show.bin"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
