"""Prints what python3-dbfread reads from a .DBF file, one item a line,
tab-separated:
    F  name  type  width  decimals      for each field
    R  0|1  value ...                   the present records, then the deleted
Numbers with four decimals, dates as CCYYMMDD, logicals T or F, and null
where the reader found no value."""
import datetime
import sys

import dbfread


def plain(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "T" if value else "F"
    if isinstance(value, (int, float)):
        return "%.4f" % value
    if isinstance(value, (datetime.date, datetime.datetime)):
        return value.strftime("%Y%m%d")
    return str(value)


table = dbfread.DBF(sys.argv[1], encoding="cp437", ignore_missing_memofile=True)
names = table.field_names
for f in table.fields:
    print("F\t%s\t%s\t%d\t%d" % (f.name, f.type, f.length, f.decimal_count))
for flag, records in (("0", table.records), ("1", table.deleted)):
    for r in records:
        print("\t".join(["R", flag] + [plain(r[n]) for n in names]))
