"""The client's model of the served folder and of the replies: what every file must hold,
which uploads are still writing to it, and which reply texts count as what."""

import collections
import os
import re


class Violation(Exception):
    """A promise the server broke; kind groups failures so that shrinking keeps to one."""

    def __init__(self, kind, detail):
        super().__init__(f"{kind}: {detail}")
        self.kind = kind
        self.detail = detail


# Final replies of a transfer and the texts of refusals.
RECEIVED_OK = "226 File received ok"
SENT_OK = "226 File sent ok"
_CREATED = re.compile(r"^250 '(.*)': file created\.$")
_APPE = re.compile(r'^150 APPE supported\.  Ready to append file "(.*)" at offset (\d+)\.$')
FAILURE_CODES = (425, 426, 450, 451, 501, 550, 552, 553)


class Reply:
    def __init__(self, lines):
        self.lines = lines
        self.code = int(lines[0][:3])
        self.text = "\n".join(lines)

    def __repr__(self):
        return repr(self.text)


class ReplyReader:
    """Splits control-connection bytes into replies, multi-line ones included."""

    def __init__(self):
        self.buf = b""
        self.lines = []

    def feed(self, data):
        self.buf += data
        out = []
        while b"\n" in self.buf:
            raw, self.buf = self.buf.split(b"\n", 1)
            line = raw.rstrip(b"\r").decode("latin-1")
            if not self.lines:
                if len(line) < 3 or not line[:3].isdigit():
                    raise Violation("garbled reply", repr(line))
                if line[3:4] == "-":
                    self.lines = [line]
                    continue
                out.append(Reply([line]))
            else:
                self.lines.append(line)
                if line[:3] == self.lines[0][:3] and line[3:4] == " ":
                    out.append(Reply(self.lines))
                    self.lines = []
        return out


def is_certain_final(reply):
    """Replies that only a transfer's end produces."""
    return (reply.code in (226, 425, 426) or
            (reply.code == 250 and _CREATED.match(reply.text) is not None))


def is_failure_final(reply):
    return reply.code in FAILURE_CODES


def is_busy(reply):
    return reply.code >= 400 and "busy" in reply.text.lower()


def created_name(reply):
    m = _CREATED.match(reply.text)
    return m and m.group(1)


def appe_offset(reply):
    m = _APPE.match(reply.text)
    return int(m.group(2)) if m else None


def local_basename(path_text):
    return re.split(r"[\\/]", path_text)[-1]


# Where the system cannot replace a file that is open (Windows before 10 version 1709, FAT
# volumes, Wine), a whole-file upload's 226 waits until the downloads of the old file have
# ended: the model then keeps such uploads and downloads of one file apart, since it waits for
# each reply in turn.
REPLACE_WAITS = os.environ.get("TESSARO_PROTO_REPLACE_WAITS") == "1"

# The temporary file of a replacing upload: on disk while it runs, never shown to a client.
_UPLOAD_TEMP = re.compile(r"^\.tessaro-upload-[0-9a-fA-F]{16}\.tmp$")


def is_upload_temp(name):
    return _UPLOAD_TEMP.match(name) is not None


def replaces(w):
    """An upload of a whole file (STOR from offset 0, STOU): written aside, so that the file
    is either the old one or the new one, never a part of the new one."""
    return w.kind == "STOU" or (w.kind == "STOR" and w.offset == 0)


def left_by_unfinished(w, disk):
    """True when disk is what an upload that did not finish may leave: the old content (a new
    file gone), or, for an append or a restart, the sent bytes' prefix in place."""
    if disk == w.base:
        return True
    if replaces(w):
        return False
    off = len(w.base or b"") if w.kind == "APPE" else w.offset
    if disk is None or len(disk) < off:
        return False
    k = common_prefix(disk[off:], w.sent)
    return disk == apply_write(w.base, w.kind, w.offset, w.sent[:k])


def apply_write(base, kind, offset, data):
    """The content an upload must leave: STOR replaces (or overwrites from REST's offset,
    keeping the tail), APPE adds at the end."""
    base = base or b""
    if kind == "APPE":
        return base + data
    if offset == 0:
        return bytes(data)
    return base[:offset] + bytes(data) + base[offset + len(data):]


