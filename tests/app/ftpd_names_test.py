"""tessaro-ftpd with the names Windows gives a meaning of its own, as a client on the LAN sends
them (Python's ftplib): device names and names Windows cannot hold name nothing and open
nothing; names the ANSI code page cannot hold are never listed as a look-alike and are listed
exactly to a session that sent OPTS UTF8 ON; a folder with a non-ASCII name is served, given
with --root and as the current folder. Against tessaro-ftpd.exe under Wine the Windows rules
hold; on Linux device names and trailing dots are ordinary names."""

import ftplib
import io
import os
import subprocess
import sys
import tempfile
import time
import unittest

from ftpd_harness import Ftpd, ftpd_path

WINDOWS = os.path.basename(ftpd_path()).startswith("tessaro-ftpd-wine")

# Names other programs made that the ANSI code page (1252 here) cannot hold, and one it can.
LOOK_ALIKES = ["\uff41.txt", "\u03a9mega.txt", "\u65e5\u672c.txt", "x\u2215y.txt",
               "\uff3c..\uff3c..\uff3coutside\uff3csecret.txt", "caf\u00e9.txt"]


def session(port, encoding="latin-1"):
    ftp = ftplib.FTP(encoding=encoding)
    ftp.connect("127.0.0.1", port, timeout=30)
    ftp.login("QX", "zq")
    return ftp


def reply(ftp, line):
    try:
        return ftp.sendcmd(line)
    except ftplib.Error as e:
        return str(e)


class Names(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.TemporaryDirectory()
        self.addCleanup(self.base.cleanup)
        self.root = os.path.join(self.base.name, "ftp")
        os.mkdir(self.root)
        with open(os.path.join(self.root, "a.txt"), "wb") as f:
            f.write(b"hello")

    def entries(self):
        return sorted(os.listdir(self.root))

    def test_devices_and_impossible_names_open_nothing(self):
        ftpd = Ftpd(self.root)
        try:
            ftp = session(ftpd.port)
            names = ["x.txt:ads", "new*.txt", "p|ipe"]
            if WINDOWS:
                names += ["CON", "con.txt", "COM1", "LPT1.log", "CONOUT$", "nul", "trail.",
                          "name ", "con/x.txt", "sub/AUX.dat"]
            before = self.entries()
            for name in names:
                with self.subTest(name=name):
                    self.assertTrue(reply(ftp, "SIZE " + name).startswith("550 "))
                    self.assertTrue(reply(ftp, "MLST " + name).startswith("550 "))
                    self.assertTrue(reply(ftp, "DELE " + name).startswith("550 "))
                    self.assertTrue(reply(ftp, "MKD " + name).startswith("550 "))
                    reply(ftp, "RNFR a.txt")
                    self.assertTrue(reply(ftp, "RNTO " + name).startswith("553 "))
                    if "*" not in name:
                        with self.assertRaises(ftplib.error_perm) as e:
                            ftp.retrlines("LIST " + name, lambda line: None)
                        self.assertTrue(str(e.exception).startswith("550 "))
                    # Refused before the 150: no data connection is ever opened.
                    with self.assertRaises(ftplib.error_perm) as e:
                        ftp.retrbinary("RETR " + name, lambda b: None)
                    self.assertTrue(str(e.exception).startswith("501 Cannot RETR."))
                    for command in ("STOR", "APPE"):
                        with self.assertRaises(ftplib.error_perm) as e:
                            ftp.storbinary(command + " " + name, io.BytesIO(b"x" * 1000))
                        self.assertTrue(str(e.exception).startswith("553 Cannot " + command),
                                        str(e.exception))
            self.assertEqual(self.entries(), before)
            # The session is sound afterwards.
            self.assertEqual(ftp.size("a.txt"), 5)
            ftp.quit()
        finally:
            ftpd.stop()

    def test_listings_carry_names_exactly_or_not_at_all(self):
        for name in LOOK_ALIKES:
            with open(os.path.join(self.root, name), "wb") as f:
                f.write(name.encode("utf-8"))
        with open(os.path.join(self.base.name, "secret.txt"), "wb") as f:
            f.write(b"outside")
        ftpd = Ftpd(self.root)
        try:
            # A session that never asks: the ANSI code page on Windows, bytes as they are on
            # Linux (where names are UTF-8).
            ftp = session(ftpd.port, "cp1252" if WINDOWS else "utf-8")
            listed = set(ftp.nlst())
            expected = {"a.txt"} | {n for n in LOOK_ALIKES
                                    if not WINDOWS or n == "caf\u00e9.txt"}
            self.assertEqual(listed, expected)
            self.assertNotIn("secret.txt", listed)
            for look_alike in ("a.txt", "secret.txt", "?mega.txt", "?.txt"):
                if look_alike == "a.txt":
                    continue
                self.assertFalse(reply(ftp, "SIZE " + look_alike).startswith("213 "), look_alike)
            if WINDOWS:
                self.assertTrue(ftpd.wait_for_log("names that this client's encoding cannot "
                                                  "carry are left out"))
            buf = io.BytesIO()
            ftp.retrbinary("RETR caf\u00e9.txt", buf.write)
            self.assertEqual(buf.getvalue(), "caf\u00e9.txt".encode("utf-8"))
            ftp.quit()

            # A UTF-8 session sees every name exactly and fetches each by it.
            ftp = session(ftpd.port, "utf-8")
            self.assertEqual(ftp.sendcmd("OPTS UTF8 ON"), "200 UTF8 set to on")
            self.assertEqual(set(ftp.nlst()), {"a.txt"} | set(LOOK_ALIKES))
            for name in LOOK_ALIKES:
                buf = io.BytesIO()
                ftp.retrbinary("RETR " + name, buf.write)
                self.assertEqual(buf.getvalue(), name.encode("utf-8"))
            self.assertEqual(ftp.sendcmd("OPTS UTF8 OFF"), "200 UTF8 set to off")
            ftp.quit()
        finally:
            ftpd.stop()

    def check_served(self, port, folder):
        ftp = session(port)
        ftp.storbinary("STOR show.txt", io.BytesIO(b"show"))
        self.assertIn("show.txt", ftp.nlst())
        ftp.quit()
        with open(os.path.join(folder, "show.txt"), "rb") as f:
            self.assertEqual(f.read(), b"show")

    def test_non_ascii_folder_as_root_and_as_current_folder(self):
        folder = os.path.join(self.base.name, "Shows T\u00fcr")
        os.mkdir(folder)
        ftpd = Ftpd(folder)
        try:
            self.check_served(ftpd.port, folder)
        finally:
            ftpd.stop()
        os.remove(os.path.join(folder, "show.txt"))
        proc = subprocess.Popen([os.path.abspath(ftpd_path()), "--addr", "127.0.0.1", "--port", "0"],
                                cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            port = None
            deadline = time.monotonic() + 60
            while port is None and time.monotonic() < deadline:
                line = proc.stdout.readline().decode("utf-8", "replace")
                if not line:
                    break
                if "Listening on" in line:
                    port = int(line.rsplit(":", 1)[1])
            self.assertIsNotNone(port, proc.stderr.read().decode("utf-8", "replace")
                                 if proc.poll() is not None else "no listening line")
            self.check_served(port, folder)
        finally:
            proc.terminate()
            proc.communicate(timeout=30)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
