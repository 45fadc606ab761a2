#!/usr/bin/env python3
"""File and folder management with Python's ftplib against the console host tessaro-ftpd:
create, rename, size, date and remove files and folders inside the served folder, and be
refused outside it."""

import calendar
import ftplib
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

USER, PASSWORD = "console", "s3cret"


def start_server(ftpd, root):
    proc = subprocess.Popen(
        [ftpd, "--root", root, "--user", USER, "--password", PASSWORD,
         "--addr", "127.0.0.1", "--port", "0"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = queue.Queue()

    def pump():  # keeps draining the log so the server never blocks on a full pipe
        for line in proc.stdout:
            lines.put(line)

    threading.Thread(target=pump, daemon=True).start()
    # Generous: under Wine on a busy machine the start alone took more than 10 s.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            line = lines.get(timeout=0.5)
        except queue.Empty:
            continue
        if "Listening on 127.0.0.1:" in line:
            return proc, int(line.rsplit(":", 1)[1])
    proc.kill()
    raise RuntimeError("tessaro-ftpd did not start listening")


def expect_error(code, action):
    try:
        action()
    except ftplib.Error as e:
        if not str(e).startswith(code):
            raise AssertionError(f"expected {code}, got {e}")
        return str(e)
    raise AssertionError(f"expected {code}, got success")


def main():
    ftpd = sys.argv[1]
    with tempfile.TemporaryDirectory() as base:
        root = os.path.join(base, "shows")
        os.mkdir(root)
        with open(os.path.join(base, "private.txt"), "w") as f:
            f.write("not served")
        with open(os.path.join(root, "cue.shw"), "wb") as f:
            f.write(b"x" * 1234)
        proc, port = start_server(ftpd, root)
        try:
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", port, timeout=10)
            ftp.login(USER, PASSWORD)
            home = ftp.pwd()
            assert home.endswith("/shows/"), home

            ftp.mkd("backup")
            assert os.path.isdir(os.path.join(root, "backup"))
            expect_error("550", lambda: ftp.mkd("backup"))
            ftp.cwd("backup")
            assert ftp.pwd() == home + "backup/"
            ftp.cwd("..")
            assert ftp.pwd() == home

            ftp.voidcmd("TYPE I")
            assert ftp.size("cue.shw") == 1234
            ftp.rename("cue.shw", "backup/cue-1.shw")
            assert os.path.exists(os.path.join(root, "backup", "cue-1.shw"))
            expect_error("550", lambda: ftp.size("cue.shw"))

            with open(os.path.join(root, "other.shw"), "w") as f:
                f.write("other")
            expect_error("553", lambda: ftp.rename("other.shw", "backup/cue-1.shw"))
            assert os.path.getsize(os.path.join(root, "backup", "cue-1.shw")) == 1234

            ftp.rename("backup", "archive")
            assert os.path.isdir(os.path.join(root, "archive"))

            assert ftp.sendcmd("MFMT 20240506070809 archive/cue-1.shw").startswith("213 ")
            mtime = os.stat(os.path.join(root, "archive", "cue-1.shw")).st_mtime
            assert int(mtime) == calendar.timegm((2024, 5, 6, 7, 8, 9)), mtime
            assert ftp.sendcmd("MDTM archive/cue-1.shw") == "213 20240506070809.000"

            # Nothing outside the served folder.
            expect_error("501", lambda: ftp.cwd(".."))
            expect_error("501", lambda: ftp.size("../private.txt"))
            expect_error("501", lambda: ftp.delete("../private.txt"))
            # A rooted name is taken from the served folder, where there is no such file.
            expect_error("550", lambda: ftp.delete(base + "/private.txt"))
            expect_error("501", lambda: ftp.rename("other.shw", "../taken.shw"))
            assert os.path.exists(os.path.join(base, "private.txt"))
            assert not os.path.exists(os.path.join(base, "taken.shw"))

            expect_error("550", lambda: ftp.rmd("archive"))  # not empty
            ftp.delete("archive/cue-1.shw")
            ftp.delete("other.shw")
            ftp.rmd("archive")
            assert os.listdir(root) == []
            ftp.quit()
        finally:
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
    print("ftplib file management: ok")


if __name__ == "__main__":
    main()
