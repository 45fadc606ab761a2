"""One FTP session as the model drives it: the control connection with its queue of
commands awaiting replies, the data channel (PASV or PORT) and the one transfer the
session may have outstanding. Every reply is matched to a command or to that transfer's
end; anything else is a broken promise."""

import collections
import os
import select
import socket
import struct
import time

from proto_model import (RECEIVED_OK, SENT_OK, Violation, ReplyReader, appe_offset,
                         apply_write, check_listing, created_name, describe, is_busy,
                         is_certain_final, is_failure_final, left_by_unfinished,
                         local_basename, replaces)

DEADLINE = float(os.environ.get("TESSARO_PROTO_DEADLINE", "10"))
USER, PASSWORD = "QX", "zq"


def reset_close(sock):
    """Closes with SO_LINGER 0, so the peer sees a reset."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


SHARING_REFUSAL = "being used by another process"


class Channel:
    """A data channel the client set up for the next transfer."""

    def __init__(self, mode, addr=None, listener=None):
        self.mode = mode          # "pasv" or "port"
        self.addr = addr
        self.listener = listener
        self.pre = None           # passive connection opened before the command

    def close(self):
        for s in (self.listener, self.pre):
            if s is not None:
                s.close()


class Xfer:
    """The transfer a session has outstanding, from its 150 reply to its final reply."""

    def __init__(self, job, folder):
        self.kind = job["cmd"]
        self.name = job.get("file")
        self.offset = job.get("rest", 0)
        self.upload = self.kind in ("STOR", "APPE", "STOU")
        self.listing = self.kind in ("LIST", "NLST", "MLSD")
        self.plan = job.get("plan", b"")
        self.early = job.get("early", 0)
        self.expect = None
        self.must_fail = False
        self.appends = None       # RETR of a file being appended: the appends in progress
        self.unfinished = None    # RETR of a file whose upload's session died: that upload
        self.replaced = None      # RETR of a file a whole-file upload is writing: that upload
        if self.kind == "RETR":
            st = folder.files.get(self.name)
            content = st.content if st is not None else None
            if (st is not None and st.writers and not st.quarantined and content is not None
                    and all(replaces(w) and not w.ended for w in st.writers)):
                # The old file whole, or the new one whole if the server opened the file only
                # after that upload's commit.
                self.replaced = list(st.writers)
                self.expect = content[self.offset:]
            elif st is not None and st.writers and all(w.kind == "APPE" for w in st.writers):
                # An append opens the file a block at a time: between blocks a download may
                # read it, and then gets what was there, the appended bytes so far included.
                # So too when the append's session has died: it may still be landing.
                self.appends = list(st.writers)
            elif st is not None and st.quarantined:
                # The upload may have ended on the server or not: the file is as it left it,
                # or as it was (a download during it is refused).
                self.unfinished = st.writers[0]
            elif content is None:
                self.must_fail = True
            else:
                self.expect = content[self.offset:]
        self.got = bytearray()
        self.eof = False
        self.write = None
        self.data = None
        self.final = None
        self.client_end = None    # "clean", "early" or "reset"
        self.cut = False          # the client asked the server to cut it (PASV, ABOR)
        self.seconded = False     # another transfer command came after its client connected
        self.abandoned = False    # no final reply is owed any more


def check_unfinished_download(x, slot):
    """A download of a file whose upload's session died before its end was known: the
    file as the upload may have left it, read from the offset."""
    w = x.unfinished
    got = bytes(x.got)
    if x.offset == 0:
        ok = left_by_unfinished(w, got) or (
            w.clean and got == apply_write(w.base, w.kind, w.offset, w.sent))
    else:
        # Only a pipelined RETR meets such a file, and it has no offset of its own; from an
        # offset, only the file's two settled forms are told.
        ok = got in (bytes(w.base or b"")[x.offset:],
                     apply_write(w.base, w.kind, w.offset, w.sent)[x.offset:])
    if ok:
        return
    raise Violation("download bytes wrong",
                    f"s{slot}: 226 for RETR {x.name} at {x.offset} after a {w.kind} whose "
                    f"session died: got {describe(got)}; before {describe(w.base)}, sent "
                    f"{len(w.sent)} bytes")


def check_appended_download(x, slot):
    """A download of a file while one append is in progress: the file as it was before the
    append, followed by a prefix of what the append sent, read from the offset."""
    if len(x.appends) != 1:
        return  # several appends interleave in an order the model does not follow
    w = x.appends[0]
    base = bytes(w.base or b"")
    whole = base + bytes(w.sent)
    got = bytes(x.got)
    if got != whole[x.offset:x.offset + len(got)] or len(got) < len(base) - x.offset:
        raise Violation("download bytes wrong",
                        f"s{slot}: 226 for RETR {x.name} at {x.offset} during an append: got "
                        f"{describe(got)}, expected a prefix of {describe(whole[x.offset:])} "
                        f"of at least {len(base) - x.offset} bytes")


class Cmd:
    def __init__(self, line, handler):
        self.line = line
        self.handler = handler
        self.reply = None


class Session:
    def __init__(self, slot, port, folder, subdir, log):
        self.slot = slot
        self.port = port
        self.folder = folder
        self.log = log
        self.reader = ReplyReader()
        self.queue = collections.deque()
        self.xfer = None
        self.channel = None
        self.muted = 0
        self.rest_unknown = False
        self.pasv_pending = False  # a PASV that no transfer's data connection used yet
        self.closed = False
        self.ctl = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        self.greeted = False
        self.queue.append(Cmd("(banner)", self.expect_code(220)))
        self.command("USER " + USER, self.expect_code(331))
        self.command("PASS " + PASSWORD, self.expect_code(230))
        self.command("CWD " + subdir, self.expect_code(250))
        self.command("TYPE I", self.expect_text("200 Type set to I."))
        self.settle_queue("login")

    # ---- control connection -------------------------------------------------------------

    def command(self, line, handler):
        self.send([(line, handler)])

    def send(self, pairs, oob=None):
        """Queues commands and sends them in one packet (pipelined when several)."""
        data = b"".join(line.encode("latin-1") + b"\r\n" for line, _ in pairs)
        for line, handler in pairs:
            self.queue.append(Cmd(line, handler))
            self.log(f"s{self.slot} > {line}")
        try:
            if oob:
                self.ctl.sendall(oob[0])
                self.ctl.send(oob[1], socket.MSG_OOB)
            if data:
                self.ctl.sendall(data)
        except OSError as e:
            raise Violation("control connection lost", f"s{self.slot} sending: {e}")

    def pump(self, timeout):
        """Reads what the control connection has and hands each reply on; False at its end."""
        if self.closed:
            return False
        r, _, _ = select.select([self.ctl], [], [], max(0.0, timeout))
        if not r:
            return True
        try:
            data = self.ctl.recv(65536)
        except OSError as e:
            raise Violation("control connection lost", f"s{self.slot}: {e}")
        if not data:
            self.closed = True
            return False
        for reply in self.reader.feed(data):
            self.log(f"s{self.slot} < {reply.text}")
            self.dispatch(reply)
        return True

    def wait(self, done, what, kind="no reply"):
        timeout = DEADLINE
        end = time.monotonic() + timeout
        while not done():
            left = end - time.monotonic()
            if left <= 0:
                raise Violation(kind, f"s{self.slot}: no {what} within {timeout:g} s")
            if not self.pump(min(left, 0.5)) and not done():
                raise Violation("control connection lost",
                                f"s{self.slot}: closed by the server while waiting for {what}")

    def settle_queue(self, what):
        self.wait(lambda: not self.queue, f"reply to {what}")

    def dispatch(self, reply):
        x = self.xfer
        owed = x is not None and x.final is None
        head = self.queue[0] if self.queue else None
        if is_certain_final(reply):
            if not owed:
                raise Violation("reply without a command",
                                f"s{self.slot}: {reply.text!r} with no transfer outstanding")
            return self.finish(reply)
        # A download's failure text is also a RETR's refusal: only a transfer command
        # waiting for its first reply may take it, and only when it says busy.
        if owed and reply.text.startswith("501 Cannot RETR.") and not (
                head is not None and getattr(head.handler, "xfer", 0) and is_busy(reply)):
            return self.finish(reply)
        if head is not None:
            if owed and is_failure_final(reply) and not getattr(head.handler, "refusable", 0):
                return self.finish(reply)
            self.queue.popleft()
            head.reply = reply
            return head.handler(reply)
        if owed and is_failure_final(reply):
            return self.finish(reply)
        raise Violation("reply without a command", f"s{self.slot}: {reply.text!r}")

    # ---- reply expectations -----------------------------------------------------------------

    def expect_code(self, code):
        def handler(reply):
            if reply.code != code:
                raise Violation("wrong reply", f"s{self.slot}: expected {code}, got {reply}")
        return handler

    def expect_text(self, text):
        def handler(reply):
            if reply.text != text:
                raise Violation("wrong reply", f"s{self.slot}: expected {text!r}, got {reply}")
        return handler

    def snapshot(self, name):
        st = self.folder.files.get(name)
        if st is None or st.writers or st.quarantined:
            return None
        return ("stable", st.content)

    def expect_size(self, name):
        before = self.snapshot(name)

        def handler(reply):
            st = self.folder.files.get(name)
            if before is None or self.snapshot(name) != before:
                ok = reply.code in (213, 550)
            elif st.content is None:
                ok = reply.code == 550
            else:
                ok = reply.text == f"213 {len(st.content)}"
            if not ok:
                raise Violation("wrong reply", f"s{self.slot}: SIZE {name}: {reply}")
        handler.refusable = 1
        return handler

    def expect_mlst(self, name):
        before = self.snapshot(name)

        def handler(reply):
            st = self.folder.files.get(name)
            ok = reply.code in (250, 550)
            if before is not None and self.snapshot(name) == before:
                if st.content is None:
                    ok = reply.code == 550
                else:
                    ok = reply.code == 250 and f"size={len(st.content)};" in reply.text
            if not ok:
                raise Violation("wrong reply", f"s{self.slot}: MLST {name}: {reply}")
        handler.refusable = 1
        return handler

    def expect_pasv(self, during, extended=False):
        """PASV's 227 reply, or EPSV's 229 (extended): the port, at the control connection's
        address."""
        def handler(reply):
            if reply.code == (229 if extended else 227):
                inner = reply.text[reply.text.index("(") + 1:reply.text.index(")")]
                if extended:
                    addr = (self.ctl.getpeername()[0], int(inner.strip("|")))
                else:
                    n = [int(v) for v in inner.split(",")]
                    addr = (".".join(map(str, n[:4])), n[4] * 256 + n[5])
                if self.channel is not None:
                    self.channel.close()
                self.channel = Channel("pasv", addr)
                self.pasv_pending = True
                if during and self.xfer is not None and self.xfer.final is None:
                    self.xfer.cut = True
                    if self.xfer.write is not None:
                        self.xfer.write.ended = True
            elif not (during and reply.code >= 400):
                raise Violation("wrong reply",
                                f"s{self.slot}: {'EPSV' if extended else 'PASV'}: {reply}")
        handler.refusable = during
        return handler

    def expect_transfer(self, job):
        """The preliminary reply of a transfer command: 150 starts the transfer; while one
        is outstanding only a refusal is right."""
        def handler(reply):
            x = self.xfer
            owed = x is not None and x.final is None and not x.abandoned
            if reply.code == 150:
                if owed:
                    raise Violation("second transfer accepted",
                                    f"s{self.slot}: {job['cmd']} got {reply} while "
                                    f"{x.kind} {x.name} is outstanding")
                self.start(job, reply)
            elif not owed and not job.get("second") and not (x and x.abandoned) and not (
                    job["cmd"] == "RETR" and self.missing(job.get("file"))
                    and is_failure_final(reply)):
                raise Violation("transfer refused", f"s{self.slot}: {job['cmd']}: {reply}")
            elif not owed and self.channel is not None and self.channel.mode == "pasv":
                # A refused transfer command winds its passive connection down.
                self.channel.close()
                self.channel = None
        handler.refusable = handler.xfer = 1
        return handler

    def missing(self, name):
        st = self.folder.files.get(name)
        return st is None or (st.content is None and not st.writers and not st.quarantined)

    # ---- transfers ------------------------------------------------------------------------------

    def start(self, job, reply):
        if self.xfer is not None and self.xfer.abandoned:
            self.drop_xfer()
        x = Xfer(job, self.folder)
        if x.kind == "STOU":
            x.name = local_basename(reply.text[len("150 Opening data connection for "):-1])
            self.folder.twins[x.name + ".tmp"] += 1
            st = self.folder.files.get(x.name)
            # A doomed upload creates nothing, so its name may be given as soon as it failed.
            if st is not None and (any(w.outcome is None and not w.ended and not w.doomed
                                       for w in st.writers) or (
                    st.content is not None and not st.writers and not st.quarantined)):
                # A file of that name, or an upload that is about to create it.
                raise Violation("STOU name in use", f"s{self.slot}: {reply} while {x.name} "
                                f"holds {describe(st.content)} with {len(st.writers)} writers")
            if st is not None and (st.writers or st.quarantined):
                # The server gives a name only while no file has it and no upload is about to
                # create it: an earlier upload to it, cut off with its session, left nothing.
                # (The disk may already hold this STOU's first bytes.)
                self.folder.settle(st, None)
        if x.upload:
            if x.kind == "APPE":
                st = self.folder.files.get(x.name)
                single = st is None or not st.writers
                size = len(st.content) if st and st.content is not None else 0
                if single and appe_offset(reply) != size:
                    raise Violation("wrong reply", f"s{self.slot}: {reply} for {size} bytes")
            x.write = self.folder.begin_write(x.name, self.slot, x.kind, x.offset)
            x.write.sent += x.plan[:x.early]
            base = x.write.base
            x.must_fail = x.kind == "STOR" and x.offset > len(base or b"")
            x.write.doomed = x.must_fail
        elif x.kind == "RETR" and x.name in self.folder.files:
            self.folder.files[x.name].readers += 1
        elif x.listing:
            x.must_list = self.folder.listing_names()[0]
        ch, self.channel = self.channel, None
        self.xfer = x
        self.pasv_pending = False
        if ch is None:
            # Taken (as a second command, after the first ended) without a data channel
            # the client knows of: a fresh PASV ends it.
            x.abandoned = True
            self.pasv_pending = True
            return
        x.passive = ch.mode == "pasv"
        if ch.mode == "pasv":
            # Commands pipelined behind this one came after a connection made before it.
            x.seconded = ch.pre is not None and any(getattr(c.handler, "xfer", 0)
                                                    for c in self.queue)
            x.data = ch.pre or socket.create_connection(ch.addr, timeout=DEADLINE)
        else:
            r, _, _ = select.select([ch.listener], [], [], DEADLINE)
            if not r:
                ch.close()
                raise Violation("wedged", f"s{self.slot}: no active data connection")
            x.data, _ = ch.listener.accept()
            ch.close()
        x.data.settimeout(DEADLINE)

    def drop_xfer(self):
        x, self.xfer = self.xfer, None
        if x.data is not None:
            reset_close(x.data)
            x.data = None
        if x.kind == "RETR" and x.name in self.folder.files:
            self.folder.files[x.name].readers -= 1
        if x.write is not None and x.write.outcome is None:
            self.folder.end_write(x.name, x.write, "lost")

    def read_data(self, limit=None, slowly=False):
        """Download bytes into the transfer; returns False at the end of the data."""
        x = self.xfer
        while not x.eof and (limit is None or limit > 0):
            n = 65536 if limit is None else min(limit, 4096 if slowly else 65536)
            try:
                chunk = x.data.recv(n)
            except socket.timeout:
                raise Violation("wedged", f"s{self.slot}: {x.kind} data stalled at {len(x.got)}")
            except OSError:
                chunk = b""
            if not chunk:
                x.eof = True
                self.log(f"s{self.slot} data< end ({len(x.got)} bytes in all)")
                break
            x.got += chunk
            self.log(f"s{self.slot} data< {len(chunk)} bytes")
            if limit is not None:
                limit -= len(chunk)
            if slowly:
                time.sleep(0.002)
        return not x.eof

    def send_data(self, n, slowly=False):
        x = self.xfer
        sent = len(x.write.sent) if x.write else 0
        part = x.plan[sent:sent + n]
        step = 1024 if slowly else len(part) or 1
        self.log(f"s{self.slot} data> {len(part)} bytes{' slowly' if slowly else ''}")
        for i in range(0, len(part), step):
            try:
                x.data.sendall(part[i:i + step])
            except socket.timeout:
                raise Violation("wedged", f"s{self.slot}: {x.kind} upload stalled")
            except OSError as e:
                self.log(f"s{self.slot} data> {e}")
                return False
            x.write.sent += part[i:i + step]
            if slowly:
                time.sleep(0.002)
        return True

    def end_data(self, how):
        """The client's end of the data connection: clean close, early close or reset."""
        x = self.xfer
        if x.data is None:
            return
        self.log(f"s{self.slot} data: {how} close")
        if how == "reset":
            reset_close(x.data)
        else:
            x.data.close()
        x.data = None
        x.client_end = how
        if x.write is not None:
            x.write.ended = True  # the server may have ended it, its reply still unread
            x.write.clean = how == "clean"

    def finish(self, reply):
        """The transfer's final reply: success must mean exact bytes; a failure is only
        right when something went wrong."""
        x = self.xfer
        x.final = reply
        ok = reply.code == 226 or (reply.code == 250 and created_name(reply))
        try:
            if ok:
                self.check_success(x, reply)
            elif not is_failure_final(reply):
                raise Violation("wrong reply", f"s{self.slot}: {x.kind} ended with {reply}")
            elif (x.seconded and x.client_end is None and not x.cut and
                  not x.abandoned and not x.must_fail):
                # A second transfer command must be refused; it may not end the first.
                raise Violation("transfer dropped for the next command",
                                f"s{self.slot}: {x.kind} {x.name or ''} ended with {reply} "
                                f"though its client had connected before the next "
                                f"transfer command came")
            elif (x.client_end == "clean" and not x.cut and not x.abandoned and
                  not x.must_fail and SHARING_REFUSAL not in reply.text):
                # A file that another session holds is refused while it holds it (a download
                # and a write of one file never overlap); the model cannot always foresee when
                # the server opens a file, so that refusal is a cause.
                raise Violation("transfer failed without cause",
                                f"s{self.slot}: {x.kind} {x.name}: {reply}")
            if not ok and getattr(x, "passive", False):
                # The server may still hold that passive connection, and a PORT does not
                # end passive mode: the next transfer starts with a fresh PASV.
                self.pasv_pending = True
            if not ok and x.kind == "STOU":
                self.folder.twins[x.name + ".tmp"] -= 1
                if self.folder.twins[x.name + ".tmp"] <= 0:
                    del self.folder.twins[x.name + ".tmp"]
            if x.write is not None and x.write.outcome is None:
                self.folder.end_write(x.name, x.write, "ok" if ok else "fail")
            elif x.write is not None and ok:
                x.write.outcome = "ok"
        finally:
            self.drop_xfer()

    def check_success(self, x, reply):
        if x.must_fail:
            raise Violation("success for a failed transfer",
                            f"s{self.slot}: {x.kind} {x.name} at {x.offset}: {reply}")
        if x.upload:
            want = {"STOU": f"250 '", "STOR": RECEIVED_OK, "APPE": RECEIVED_OK}[x.kind]
            if not reply.text.startswith(want):
                raise Violation("wrong reply", f"s{self.slot}: {x.kind} ended with {reply}")
            if x.kind == "STOU" and local_basename(created_name(reply)) != x.name:
                raise Violation("wrong reply", f"s{self.slot}: STOU {x.name} ended {reply}")
            if x.client_end is None and not x.abandoned:
                raise Violation("226 before the upload ended",
                                f"s{self.slot}: {x.kind} {x.name} after {len(x.write.sent)} "
                                f"bytes, client still sending: {reply}")
            return
        if reply.text != SENT_OK:
            raise Violation("wrong reply", f"s{self.slot}: {x.kind} ended with {reply}")
        if x.data is not None and x.client_end is None:
            self.read_data()
        if x.listing:
            if not x.eof:
                raise Violation("download bytes wrong", f"s{self.slot}: {x.kind} 226, no EOF")
            check_listing(x.kind, bytes(x.got), self.folder, x.must_list)
        elif x.appends is not None:
            check_appended_download(x, self.slot)
        elif x.unfinished is not None:
            check_unfinished_download(x, self.slot)
        elif x.replaced is not None and bytes(x.got) != x.expect:
            news = [apply_write(w.base, w.kind, w.offset, w.sent)[x.offset:]
                    for w in x.replaced if w.clean or w.outcome == "ok"]
            if bytes(x.got) not in news:
                raise Violation("download bytes wrong",
                                f"s{self.slot}: 226 for RETR {x.name} at {x.offset} during a "
                                f"whole-file upload: got {describe(x.got)}, expected the old "
                                f"{describe(x.expect)} or the new file whole")
        elif x.replaced is None and bytes(x.got) != x.expect:
            raise Violation("download bytes wrong",
                            f"s{self.slot}: 226 for RETR {x.name} at {x.offset}: got "
                            f"{describe(x.got)}{'' if x.eof else ' without EOF'}, expected "
                            f"{describe(x.expect)} (client end: {x.client_end})")

    # ---- end of the session ---------------------------------------------------------------------

    def gone(self):
        """The control connection is closed; nothing more is owed."""
        self.closed = True
        x = self.xfer
        if x is not None and x.final is None:
            self.end_data("reset")
            x.abandoned = True
            self.drop_xfer()
        if self.channel is not None:
            self.channel.close()
            self.channel = None
        try:
            self.ctl.close()
        except OSError:
            pass
