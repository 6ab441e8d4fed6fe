#!/usr/bin/env python3
"""doorlockd.exe under wine answers as doorlockd on Linux does.

    same_as_linux.py --linux-bin DIR --windows-bin DIR --wine WINE64 --examples DIR

For every set-up of the guide's examples, and once more for the standalone set-up with the card
records kept (UseNativeDoorlockDb and SaveDoorlockRecord on), each program is started in a fresh executable
directory of its own (the program, the encoder library, the empty Client.mdb, the set-up's
Option.ini and encoder state) on a free port; the example requests are sent in order over
127.0.0.1, and the program is stopped in order (SIGTERM on Linux; Ctrl+C, which wine gives the
console program for SIGINT, on Windows). Then the two runs must agree on:
  - the response bytes, the minute of issue in a card number aside, and both must be the
    example's response file (with the records kept, the responses of the two programs must
    agree);
  - the daily log, byte for byte in code page 936, time stamps aside;
  - the rows of Client.mdb's two tables, times of issue aside;
  - the encoder simulator's journal, times aside.
Exits 0 when all agree, 1 with the differences otherwise.
"""
import argparse
import datetime
import difflib
import os
import random
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

READY_LINE = "门锁接口监听服务器已经启动...".encode("utf-8")
STOPPED_LINE = "接口监听服务器已经停止。".encode("utf-8")
# The lock host's clock stands in a network card's response as yyMMddhhmm.
START_PLACEHOLDER = b"yyMMddhhmm"


def free_port():
    """A port nothing is bound to now on any address, below the ranges the systems give outgoing connections
    their ports from (Linux 32768 up, Windows 49152 up) and apart from the C++ tests' ports
    (10000-27999) and the PostgreSQL test servers' (30000-32767). These scripts run one at a
    time and start one program at a time, so no other test takes the port meanwhile and nothing
    needs to hold it."""
    for _ in range(100):
        port = random.randint(28000, 29999)
        with socket.socket() as probe:
            try:
                probe.bind(("", port))
            except OSError:
                continue
        return port
    raise RuntimeError("no free port in 28000-29999 after 100 tries")


def exchange(port, request):
    received = b""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as connection:
        connection.settimeout(120)
        connection.sendall(request + b"\0")
        while chunk := connection.recv(4096):
            received += chunk
    return received


