"""Prints what python3-dbfread reads from a .DBF file with a memo field: one
line per record, NAME<tab>NOTES, trailing blanks of the name removed, line
breaks of the text shown as "|" and a missing text as an empty one."""
import sys

import dbfread

table = dbfread.DBF(sys.argv[1], encoding="cp437", char_decode_errors="replace")
for record in table:
    notes = record["NOTES"] or ""
    if isinstance(notes, bytes):
        notes = notes.decode("cp437")
    print("%s\t%s" % (record["NAME"].rstrip(), notes.replace("\r\n", "|").replace("\n", "|")))
