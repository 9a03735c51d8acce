"""python3-dbf and memo texts.  "make FILE": makes a dBASE III table NAME C 10,
NOTES M with three records (a short text, a text of 600 characters, a text
of two lines).  "dump FILE": prints every record as NAME<tab>NOTES, trailing
blanks removed, line breaks of the text shown as "|"."""
import sys

import dbf

command, name = sys.argv[1], sys.argv[2]
if command == "make":
    table = dbf.Table(name, "NAME C(10); NOTES M", dbf_type="db3")
    table.open(mode=dbf.READ_WRITE)
    table.append(("Ann", "written by python"))
    table.append(("Bob", "0123456789" * 60))
    table.append(("Cy", "two\r\nlines"))
    table.close()
else:
    table = dbf.Table(name)
    table.open()
    for record in table:
        notes = record.notes.rstrip().replace("\r\n", "|").replace("\n", "|")
        print("%s\t%s" % (record.name.rstrip(), notes))
    table.close()
