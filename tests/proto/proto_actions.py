"""The actions a round is made of: drawn from a seed against the live state, recorded as
plain dictionaries, and executed again from that record when a failure is shrunk. An
action that does not fit the state it meets (because an earlier one was dropped) is
skipped."""

import os
import random
import socket
import time

import proto_session
from proto_model import Violation
from proto_session import Channel, Cmd, Session, reset_close

# Actions to leave out, to look past known faults (comma-separated): any action name,
# "urgent" and "telnet" (ABOR variants), "second" (no transfer command while one is
# outstanding), "early" (no upload data before its command),
# "upload_cmds" (no command and no NOOP probe while
# an upload runs), "pipe" (nothing pipelined behind a transfer command).
AVOID = set(filter(None, os.environ.get("TESSARO_PROTO_AVOID", "").split(",")))
SIMPLE = ["NOOP", "TYPE I", "TYPE A", "PWD", "SIZE", "MLST", "REST"]
TRANSFERS = ["RETR"] * 4 + ["STOR"] * 2 + ["APPE"] * 2 + ["STOU", "LIST", "NLST", "MLSD"]
SIZES = [0, 1, 100, 3000, 20000, 150000, 900000]


def upload_bytes(action, slot):
    """The bytes an upload sends; an APPE's bytes carry its session in their low two bits,
    so that concurrent appends to one file can be told apart on disk."""
    data = random.Random(action["dseed"]).randbytes(action["size"])
    if action["cmd"] == "APPE":
        data = bytes((b & 0xFC) | slot for b in data)
    return data


def describe_action(a):
    keys = [k for k in a if k not in ("s", "a", "dseed")]
    return f"s{a['s']} {a['a']}" + "".join(f" {k}={a[k]}" for k in keys)


class World:
    """The sessions of one round against one server."""

    def __init__(self, port, folder, subdir, log):
        self.port = port
        self.folder = folder
        self.subdir = subdir
        self.log = log
        self.sessions = {}

    def session(self, slot):
        s = self.sessions.get(slot)
        if s is None or s.closed:
            s = self.sessions[slot] = Session(slot, self.port, self.folder, self.subdir,
                                              self.log)
        return s


# ---- drawing -------------------------------------------------------------------------------


def draw(world, rng, slots):
    """An action for one of the round's sessions, fitting its state."""
    slot = rng.randrange(slots)
    s = world.sessions.get(slot)
    x = s.xfer if s is not None and not s.closed else None
    a = {"s": slot}
    names = sorted(world.folder.files)
    pick = lambda: rng.choice(names)
    if x is not None and x.final is None and x.data is not None:
        choice = rng.choices(
            ["data", "finish", "early", "reset_data", "stray", "ctl", "pasv_during", "abor",
             "quit_after", "reset", "both", "mute", "xfer"],
            [30, 20, 4, 4, 3, 8, 3, 3, 2, 2, 2, 2, 3])[0]
    else:
        choice = rng.choices(["xfer", "idle", "ctl", "pasv", "abor", "quit", "reset", "mute"],
                             [40, 4, 6, 3, 2, 2, 2, 2])[0]
    a["a"] = choice
    if choice == "data":
        a["n"] = rng.choice([1, 500, 4096, 65536, 300000])
        a["slow"] = rng.random() < 0.2
    elif choice == "finish":
        a["slow"] = rng.random() < 0.1
    elif choice == "early":
        a["n"] = rng.choice([0, 10, 3000])
    elif choice == "ctl":
        n = rng.choice([1, 1, 2, 3])
        a["cmds"] = [draw_simple(rng, pick, x is not None) for _ in range(n)]
    elif choice == "abor":
        a["how"] = rng.choice(["plain", "urgent", "telnet"])
    elif choice == "idle":
        a["bytes"] = rng.choice([0, 0, 5])
    elif choice == "mute":
        a["steps"] = rng.randint(1, 4)
    elif choice == "xfer":
        a.update(draw_transfer(rng, pick))
    if choice in ("pasv", "pasv_during", "idle") and rng.random() < 0.3:
        a["ext"] = True  # EPSV instead of PASV
    return a


def draw_simple(rng, pick, during):
    cmd = rng.choice(SIMPLE if during else SIMPLE[:-1])
    if cmd in ("SIZE", "MLST"):
        return f"{cmd} {pick()}"
    if cmd == "REST":
        return f"REST {rng.choice([0, 100])}"
    return cmd


