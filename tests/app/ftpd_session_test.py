"""A real client (Python's ftplib) through login and the session commands of tessaro-ftpd,
plus the console host's options and its orderly stop."""

import ftplib
import os
import socket
import subprocess
import sys
import tempfile
import unittest

from ftpd_harness import START_SECONDS, Ftpd, ftpd_path


class SessionCommands(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory()
        self.ftpd = Ftpd(self.root.name)
        self.addCleanup(self.root.cleanup)

    def tearDown(self):
        self.ftpd.stop()

    def connect(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.ftpd.port, timeout=10)
        return ftp

    def test_login_and_session_commands(self):
        ftp = self.connect()
        self.assertEqual(ftp.getwelcome(), "220 Tessaro FTP Server ready.")
        self.assertEqual(ftp.login("QX", "zq"), "230 User QX logged in.")
        self.assertEqual(ftp.sendcmd("SYST"), "215 UNIX Type: L8 Dozarore Zividovuz Adere")
        feat = ftp.sendcmd("FEAT")
        self.assertTrue(feat.startswith("211-Extensions supported:"))
        self.assertIn("  MLST size*;type*;perm*;create*;modify*;", feat.splitlines())
        self.assertTrue(feat.endswith("211 END"))
        self.assertEqual(ftp.sendcmd("NOOP"), "200 Ok. Parameter was ''.")
        self.assertEqual(ftp.sendcmd("TYPE I"), "200 Type set to I.")
        self.assertEqual(ftp.sendcmd("TYPE A"), "200 Type set to A.")
        self.assertEqual(ftp.sendcmd("MODE S"), "200 MODE Ok")
        with self.assertRaises(ftplib.error_perm) as cm:
            ftp.sendcmd("MODE B")
        self.assertEqual(str(cm.exception), "502 MODE other than S not supported")
        self.assertEqual(ftp.sendcmd("STRU F"), "200 Ok. STRU parameter 'F' ignored.")
        with self.assertRaises(ftplib.error_perm) as cm:
            ftp.sendcmd("XYZZY")
        self.assertEqual(str(cm.exception), "500 'XYZZY': command not understood.")
        self.assertEqual(ftp.quit(), "221 Goodbye.")

    def test_wrong_password_and_log_entries(self):
        ftp = self.connect()
        with self.assertRaises(ftplib.error_perm) as cm:
            ftp.login("QX", "wrong")
        self.assertEqual(str(cm.exception), "530 Login incorrect.")
        with self.assertRaises(ftplib.error_perm):
            ftp.login("qx", "zq")  # names are compared exactly
        ftp.login("QX", "zq")
        ftp.quit()
        self.assertTrue(self.ftpd.wait_for_log("127.0.0.1 disconnected"))
        entries = [l.split(" ", 2)[2] for l in self.ftpd.log if l.count(" ") >= 2]
        expected_start = ["Tessaro FTP-Server V1.2.0.0 started"]
        self.assertEqual(entries[:1], expected_start)
        self.assertTrue(entries[1].startswith("Computer name: "))
        self.assertTrue(entries[2].startswith("Local User name: "))
        self.assertTrue(entries[3].startswith("Workgroup:"))
        i = entries.index("Client-Command: PASS wrong")
        self.assertEqual(entries[i + 1:i + 4], [
            "Login Username:QX      Password:wrong",
            "Authentication failed!",
            "Answer to client: 530 Login incorrect.",
        ])
        i = entries.index("Client-Command: PASS zq", i)
        i = entries.index("Client-Command: PASS zq", i + 1)
        self.assertEqual(entries[i + 1:i + 4], [
            "Login Username:QX      Password:zq",
            "Authentication OK",
            "Answer to client: 230 User QX logged in.",
        ])
        self.assertEqual(self.ftpd.stop(), 0)
        self.assertIn("Tessaro FTP-Server stopped", " ".join(self.ftpd.log))


class Options(unittest.TestCase):
    def run_ftpd(self, *args):
        return subprocess.run([ftpd_path(), *args], capture_output=True, text=True,
                              timeout=START_SECONDS)

    def test_bad_options_exit_with_2(self):
        for args in (["--bogus"], ["--port"], ["--max-clients", "x"],
                     ["--pasv-range", "70000:1"], ["--pasv-range", "65535:2"],
                     ["--pasv-addr", "0x7f.1"], ["--pasv-addr", "10.1.2"],
                     ["--pasv-addr", "host.example"], ["--root", "/nonexistent/folder"]):
            with self.subTest(args=args):
                r = self.run_ftpd(*args)
                self.assertEqual(r.returncode, 2)
                self.assertTrue(r.stderr.startswith("tessaro-ftpd: "), r.stderr)

    def test_help_names_every_option(self):
        r = self.run_ftpd("--help")
        self.assertEqual(r.returncode, 0)
        for opt in ("--root", "--user", "--password", "--addr", "--port", "--max-clients",
                    "--pasv-range", "--pasv-addr"):
            self.assertIn(opt, r.stdout)

    def test_help_speaks_of_the_systems_way_to_stop(self):
        r = self.run_ftpd("--help")
        windows = os.path.basename(ftpd_path()).startswith("tessaro-ftpd-wine")
        self.assertIn("Ctrl+C, Ctrl+Break or closing the console" if windows
                      else "SIGINT or SIGTERM", " ".join(r.stdout.split()))

    def test_a_taken_port_says_who_holds_it(self):
        """A port another program holds is said to be in use by it; on Windows a port a
        running Tessaro FTP serves is said to be that."""
        windows = os.path.basename(ftpd_path()).startswith("tessaro-ftpd-wine")
        with tempfile.TemporaryDirectory() as root:
            with socket.socket() as holder:
                holder.bind(("127.0.0.1", 0))
                holder.listen()
                port = holder.getsockname()[1]
                r = subprocess.run([ftpd_path(), "--root", root, "--addr", "127.0.0.1",
                                    "--port", str(port)], capture_output=True, text=True,
                                   timeout=60)
                self.assertEqual(r.returncode, 1)
                self.assertIn(f"Port {port} is in use by another program", r.stderr)
            ftpd = Ftpd(root)
            try:
                r = subprocess.run([ftpd_path(), "--root", root, "--addr", "127.0.0.1",
                                    "--port", str(ftpd.port)], capture_output=True, text=True,
                                   timeout=60)
                self.assertEqual(r.returncode, 1)
                self.assertIn(f"Port {ftpd.port} is in use" + (
                    ": Tessaro FTP is already running" if windows else " by another program"),
                    r.stderr)
            finally:
                ftpd.stop()

    def test_stop_on_sigterm_disconnects_clients(self):
        with tempfile.TemporaryDirectory() as root:
            ftpd = Ftpd(root, ["--user", "bob", "--password", "pw"])
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", ftpd.port, timeout=10)
            ftp.login("bob", "pw")
            self.assertEqual(ftpd.stop(), 0)
            log = "\n".join(ftpd.log)
            self.assertLess(log.index("Tessaro FTP-Server stopped"),
                            log.index("127.0.0.1 disconnected"))
            with self.assertRaises((EOFError, OSError, ftplib.Error)):
                ftp.sendcmd("NOOP")
            ftp.close()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
