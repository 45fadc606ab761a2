#!/usr/bin/env python3
"""Real clients parse the listings of tessaro-ftpd: lftp's ls and mirror, curl's directory
listings and Python's ftplib mlsd() and nlst()."""

import ftplib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from ftpd_harness import Ftpd  # noqa: E402

LONG_LINE = re.compile(
    r"^[d-]r[w-][x-]r[w-][x-]r[w-][x-]   1 ftp      ftp  [ \d]{10}\d "
    r"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d [ \d]\d[:\d]\d\d (.+)$")

TREE = {
    "a.txt": b"alpha\r\n",
    "show 1.dat": random.Random(1).randbytes(300000),
    "sub/b.bin": random.Random(2).randbytes(250001),
    "sub/deeper/c.txt": b"",
    "sub/deeper/d.txt": b"delta",
}
EMPTY_DIRS = ["void"]


class ListingClients(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tessaro-list-")
        self.work = tempfile.mkdtemp(prefix="tessaro-mirror-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.addCleanup(shutil.rmtree, self.work, True)
        for name, data in TREE.items():
            path = os.path.join(self.root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        for d in EMPTY_DIRS:
            os.makedirs(os.path.join(self.root, d))
        with open(os.path.join(self.root, ".hidden"), "wb") as f:
            f.write(b"not listed")
        self.ftpd = Ftpd(self.root)
        self.addCleanup(self.ftpd.stop)

    def lftp(self, commands):
        # lftp as installed: it sends whole paths (the server lists TVFS) and reads MLSD.
        script = "set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 10; %s; quit" % (
            commands)
        result = subprocess.run(
            ["lftp", "-u", "QX,zq", "-p", str(self.ftpd.port), "-e", script, "127.0.0.1"],
            capture_output=True, timeout=60, cwd=self.work)
        self.assertEqual(result.returncode, 0, result.stderr.decode("utf-8", "replace"))
        return result.stdout.decode("utf-8")

    def assert_same_tree(self, copy):
        for name, data in TREE.items():
            with open(os.path.join(copy, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        for d in EMPTY_DIRS:
            self.assertTrue(os.path.isdir(os.path.join(copy, d)), d)
        listed = sorted(os.path.relpath(os.path.join(dp, f), copy)
                        for dp, _, files in os.walk(copy) for f in files)
        self.assertEqual(listed, sorted(TREE))

    def test_lftp_ls(self):
        lines = self.lftp("ls").splitlines()
        names = []
        for line in lines:
            m = LONG_LINE.match(line)
            self.assertIsNotNone(m, line)
            names.append(m.group(2))
        # "." and ".." only with "-a", as ls shows them.
        self.assertEqual(names, ["a.txt", "show 1.dat", "sub", "void"])
        self.assertIn("-rw-rw-rw-   1 ftp      ftp       300000 ", lines[1])
        self.assertTrue(lines[2].startswith("drw-rw-rw-   1 ftp      ftp            0 "))

    def test_lftp_mirror(self):
        self.lftp("mirror . copy")
        self.assert_same_tree(os.path.join(self.work, "copy"))
        self.lftp("mirror sub sub-copy")
        self.assertEqual(sorted(os.listdir(os.path.join(self.work, "sub-copy"))),
                         ["b.bin", "deeper"])

    def test_curl_listings(self):
        base = "ftp://QX:zq@127.0.0.1:%d/" % self.ftpd.port
        listing = subprocess.run(["curl", "-sS", "--max-time", "20", base + "sub/"],
                                 capture_output=True, timeout=30, check=True).stdout
        # curl fetches listings in ASCII mode and may hand them on with its own line ends.
        lines = listing.decode().splitlines()
        self.assertEqual([LONG_LINE.match(l).group(2) for l in lines], ["b.bin", "deeper"])
        self.assertIn("       250001 ", lines[0])
        names = subprocess.run(["curl", "-sS", "--max-time", "20", "--list-only", base],
                               capture_output=True, timeout=30, check=True).stdout
        self.assertEqual(names.decode().splitlines(), ["a.txt", "show 1.dat", "sub", "void"])

    def test_ftplib_mlsd_and_nlst(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.ftpd.port, timeout=10)
        ftp.login("QX", "zq")
        facts = dict(ftp.mlsd())
        self.assertEqual(sorted(facts), [".", "..", "a.txt", "show 1.dat", "sub", "void"])
        self.assertEqual(facts["."]["type"], "cdir")
        self.assertEqual(facts[".."]["type"], "pdir")
        self.assertEqual(facts["sub"]["type"], "dir")
        self.assertEqual(facts["show 1.dat"]["type"], "file")
        self.assertEqual(facts["show 1.dat"]["size"], "300000")
        self.assertEqual(facts["show 1.dat"]["perm"], "fdrwa")
        for f in facts.values():
            self.assertRegex(f["modify"], r"^\d{14}$")
            self.assertRegex(f["create"], r"^\d{14}$")
        # NLST names no "." or "..": clients fetch every name it gives.
        self.assertEqual(ftp.nlst(), ["a.txt", "show 1.dat", "sub", "void"])
        # A folder's names come with the folder as it was named, so each can be fetched.
        self.assertEqual(ftp.nlst("sub/deeper/"), ["sub/deeper/c.txt", "sub/deeper/d.txt"])
        self.assertEqual(ftp.nlst("-la")[0], ".hidden")
        self.assertEqual(ftp.nlst("-a", "sub/deeper"), ["sub/deeper/c.txt", "sub/deeper/d.txt"])
        ftp.quit()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
