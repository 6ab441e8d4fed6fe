#!/usr/bin/env python3
"""The service and the tools in an executable directory whose name holds blanks and Chinese
characters, C:\\酒店 前台\\门锁, under wine.

    unicode_folder_test.py --windows-bin DIR --wine WINE64 --wine-prefix PREFIX

doorlockd.exe runs there in its console with the standalone edition and its records kept. While
Client.mdb is read-only it answers three cards "200" and their records wait in the journal; once
Client.mdb is writable again and the service started anew, every record is written once and the
journal is gone, also after one more start. Then doorlock-records and doorlock-client are given
Chinese text and names of files in such folders: --guest 张三, --db, --file, --to and send FILE.
The ANSI code page wine runs these programs with is not Chinese, so a name or an argument that
went through it would reach them as question marks.
Exits 0 when all holds, 1 naming what did not.
"""
import argparse
import os
import shutil
import sqlite3
import subprocess
import sys
import time

from same_as_linux import Program, exchange

FOLDER = "酒店 前台"
EXE_FOLDER = "门锁"
WINDOWS_FOLDER = "C:\\" + FOLDER
JOURNAL = "PendingRecords.dat"
# Room, guest; the guest filter 张三 takes the first and the last.
CARDS = [("01", "张三"), ("02", "李四"), ("03", "张三丰")]
STANDALONE = "[DoorlockOption]\r\nVersion=Standalone\r\nHotelID=1\r\n"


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows-bin", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wine-prefix", required=True)
    args = parser.parse_args()
    # Names and arguments pass between Linux and wine as UTF-8.
    os.environ.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")

    folder = os.path.join(os.path.abspath(args.wine_prefix), "drive_c", FOLDER)
    exe_dir = os.path.join(folder, EXE_FOLDER)
    database = os.path.join(exe_dir, "Client.mdb")
    if os.path.exists(database):
        # Left by a run that was killed.
        set_read_only(database, False)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    # The standalone edition's Option.ini; its records are kept in Client.mdb.
    setup = os.path.join(folder, "standalone")
    os.makedirs(setup)
    with open(os.path.join(setup, "Option.ini"), "w", newline="") as f:
        f.write(STANDALONE)
    journal = os.path.join(exe_dir, JOURNAL)
    problems = []

    def check(holds, what):
        if not holds:
            problems.append(what)

    # Read-only Client.mdb: answered, and waiting in the journal.
    program = Program("windows", args.windows_bin, setup, True, args.wine, args.wine_prefix,
                      directory=exe_dir, started=False)
    for name in ("doorlock-records.exe", "doorlock-client.exe"):
        shutil.copy2(os.path.join(args.windows_bin, name), exe_dir)
    set_read_only(database, True)
    try:
        program.start()
        try:
            for room, guest in CARDS:
                answer = exchange(program.port, issue_request(room, guest))
                check(b"<ResultCode>200</ResultCode>" in answer, f"room {room} answered {answer!r}")
        finally:
            program.stop()
    finally:
        set_read_only(database, False)
    check(guests_written(database) == [], "records were written into a read-only Client.mdb")
    check(os.path.exists(journal), f"no {JOURNAL} holds the records")
    set_aside = os.path.join(folder, "搁置 记录.dat")
    shutil.copyfile(journal, set_aside)
    waiting = len(open(journal, "rb").read().splitlines())
    print(f"read-only Client.mdb: {len(CARDS)} cards answered, {waiting} journal lines")

    # Writable again: every record written once, the journal gone, also after one more start.
    expected = [guest for _, guest in CARDS]
    for run in ("replay", "one more start"):
        program.start()
        try:
            wait_until(lambda: guests_written(database) == expected and not os.path.exists(journal),
                       f"{run}: the records written and the journal removed; Client.mdb holds "
                       f"{guests_written(database)}")
        except RuntimeError as error:
            problems.append(str(error))
        finally:
            program.stop()
        check(guests_written(database) == expected, f"{run}: Client.mdb holds {guests_written(database)}")
        check(not os.path.exists(journal), f"{run}: {JOURNAL} is still there")
    log = program.log().decode("gb18030", "replace")
    check("filesystem error" not in log and "cannot rename" not in log,
          "the log says:\n" + log)
    print(f"writable again: Client.mdb holds {guests_written(database)}, {JOURNAL} "
          + ("is still there" if os.path.exists(journal) else "was removed"))

    # The tools. Each case: what it shows, the program and its arguments, the exit code, and
    # the texts its output must and must not hold.
    copy = os.path.join(folder, "副本 Client.mdb")
    shutil.copyfile(os.path.join(args.windows_bin, "Client.empty.mdb"), copy)
    request = os.path.join(folder, "读卡 请求.xml")
    with open(request, "wb") as f:
        f.write(b'<DoorRequest type="ReadCard"/>')
    program.start()
    windows_copy = WINDOWS_FOLDER + "\\副本 Client.mdb"
    cases = [
        ("--guest 张三 beside the program", "doorlock-records.exe",
         ["--format", "csv", "issues", "--guest", "张三"], 0, ["张三", "张三丰"], ["李四"]),
        ("--db", "doorlock-records.exe",
         ["--db", WINDOWS_FOLDER + "\\" + EXE_FOLDER + "\\Client.mdb", "--format", "csv", "rooms"],
         0, ["0101", "0102", "0103"], []),
        ("set-aside --file", "doorlock-records.exe",
         ["--format", "csv", "set-aside", "--file", WINDOWS_FOLDER + "\\搁置 记录.dat"],
         0, ["GuestName=张三丰"], []),
        ("rewrite --file --to", "doorlock-records.exe",
         ["rewrite", "--file", WINDOWS_FOLDER + "\\搁置 记录.dat", "--to", windows_copy],
         0, [" written, 0 still set aside"], []),
        ("--db of the copy", "doorlock-records.exe",
         ["--db", windows_copy, "--format", "csv", "issues", "--guest", "张三"],
         0, ["张三", "张三丰"], ["李四"]),
        ("upgrade --db", "doorlock-records.exe", ["upgrade", "--db", windows_copy],
         0, ["has this version's indexes"], []),
        ("send FILE", "doorlock-client.exe",
         ["--port", str(program.port), "send", WINDOWS_FOLDER + "\\读卡 请求.xml"],
         0, ["ResultCode: 200"], []),
    ]
    try:
        for what, tool, arguments, code, present, absent in cases:
            run = subprocess.run([args.wine, os.path.join(exe_dir, tool)] + arguments,
                                 stdin=subprocess.DEVNULL, capture_output=True,
                                 env=program.environment, timeout=120)
            said = run.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
            told = f"{tool} {what}: exit {run.returncode}, printed:\n{said}" + \
                run.stderr.decode("utf-8", "replace")
            check(run.returncode == code and all(t in said for t in present) and
                  not any(t in said for t in absent), told)
            if run.returncode == code:
                print(f"{tool} {what}: {said.strip().splitlines()[-1]}")
    finally:
        program.stop()
    check(not os.path.exists(set_aside), "rewrite left the set-aside file, all of it written")

    for problem in problems:
        print("unicode folder test: " + problem)
    if not problems:
        shutil.rmtree(folder)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