class Program:
    """One server program in an executable directory of its own: a new temporary one, or the
    directory given, made when missing, holding a copy of the build's files; or, when
    delivered, the directory bin_dir itself, as it lies. It is started at once unless told
    otherwise."""

    def __init__(self, kind, bin_dir, setup, keep_records, wine, prefix, directory=None,
                 started=True, delivered=False):
        self.kind = kind
        if delivered:
            self.dir = bin_dir
        else:
            self.dir = directory or tempfile.mkdtemp(prefix=f"doorlock-{kind}-")
            os.makedirs(self.dir, exist_ok=True)
        self.port = free_port()
        if kind == "windows":
            files = ["doorlockd.exe", "libDriver_M1-0.dll"]
            command = [wine, os.path.join(self.dir, "doorlockd.exe"), "--console"]
        else:
            files = ["doorlockd", "libDriver_M1-0.so"]
            command = [os.path.join(self.dir, "doorlockd")]
        if not delivered:
            for name in files:
                shutil.copy2(os.path.join(bin_dir, name), self.dir)
            shutil.copyfile(os.path.join(bin_dir, "Client.empty.mdb"),
                            os.path.join(self.dir, "Client.mdb"))
        with open(os.path.join(setup, "Option.ini"), "rb") as f:
            options = f.read()
        if keep_records:
            options = options.replace(b"[DoorlockOption]\r\n", b"[DoorlockOption]\r\n"
                                      b"UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n")
        with open(os.path.join(self.dir, "Option.ini"), "wb") as f:
            f.write(b"[SysOption]\r\nDoorlockPortNo=%d\r\n" % self.port + options)
        state = os.path.join(setup, "EncoderSim.state")
        if os.path.exists(state):
            shutil.copyfile(state, os.path.join(self.dir, "EncoderSim.state"))
        self.command = command
        self.environment = dict(os.environ, WINEPREFIX=os.path.abspath(prefix), WINEDEBUG="-all")
        if started:
            self.start()

    def start(self):
        """Starts the program on its directory as it lies, and waits until it listens; what it
        says is that of this run."""
        self.stderr_path = os.path.join(self.dir, "stderr.txt")
        self.stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen(self.command, cwd=self.dir, stdin=subprocess.DEVNULL,
                                        stdout=self.stderr, stderr=self.stderr,
                                        env=self.environment)
        self.wait_for(READY_LINE, 120)
        self.wait_until_listening(30)

    def said(self):
        with open(self.stderr_path, "rb") as f:
            return f.read()

    def wait_for(self, line, seconds):
        deadline = time.monotonic() + seconds
        while line not in self.said():
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"{self.kind}: no '{line.decode()}'; it said:\n"
                                   + self.said().decode("utf-8", "replace"))
            time.sleep(0.1)

    def wait_until_listening(self, seconds):
        """The pane's line comes once the port is taken; the port is watched in the kernel's
        table all the same rather than knocked on, which the program would log."""
        deadline = time.monotonic() + seconds
        port = f":{self.port:04X}"
        while True:
            with open("/proc/net/tcp") as table:
                # local_address is the second field, st (0A: listening) the fourth.
                if any(line.split()[1].endswith(port) and line.split()[3] == "0A"
                       for line in table.readlines()[1:]):
                    return
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"{self.kind}: not listening on {self.port}; it said:\n"
                                   + self.said().decode("utf-8", "replace"))
            time.sleep(0.05)

    def stop(self):
        self.process.send_signal(signal.SIGTERM if self.kind == "linux" else signal.SIGINT)
        code = self.process.wait(120)
        self.stderr.close()
        if code != 0 or STOPPED_LINE not in self.said():
            raise RuntimeError(f"{self.kind}: ended with {code}; it said:\n"
                               + self.said().decode("utf-8", "replace"))

    def log(self):
        logs = sorted(name for name in os.listdir(self.dir) if name.endswith(".LOG"))
        text = b""
        for name in logs:
            with open(os.path.join(self.dir, name), "rb") as f:
                text += f.read()
        return text

    def rows(self):
        with sqlite3.connect(os.path.join(self.dir, "Client.mdb")) as db:
            return {table: db.execute(f"SELECT * FROM {table} ORDER BY 1, 2").fetchall()
                    for table in ("T_Room", "T_IssueCardRecord")}

    def journal(self):
        path = os.path.join(self.dir, "EncoderSim.state.journal")
        if not os.path.exists(path):
            return b""
        with open(path, "rb") as f:
            return f.read()


# The comparison's own start: every clock minute from here on may be a time of issue.
RUN_STARTED = datetime.datetime.now()


def minutes_between(first, last):
    """Every clock minute from first's to last's."""
    minute = first.replace(second=0, microsecond=0)
    while minute <= last:
        yield minute
        minute += datetime.timedelta(minutes=1)


def minutes_of_the_run():
    return minutes_between(RUN_STARTED, datetime.datetime.now())


