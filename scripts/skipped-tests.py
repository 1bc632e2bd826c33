#!/usr/bin/env python3
"""Lists the tests a ctest run skipped, with why, from its JUnit file (ctest --output-junit).

Usage: scripts/skipped-tests.py FILE

A GoogleTest skip gives its reason in the lines between "FILE:LINE: Skipped" and the
"[  SKIPPED ]" line; any other skipped test (a script that exits with its skip status) gives the
last line it printed. Prints nothing when nothing was skipped.
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

GTEST_SKIPPED = re.compile(r"^\S.*:\d+: Skipped$")


def reason(output, fallback):
    lines = output.splitlines()
    for at, line in enumerate(lines):
        if GTEST_SKIPPED.match(line):
            said = []
            for rest in lines[at + 1:]:
                if rest.startswith("[  SKIPPED ]") or not rest.strip():
                    break
                said.append(rest.strip())
            return " ".join(said) or "no reason given"
    printed = [line.strip() for line in lines if line.strip()]
    return printed[-1] if printed else fallback


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: skipped-tests.py FILE")
    try:
        cases = ElementTree.parse(sys.argv[1]).getroot().iter("testcase")
    except (OSError, ElementTree.ParseError) as error:
        sys.exit(f"skipped-tests.py: cannot read {sys.argv[1]}: {error}")
    skipped = []
    for case in cases:
        if case.get("status") != "notrun":
            continue
        mark = case.find("skipped")
        fallback = mark.get("message", "") if mark is not None else ""
        output = case.findtext("system-out") or ""
        skipped.append((case.get("name", "?"), reason(output, fallback or "not run")))
    if not skipped:
        return
    print(f"\nSkipped: {len(skipped)} test{'' if len(skipped) == 1 else 's'}")
    for name, why in skipped:
        print(f"  {name}: {why}")


if __name__ == "__main__":
    main()
