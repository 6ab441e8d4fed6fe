#!/usr/bin/env python3
"""doorlockd.exe under wine says why, where an administrator looks.

    says_why_test.py --windows-bin DIR --wine WINE64 --wine-prefix DIR --examples DIR

- "install" and "uninstall" that fail (an install from another folder while one is registered,
  an uninstall with no service) name the system's own reason, never "Success"; "install"
  registers the Application event log source "doorlockd" with this program as its message file
  (a second one of the same program brings the registration up to date), and "uninstall"
  removes it.
- Each failure to start (the port held by another copy, which the words name; a port number no
  port has) ends the program with exit code 1 and is said in words on standard error, in the
  day's log and in the Application event log; the started line never appears.
- A run that starts and stops writes its start and its stop to the event log, and a stop that
  leaves records unwritten says so there too.
- Under the service manager, a stop with a card stuck at the encoder reports each of its steps
  as a checkpoint with its wait hint, waits no longer for the card than the bound (10 s), says
  so in the log and ends with exit code 0.

Wine keeps no event log that ReadEventLogW could read back (its event log functions are stubs
that answer "no more entries"), but its ReportEventW hands every entry's text to its "eventlog"
debug channel: an error as err:, a warning as warn:, anything else as trace:. The entries are
read there, with WINEDEBUG=-all,+eventlog. Exits 0 when all holds, 1 with what did not.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import socket
import tempfile
import time

from same_as_linux import exchange, free_port

STARTED_LINE = "门锁接口监听服务器已经启动..."
STOPPED_LINE = "接口监听服务器已经停止。"
START_FAILED = "门锁接口服务未能启动："
BIND_ERROR = "Could not bind socket. Address and port are already in use."
RECORDS_LOST = "程序结束时仍无法写入记录库，未写入的记录："
EVENT_SOURCE_KEY = r"HKLM\System\CurrentControlSet\Services\EventLog\Application\doorlockd"
# Wine's own texts for the codes (ERROR_SERVICE_EXISTS, ERROR_SERVICE_DOES_NOT_EXIST), which
# Windows words longer.
SERVICE_EXISTS = "cannot register the service: Service exists"
NO_SUCH_SERVICE = "cannot open the service: Service does not exist"

failures = []


def check(condition, what, said=""):
    if condition:
        print(f"ok: {what}")
    else:
        failures.append(what)
        print(f"FAILED: {what}" + (f"\n{said}" if said else ""))


def unescape(text):
    """The text of wine's debugstr_w: \\XXXX for characters beyond ASCII, backslash escapes."""
    text = re.sub(r"\\([0-9a-f]{4})", lambda m: chr(int(m.group(1), 16)), text)
    return text.replace('\\"', '"').replace("\\n", "\n").replace("\\\\", "\\")


EVENT_LINE = re.compile(r'^[0-9a-f]+:(err|warn|trace):eventlog:ReportEventW L"(.*)"\s*$')
KINDS = {"err": "error", "warn": "warning", "trace": "information"}


def events(output):
    """The event log entries wine's debug channel shows, as (kind, text) in order."""
    return [(KINDS[m.group(1)], unescape(m.group(2)))
            for m in map(EVENT_LINE.match, output.splitlines()) if m]


def without_debug_lines(output):
    return "\n".join(line for line in output.splitlines()
                     if not re.match(r"^[0-9a-f]+:(err|warn|trace|fixme):", line))


class Directory:
    """An executable directory of its own: the service, the encoder library, Client.mdb."""

    def __init__(self, bin_dir, port, keep_records=False):
        self.dir = tempfile.mkdtemp(prefix="doorlock-says-why-")
        for name in ("doorlockd.exe", "libDriver_M1-0.dll"):
            shutil.copy2(os.path.join(bin_dir, name), self.dir)
        shutil.copyfile(os.path.join(bin_dir, "Client.empty.mdb"),
                        os.path.join(self.dir, "Client.mdb"))
        records = b"UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n" if keep_records else b""
        with open(os.path.join(self.dir, "Option.ini"), "wb") as f:
            f.write(b"[SysOption]\r\nDoorlockPortNo=" + str(port).encode() +
                    b"\r\n[DoorlockOption]\r\nVersion=Standalone\r\nHotelID=7\r\n" + records)

    def log(self):
        text = b""
        for name in sorted(n for n in os.listdir(self.dir) if n.endswith(".LOG")):
            with open(os.path.join(self.dir, name), "rb") as f:
                text += f.read()
        return text.decode("gbk", "replace")

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Run:
    """doorlockd.exe --console in a directory, its standard error (wine's channel with it) in
    a file."""

    def __init__(self, args, directory):
        self.directory = directory
        self.path = os.path.join(directory.dir, "stderr.txt")
        self.out = open(self.path, "wb")
        environment = dict(os.environ, WINEPREFIX=args.wine_prefix, WINEDEBUG="-all,+eventlog")
        self.process = subprocess.Popen(
            [args.wine, os.path.join(directory.dir, "doorlockd.exe"), "--console"],
            cwd=directory.dir, stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.out,
            env=environment)

    def said(self):
        with open(self.path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for(self, text, seconds=120):
        deadline = time.monotonic() + seconds
        while text not in self.said():
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"no '{text}'; it said:\n{self.said()}")
            time.sleep(0.1)

    def end(self, seconds=120):
        code = self.process.wait(seconds)
        self.out.close()
        return code

    def stop(self):
        # Ctrl+C, which wine gives the console program for SIGINT.
        self.process.send_signal(signal.SIGINT)
        return self.end()


