#!/usr/bin/env python3
"""The Windows zip as a user receives it, under Wine on a virtual X display.

Unpacks the zip into an empty folder, checks that it holds exactly the files a user needs,
and runs tessaro-ftp.exe from there in a fresh Wine prefix (no Qt, no MinGW on its paths)
with a settings file that enables the server at start on a free port and serves the program
folder. Python's ftplib logs in and lists that folder; then the window is closed as Windows
closes it (taskkill without /F sends WM_CLOSE), and the settings file must have been written
back with CR LF line ends and the colour table must be in the registry.

usage: package_test.py <zip> <wine>   (needs DISPLAY, for instance under xvfb-run)
"""

import ftplib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

EXPECTED_FILES = {
    "README.txt",
    "tessaro-ftp.exe",
    "tessaro-ftpd.exe",
    "Qt6Core.dll",
    "Qt6Gui.dll",
    "Qt6Widgets.dll",
    "libgcc_s_seh-1.dll",
    "libstdc++-6.dll",
    "libwinpthread-1.dll",
    "platforms/qwindows.dll",
    "styles/qwindowsvistastyle.dll",
}

COLOUR_TABLE = {
    "Grau": "$00EFEFEF",
    "Rot": "$00ECEBFF",
    "Blau": "$00FFFFF0",
    "Gelb": "$00EAFAFF",
    "Pink": "$00FFE1FF",
    "Orange": "$00DFEAFF",
    "Grau_256": "clSilver",
    "Rot_256": "$008080FF",
    "Blau_256": "$00FFFF80",
    "Gelb_256": "$0080FFFF",
    "Pink_256": "$00FF80FF",
    "Orange_256": "$004080FF",
}


def fail(message):
    print("package test: FAILED: " + message, flush=True)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_listener(port, process, deadline):
    while time.monotonic() < deadline:
        if process.poll() is not None:
            fail(f"tessaro-ftp.exe ended at start with exit code {process.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.2)
    fail(f"the server did not listen on port {port} within the deadline")


def main():
    zip_path, wine = sys.argv[1], sys.argv[2]
    if not os.environ.get("DISPLAY"):
        fail("no DISPLAY (run under xvfb-run)")

    with zipfile.ZipFile(zip_path) as z:
        names = {n for n in z.namelist() if not n.endswith("/")}
    if names != EXPECTED_FILES:
        fail(f"zip contents differ: extra {sorted(names - EXPECTED_FILES)}, "
             f"missing {sorted(EXPECTED_FILES - names)}")

    work = tempfile.mkdtemp(prefix="tessaro-package.")
    env = dict(os.environ)
    env.pop("WINEPATH", None)
    env.update(WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    process = None
    try:
        folder = os.path.join(work, "Tessaro FTP")
        os.makedirs(folder)
        with zipfile.ZipFile(zip_path) as z:
            z.extractall(folder)
        port = free_port()
        ini = os.path.join(folder, "Tessaroftp.INI")
        with open(ini, "wb") as f:
            f.write(b"[FormMain]\r\nVantCheckBoxAutoEnable_Checked=TRUE\r\n"
                    b"VantButtonFTPRoot_ImageIndex=2\r\n\r\n"
                    b"[Tessaroftp]\r\nPort=%d\r\n" % port)

        subprocess.run([wine, "wineboot", "--init"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
        started = time.monotonic()
        process = subprocess.Popen([wine, os.path.join(folder, "tessaro-ftp.exe")], env=env,
                                   cwd=work)
        wait_for_listener(port, process, time.monotonic() + 90)
        print(f"package test: listening on {port} after {time.monotonic() - started:.1f} s",
              flush=True)

        # Portable mode: the folder served is the program's own.
        with ftplib.FTP() as ftp:
            ftp.connect("127.0.0.1", port, timeout=30)
            ftp.login("QX", "zq")
            listed = ftp.nlst()
            ftp.quit()
        if "tessaro-ftp.exe" not in listed:
            fail(f"the program folder was not served: {listed}")

        # Closing the window ends the program in order.
        subprocess.run([wine, "taskkill", "/IM", "tessaro-ftp.exe"], env=env, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            rc = process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            fail("tessaro-ftp.exe did not end after its window was closed")
        if rc != 0:
            fail(f"tessaro-ftp.exe ended with exit code {rc}")

        with open(ini, "rb") as f:
            written = f.read()
        if b"\n" in written.replace(b"\r\n", b""):
            fail("the settings file has line ends other than CR LF")
        # The keys given stay where they were, the saved ones follow, the port is kept.
        expected = (b"[FormMain]\r\nVantCheckBoxAutoEnable_Checked=TRUE\r\n"
                    b"VantButtonFTPRoot_ImageIndex=2\r\nFormVersion=0\r\n")
        for part in (expected, b"\r\nNormPos=", b"\r\nVantEditUsername_Text=QX\r\n",
                     b"\r\n\r\n[Tessaroftp]\r\nPort=%d\r\n" % port):
            if part not in written:
                fail(f"the settings file lacks {part!r}:\n{written.decode('latin-1')}")

        query = subprocess.run([wine, "reg", "query", r"HKCU\Software\VANT\GridFarben"],
                               env=env, capture_output=True, timeout=60)
        values = {}
        for line in query.stdout.decode("latin-1").splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] == "REG_SZ":
                values[parts[0]] = parts[2]
        if len(values) != 14:
            fail(f"{len(values)} colour values in the registry, not 14: {values}")
        for name, text in COLOUR_TABLE.items():
            if values.get(name) != text:
                fail(f"registry value {name} is {values.get(name)!r}, not {text!r}")
        greens = sorted(v for k, v in values.items() if k.startswith("Gr") and k != "Grau"
                        and k != "Grau_256")
        if greens != ["$0080FF00", "$00E6FFE6"]:
            fail(f"the two green values are {greens}")
        print("package test: login, orderly end, settings file and colour table: OK", flush=True)
    finally:
        if process is not None and process.poll() is None:
            process.kill()
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
