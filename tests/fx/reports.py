#!/usr/bin/env python3
"""Looks for an E2E_REPORT line of a window whose report contains the given JSON object.

    reports.py LOG LABEL '{"ptr": {"x": 300, "y": 200}}'

Exits 0 when some report of LABEL holds every member of the object (recursively, numbers
compared by value), 1 otherwise.
"""
import json
import sys


def contains(have, want):
    if isinstance(want, dict):
        return isinstance(have, dict) and all(k in have and contains(have[k], v) for k, v in want.items())
    return have == want


def main():
    log, label, want = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
    prefix = f"E2E_REPORT {label} "
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith(prefix):
                try:
                    report = json.loads(line[len(prefix):])
                except ValueError:
                    continue
                if contains(report, want):
                    return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
