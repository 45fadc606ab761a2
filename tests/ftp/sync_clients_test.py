#!/usr/bin/env python3
"""rclone and lftp as a compatibility suite: each syncs a tree of files up to tessaro-ftpd and
back down, and both copies must equal the source byte for byte; "rclone check" must pass."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from ftpd_harness import FtpdLoggingToFile  # noqa: E402

FTPD = None  # path of tessaro-ftpd, from the command line

# Nested folders, names with blanks and UTF-8 bytes, an empty file and one of several MiB.
TREE = {
    "cue list.txt": b"cue 1\r\ncue 2\r\n",
    "empty.dat": b"",
    "big.bin": random.Random(7).randbytes(5 * 1024 * 1024 + 13),
    "Bühne/Szene Ä.show": random.Random(8).randbytes(70001),
    "Bühne/tief/unten/ß.txt": "Grüße\n".encode(),
    "nested/a/b/c/deep file.bin": random.Random(9).randbytes(65536),
    "nested/a/b/c/zero": b"",
    "日本/名前.txt": "日本語\n".encode(),
}


def tree_of(folder):
    """Every file below folder, relative path to contents."""
    found = {}
    for dirpath, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def Ftpd(root, logfile):
    return FtpdLoggingToFile(FTPD, root, logfile)


class SyncClients(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tessaro-sync-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.root = self.folder("root")
        self.source = self.folder("source")
        for name, data in TREE.items():
            path = os.path.join(self.source, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            # An odd second, which the server must keep exactly for the second sync to find
            # nothing to do.
            os.utime(path, (1700000001, 1700000001))
        self.ftpd = Ftpd(self.root, os.path.join(self.tmp, "ftpd.log"))
        self.addCleanup(self.ftpd.stop)

    def folder(self, name):
        path = os.path.join(self.tmp, name)
        os.makedirs(path)
        return path

    def run_client(self, args, env=None):
        result = subprocess.run(args, capture_output=True, timeout=120, cwd=self.tmp, env=env)
        self.assertEqual(result.returncode, 0,
                         "%s\n%s" % (" ".join(args), result.stderr.decode("utf-8", "replace")))
        return result

    def assert_tree(self, folder):
        got = tree_of(folder)
        self.assertEqual(sorted(got), sorted(TREE), folder)
        for name, data in TREE.items():
            self.assertTrue(got[name] == data, "%s differs in %s" % (name, folder))

    # rclone lists each folder by naming it ("MLSD up") and reads its contents; it checks
    # every stored file through that listing and sets its time with MFMT.
    @unittest.skipUnless(shutil.which("rclone"), "rclone is not installed")
    def test_rclone_sync_up_and_down(self):
        # An FTP remote named "tessaro" from environment variables alone (an empty config
        # file keeps any user configuration out). Plain FTP; the server offers no EPSV and
        # no TLS, and rclone falls back to PASV by itself, so no option is needed for them.
        obscured = subprocess.run(["rclone", "obscure", "zq"], capture_output=True,
                                  check=True, timeout=30).stdout.decode().strip()
        config = os.path.join(self.tmp, "rclone.conf")
        open(config, "w").close()
        env = dict(os.environ,
                   RCLONE_CONFIG=config,
                   RCLONE_CONFIG_TESSARO_TYPE="ftp",
                   RCLONE_CONFIG_TESSARO_HOST="127.0.0.1",
                   RCLONE_CONFIG_TESSARO_PORT=str(self.ftpd.port),
                   RCLONE_CONFIG_TESSARO_USER="QX",
                   RCLONE_CONFIG_TESSARO_PASS=obscured)
        common = ["--retries", "1", "--low-level-retries", "1", "--contimeout", "10s",
                  "--timeout", "30s"]
        down = os.path.join(self.tmp, "rclone-down")
        self.run_client(["rclone", "sync", self.source, "tessaro:up", *common], env)
        self.assert_tree(os.path.join(self.root, "up"))
        self.run_client(["rclone", "sync", "tessaro:up", down, *common], env)
        self.assert_tree(down)
        self.run_client(["rclone", "check", self.source, "tessaro:up", *common], env)
        # A second sync finds nothing to do: sizes and times read back as they were written.
        again = self.run_client(["rclone", "sync", self.source, "tessaro:up", "-v", *common],
                                env)
        self.assertNotIn(b"Copied", again.stderr, again.stderr.decode("utf-8", "replace"))

    def test_lftp_mirror_up_and_down(self):
        # lftp's own defaults for paths and listings (TVFS, MLSD).
        script = ("set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 10; "
                  "mirror -R source up; mirror up lftp-down; quit")
        self.run_client(["lftp", "-u", "QX,zq", "-p", str(self.ftpd.port), "-e", script,
                         "127.0.0.1"])
        self.assert_tree(os.path.join(self.root, "up"))
        self.assert_tree(os.path.join(self.tmp, "lftp-down"))


if __name__ == "__main__":
    FTPD = sys.argv.pop(1)
    unittest.main(verbosity=2)
