"""Reads a table with one of the independent command-line readers and
prints its records as the other dumps do: one line a record, the fields
joined by tabs, trailing blanks removed, a text's line breaks shown as "|".
"fields" as a third argument prints "NAME<tab>TYPE<tab>WIDTH<tab>DECIMALS"
lines first, as the reader sees the descriptors.

  tool_dump.py pgdbf|xbase64|gdal|shapelib FILE [fields]
"""
import re
import subprocess
import sys

peer, name = sys.argv[1], sys.argv[2]
want_fields = len(sys.argv) > 3 and sys.argv[3] == "fields"


def out(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode("utf-8", "replace"))
        sys.exit("%s exited with %d" % (command[0], done.returncode))
    return done.stdout.decode("utf-8", "surrogateescape")


def clean(text):
    return text.rstrip(" ").replace("\r\n", "|").replace("\n", "|")


rows, fields = [], []
if peer == "pgdbf":
    memo = re.sub(r"\.dbf$", ".dbt", name, flags=re.I)
    memo = memo if memo != name else name + ".dbt"
    import os

    command = ["pgdbf"]
    for candidate in (memo, memo[:-3] + "DBT", memo[:-3] + "dbt"):
        if os.path.exists(candidate):
            command += ["-m", candidate]
            break
    text = out(command + [name])
    lines = text.split("\n")
    start = next(i for i, l in enumerate(lines) if l.startswith("\\COPY"))
    create = next(l for l in lines if l.startswith("CREATE TABLE"))
    for column in re.findall(r"(\w+) (\w+(?:\(\d+(?:, ?\d+)?\))?)[,)]", create[create.index("(") + 1:] + ")"):
        fields.append("%s\t%s" % column)
    for line in lines[start + 1:]:
        if line == "\\.":
            break
        rows.append("\t".join(clean(v.replace("\\r", "\r").replace("\\n", "\n")) for v in line.split("\t")))
elif peer == "xbase64":
    text = out(["dumprecs", name])
    for record in text.split("REC NUMBER ")[1:]:
        values = re.findall(r"^[A-Z] \w+ = '(.*?)'$", record, flags=re.M | re.S)
        rows.append("\t".join(clean(v) for v in values))
elif peer == "gdal":
    text = out(["ogrinfo", "-al", name])
    for column in re.findall(r"^(\w+): (\w+) \((\d+)\.(\d+)\)$", text, flags=re.M):
        fields.append("\t".join(column))
    for feature in text.split("OGRFeature(")[1:]:
        values = re.findall(r"^  \w+ \(\w+\) = (.*)$", feature, flags=re.M)
        rows.append("\t".join(clean(v) for v in values))
elif peer == "shapelib":
    text = out(["dbfdump", "-h", "-m", name])
    for column in re.findall(r"^Field \d+: Type=(\w)/\w+, Title=`(\w+)', Width=(\d+), Decimals=(\d+)$", text,
                             flags=re.M):
        fields.append("%s\t%s\t%s\t%s" % (column[1], column[0], column[2], column[3]))
    for record in text.split("\nRecord: ")[1:]:
        values = re.findall(r"^\w+: (.*)$", record, flags=re.M)
        rows.append("\t".join(clean(v.strip(" ")) for v in values))
else:
    sys.exit("unknown reader " + peer)
sys.stdout.buffer.write(("\n".join((fields if want_fields else []) + rows) + "\n").encode("utf-8", "surrogateescape"))
