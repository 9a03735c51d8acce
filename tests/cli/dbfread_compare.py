#!/usr/bin/env python3
"""Reads a database with dbfread and compares its records with the JSON
lines quorix export wrote (with --deleted): values, types and order."""
import datetime
import json
import sys

import dbfread

name, ours_path = sys.argv[1], sys.argv[2]
table = dbfread.DBF(name, load=True, char_decode_errors="strict")
with open(ours_path, encoding="utf-8") as f:
    ours = [json.loads(line) for line in f]


def same(theirs, mine):
    if isinstance(theirs, datetime.date):
        return mine == theirs.isoformat()
    if isinstance(theirs, bool) or theirs is None:
        return mine is theirs or mine == theirs
    if isinstance(theirs, (int, float)):
        return isinstance(mine, (int, float)) and not isinstance(mine, bool) and float(mine) == float(theirs)
    if isinstance(theirs, bytes):
        theirs = theirs.decode("cp437")
    if isinstance(theirs, str) and isinstance(mine, str) and len(theirs) > len(mine):
        # dbfread reads a dBASE IV memo text with the 8 bytes of its entry
        # header counted once more: zero bytes beyond the text.
        theirs = theirs.rstrip("\x00")
    return mine == theirs


problems = 0
for flag, records in ((False, table.records), (True, table.deleted)):
    mine = [r for r in ours if r["_deleted"] is flag]
    if len(mine) != len(records):
        print(f"{name}: {len(records)} records (deleted {flag}) in dbfread, {len(mine)} in the export")
        problems += 1
        continue
    for number, (theirs, m) in enumerate(zip(records, mine), 1):
        if list(theirs.keys()) != [k for k in m if k != "_deleted"]:
            print(f"{name}: fields {list(theirs.keys())} against {list(m)}")
            problems += 1
        for key, value in theirs.items():
            if not same(value, m.get(key)):
                print(f"{name}: record {number} (deleted {flag}) field {key}: dbfread {value!r}, export {m.get(key)!r}")
                problems += 1
if problems:
    sys.exit(1)
print(f"{name}: {len(ours)} records agree")