class Write:
    """One upload into a file: what was sent and how it ended."""

    def __init__(self, slot, kind, offset, base):
        self.slot = slot
        self.kind = kind
        self.offset = offset
        self.base = base          # content before the upload (None: no file)
        self.sent = bytearray()
        self.clean = False        # the client sent everything and closed the data cleanly
        self.hurried = False      # QUIT or the control's close came right after the data's
        self.ended = False        # the client closed or cut the data connection
        self.outcome = None       # "ok", "fail" or "lost" (no final reply will come)
        self.doomed = False       # bound to fail (a STOR resuming past the file's end)


class FileState:
    def __init__(self, name, content):
        self.name = name
        self.content = content    # None: the file must not exist
        self.writers = []
        self.readers = 0
        self.quarantined = False  # a writer's session died: settle when the server is idle
        self.stat = None


class Folder:
    """The round's folder on disk and what the model expects in it."""

    def __init__(self, path, rng):
        self.path = path
        os.makedirs(path)
        self.files = {}
        # ".tmp" names that STOU may leave beside its file, with the number of STOUs that
        # reserved each and have not failed: a failed STOU frees its name, and the next STOU
        # may reserve the same twin again before the failure's reply has been read.
        self.twins = collections.Counter()
        for i in range(6):
            size = rng.choice([0, 1, 700, 2048, 5000, 65536, 300000, 1200000])
            data = rng.randbytes(size)
            self._put(f"f{i}.bin", data)

    def _put(self, name, data):
        with open(os.path.join(self.path, name), "wb") as f:
            f.write(data)
        st = self.files[name] = FileState(name, data)
        st.stat = self._stat(name)

    def _stat(self, name):
        try:
            s = os.stat(os.path.join(self.path, name))
            return (s.st_size, s.st_mtime_ns)
        except FileNotFoundError:
            return None

    def disk(self, name):
        try:
            with open(os.path.join(self.path, name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def state(self, name):
        if name not in self.files:
            self.files[name] = FileState(name, None)
        return self.files[name]

    def free(self, name):
        st = self.files.get(name)
        return st is None or (not st.writers and not st.quarantined)

    def readable(self, name):
        """A download may start: nothing writes the file, or only whole-file uploads that are
        still sending (the download gets the old file whole, or the new one if it opened the
        file after the upload's commit)."""
        st = self.files.get(name)
        return st is not None and not st.quarantined and (not st.writers or (
            not REPLACE_WAITS and st.content is not None and
            all(replaces(w) and not w.ended for w in st.writers)))

    def writable(self, name, kind, slot, offset=0):
        st = self.files.get(name)
        if st is None:
            return True
        # Downloads keep reading the old file under a whole-file upload.
        if st.quarantined or (st.readers and not (
                kind == "STOR" and offset == 0 and not REPLACE_WAITS)):
            return False
        if kind == "APPE":
            # Concurrent appends are told apart by their sessions: one each.
            return all(w.kind == "APPE" and w.slot != slot for w in st.writers)
        return not st.writers

    def begin_write(self, name, slot, kind, offset):
        st = self.state(name)
        base = st.content if not st.writers else st.writers[0].base
        w = Write(slot, kind, offset, base)
        st.writers.append(w)
        return w

    def end_write(self, name, write, outcome):
        write.outcome = outcome
        st = self.files[name]
        if write not in st.writers:
            return  # already settled with the others that wrote the file

        if outcome == "lost":
            st.quarantined = True
        if all(w.outcome for w in st.writers) and not st.quarantined:
            self.settle(st)

    def settle(self, st, disk=False):
        """All uploads into the file have ended: the disk must show what they promised."""
        writers, st.writers = st.writers, []
        st.quarantined = False
        if disk is False:
            disk = self.disk(st.name)
        base = writers[0].base
        if len(writers) == 1:
            self._check_one(st.name, writers[0], disk)
        else:
            self._check_appends(st.name, writers, base, disk)
        st.content = disk
        st.stat = self._stat(st.name)

    def _check_one(self, name, w, disk):
        if w.kind == "STOR" and w.offset > len(w.base or b""):
            # A restart offset beyond the file's end: the upload must fail and change nothing.
            if disk != w.base:
                raise Violation("upload bytes wrong", f"STOR {name} at {w.offset} beyond the "
                                f"end of {describe(w.base)} left {describe(disk)}")
            return
        full = apply_write(w.base, w.kind, w.offset, w.sent)
        # A clean close whose session ended with it (QUIT or the control's close right after)
        # may have counted as the end of the data or not: both results are right.
        exact = w.outcome == "ok" or (w.outcome == "lost" and w.clean and not w.hurried)
        if exact or (w.clean and disk == full):
            if disk == full:
                return
            # A clean upload of no bytes may leave the file untouched.
            if not w.sent and disk == w.base:
                return
            what = "a 226 for" if w.outcome == "ok" else "a cleanly closed"
            raise Violation("upload bytes wrong",
                            f"{what} {w.kind} of {len(w.sent)} bytes at offset {w.offset} "
                            f"left {name} with {describe(disk)}, expected {describe(full)}")
        # Failed or cut off: the old content, or the sent bytes' prefix in place; a file
        # that was not there before must not be left behind.
        if disk == w.base:
            return
        if w.base is None:
            raise Violation("failed upload left a file",
                            f"{w.kind} {name} failed but left {describe(disk)}")
        if left_by_unfinished(w, disk):
            return
        raise Violation("failed upload corrupted file",
                        f"failed {w.kind} {name} at {w.offset} left {describe(disk)}; before "
                        f"{describe(w.base)}, sent {len(w.sent)} bytes")

    def _check_appends(self, name, writers, base, disk):
        base = base or b""
        if disk is None:
            if any(w.outcome == "ok" or (w.clean and not w.hurried) for w in writers):
                raise Violation("upload bytes wrong", f"concurrent APPEs to {name}: no file")
            return
        if disk[:len(base)] != base:
            raise Violation("upload bytes wrong", f"concurrent APPEs changed {name}'s start")
        tail = disk[len(base):]
        slots = {w.slot for w in writers}
        if any(b % 4 not in slots for b in tail):
            raise Violation("upload bytes wrong", f"concurrent APPEs to {name}: stray bytes")
        for w in writers:
            mine = bytes(b for b in tail if b % 4 == w.slot)
            exact = w.outcome == "ok" or (w.clean and not w.hurried)
            if (mine != bytes(w.sent)) if exact else not bytes(w.sent).startswith(mine):
                raise Violation("upload bytes wrong",
                                f"APPE by session {w.slot} to {name}: {len(mine)} of its "
                                f"{len(w.sent)} bytes on disk ({w.outcome})")

    def check_unchanged(self):
        """Every file no upload is writing holds what the model says; no file appeared."""
        for st in self.files.values():
            if st.writers or st.quarantined:
                continue
            now = self._stat(st.name)
            if now == st.stat:
                continue
            disk = self.disk(st.name)
            if disk != st.content:
                raise Violation("file changed", f"{st.name} holds {describe(disk)}, "
                                f"expected {describe(st.content)}")
            st.stat = now
        busy = any(w.kind == "STOU" for st in self.files.values() for w in st.writers)
        # A whole-file upload writes aside until its 226; one whose session died may still.
        aside = any(replaces(w) for st in self.files.values() for w in st.writers)
        for name in os.listdir(self.path):
            if name in self.files and (self.files[name].content is not None or
                                       self.files[name].writers or self.files[name].quarantined):
                continue
            if name in self.twins or (busy and name.startswith("FTP")):
                continue
            if aside and is_upload_temp(name):
                continue
            raise Violation("file appeared", f"{name} ({describe(self.disk(name))})")

    def listing_names(self):
        """Names a listing must show (stable files) and may show (any known name)."""
        must = {n for n, st in self.files.items()
                if st.content is not None and not st.writers and not st.quarantined}
        may = set(self.files) | set(self.twins) | {".", ".."}
        return must, may


def common_prefix(a, b):
    n = min(len(a), len(b))
    i = 0
    while i < n and a[i] == b[i]:
        i += 1
    return i


def describe(data):
    if data is None:
        return "no file"
    return f"{len(data)} bytes" + (f" ({bytes(data[:12])!r}...)" if data else "")


def check_listing(kind, data, folder, must_then):
    """A listing that ended in 226 names every file that was there and stable when it was
    asked for and still is, and nothing unknown (STOU's names start with FTP)."""
    must, may = folder.listing_names()
    must &= must_then
    text = data.decode("latin-1")
    if text and not text.endswith("\r\n"):
        raise Violation("listing bytes wrong", f"{kind} does not end in CR LF: {text[-40:]!r}")
    names = set()
    for line in text.split("\r\n")[:-1]:
        if kind == "NLST":
            names.add(line)
        elif kind == "MLSD":
            names.add(line.split("; ", 1)[-1])
        else:
            names.add(line.split(" ")[-1])
    names_known = {n for n in names if not n.startswith("FTP")}
    if not must <= names or not names_known <= may:
        raise Violation("listing bytes wrong",
                        f"{kind} lacks {sorted(must - names)} / has unknown "
                        f"{sorted(names_known - may)[:5]} in {len(data)} bytes")
