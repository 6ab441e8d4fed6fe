#!/usr/bin/env python3
"""The window program under wine at the end of the Windows session, as wine's wineboot ends it.

    log_off_test.py --windows-bin DIR --wine WINE64 --examples DIR

Runs on an X server (DISPLAY), with wine's own prefix (WINEPREFIX). The window program is
started in an executable directory of its own, whose name holds a blank and Chinese characters,
with the administrator password set; the session is ended with `wineboot --end-session`, which
asks every window whether the session may end; the operator's keys come from answer-window.exe:
  - the password given: the session ends, the program ends at once with exit code 0, and the
    card it issued before is in Client.mdb, which was closed;
  - the prompt cancelled, or a wrong password and then cancelled: the session goes on, the
    program still answers on its port, and a later end of the session with the password ends it.
Exits 0 when all hold, 1 otherwise.
"""
import argparse
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

from same_as_linux import exchange, free_port

PASSWORD = "logoff"
MAIN_WINDOW = "VennoxNorva门锁接口"
PROMPT = "请输入管理员密码"
WRONG_PASSWORD = "提示"
WAIT = 90


class WindowProgram:
    """DravikV11M1Doorlock.exe running under wine in an executable directory of its own."""

    def __init__(self, bin_dir, wine, examples):
        self.wine = wine
        with open(os.path.join(examples, "standalone", "02-read-card.request.xml"), "rb") as f:
            self.read_card = f.read()
        self.dir = tempfile.mkdtemp(prefix="doorlock 前台-")
        self.port = free_port()
        for name in ["DravikV11M1Doorlock.exe", "libDriver_M1-0.dll"]:
            shutil.copy2(os.path.join(bin_dir, name), self.dir)
        shutil.copyfile(os.path.join(bin_dir, "Client.empty.mdb"), os.path.join(self.dir, "Client.mdb"))
        with open(os.path.join(self.dir, "Option.ini"), "wb") as f:
            f.write(b"[SysOption]\r\nPassword=%s\r\nDoorlockPortNo=%d\r\n"
                    b"[DoorlockOption]\r\nVersion=Standalone\r\nHotelID=1\r\n"
                    b"UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n"
                    % (PASSWORD.encode(), self.port))
        self.process = subprocess.Popen([wine, os.path.join(self.dir, "DravikV11M1Doorlock.exe")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + WAIT
        while not self.answers():
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the window program did not start listening: "
                                     + self.process.stderr.read().decode(errors="replace"))
            time.sleep(0.5)
        # The port is taken before the window shows; a session ended before that would find no
        # window to ask.
        press(wine, bin_dir, MAIN_WINDOW, "", "none")

    def answers(self, request=None):
        try:
            return exchange(self.port, request or self.read_card)
        except OSError:
            return None

    def issued_rooms(self):
        database = os.path.join(self.dir, "Client.mdb")
        with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as connection:
            return [row[0] for row in connection.execute("select RoomNo from T_IssueCardRecord")]

    def remove(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
        # A session that ended stays ended for wine's server: the next case starts a new one.
        subprocess.run([os.path.join(os.path.dirname(self.wine), "wineserver"), "-k"],
                       stderr=subprocess.DEVNULL)


def end_session(wine):
    """Starts ending the session; the answer comes once the windows have had their say."""
    return subprocess.Popen([wine, "wineboot", "--end-session"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def press(wine, bin_dir, title, text, key):
    status = subprocess.run([wine, os.path.join(bin_dir, "answer-window.exe"), title, text, key],
                            timeout=WAIT).returncode
    if status != 0:
        raise AssertionError(f"the window {title} did not come up to take {key}")


def check(condition, what, failures):
    print(("ok: " if condition else "FAILED: ") + what)
    if not condition:
        failures.append(what)


def ends_with_password(program, args, failures, name):
    session = end_session(args.wine)
    press(args.wine, args.windows_bin, PROMPT, PASSWORD, "return")
    session.wait(timeout=WAIT)
    try:
        status = program.process.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        status = None
    check(status == 0, f"{name}: the program ended with the session, exit code {status}", failures)
    database = os.path.join(program.dir, "Client.mdb")
    check(not os.path.exists(database + "-wal"), f"{name}: Client.mdb was closed", failures)


def test_password_ends_the_program(args, failures):
    program = WindowProgram(args.windows_bin, args.wine, args.examples)
    try:
        with open(os.path.join(args.examples, "standalone", "01-issue-card.request.xml"), "rb") as f:
            issued = program.answers(f.read())
        check(b"<ResultCode>200</ResultCode>" in (issued or b""), "a card was issued", failures)
        ends_with_password(program, args, failures, "password given")
        check(program.issued_rooms() == ["000101"],
              "password given: the card issued before is in Client.mdb", failures)
    finally:
        program.remove()


def test_refusal_keeps_serving(args, failures, name, answers):
    program = WindowProgram(args.windows_bin, args.wine, args.examples)
    try:
        session = end_session(args.wine)
        for title, text, key in answers:
            press(args.wine, args.windows_bin, title, text, key)
        session.wait(timeout=WAIT)
        check(program.process.poll() is None, f"{name}: the program goes on", failures)
        check(program.answers() is not None, f"{name}: the program still answers", failures)
        ends_with_password(program, args, failures, f"{name}, then the password")
    finally:
        program.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows-bin", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--examples", required=True)
    args = parser.parse_args()
    failures = []
    test_password_ends_the_program(args, failures)
    test_refusal_keeps_serving(args, failures, "cancelled", [(PROMPT, "", "escape")])
    test_refusal_keeps_serving(args, failures, "wrong password, then cancelled",
                               [(PROMPT, "wrong", "return"), (WRONG_PASSWORD, "", "return"),
                                (PROMPT, "", "escape")])
    print("log-off under wine: " + ("all hold" if not failures else f"{len(failures)} failed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
