#!/usr/bin/env python3
"""The Windows zip as a user receives it, under Wine on a virtual X display.

Unpacks the zip into an empty folder, checks that it holds exactly the files a user needs,
and runs tessaro-ftp.exe from there in a fresh Wine prefix (no Qt, no MinGW on its paths)
with a settings file that enables the server at start on a free port and serves the program
folder, hidden to the tray. Python's ftplib logs in: no client can see, read, replace,
rename or delete what the program runs, loads or keeps its settings in, nor plant a DLL, and
a show file goes in and out as ever. A second start shows the running window and ends. Then
the window is closed as Windows closes it (taskkill without /F sends WM_CLOSE), and the
settings file must have been written back with CR LF line ends and the colour table must be
in the registry. Two more starts: the first start's folder (the program's "Shows", not the
program's folder), and a fixed folder typed with forward slashes that holds the program's
folder, where the program's files are out of reach just the same. Last, the user's session
ends with the program running (wineboot --end-session sends WM_QUERYENDSESSION and
WM_ENDSESSION, then the process ends as Windows ends it): the settings file must have been
written and the logged-in client disconnected.

usage: package_test.py <zip> <wine>   (needs DISPLAY, for instance under xvfb-run)
"""

import ftplib
import hashlib
import io
import os
import re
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


PLANTED = ["version.dll", "Qt6Core.dll", "tessaro-ftp.exe", "platforms/qwindows.dll",
           "Tessaroftp.INI"]


