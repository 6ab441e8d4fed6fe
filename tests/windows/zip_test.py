#!/usr/bin/env python3
"""The zip of the x86-64 executable directory runs as it comes.

    zip_test.py --zip ZIP --wine WINE64 --wine-prefix DIR --examples DIR

The zip is unpacked into a fresh folder, which must hold the empty Client.mdb under its own name
and no Client.mdb. doorlockd.exe --console is started from it under wine with nothing added but
an Option.ini naming a free port and the records kept (the port a delivered folder listens on,
8886, may be taken on a test machine). It must lay in Client.mdb at its start and say so in the
log, answer the guide's first standalone issue "200", write the card's records into the
Client.mdb it laid in, and stop in order. Exits 0 when all holds, 1 with what did not.
"""
import argparse
import os
import sqlite3
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from same_as_linux import Program, exchange  # noqa: E402

LAID_IN_LINE = "Client.mdb 不存在，已复制 Client.empty.mdb 作为空的记录库".encode("cp936")
FOLDER = "DravikV11M1Doorlock"


def run(args):
    problems = []
    with tempfile.TemporaryDirectory(prefix="doorlock-zip-") as unpacked:
        with zipfile.ZipFile(args.zip) as archive:
            archive.extractall(unpacked)
        folder = os.path.join(unpacked, FOLDER)
        delivered = sorted(os.listdir(folder))
        if "Client.empty.mdb" not in delivered or "Client.mdb" in delivered:
            return [f"the zip holds {delivered}"]
        # The guide's standalone set-up, which Program gives a free port and the records.
        setup = os.path.join(args.examples, "standalone")
        program = Program("windows", folder, setup, True, args.wine, args.wine_prefix,
                          delivered=True)
        with open(os.path.join(args.examples, "standalone", "01-issue-card.request.xml"), "rb") as f:
            response = exchange(program.port, f.read().rstrip(b"\n"))
        program.stop()
        if b"<ResultCode>200</ResultCode>" not in response:
            problems.append(f"the issue was answered {response!r}")
        log = program.log()
        if LAID_IN_LINE not in log:
            problems.append("the log does not say that Client.mdb was laid in:\n"
                            + log.decode("cp936", "replace"))
        with sqlite3.connect(os.path.join(program.dir, "Client.mdb")) as db:
            records = db.execute("SELECT RoomNo FROM T_IssueCardRecord").fetchall()
        if records != [("000101",)]:
            problems.append(f"Client.mdb holds the records {records}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--zip", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wine-prefix", required=True)
    parser.add_argument("--examples", required=True)
    problems = run(parser.parse_args())
    for problem in problems:
        print(f"zip test: {problem}", file=sys.stderr)
    if not problems:
        print("zip: doorlockd.exe ran from it as it comes, laid in Client.mdb and kept the card's record")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
