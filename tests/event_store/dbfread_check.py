"""Reads a table written by evbuf with Debian's dbfread, a reader this team did not write."""
import os
import subprocess
import sys

import dbfread

evbuf, folder = sys.argv[1], sys.argv[2]


def add(ident, code, time, card=None):
    args = [evbuf, "add", folder, "--id", ident, "--code", str(code), "--time", time, "--capacity", "3"]
    if card is not None:
        args += ["--card", card]
    subprocess.run(args, check=True)


add("1", 64, "2013-01-15 10:20:30", "0000ABCD")
add("7", 13, "2013-01-16 00:00:00")
add("12", 65, "2013-01-17 08:00:00", "АБВГ")
add("3", 2, "2013-01-18 23:59:59", "00A1B2C3")  # capacity 3: the first row is deleted

path = os.path.join(folder, "transact.dbf")
table = dbfread.DBF(path, load=True, char_decode_errors="strict")
failures = []


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


expect("fields", [(f.name, f.type, f.length, f.decimal_count) for f in table.fields],
       [("ID", "C", 10, 0), ("EVENT", "N", 3, 0), ("EDATE", "C", 14, 0), ("CARD", "C", 8, 0)])
expect("version", table.header.dbversion, 3)
expect("language driver", table.header.language_driver, 0x65)
expect("encoding", table.encoding, "cp866")
expect("production index flag", table.header.mdx_flag, 1)
expect("record count", table.header.numrecords, 4)
expect("live rows", [dict(r) for r in table.records], [
    {"ID": "7", "EVENT": 13, "EDATE": "20130116000000", "CARD": ""},
    {"ID": "12", "EVENT": 65, "EDATE": "20130117080000", "CARD": "АБВГ"},
    {"ID": "3", "EVENT": 2, "EDATE": "20130118235959", "CARD": "00A1B2C3"},
])
expect("deleted rows", [dict(r) for r in table.deleted], [
    {"ID": "1", "EVENT": 64, "EDATE": "20130115102030", "CARD": "0000ABCD"},
])
with open(path, "rb") as f:
    raw = f.read()
expect("card bytes in CP866", "АБВГ".encode("cp866") in raw, True)
# Header bytes 16..27, reserved by dBase IV, carry the store's note (oldest live row 2,
# one row deleted); dbfread must read the table all the same.
expect("note in the reserved header bytes", (raw[16:20], raw[20:24]), (bytes([2, 0, 0, 0]), bytes([1, 0, 0, 0])))
expect("production index file", os.path.exists(os.path.join(folder, "transact.mdx")), True)

for line in failures:
    print(line)
print("dbfread: " + ("FAILED" if failures else "all as expected"))
sys.exit(1 if failures else 0)