def draw_transfer(rng, pick):
    cmd = rng.choice(TRANSFERS)
    t = {"cmd": cmd, "mode": rng.choice(["pasv", "pasv", "port"])}
    if rng.random() < 0.3:
        t["ext"] = True  # RFC 2428's EPSV or EPRT instead of PASV or PORT
    if cmd in ("RETR", "STOR", "APPE"):
        t["file"] = pick() if cmd == "RETR" or rng.random() < 0.6 else f"n{rng.randrange(4)}.bin"
        if cmd == "RETR" and rng.random() < 0.05:
            t["file"] = "missing.bin"
    if cmd in ("RETR", "STOR") and rng.random() < 0.2:
        t["rest"] = rng.choice([1, 100, 5000, 400000])
    if cmd in ("STOR", "APPE", "STOU"):
        t["size"] = rng.choice(SIZES)
        t["dseed"] = rng.randrange(1 << 30)
        if t["mode"] == "pasv" and rng.random() < 0.15:
            t["early"] = min(t["size"], rng.choice([1, 1000, 16000]))
    if t["mode"] == "pasv" and rng.random() < 0.25:
        t["pre"] = True
    if rng.random() < 0.15:
        extra = rng.choice(["RETR", "STOR", "LIST", "NOOP", "PWD", "SIZE", "TYPE I"])
        t["pipe"] = [f"{extra} {pick()}" if extra in ("RETR", "SIZE") else
                     f"STOR p{rng.randrange(3)}.bin" if extra == "STOR" else extra]
    return t


# ---- executing -------------------------------------------------------------------------------


def execute(world, a):
    """Runs one action; returns False when it does not fit the state."""
    kind = a["a"]
    s = world.sessions.get(a["s"])
    alive = s is not None and not s.closed
    x = s.xfer if alive else None
    running = x is not None and x.final is None and x.data is not None
    if kind in ("data", "finish", "early", "reset_data", "stray", "pasv_during",
                "quit_after", "both") and not running:
        return False
    if kind == "data" and not (x.upload and len(x.write.sent) < len(x.plan) or not x.upload):
        return False
    if kind == "stray" and x.upload:
        return False
    if kind == "quit" and running:
        return False  # QUIT waits for a running transfer; quit_after ends it first
    upload_running = running and x.upload
    if (kind in AVOID or a.get("how") in AVOID or ("pipe" in AVOID and a.get("pipe")) or
            ("early" in AVOID and kind == "xfer" and a.get("early")) or
            ("upload_cmds" in AVOID and ((kind in ("ctl", "xfer") and upload_running) or (
                kind == "xfer" and a.get("pipe") and a["cmd"] in ("STOR", "APPE", "STOU"))))):
        return False
    s = world.session(a["s"])
    return globals()["do_" + kind](world, s, a)


def simple_handler(s, line):
    word = line.split(" ")[0]
    arg = line[len(word) + 1:]
    if word == "NOOP":
        return s.expect_text("200 Ok. Parameter was ''.")
    if word == "TYPE":
        return s.expect_text(f"200 Type set to {arg}.")
    if word == "PWD":
        return s.expect_code(257)
    if word == "SIZE":
        return s.expect_size(arg)
    if word == "MLST":
        return s.expect_mlst(arg)
    if word == "REST":
        s.rest_unknown = True
        return s.expect_text(f"350 REST supported. Ready to resume at byte offset {arg}.")
    if word in ("RETR", "STOR", "LIST"):
        return s.expect_transfer({"cmd": word, "file": arg or None, "second": True})
    raise ValueError(line)


def do_ctl(world, s, a):
    s.send([(line, simple_handler(s, line)) for line in a["cmds"]])
    return True


def passive_command(a):
    return "EPSV" if a.get("ext") else "PASV"


def do_pasv(world, s, a):
    s.command(passive_command(a), s.expect_pasv(False, a.get("ext", False)))
    s.settle_queue(passive_command(a))
    return True