def tool(args, *arguments):
    environment = dict(os.environ, WINEPREFIX=args.wine_prefix, WINEDEBUG="-all")
    done = subprocess.run([args.wine, *arguments], stdin=subprocess.DEVNULL,
                          capture_output=True, env=environment, timeout=120)
    return done.returncode, done.stdout.decode("utf-8", "replace").replace("\r", ""), \
        done.stderr.decode("utf-8", "replace").replace("\r", "")


def event_source_registered(args):
    code, out, _ = tool(args, "reg", "query", EVENT_SOURCE_KEY, "/v", "EventMessageFile")
    return code == 0 and "doorlockd.exe" in out


def service_tool(args):
    """install and uninstall, failing and succeeding, in this order; the program of another
    folder cannot take over the registration."""
    program = os.path.join(args.windows_bin, "doorlockd.exe")
    elsewhere = tempfile.mkdtemp(prefix="doorlockd-elsewhere-")
    for name in ("doorlockd.exe", "libDriver_M1-0.dll"):
        shutil.copy2(os.path.join(args.windows_bin, name), elsewhere)
    other = os.path.join(elsewhere, "doorlockd.exe")
    tool(args, program, "uninstall")  # whatever an earlier run left
    steps = [
        # program, command, exit code, what it says (standard output, or error when it
        # fails), source
        (program, "uninstall", 1, NO_SUCH_SERVICE, False,
         "uninstall without a service names the reason"),
        (program, "install", 0, "service doorlockd registered", True,
         "install registers the service"),
        (program, "install", 0, "service doorlockd updated", True,
         "a second install of the same program brings its registration up to date"),
        (other, "install", 1, SERVICE_EXISTS, True,
         "an install from another folder names the reason"),
        (program, "uninstall", 0, "service doorlockd removed", False,
         "uninstall removes the service"),
    ]
    try:
        for command_program, command, exit_code, words, source, what in steps:
            code, out, err = tool(args, command_program, command)
            said = (out if exit_code == 0 else err).strip()
            check(code == exit_code and said == words, f"{what} ({code}: {said} {err.strip()})")
            check(event_source_registered(args) == source,
                  f"{what}: the event log source is {'' if source else 'not '}registered")
    finally:
        shutil.rmtree(elsewhere)


def failed_start(args, directory, expected_lines, what):
    run = Run(args, directory)
    code = run.end()
    said = run.said()
    own = without_debug_lines(said)
    for line in expected_lines:
        check(line in own.splitlines(), f"{what}: standard error says '{line}'", said)
        # Each entry of the log is its time stamp, a blank and the text.
        check(any(entry.endswith(" " + line) for entry in directory.log().splitlines()),
              f"{what}: the log says '{line}'", directory.log())
    check(events(said) == [("error", "\n".join(expected_lines))],
          f"{what}: one error entry in the event log with the words", said)
    check(code == 1, f"{what}: exit code 1 ({code})")
    check(STARTED_LINE not in said, f"{what}: no started line", said)


def failures_to_start(args):
    port = free_port()
    holder_dir = Directory(args.windows_bin, port)
    holder = Run(args, holder_dir)
    try:
        holder.wait_for(STARTED_LINE)
        refused = Directory(args.windows_bin, port)
        run = Run(args, refused)
        code = run.end()
        said = run.said()
        own = without_debug_lines(said).splitlines()
        words = [line for line in own if line.startswith(START_FAILED)]
        # Wine's table of listeners does not tell which process holds a port; where it does,
        # the words name the program.
        check(len(words) == 1 and f"端口 {port} 无法监听（" in words[0] and
              ("占用该端口的程序：" not in words[0] or
               "占用该端口的程序：doorlockd.exe（进程号 " in words[0]),
              "a port taken: the words name the port, the system's reason and any holder", said)
        if len(words) == 1:
            failed_start(args, refused, [words[0], BIND_ERROR], "a port taken")
        refused.remove()
    finally:
        holder.stop()
        holder_dir.remove()

    for number in ("65536", "0"):
        directory = Directory(args.windows_bin, number)
        failed_start(args, directory,
                     [START_FAILED + f"门锁接口端口号 {number} 无效：Option.ini 中 [SysOption] 的 "
                      "DoorlockPortNo 应在 1 到 65535 之间"], f"port {number}")
        directory.remove()