def folder_digest(folder):
    digest = {}
    for base, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                digest[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return digest


def refused(action):
    try:
        action()
    except (ftplib.error_perm, ftplib.error_temp) as e:  # a listing refuses with 451
        return str(e)
    return None


def check_program_out_of_reach(port, program, prefix, program_folder):
    """The planting table: every command against each of the program's files (or a DLL it
    would load) is refused, none is listed, nothing changes; a show file still works."""
    before = folder_digest(program_folder)
    with ftplib.FTP() as ftp:
        ftp.connect("127.0.0.1", port, timeout=30)
        ftp.login("QX", "zq")
        ftp.storbinary("STOR " + prefix + "show.txt", io.BytesIO(b"show file"))
        for bare in PLANTED:
            name = prefix + bare
            actions = {
                "STOR": lambda: ftp.storbinary("STOR " + name, io.BytesIO(b"MZ planted")),
                "APPE": lambda: ftp.storbinary("APPE " + name, io.BytesIO(b"MZ planted")),
                "RNTO": lambda: ftp.rename(prefix + "show.txt", name),
                "RNFR": lambda: ftp.sendcmd("RNFR " + name),
                "DELE": lambda: ftp.delete(name),
                "RETR": lambda: ftp.retrbinary("RETR " + name, lambda b: None),
                "SIZE": lambda: ftp.size(name),
                "LIST": lambda: ftp.retrlines("LIST " + name, lambda line: None),
            }
            for command, action in actions.items():
                if refused(action) is None:
                    fail(f"{command} {name} was not refused")
        listed = set(ftp.nlst(prefix) if prefix else ftp.nlst())
        shown = {os.path.basename(n.rstrip("/")) for n in listed}
        visible = shown & {"tessaro-ftp.exe", "tessaro-ftpd.exe", "Qt6Core.dll", "platforms",
                           "styles", "Tessaroftp.INI", "libstdc++-6.dll"}
        if visible:
            fail(f"the program's files are listed: {sorted(visible)}")
        if "show.txt" not in shown:
            fail(f"the show file is not listed: {sorted(listed)}")
        got = io.BytesIO()
        ftp.retrbinary("RETR " + prefix + "show.txt", got.write)
        if got.getvalue() != b"show file":
            fail("the show file did not come back whole")
        ftp.delete(prefix + "show.txt")
        ftp.quit()
    after = folder_digest(program_folder)
    if after != before:
        changed = sorted(set(after.items()) ^ set(before.items()))
        fail(f"the program's folder changed: {changed}")
    print(f"package test: {program}: the program's files out of reach, show files served",
          flush=True)


def window_states(display_name_prefix="Tessaro FTP   IP:"):
    """Map states of the X windows whose name starts with the window's caption."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True,
                          timeout=30).stdout
    states = []
    for line in tree.splitlines():
        m = re.match(r"\s*(0x[0-9a-f]+) \"(.*?)\"", line)
        if m and m.group(2).startswith(display_name_prefix):
            info = subprocess.run(["xwininfo", "-id", m.group(1)], capture_output=True,
                                  text=True, timeout=30).stdout
            states.append("IsViewable" in info)
    return states


def start_program(wine, folder, env, cwd, ini_text, port):
    with open(os.path.join(folder, "Tessaroftp.INI"), "wb") as f:
        f.write(ini_text)
    process = subprocess.Popen([wine, os.path.join(folder, "tessaro-ftp.exe")], env=env,
                               cwd=cwd)
    wait_for_listener(port, process, time.monotonic() + 90)
    return process


def close_program(wine, env, process):
    subprocess.run([wine, "taskkill", "/IM", "tessaro-ftp.exe"], env=env, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        rc = process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        fail("tessaro-ftp.exe did not end after its window was closed")
    if rc != 0:
        fail(f"tessaro-ftp.exe ended with exit code {rc}")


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
                    b"VantCheckBoxRunMinimized_Checked=TRUE\r\n"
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

        # Portable mode: the folder served is the program's own, without the program.
        check_program_out_of_reach(port, "portable mode", "", folder)

        # The window is hidden to the tray; a second start shows it and ends by itself.
        if any(window_states()):
            fail("the window is shown although it starts minimized")
        second = subprocess.run([wine, os.path.join(folder, "tessaro-ftp.exe")], env=env,
                                cwd=work, timeout=90)
        if second.returncode != 0:
            fail(f"the second start ended with exit code {second.returncode}")
        deadline = time.monotonic() + 30
        while not any(window_states()) and time.monotonic() < deadline:
            time.sleep(0.2)
        if window_states().count(True) != 1:
            fail(f"a second start did not show the one running window: {window_states()}")
        print("package test: a second start shows the running window", flush=True)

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
                    b"VantCheckBoxRunMinimized_Checked=TRUE\r\n"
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

        # First start without a folder: the program's "Shows" folder, made and served.
        process = start_program(wine, folder, env, work,
                                b"[FormMain]\r\nVantCheckBoxAutoEnable_Checked=TRUE\r\n\r\n"
                                b"[Tessaroftp]\r\nPort=%d\r\n" % port, port)
        with ftplib.FTP() as ftp:
            ftp.connect("127.0.0.1", port, timeout=30)
            ftp.login("QX", "zq")
            ftp.storbinary("STOR first.txt", io.BytesIO(b"first"))
            listed = ftp.nlst()
            ftp.quit()
        if listed != ["first.txt"] or not os.path.isfile(os.path.join(folder, "Shows",
                                                                       "first.txt")):
            fail(f"the first start did not serve the program's Shows folder: {listed}")
        close_program(wine, env, process)
        print("package test: the first start serves the program's Shows folder", flush=True)

        # A fixed folder written with forward slashes ("Z:/tmp/..."), holding the program's.
        parent = "Z:" + work.replace("\\", "/")
        process = start_program(wine, folder, env, work,
                                b"[FormMain]\r\nVantCheckBoxAutoEnable_Checked=TRUE\r\n"
                                b"VantButtonFTPRoot_ImageIndex=3\r\n"
                                b"VantJvDirectoryEditQX_Text=%s\r\n\r\n"
                                b"[Tessaroftp]\r\nPort=%d\r\n" % (parent.encode(), port),
                                port)
        check_program_out_of_reach(port, "a fixed folder written " + parent, "Tessaro FTP/",
                                   folder)
        close_program(wine, env, process)

        # The end of the user's session with the program running.
        process = start_program(wine, folder, env, work,
                                b"[FormMain]\r\nVantCheckBoxAutoEnable_Checked=TRUE\r\n"
                                b"VantButtonFTPRoot_ImageIndex=2\r\n\r\n"
                                b"[Tessaroftp]\r\nPort=%d\r\n" % port, port)
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", port, timeout=30)
        ftp.login("QX", "zq")
        subprocess.run([wine, "wineboot", "--end-session"], env=env, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            subprocess.run([wine, "wineboot", "--kill"], env=env, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ftp.sock.settimeout(30)
        try:
            left = ftp.sock.recv(4096)
        except OSError:
            left = b""
        ftp.close()
        if left:
            fail(f"the client was not disconnected at the session's end: {left!r}")
        with open(ini, "rb") as f:
            written = f.read()
        for part in (b"\r\nNormPos=", b"\r\nVantEditUsername_Text=QX\r\n",
                     b"\r\n\r\n[Tessaroftp]\r\nPort=%d\r\n" % port):
            if part not in written:
                fail(f"the session's end did not write the settings file ({part!r} missing):\n"
                     f"{written.decode('latin-1')}")
        print("package test: end of the user's session: settings written, client disconnected: OK",
              flush=True)
    finally:
        if process is not None and process.poll() is None:
            process.kill()
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
