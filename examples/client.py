#!/usr/bin/env python3
"""A minimal front-desk client of the door-lock server, written from docs/protocol.md alone.

    client.py [OPTIONS] read | erase | send FILE
    client.py [OPTIONS] issue --room ROOM --checkin 'yyyy-MM-dd HH:mm:ss'
              --checkout 'yyyy-MM-dd HH:mm:ss' [--building B] [--floor F] [--guest NAME]
              [--register ID] [--copy]

Prints ResultCode, ResultMessage (in brackets) and CardNo, or "no response"; exits with 0 for
"200", 1 for "500" and 2 when no response came.

issue follows the guide's recovery procedure (docs/protocol.md, section 7.2) step for step: it
erases the card on the encoder, issues onto the erased card, and settles any outcome but "200"
by reading the card and, where the read cannot tell, by erasing it again. Its last line says
what lies on the encoder: "card written: CardNo N" (exit 0), "card not written" or "card
erased: no key on it" (exit 1: the card is blank, the IssueCard may be sent again onto it),
"card not erased: nothing issued" (exit 1 or 2), or "card state unknown: erase it before it
leaves the encoder" (exit 2). Leave the card on the encoder until it has said so.

Each request waits (calls + (workstations - 1) x most calls) x call-seconds + margin-seconds
for its response (section 7.3); a request that reached no server is tried again after
retry-seconds, and an EraseCard or ReadCard without a response again at once, at most ATTEMPTS
times in all.
"""
import argparse
import re
import socket
import sys
import time
from xml.sax.saxutils import escape

ATTEMPTS = 3
CONNECT_TIMEOUT = 5

# What came back for a request: a response, nothing after the request was sent (the server
# closed or broke the connection), no server reached (nothing was sent), or the client's own
# timeout (the server may still be carrying the request out).
RESPONSE, NO_RESPONSE, NOT_REACHED, TIMED_OUT = "response", "no response", "not reached", "timeout"

# Encoder calls the server makes for a request, by edition (section 7.3).
ENCODER_CALLS = {"network": {"IssueCard": 3, "ReadCard": 1, "EraseCard": 1},
                 "standalone": {"IssueCard": 1, "ReadCard": 1, "EraseCard": 1}}


def response_timeout(a, request_type):
    calls = ENCODER_CALLS[a.edition]
    ahead = (a.workstations - 1) * max(calls.values())
    return (calls[request_type] + ahead) * a.call_seconds + a.margin_seconds


def exchange(host, port, request_text, timeout=60):
    """(outcome, response text or None) of one request on a connection of its own."""
    try:
        connection = socket.create_connection((host, port), timeout=CONNECT_TIMEOUT)
    except OSError:
        return NOT_REACHED, None  # refused, or no server there: nothing was sent
    received = b""
    try:
        with connection:
            connection.settimeout(timeout)
            connection.sendall(request_text.encode("utf-8") + b"\0")
            while chunk := connection.recv(4096):
                received += chunk
    except TimeoutError:
        return TIMED_OUT, None
    except OSError:
        pass  # reset or broken: whatever came is not a whole response
    if not received.endswith(b"\0"):
        return NO_RESPONSE, None
    return RESPONSE, received[:-1].decode("utf-8")


def result(response):
    """The response's ResultCode, ResultMessage and CardNo; None for no response."""
    if response is None:
        return None
    return dict(re.findall(r"<(ResultCode|ResultMessage|CardNo)>(.*?)</\1>", response))


def send(a, request_type, request):
    """(outcome, fields) after at most ATTEMPTS tries: one not reached is tried again after
    retry-seconds; EraseCard and ReadCard, which change nothing when repeated, are sent again
    at once after no response too. A timeout is never followed by another try: the server may
    still be at work on the request, and what comes after it may be served before it."""
    for attempt in range(1, ATTEMPTS + 1):
        outcome, response = exchange(a.host, a.port, request, response_timeout(a, request_type))
        repeatable = outcome == NOT_REACHED or (outcome == NO_RESPONSE and
                                                request_type != "IssueCard")
        if not repeatable or attempt == ATTEMPTS:
            return outcome, result(response)
        if outcome == NOT_REACHED:
            time.sleep(a.retry_seconds)


def show(fields):
    if fields is None:
        print("no response")
        return 2
    print(f"ResultCode: {fields['ResultCode']}")
    print(f"ResultMessage: [{fields['ResultMessage']}]")
    print(f"CardNo: {fields['CardNo']}")
    return 0 if fields["ResultCode"] == "200" else 1


def answered(outcome, fields, code):
    return outcome == RESPONSE and fields["ResultCode"] == code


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

UNKNOWN = "card state unknown: erase it before it leaves the encoder"


def settle(a):
    """Step 3: after an IssueCard that may have written the erased card, read it; a guest card
    on it is this issue's. When the read cannot tell (a "500" is a blank card or a failed read,
    no response may be a card of this issue that the server cannot number), erase it."""
    outcome, read = send(a, "ReadCard", READ_CARD)
    if answered(outcome, read, "200"):
        print(f"card written: CardNo {read['CardNo']}")
        return 0
    if outcome in (TIMED_OUT, NOT_REACHED):
        print(UNKNOWN)
        return 2
    outcome, erased = send(a, "EraseCard", ERASE_CARD)
    if answered(outcome, erased, "200"):
        print("card erased: no key on it")
        return 1
    print(UNKNOWN)
    return 2


def issue_card(a):
    """Step 1 erase, step 2 issue onto the erased card, step 3 settle what is not a "200"."""
    outcome, erased = send(a, "EraseCard", ERASE_CARD)
    if not answered(outcome, erased, "200"):
        code = show(erased)
        print("card not erased: nothing issued")
        return code
    outcome, issued = send(a, "IssueCard", issue_card_request(a))
    code = show(issued)
    if code == 0:
        return 0
    # Nothing reached the server, or the standalone edition refused: the card is still blank.
    if outcome == NOT_REACHED or (outcome == RESPONSE and a.edition == "standalone"):
        print("card not written")
        return 1
    if outcome == TIMED_OUT:
        print(UNKNOWN)
        return 2
    return settle(a)


def request_text(a):
    if a.operation == "send":
        with open(a.file, encoding="utf-8", newline="") as f:
            return f.read()
    return {"read": READ_CARD, "erase": ERASE_CARD}[a.operation]


def request_type(text):
    found = re.search(r'type="(\w+)"', text)
    return found.group(1) if found and found.group(1) in ENCODER_CALLS["network"] else "IssueCard"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8886)
    parser.add_argument("--edition", choices=["network", "standalone"], default="network")
    parser.add_argument("--call-seconds", type=float, default=60)
    parser.add_argument("--margin-seconds", type=float, default=10)
    parser.add_argument("--workstations", type=int, default=1)
    parser.add_argument("--retry-seconds", type=float, default=5)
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
    text = request_text(a)
    return show(result(exchange(a.host, a.port, text, response_timeout(a, request_type(text)))[1]))


if __name__ == "__main__":
    sys.exit(main())
