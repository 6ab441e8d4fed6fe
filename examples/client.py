#!/usr/bin/env python3
"""A minimal front-desk client of the door-lock server, written from docs/protocol.md alone.

    client.py [--host HOST] [--port PORT] read | erase | send FILE
    client.py [--host HOST] [--port PORT] issue --room ROOM --checkin 'yyyy-MM-dd HH:mm:ss'
              --checkout 'yyyy-MM-dd HH:mm:ss' [--building B] [--floor F] [--guest NAME]
              [--register ID] [--copy]

Prints ResultCode, ResultMessage (in brackets) and CardNo, or "no response"; exits with 0 for
"200", 1 for "500" and 2 when the server closed the connection without a response.

issue follows the guide's recovery procedure (docs/protocol.md, section 7.2): it erases the card
on the encoder first and issues only onto an erased card; when the issue is not answered "200",
it reads the card and says what became of it: "card written" (exit 0), "card not written"
(exit 1) or "card state unknown" (exit 2). Leave the card on the encoder until it has said so.
"""
import argparse
import re
import socket
import sys
from xml.sax.saxutils import escape


def exchange(host, port, request_text, timeout=60):
    received = b""
    try:
        with socket.create_connection((host, port), timeout=5) as connection:
            connection.settimeout(timeout)
            connection.sendall(request_text.encode("utf-8") + b"\0")
            while chunk := connection.recv(4096):
                received += chunk
    except OSError:
        pass  # refused, timed out or broken: nothing (whole) received
    if not received.endswith(b"\0"):
        return None  # no response: after an IssueCard, read the card (section 7.2)
    return received[:-1].decode("utf-8")


def issue_card_request(a):
    # The server reads the fields by position: the order below is what counts, not the names.
    check_in_date, check_in_time = a.checkin.split(" ")
    check_out_date, check_out_time = a.checkout.split(" ")
    fields = [("Version", "1"), ("RegisterId", a.register), ("BuildingCode", a.building),
              ("FloorCode", a.floor), ("RoomNo", a.room), ("GuestName", a.guest),
              ("CheckInDate", check_in_date), ("CheckInTime", check_in_time),
              ("CheckOutDate", check_out_date), ("CheckOutTime", check_out_time),
              ("IsCopy", "1" if a.copy else "0")]
    return ('<DoorRequest type="IssueCard">' +
            "".join(f"<{name}>{escape(value)}</{name}>" for name, value in fields) +
            "</DoorRequest>")


READ_CARD = '<DoorRequest type="ReadCard"/>'
ERASE_CARD = '<DoorRequest type="EraseCard"/>'


def request_text(a):
    if a.operation == "send":
        with open(a.file, encoding="utf-8", newline="") as f:
            return f.read()
    return {"read": READ_CARD, "erase": ERASE_CARD}[a.operation]


def result(response):
    """The response's ResultCode, ResultMessage and CardNo; None for no response."""
    if response is None:
        return None
    return dict(re.findall(r"<(ResultCode|ResultMessage|CardNo)>(.*?)</\1>", response))


def show(fields):
    if fields is None:
        print("no response")
        return 2
    print(f"ResultCode: {fields['ResultCode']}")
    print(f"ResultMessage: [{fields['ResultMessage']}]")
    print(f"CardNo: {fields['CardNo']}")
    return 0 if fields["ResultCode"] == "200" else 1


def issue_card(a):
    """Erase first, issue, and when the issue is not answered "200", read the card to settle it:
    the card was blank, so a guest card on it now is the one this issue wrote."""
    erased = result(exchange(a.host, a.port, ERASE_CARD))
    if erased is None or erased["ResultCode"] != "200":
        code = show(erased)
        print("card not erased: nothing issued")
        return code
    issued = result(exchange(a.host, a.port, issue_card_request(a)))
    code = show(issued)
    if code == 0:
        return 0
    read = result(exchange(a.host, a.port, READ_CARD))
    if read is None:
        print("card state unknown: erase it before it leaves the encoder")
        return 2
    if read["ResultCode"] == "200":
        print(f"card written: CardNo {read['CardNo']}")
        return 0
    print("card not written")
    return 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8886)
    operations = parser.add_subparsers(dest="operation", required=True)
    operations.add_parser("read")
    operations.add_parser("erase")
    operations.add_parser("send").add_argument("file")
    issue = operations.add_parser("issue")
    issue.add_argument("--room", required=True)
    issue.add_argument("--checkin", required=True)
    issue.add_argument("--checkout", required=True)
    issue.add_argument("--building", default="")
    issue.add_argument("--floor", default="")
    issue.add_argument("--guest", default="")
    issue.add_argument("--register", default="")
    issue.add_argument("--copy", action="store_true")
    a = parser.parse_args()

    if a.operation == "issue":
        return issue_card(a)
    return show(result(exchange(a.host, a.port, request_text(a))))


if __name__ == "__main__":
    sys.exit(main())
