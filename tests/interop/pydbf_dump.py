"""Prints what python3-dbf reads from a .DBF file: one line per record, the
fields tab-separated, texts with trailing blanks removed and line breaks
shown as "|".  Exit code 2 and the message when it cannot read the file."""
import sys

import dbf

try:
    table = dbf.Table(sys.argv[1])
    table.open()
    for record in table:
        values = []
        for value in record:
            if isinstance(value, str):
                value = value.rstrip().replace("\r\n", "|").replace("\n", "|")
            values.append(str(value))
        print("\t".join(values))
    table.close()
except Exception as error:  # the reader's own words, whatever they are
    print("refused: %s" % error)
    sys.exit(2)
