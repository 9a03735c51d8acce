"""Prints what python3-dbfread reads from each .DBF file named on the command
line, for the crash-state tests: a line "F path" per file, then a line
"R flag ID NAME" per record in file order (flag " " or "*"), or
"E reason" when the file does not read."""
import sys

import dbfread

for path in sys.argv[1:]:
    print("F " + path)
    try:
        table = dbfread.DBF(path, load=True, ignore_missing_memofile=True, char_decode_errors="replace")
        rows = [(" ", r) for r in table.records] + [("*", r) for r in table.deleted]
        # dbfread gives the present records and the deleted ones apart:
        # both lists keep file order, which the caller compares as sets.
        for flag, r in rows:
            print("R %s %s %s" % (flag, (r.get("ID") or "").strip(), (r.get("NAME") or "").strip()))
    except Exception as e:  # a file the peer cannot read is a finding
        print("E %s" % str(e).replace("\n", " "))
