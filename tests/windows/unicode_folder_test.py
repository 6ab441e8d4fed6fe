#!/usr/bin/env python3
"""The service and the tools in an executable directory whose name holds blanks and Chinese
characters, C:\\酒店 前台\\门锁, under wine.

    unicode_folder_test.py --windows-bin DIR --wine WINE64 --wine-prefix PREFIX

doorlockd.exe runs there in its console with the standalone edition and its records kept. While
Client.mdb is read-only it answers three cards "200" and their records wait in the journal; once
Client.mdb is writable again and the service started anew, every record is written once and the
journal is gone, also after one more start. Then doorlock-records and doorlock-client are given
Chinese text and names of files in such folders: --guest 张三, --db, --file, --to and send FILE.
Last, doorlockd.exe registers itself from there, and the service manager starts it, it answers,
and the manager stops it. The ANSI code page wine runs these programs with is not Chinese, so a
name or an argument that went through it would reach them as question marks.
Exits 0 when all holds, 1 naming what did not.
"""
import argparse
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import time

# A test run leaves the source tree as it is: no compiled copy of the module it imports.
sys.dont_write_bytecode = True
from same_as_linux import Program, exchange

FOLDER = "酒店 前台"
EXE_FOLDER = "门锁"
WINDOWS_FOLDER = "C:\\" + FOLDER
JOURNAL = "PendingRecords.dat"
# Room, guest; the guest filter 张三 takes the first and the last.
CARDS = [("01", "张三"), ("02", "李四"), ("03", "张三丰")]
STANDALONE = "[DoorlockOption]\r\nVersion=Standalone\r\nHotelID=1\r\n"
READ_CARD = b'<DoorRequest type="ReadCard"/>'


def issue_request(room, guest):
    return ("<DoorRequest type=\"IssueCard\"><Version>1</Version><RegisterId>R-%s</RegisterId>"
            "<BuildingCode>00</BuildingCode><FloorCode>01</FloorCode><RoomNo>%s</RoomNo>"
            "<GuestName>%s</GuestName><CheckInDate>2026-05-01</CheckInDate>"
            "<CheckInTime>14:00:00</CheckInTime><CheckOutDate>2026-05-03</CheckOutDate>"
            "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy></DoorRequest>"
            % (room, room, guest)).encode("utf-8")


def guests_written(database):
    """The guests of the card issue records, in the order written."""
    with sqlite3.connect(database) as db:
        return [row[0] for row in db.execute("SELECT GuestName FROM T_IssueCardRecord ORDER BY ID")]


def set_read_only(path, read_only):
    """A file the programs cannot write, or can again. Root writes whatever the mode says, and
    so does wine run by root: for root the file is made immutable too."""
    if not read_only and os.geteuid() == 0:
        subprocess.run(["chattr", "-i", path], check=True)
    os.chmod(path, 0o444 if read_only else 0o644)
    if read_only and os.geteuid() == 0:
        subprocess.run(["chattr", "+i", path], check=True)


def wait_until(condition, what, seconds=120):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError(f"not within {seconds} s: {what}")
        time.sleep(0.1)