def without_times(data):
    """Date-times masked, in the forms the log, the responses, the records and the journal write
    them: stamps; a minute of the run as yyyymmddhhnn or yymmddhhnn, alone or at the head of a
    card number (the two programs may issue a card in different minutes); any other
    yyyymmddhhnn and a network card's yymmddhhnn; and a card's start today."""
    data = re.sub(rb"\d{4}-\d\d-\d\d[ T]\d\d:\d\d:\d\d(\.\d+)?", b"<time>", data)
    for minute in minutes_of_the_run():
        data = re.sub(rb"(?<!\d)(?:%d)?%s" % (minute.year // 100, minute.strftime("%y%m%d%H%M").encode()),
                      b"<now>", data)
    data = re.sub(rb"20\d\d[01]\d[0-3]\d[0-2]\d[0-5]\d", b"<yyyymmddhhnn>", data)
    data = re.sub(rb"(?<!\d)\d{10}(?!\d)", b"<yymmddhhnn>", data)
    # A card's start at the time of issue, as the encoder journal lists its fields.
    for day in (datetime.date.today(), datetime.date.today() - datetime.timedelta(days=1)):
        data = re.sub(rb"(?<!\d)(?:%d|%d) %d %d \d{1,2} \d{1,2}(?= )"
                      % (day.year, day.year % 100, day.month, day.day), b"<now>", data)
    return data


# Today as the records keep date-times: days since 1899-12-30.
TODAY = (datetime.datetime.now() - datetime.datetime(1899, 12, 30)).total_seconds() / 86400


def rows_without_times(rows):
    """Date-times of the run (the time of issue, and a card's start at the time of issue)
    masked; the times a request gave stay."""
    def value(v):
        if isinstance(v, float) and abs(v - TODAY) < 1:
            return b"<now>"
        return without_times(str(v).encode())
    return {table: [tuple(value(v) for v in row) for row in table_rows]
            for table, table_rows in rows.items()}


def expected_response(path):
    with open(path, "rb") as f:
        text = f.read()
    return text + b"\0" if text else b""


def matches_example(received, expected, since):
    if START_PLACEHOLDER not in expected:
        return received == expected
    # The card starts at the clock's minute some time since the set-up's first request: a card
    # read back was written by an earlier exchange.
    return any(expected.replace(START_PLACEHOLDER, minute.strftime("%y%m%d%H%M").encode()) == received
               for minute in minutes_between(since, datetime.datetime.now()))


def run(kind, bin_dir, setup, keep_records, wine, prefix):
    requests = sorted(name for name in os.listdir(setup) if name.endswith(".request.xml"))
    program = Program(kind, bin_dir, setup, keep_records, wine, prefix)
    responses = []
    problems = []
    first_sent = datetime.datetime.now()
    try:
        for name in requests:
            with open(os.path.join(setup, name), "rb") as f:
                request = f.read()
            try:
                received = exchange(program.port, request)
            except OSError as error:
                raise RuntimeError(f"{kind} {os.path.basename(setup)}/{name}: {error}; the program "
                                   "said:\n" + program.said().decode("utf-8", "replace"))
            responses.append(received)
            expected = expected_response(os.path.join(setup, name.replace(".request.", ".response.")))
            if not keep_records and not matches_example(received, expected, first_sent):
                problems.append(f"{kind} {os.path.basename(setup)}/{name}: answered {received!r}, "
                                f"the example says {expected!r}")
    finally:
        program.stop()
    result = {"responses": responses, "log": program.log(), "rows": program.rows(),
              "journal": program.journal()}
    shutil.rmtree(program.dir)
    return result, problems


def differences(name, linux, windows):
    if linux == windows:
        return []
    a = linux.decode("gb18030", "replace").splitlines() if isinstance(linux, bytes) else [repr(r) for r in linux]
    b = windows.decode("gb18030", "replace").splitlines() if isinstance(windows, bytes) else [repr(r) for r in windows]
    return [f"{name} differs:"] + list(difflib.unified_diff(a, b, "linux", "windows", lineterm=""))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux-bin", required=True)
    parser.add_argument("--windows-bin", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wine-prefix", required=True)
    parser.add_argument("--examples", required=True)
    args = parser.parse_args()

    problems = []
    setups = [(d, False) for d in sorted(os.listdir(args.examples))
              if os.path.isdir(os.path.join(args.examples, d))] + [("standalone", True)]
    for directory, keep_records in setups:
        setup = os.path.join(args.examples, directory)
        setup_name = directory + (" with records" if keep_records else "")
        linux, linux_problems = run("linux", args.linux_bin, setup, keep_records, args.wine,
                                    args.wine_prefix)
        windows, windows_problems = run("windows", args.windows_bin, setup, keep_records,
                                        args.wine, args.wine_prefix)
        found = linux_problems + windows_problems
        found += differences(f"{setup_name}: the responses",
                             [without_times(r) for r in linux["responses"]],
                             [without_times(r) for r in windows["responses"]])
        found += differences(f"{setup_name}: the log", without_times(linux["log"]), without_times(windows["log"]))
        for table in ("T_Room", "T_IssueCardRecord"):
            found += differences(f"{setup_name}: {table}", rows_without_times(linux["rows"])[table],
                                 rows_without_times(windows["rows"])[table])
        found += differences(f"{setup_name}: the journal", without_times(linux["journal"]),
                             without_times(windows["journal"]))
        print(f"{setup_name}: {len(linux['responses'])} requests, "
              f"{len(linux['log'].splitlines())} log lines, "
              f"{sum(len(r) for r in linux['rows'].values())} rows, "
              f"{len(linux['journal'].splitlines())} journal lines: "
              + ("the same" if not found else "see below"))
        problems += found
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
