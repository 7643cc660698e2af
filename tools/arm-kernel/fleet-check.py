#!/usr/bin/env python3
"""Checks a run of the runner (build/computer/readonly_fleet) over the adbd
guests against what each guest must give (tools/arm-kernel/test-fleet.sh):
its summary.json row by row, the raw files it names, and the page as headless
Chromium's DOM has it (--dump-dom): one row per phone with its verdict.
EXPECTED has one line per phone, words separated by blanks:
  SERIAL ADB_STATE OUTCOME VERDICT ROUTE BINARY HANDOFF_PID   ("-": none)
Prints a line per check; exits 1 when one failed.
  fleet-check.py RUN_FOLDER DOM EXPECTED
"""
import html.parser
import json
import os
import sys


class Checks:
    def __init__(self):
        self.failures = 0

    def check(self, what, good):
        print("test-fleet: %s: %s" % ("ok" if good else "FAILED", what))
        self.failures += 0 if good else 1


class Rows(html.parser.HTMLParser):
    """The page's phone rows: serial, data-verdict and the verdict cell's text."""

    def __init__(self):
        super().__init__()
        self.rows = []
        self.in_verdict = False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "tr" and "data-serial" in attrs:
            self.rows.append([attrs["data-serial"], attrs.get("data-verdict"), ""])
        if tag == "td" and "verdict" in (attrs.get("class") or "").split():
            self.in_verdict = True

    def handle_endtag(self, tag):
        if tag == "td":
            self.in_verdict = False

    def handle_data(self, data):
        if self.in_verdict and self.rows:
            self.rows[-1][2] += data


def none(word):
    return None if word == "-" else word


def rawReport(folder, phone, pid, checks):
    serial = phone["serial"]
    reports = phone["reports"]
    checks.check("%s: one report, on the handoff process %s" % (serial, pid),
                 len(reports) == 1 and reports[0]["pid"] == int(pid) and reports[0]["status"] == 0)
    if not reports:
        return
    with open(os.path.join(folder, reports[0]["raw"]), "rb") as raw:
        lines = raw.read().decode("utf-8", "replace").replace("\r", "").strip("\n").split("\n")
    checks.check("%s: its raw report as adb gave it, PROBE first, DONE, then status=0" % serial,
                 lines[0].startswith("PROBE=") and lines[-2].startswith("DONE=") and lines[-1] == "status=0")
    table = phone["init_mountinfo"]
    checks.check("%s: init's mount table collected" % serial,
                 table is not None and os.path.getsize(os.path.join(folder, table)) > 0)


def checkPhone(folder, phone, expected, checks):
    serial, state, outcome, verdict, route, binary, pid = expected
    got = (phone["adb_state"], phone["outcome"], phone["verdict"], phone["root_route"], phone["binary"])
    want = (none(state), outcome, verdict, none(route), binary)
    checks.check("%s: adb state, outcome, verdict, root route, binary %s (want %s)" % (serial, got, want), got == want)
    if outcome == "read":
        identity = phone["identity"]
        checks.check("%s: who it is: %s, Android %s, %s" % (serial, identity["model"], identity["release"],
                                                               identity["kernel"]),
                     identity["model"] and (identity["release"] or "").startswith("4.4")
                     and (identity["kernel"] or "").startswith("Linux version "))
        checks.check("%s: the handoff process found: %s" % (serial, phone["handoff"]),
                     phone["handoff"] == {"found": True, "pids": [int(pid)]})
        rawReport(folder, phone, pid, checks)


def checkPage(dom, summary, checks):
    rows = Rows()
    with open(dom, encoding="utf-8") as text:
        rows.feed(text.read())
    want = [[p["serial"], p["verdict"]] for p in summary["phones"]]
    checks.check("the page in Chromium: a row per phone, with its verdict: %s" % rows.rows,
                 [row[:2] for row in rows.rows] == want
                 and all(row[2].startswith(row[1]) for row in rows.rows))


def main():
    folder, dom, expected_file = sys.argv[1:4]
    checks = Checks()
    with open(os.path.join(folder, "summary.json"), encoding="utf-8") as text:
        summary = json.load(text)
    with open(expected_file) as text:
        expected = [line.split() for line in text if line.strip()]
    phones = {phone["serial"]: phone for phone in summary["phones"]}
    checks.check("summary.json: a row per phone: %s" % sorted(phones), sorted(phones) == sorted(e[0] for e in expected))
    read = sum(e[2] == "read" for e in expected)
    checks.check("summary.json: counts %s, exit status %s" % (summary["counts"], summary["exit_status"]),
                 summary["counts"]["phones"] == len(expected) and summary["counts"]["read"] == read
                 and summary["exit_status"] == (0 if read == len(expected) else 1))
    for row in expected:
        if row[0] in phones:
            checkPhone(folder, phones[row[0]], row, checks)
    checkPage(dom, summary, checks)
    sys.exit(1 if checks.failures else 0)


main()