class FolderTest:
    """The executable directory C:\\酒店 前台\\门锁 with the service and the tools, and what was
    found wrong."""

    def __init__(self, args):
        self.args = args
        self.folder = os.path.join(os.path.abspath(args.wine_prefix), "drive_c", FOLDER)
        self.exe_dir = os.path.join(self.folder, EXE_FOLDER)
        self.database = os.path.join(self.exe_dir, "Client.mdb")
        self.journal = os.path.join(self.exe_dir, JOURNAL)
        self.set_aside = os.path.join(self.folder, "搁置 记录.dat")
        self.problems = []
        if os.path.exists(self.database):
            # Left by a run that was killed.
            set_read_only(self.database, False)
        shutil.rmtree(self.folder, ignore_errors=True)
        # The standalone edition's Option.ini, to which the program keeps its records.
        setup = os.path.join(self.folder, "standalone")
        os.makedirs(setup)
        with open(os.path.join(setup, "Option.ini"), "w", newline="") as f:
            f.write(STANDALONE)
        self.program = Program("windows", args.windows_bin, setup, True, args.wine,
                               args.wine_prefix, directory=self.exe_dir, started=False)
        for name in ("doorlock-records.exe", "doorlock-client.exe"):
            shutil.copy2(os.path.join(args.windows_bin, name), self.exe_dir)

    def check(self, holds, what):
        if not holds:
            self.problems.append(what)

    def wine(self, *arguments):
        return subprocess.run([self.args.wine, *arguments], stdin=subprocess.DEVNULL,
                              capture_output=True, env=self.program.environment, timeout=120)

    def answered_while_read_only(self):
        set_read_only(self.database, True)
        try:
            self.program.start()
            try:
                for room, guest in CARDS:
                    answer = exchange(self.program.port, issue_request(room, guest))
                    self.check(b"<ResultCode>200</ResultCode>" in answer,
                               f"room {room} answered {answer!r}")
            finally:
                self.program.stop()
        finally:
            set_read_only(self.database, False)
        self.check(guests_written(self.database) == [],
                   "records were written into a read-only Client.mdb")
        self.check(os.path.exists(self.journal), f"no {JOURNAL} holds the records")
        # Read as the writes a program set aside, by the tools' cases.
        shutil.copyfile(self.journal, self.set_aside)
        lines = len(open(self.journal, "rb").read().splitlines())
        print(f"read-only Client.mdb: {len(CARDS)} cards answered, {lines} journal lines")

    def written_once_when_writable(self):
        expected = [guest for _, guest in CARDS]
        for run in ("replay", "one more start"):
            self.program.start()
            try:
                wait_until(lambda: guests_written(self.database) == expected and
                           not os.path.exists(self.journal),
                           f"{run}: the records written and {JOURNAL} removed; Client.mdb holds "
                           f"{guests_written(self.database)}")
            except RuntimeError as error:
                self.problems.append(str(error))
            finally:
                self.program.stop()
            self.check(guests_written(self.database) == expected,
                       f"{run}: Client.mdb holds {guests_written(self.database)}")
        log = self.program.log().decode("gb18030", "replace")
        self.check("filesystem error" not in log and "cannot rename" not in log,
                   "the log says:\n" + log)
        print(f"writable again: Client.mdb holds {guests_written(self.database)}, {JOURNAL} "
              + ("is still there" if os.path.exists(self.journal) else "was removed"))

    def tools(self):
        """Each case: what it shows, the tool and its arguments, and the texts its output must
        and must not hold; each ends with exit code 0."""
        copy = WINDOWS_FOLDER + "\\副本 Client.mdb"
        shutil.copyfile(os.path.join(self.args.windows_bin, "Client.empty.mdb"),
                        os.path.join(self.folder, "副本 Client.mdb"))
        with open(os.path.join(self.folder, "读卡 请求.xml"), "wb") as f:
            f.write(READ_CARD)
        set_aside = WINDOWS_FOLDER + "\\搁置 记录.dat"
        self.program.start()
        cases = [
            ("--guest 张三 beside the program", "doorlock-records.exe",
             ["--format", "csv", "issues", "--guest", "张三"], ["张三", "张三丰"], ["李四"]),
            ("--db", "doorlock-records.exe",
             ["--db", f"{WINDOWS_FOLDER}\\{EXE_FOLDER}\\Client.mdb", "--format", "csv", "rooms"],
             ["0101", "0102", "0103"], []),
            ("set-aside --file", "doorlock-records.exe",
             ["--format", "csv", "set-aside", "--file", set_aside], ["GuestName=张三丰"], []),
            ("rewrite --file --to", "doorlock-records.exe",
             ["rewrite", "--file", set_aside, "--to", copy], [" written, 0 still set aside"], []),
            ("--db of the copy", "doorlock-records.exe",
             ["--db", copy, "--format", "csv", "issues", "--guest", "张三"],
             ["张三", "张三丰"], ["李四"]),
            ("upgrade --db", "doorlock-records.exe", ["upgrade", "--db", copy],
             ["has this version's indexes"], []),
            ("send FILE", "doorlock-client.exe",
             ["--port", str(self.program.port), "send", WINDOWS_FOLDER + "\\读卡 请求.xml"],
             ["ResultCode: 200"], []),
        ]
        try:
            for what, tool, arguments, present, absent in cases:
                run = self.wine(os.path.join(self.exe_dir, tool), *arguments)
                said = run.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
                holds = (run.returncode == 0 and all(t in said for t in present) and
                         not any(t in said for t in absent))
                self.check(holds, f"{tool} {what}: exit {run.returncode}, printed:\n{said}"
                           + run.stderr.decode("utf-8", "replace"))
                if holds:
                    print(f"{tool} {what}: {said.strip().splitlines()[-1]}")
        finally:
            self.program.stop()
        self.check(not os.path.exists(self.set_aside),
                   "rewrite left the set-aside file, all of it written")

    def under_the_service_manager(self):
        def answers():
            try:
                return b"<ResultCode>200</ResultCode>" in exchange(self.program.port, READ_CARD)
            except OSError:
                return False

        def state():
            return self.wine("sc", "query", "doorlockd").stdout.decode("utf-8", "replace")

        exe = os.path.join(self.exe_dir, "doorlockd.exe")
        installed = self.wine(exe, "install")
        self.check(installed.returncode == 0,
                   "install: " + installed.stderr.decode("utf-8", "replace"))
        try:
            self.wine("net", "start", "doorlockd")
            wait_until(answers, "the service answers")
            self.wine("net", "stop", "doorlockd")
            wait_until(lambda: "STOPPED" in state(), "the service stops")
            ended = re.search(r"WIN32_EXIT_CODE\s*:\s*(\d+)", state())
            self.check(ended and ended.group(1) == "0", "the service ended so:\n" + state())
            print("under the service manager: answered, stopped")
        except RuntimeError as error:
            self.problems.append(str(error))
        finally:
            removed = self.wine(exe, "uninstall")
            self.check(removed.returncode == 0,
                       "uninstall: " + removed.stderr.decode("utf-8", "replace"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows-bin", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wine-prefix", required=True)
    args = parser.parse_args()
    # Names and arguments pass between Linux and wine as UTF-8.
    os.environ.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
    test = FolderTest(args)
    test.answered_while_read_only()
    test.written_once_when_writable()
    test.tools()
    test.under_the_service_manager()
    for problem in test.problems:
        print("unicode folder test: " + problem)
    if not test.problems:
        shutil.rmtree(test.folder)
    return 1 if test.problems else 0


if __name__ == "__main__":
    sys.exit(main())
