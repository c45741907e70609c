#!/usr/bin/env python3
"""Sums up `clap-validator validate --json`: the details of every test that did
not pass, the reasons tests were skipped (with --list, every test first), and the tally
"clap-validator on ARCH: N passed, N failed, N skipped". Exit 1 if a test
failed or crashed (warnings pass).

Usage: summarize.py [--arch ARCH] [--list] validate.json
"""
import argparse
import json
import sys
from collections import Counter

PASSING = ("success", "skipped", "warning")


def results(data):
    """(name, status, details) of each test, plug-in library and plug-in tests alike."""
    for result in data["results"]:
        test = next(iter(result["test"].values()))
        yield test["test"], result["status"]["code"], result["status"].get("details")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--arch", default="x86_64")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("json")
    args = parser.parse_args()
    with open(args.json) as f:
        tests = list(results(json.load(f)))

    for name, code, _ in tests if args.list else ():
        print(f"  {code.upper():9} {name}")
    for title, wanted in (("not passed", lambda c: c not in ("success", "skipped")),
                          ("skipped", lambda c: c == "skipped")):
        listed = [(n, c, d) for n, c, d in tests if wanted(c)]
        if listed:
            print(f"  --- {title} ---")
        for name, code, details in listed:
            print(f"  * {name} ({code}): " + (details or "").replace("\n", "\n      "))

    counts = Counter(code for _, code, _ in tests)
    failed = sum(n for code, n in counts.items() if code not in PASSING)
    warnings = f" ({counts['warning']} warnings)" if counts["warning"] else ""
    print(f"clap-validator on {args.arch}: {counts['success']} passed, {failed} failed, "
          f"{counts['skipped']} skipped{warnings}")
    return 1 if failed or not tests else 0


if __name__ == "__main__":
    sys.exit(main())