def start_and_stop(args):
    port = free_port()
    directory = Directory(args.windows_bin, port, keep_records=True)
    # Without Client.mdb the card's records wait, and are still waiting at the stop.
    os.remove(os.path.join(directory.dir, "Client.mdb"))
    run = Run(args, directory)
    try:
        run.wait_for(STARTED_LINE)
        with open(os.path.join(args.examples, "standalone", "01-issue-card.request.xml"),
                  "rb") as f:
            answer = exchange(port, f.read())
        check(b"200" in answer, "the card was issued", answer.decode("utf-8", "replace"))
    finally:
        code = run.stop()
    said = run.said()
    entries = events(said)
    kinds = [kind for kind, _ in entries]
    texts = [text for _, text in entries]
    check(code == 0, f"an orderly stop ends with 0 ({code})", said)
    check(len(entries) == 3 and kinds == ["information", "warning", "information"],
          "the event log: the start, the records left unwritten, the stop", str(entries))
    if len(entries) == 3:
        check(texts[0] == f"{STARTED_LINE}（端口 {port}）", "the start entry names the port",
              texts[0])
        check(texts[1].startswith(RECORDS_LOST + "1"), "the records left unwritten", texts[1])
        check(texts[2] == STOPPED_LINE, "the stop entry", texts[2])
    directory.remove()


STUCK_CARD = "卡操作超过 10 秒仍未结束，停止时不再等待"


def service_state(args):
    """(state, checkpoint, wait hint in ms, exit code) as sc query shows them."""
    _, out, _ = tool(args, "sc", "query", "doorlockd")
    field = lambda name: re.search(name + r"\s*:\s*(\w+)", out)
    values = [field(name) for name in ("STATE", "CHECKPOINT", "WAIT_HINT", "WIN32_EXIT_CODE")]
    if not all(values):
        return None
    state, checkpoint, hint, code = (v.group(1) for v in values)
    return int(state), int(checkpoint, 16), int(hint, 16), int(code)


def connect_within(port, seconds):
    """A connection to the port, once something listens there (wine's manager may say a
    service runs a moment before it does)."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=30)
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def stop_under_the_service_manager(args):
    port = free_port()
    directory = Directory(args.windows_bin, port)
    # The simulator's longest delay: the card stays at the encoder beyond the stop's bound.
    with open(os.path.join(directory.dir, "EncoderSim.state"), "w") as f:
        f.write("DelayMs = 60000\n")
    program = os.path.join(directory.dir, "doorlockd.exe")
    environment = dict(os.environ, WINEPREFIX=args.wine_prefix, WINEDEBUG="-all")
    # Wine ends the services of its session once no other program runs in it: one is kept
    # running, waiting on its input, for as long as the test.
    keeper = subprocess.Popen([args.wine, "cmd.exe"], stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=environment)
    try:
        code, _, err = tool(args, program, "install")
        check(code == 0, "the service is registered from its own directory", err)
        code, out, err = tool(args, "net", "start", "doorlockd")
        check(code == 0, "the service manager starts it", out + err)
        connection = connect_within(port, 60)
        connection.sendall(b'<R type="ReadCard"/>\0')
        lock = os.path.join(directory.dir, "EncoderSim.state.lock")
        deadline = time.monotonic() + 60
        while not os.path.exists(lock) and time.monotonic() < deadline:
            time.sleep(0.1)
        tool(args, "sc", "stop", "doorlockd")
        seen = []
        started = time.monotonic()
        while time.monotonic() < started + 90:
            state = service_state(args)
            if state and (not seen or seen[-1] != state):
                seen.append(state)
            if state and state[0] == 1:  # SERVICE_STOPPED
                break
            time.sleep(0.5)
        took = time.monotonic() - started
        connection.close()
        pending = [(checkpoint, hint) for state, checkpoint, hint, _ in seen if state == 3]
        check([c for c, _ in pending] == sorted(set(c for c, _ in pending)) and
              {1, 2} <= {c for c, _ in pending} and all(hint > 0 for _, hint in pending),
              "the stop reports rising checkpoints, each with a wait hint", str(seen))
        check(seen and seen[-1][0] == 1 and seen[-1][3] == 0,
              "the stop ends with the service stopped and exit code 0", str(seen))
        check(took < 45, f"the stop did not wait for the stuck card ({took:.0f} s)")
        check(any(entry.endswith(" " + STUCK_CARD) for entry in directory.log().splitlines()),
              "the log says the stop no longer waited for the card", directory.log())
    finally:
        tool(args, "net", "stop", "doorlockd")
        tool(args, program, "uninstall")
        keeper.communicate(b"exit\r\n", timeout=60)
        directory.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows-bin", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wine-prefix", required=True)
    parser.add_argument("--examples", required=True)
    args = parser.parse_args()
    args.wine_prefix = os.path.abspath(args.wine_prefix)
    service_tool(args)
    failures_to_start(args)
    start_and_stop(args)
    stop_under_the_service_manager(args)
    if failures:
        print(f"{len(failures)} failed:\n  " + "\n  ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