def open_channel(s, mode, ext=False):
    if mode == "pasv":
        do_pasv(None, s, {"ext": ext})
        return
    listener = socket.create_server(("127.0.0.1", 0), backlog=4)
    port = listener.getsockname()[1]
    if s.channel is not None:
        s.channel.close()
    s.channel = Channel("port", listener=listener)
    if ext:
        s.command(f"EPRT |1|127.0.0.1|{port}|", s.expect_text("200 EPRT command successful."))
        s.settle_queue("EPRT")
        return
    s.command(f"PORT 127,0,0,1,{port >> 8},{port & 255}",
              s.expect_text("200 Port command successful."))
    s.settle_queue("PORT")


def do_xfer(world, s, a):
    folder = world.folder
    cmd = a["cmd"]
    name = a.get("file")
    catch_up(s)
    owed = s.xfer is not None and s.xfer.final is None and not s.xfer.abandoned
    if owed and (s.xfer.must_fail or "second" in AVOID):
        return False
    if not owed:
        if cmd == "RETR" and name in folder.files and not folder.readable(name):
            return False
        if cmd in ("STOR", "APPE") and not folder.writable(name, cmd, s.slot, a.get("rest", 0)):
            return False
        if cmd == "STOR" and folder.files.get(name) and folder.files[name].content is None \
                and folder.files[name].quarantined:
            return False
    job = dict(a)
    job["rest"] = a.get("rest", 0)
    if cmd in ("STOR", "APPE", "STOU"):
        job["plan"] = upload_bytes(a, s.slot)
    if owed:
        # A second transfer command while one is outstanding: only a refusal is right.
        job.update(early=0, rest=0, second=True)
        s.xfer.seconded = s.xfer.data is not None
        s.command(f"{cmd} {name or ''}".strip(), s.expect_transfer(job))
        return True
    # A PORT does not end passive mode: after a PASV that no transfer used, the next
    # transfer would wait on that passive port, so it takes a fresh PASV instead.
    mode = "pasv" if s.pasv_pending or a.get("pre") or a.get("early") else a["mode"]
    if s.channel is None or s.channel.mode != mode or s.channel.pre is not None:
        open_channel(s, mode, a.get("ext", False))
    if a.get("pre") or a.get("early"):
        s.channel.pre = socket.create_connection(s.channel.addr, timeout=proto_session.DEADLINE)
        if a.get("early"):
            s.channel.pre.sendall(job["plan"][:a["early"]])
    pairs = []
    # A REST sent during the last transfer may or may not still be in force: say it again.
    if job["rest"] or s.rest_unknown:
        pairs.append((f"REST {job['rest']}", s.expect_text(
            f"350 REST supported. Ready to resume at byte offset {job['rest']}.")))
    s.rest_unknown = False
    line = cmd + (f" {name}" if name else "")
    pairs.append((line, s.expect_transfer(job)))
    for extra in a.get("pipe", []):
        pairs.append((extra, simple_handler(s, extra)))
    s.send(pairs)
    target = pairs[-1 - len(a.get("pipe", []))][0]
    s.wait(lambda: all(c.line != target for c in s.queue), f"reply to {line}")
    return True


def catch_up(s):
    """Reads the replies a muted session left unread, so the model knows whether its
    transfer is still outstanding before it sends another transfer command."""
    s.muted = 0
    s.pump(0)
    x = s.xfer
    if x is not None and x.final is None and not x.abandoned and (x.client_end or x.cut):
        s.wait(lambda: x.final is not None, f"final reply to {x.kind} {x.name or ''}",
               "no final reply")


def do_data(world, s, a):
    x = s.xfer
    if x.upload:
        s.send_data(a["n"], a["slow"])
    else:
        s.read_data(a["n"], a["slow"])
    return True


def finish_data(s, slow=False):
    x = s.xfer
    if x.upload:
        s.send_data(len(x.plan), slow)
        s.end_data("clean")
    else:
        s.read_data(None, slow)
        s.end_data("clean" if x.eof else "early")


def do_finish(world, s, a):
    finish_data(s, a["slow"])
    return True


def do_early(world, s, a):
    x = s.xfer
    if x.upload:
        s.send_data(a["n"])
        s.end_data("clean")
    else:
        s.read_data(a["n"])
        s.end_data("clean" if x.eof else "early")
    return True


def do_reset_data(world, s, a):
    s.end_data("reset")
    return True


def do_stray(world, s, a):
    try:
        s.xfer.data.sendall(b"stray bytes\r\n")
    except OSError:
        pass
    return True


