"""Adds one record with a memo text to a table that has the fields NAME C
and NOTES M, using python3-dbf, then prints every record as NAME<tab>NOTES,
trailing blanks removed."""
import sys

import dbf

table = dbf.Table(sys.argv[1])
table.open(mode=dbf.READ_WRITE)
table.append(("Eve", "a memo text\r\nof two lines"))
table.close()

table = dbf.Table(sys.argv[1])
table.open()
for record in table:
    print("%s\t%s" % (record.name.rstrip(), record.notes.rstrip().replace("\r\n", "|")))
table.close()
