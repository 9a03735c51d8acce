"""Writes a dBASE III table with python3-dbf: NAME C(20), QTY N(8,2),
BORN D, OK L; three records, the last one deleted, the second with no date."""
import datetime
import sys

import dbf

table = dbf.Table(sys.argv[1], "NAME C(20); QTY N(8,2); BORN D; OK L", dbf_type="db3")
table.open(mode=dbf.READ_WRITE)
table.append(("Alice", 12.5, datetime.date(1999, 12, 31), True))
table.append(("Bob", -3.25, None, False))
table.append(("Carol", 7, datetime.date(2000, 2, 29), True))
dbf.delete(table[2])
table.close()