def cut(x):
    x.cut = True
    if x.write is not None:
        x.write.ended = True


def do_pasv_during(world, s, a):
    cut(s.xfer)  # its final reply comes before the 227 (or 229)
    s.command(passive_command(a), s.expect_pasv(True, a.get("ext", False)))
    s.settle_queue(passive_command(a))
    return True


def do_abor(world, s, a):
    x = s.xfer
    owed = x is not None and x.final is None and not x.abandoned
    if owed:
        cut(x)
    if a["how"] == "plain":
        s.command("ABOR", s.expect_text("225 ABOR command successful."))
    elif a["how"] == "urgent":
        # Python's ftplib: the whole line with the urgent flag, so its last byte is urgent.
        s.queue.append(Cmd("ABOR", s.expect_text("225 ABOR command successful.")))
        s.log(f"s{s.slot} > ABOR (urgent)")
        s.ctl.send(b"ABOR\r\n", socket.MSG_OOB)
    else:
        # BSD clients: Telnet IP, then IAC DM as urgent data, then the command.
        s.send([("ABOR", s.expect_text("225 ABOR command successful."))],
               oob=(b"\xff\xf4\xff", b"\xf2"))
    s.settle_queue("ABOR")
    if owed and x.final is None and not (x.got or (x.write and x.write.sent)):
        # Nothing had moved: the server may not have taken the connection yet, so the
        # transfer may end silently; whatever reply still comes must not lie.
        s.end_data("reset")
        x.abandoned = True
        s.pasv_pending = True
    return True


def do_quit(world, s, a):
    s.command("QUIT", s.expect_text("221 Goodbye."))
    s.settle_queue("QUIT")
    end = time.monotonic() + proto_session.DEADLINE
    while s.pump(max(0.0, end - time.monotonic())):
        if time.monotonic() > end:
            raise Violation("wedged", f"s{s.slot}: connection not closed after QUIT")
    s.gone()
    return True


def hurry(x):
    """The session ends right after the data: the server may take the data's clean close as
    the upload's end, or end the upload first."""
    if x.write is not None:
        x.write.hurried = True
        x.cut = True


def do_quit_after(world, s, a):
    x = s.xfer
    finish_data(s)
    hurry(x)
    return do_quit(world, s, a)


def do_reset(world, s, a):
    reset_close(s.ctl)
    s.gone()
    return True


def do_both(world, s, a):
    """Ends the data cleanly and closes the control connection at the same moment."""
    x = s.xfer
    finish_data(s)
    hurry(x)
    s.ctl.close()
    s.gone()
    return True


def do_idle(world, s, a):
    """A passive connection opened and closed without a command: no reply, no file."""
    open_channel(s, "pasv", a.get("ext", False))
    conn = socket.create_connection(s.channel.addr, timeout=proto_session.DEADLINE)
    if a["bytes"]:
        conn.sendall(b"x" * a["bytes"])
    conn.close()
    s.channel = None
    return True


def do_mute(world, s, a):
    s.muted = a["steps"]
    return True


# ---- checks after every step ---------------------------------------------------------------------


def probe(s):
    """A NOOP answered in time; a transfer whose client side has ended gets its reply."""
    if s.closed:
        return
    if s.muted:
        s.muted -= 1
        return
    x = s.xfer
    if not ("upload_cmds" in AVOID and x is not None and x.upload and x.final is None):
        s.command("NOOP", s.expect_text("200 Ok. Parameter was ''."))
        s.settle_queue("NOOP")
    if x is not None and x.final is None and not x.abandoned and (x.client_end or x.cut):
        s.wait(lambda: x.final is not None, f"final reply to {x.kind} {x.name or ''}",
               "no final reply")


def after_step(world, acting):
    for s in world.sessions.values():
        if not s.closed and not s.muted:
            s.pump(0)
    if acting is not None:
        probe(acting)
    world.folder.check_unchanged()


def teardown(world):
    """Every session ends its transfer and quits; all replies owed must come."""
    for s in world.sessions.values():
        if s.closed:
            continue
        s.muted = 0
        x = s.xfer
        if x is not None and x.final is None and not x.abandoned and x.data is not None:
            finish_data(s)
        if x is not None and x.final is None and x.abandoned:
            do_pasv(world, s, {})  # ends a transfer that may still wait for its connection
        probe(s)
        do_quit(world, s, {})
