#!/usr/bin/env python3
"""Fails when a plug-in binary would not load on an old C library.

Usage: check_glibc_floor.py --floor 2.17 --readelf READELF [--expect-fault REGEX]... BINARY...

For each BINARY, from its dynamic section and symbol table (READELF reads any
architecture): every symbol it takes from the C library family carries a
GLIBC_ version no newer than the floor (architectures whose oldest version is
newer, none here, would be let through only at that version), every version it
names in its version needs too, and it needs no library outside the C library
family. Each fault is printed with the binary and the symbol.

With --expect-fault (the check's own test, on a binary built to break the
floor) it succeeds only when every REGEX matches one of the faults printed.
"""
import argparse
import re
import subprocess
import sys

# The C library family: what every glibc system has, in its place.
FAMILY = re.compile(r"(libc|libm|libpthread|libdl|librt)\.so\.\d+|ld-linux[-\w]*\.so\.\d+")


def version(text):
    return tuple(int(part) for part in text.split("."))


def readelf(tool, *args):
    return subprocess.run([tool, "-W", *args], capture_output=True, text=True, check=True).stdout


def faults(tool, binary, floor):
    found = []
    for name in re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", readelf(tool, "-d", binary)):
        if not FAMILY.fullmatch(name):
            found.append(f"{binary}: needs {name}, outside the C library family")
    # Undefined dynamic symbols: "... UND name@GLIBC_2.34 (5)".
    for symbol, number in re.findall(r"\sUND\s+(\S+?)@GLIBC_([\d.]+)", readelf(tool, "--dyn-syms", binary)):
        if version(number) > floor:
            found.append(f"{binary}: {symbol} needs GLIBC_{number}")
    for number in sorted(set(re.findall(r"Name: GLIBC_([\d.]+)", readelf(tool, "-V", binary))), key=version):
        if version(number) > floor and not any(f"GLIBC_{number}" in f for f in found):
            found.append(f"{binary}: asks for version GLIBC_{number}")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--floor", required=True, help="the newest GLIBC_ version allowed, e.g. 2.17")
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--expect-fault", action="append", default=[], metavar="REGEX")
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    floor = version(args.floor)
    found = [f for binary in args.binaries for f in faults(args.readelf, binary, floor)]
    for fault in found:
        print("found:" if args.expect_fault else "FAIL:", fault)
    if args.expect_fault:
        missed = [r for r in args.expect_fault if not any(re.search(r, f) for f in found)]
        for regex in missed:
            print(f"the check missed a fault matching {regex!r}")
        return 1 if missed else 0
    if found:
        return 1
    print(f"ok: {len(args.binaries)} binaries need nothing newer than GLIBC_{args.floor}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
