"""Starts tessaro-ftpd on 127.0.0.1 with a system-chosen port, for the end-to-end tests."""

import os
import re
import selectors
import signal
import subprocess
import sys
import time


def ftpd_path():
    return os.environ.get("TESSARO_FTPD") or sys.argv[1]


# Deadlines for the server's start and orderly stop. Under Wine on a busy machine the start of
# a Windows program alone took more than 10 s (two CPU-bound processes beside the suites); a
# deadline only bounds the wait, so a quick start is not slowed.
START_SECONDS = 60
STOP_SECONDS = 30


def end_at_once(proc):
    """Ends the server without its orderly stop. Under Wine the program is a shell wrapper
    whose SIGUSR1 ends the Windows process; killing only the wrapper would leave that process
    holding the pipes."""
    if open(ftpd_path(), "rb").read(2) == b"#!":
        proc.send_signal(signal.SIGUSR1)
    else:
        proc.kill()


class Ftpd:
    def __init__(self, root, extra=(), preexec_fn=None):
        self.proc = subprocess.Popen(
            [ftpd_path(), "--root", root, "--addr", "127.0.0.1", "--port", "0", *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=preexec_fn)
        self._buf = b""
        self._sel = selectors.DefaultSelector()
        self._sel.register(self.proc.stdout, selectors.EVENT_READ)
        self.log = []
        self.port = None
        deadline = time.monotonic() + START_SECONDS
        while self.port is None:
            line = self._read_line(deadline)
            if line is None:
                self.proc.kill()
                raise RuntimeError("tessaro-ftpd did not start: " +
                                   self.proc.stderr.read().decode("utf-8", "replace"))
            m = re.search(r"Listening on \S+:(\d+)", line)
            if m:
                self.port = int(m.group(1))

    def _read_line(self, deadline):
        # Raw reads with our own buffer: a buffered readline would hide lines from select.
        fd = self.proc.stdout.fileno()
        while b"\n" not in self._buf:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            if not self._sel.select(timeout=min(remaining, 0.2)):
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                return None
            self._buf += chunk
        line, self._buf = self._buf.split(b"\n", 1)
        # A Windows console program ends its lines with CR LF.
        text = line.decode("utf-8", "replace").rstrip("\r")
        self.log.append(text)
        return text

    def wait_for_log(self, text, timeout=10):
        """Reads log lines until one contains text; returns True when found."""
        if any(text in l for l in self.log):
            return True
        deadline = time.monotonic() + timeout
        while True:
            line = self._read_line(deadline)
            if line is None:
                return False
            if text in line:
                return True

    def stop(self):
        """SIGTERM, then waits; returns the exit code."""
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            out, _ = self.proc.communicate(timeout=STOP_SECONDS)
        except subprocess.TimeoutExpired:
            end_at_once(self.proc)
            out, _ = self.proc.communicate()
        rest = (self._buf + out).decode("utf-8", "replace")
        self._buf = b""
        self.log.extend(rest.splitlines())
        return self.proc.returncode


class FtpdLoggingToFile:
    """tessaro-ftpd on 127.0.0.1 (or addr) with a system-chosen port. Its log goes to a file,
    so that a long run cannot fill a pipe nobody reads."""

    def __init__(self, ftpd, root, logfile, addr="127.0.0.1", extra=(), preexec_fn=None):
        self.logfile = logfile
        self.log = open(logfile, "wb+")
        self.proc = subprocess.Popen(
            [ftpd, "--root", root, "--addr", addr, "--port", "0", *extra],
            stdout=self.log, stderr=subprocess.STDOUT, preexec_fn=preexec_fn)
        deadline = time.monotonic() + START_SECONDS
        self.port = None
        while self.port is None:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.stop()
                raise RuntimeError("tessaro-ftpd did not start")
            with open(logfile, "rb") as f:
                m = re.search(rb"Listening on \S+:(\d+)", f.read())
            if m:
                self.port = int(m.group(1))
            else:
                time.sleep(0.02)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(STOP_SECONDS)
            except subprocess.TimeoutExpired:
                end_at_once(self.proc)
                self.proc.wait()
        self.log.close()
        return self.proc.returncode
