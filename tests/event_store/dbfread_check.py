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


# Removals mark rows and leave them until enough are marked: dbfread sees them deleted,
# and after "evbuf prepare" gone. Then selections through the store against the rows
# as dbfread reads them, filtered here by the matching rule.
folder2 = folder + "_select"


def add2(ident, time):
    subprocess.run([evbuf, "add", folder2, "--id", ident, "--code", "64", "--time", time], check=True)


ids = ["1", "7", "01", "12", "Жук"]
times = []
for n in range(60):
    # Many equal times; not in order.
    time = "2013-01-%02d %02d:%02d:00" % (1 + (n * 7) % 3, (n * 5) % 24, 30 * (n % 2))
    times.append(time)
    add2(ids[n % len(ids)], time)
subprocess.run([evbuf, "remove", folder2, "--ids", "7", "--from", "2013-01-02 00:00:00",
                "--to", "2013-01-02 23:59:59"], check=True)
path2 = os.path.join(folder2, "transact.dbf")
table2 = dbfread.DBF(path2, load=True, char_decode_errors="strict")
removed = [(ids[n % len(ids)], times[n]) for n in range(60)
           if ids[n % len(ids)] == "7" and times[n].startswith("2013-01-02")]
expect("removed rows kept, marked", table2.header.numrecords, 60)
expect("removed rows read as deleted", [(r["ID"], r["EDATE"]) for r in table2.deleted],
       [(i, t.replace("-", "").replace(" ", "").replace(":", "")) for i, t in removed])
expect("live rows after the removal", len(table2.records), 60 - len(removed))


def listed(*filters):
    out = subprocess.run([evbuf, "list", folder2, *filters], check=True, capture_output=True).stdout
    return [tuple(line.split("\t")[:2]) for line in out.decode("utf-8").splitlines()]


def by_dbfread(wanted, lo, hi):
    rows = []
    for r in table2.records:
        shown = "%s-%s-%s %s:%s:%s" % (r["EDATE"][0:4], r["EDATE"][4:6], r["EDATE"][6:8],
                                       r["EDATE"][8:10], r["EDATE"][10:12], r["EDATE"][12:14])
        if lo <= shown <= hi and (not wanted or r["ID"] in wanted):
            rows.append((r["ID"], shown))
    return rows


for wanted, lo, hi in [
        ([], "2013-01-01 00:00:00", "2013-01-31 00:00:00"),
        (["1"], "2013-01-01 00:00:00", "2013-01-31 00:00:00"),
        (["7", "12"], "2013-01-02 00:00:00", "2013-01-03 12:00:00"),
        (["01"], "2013-01-01 05:00:00", "2013-01-01 05:00:00"),
        (["Жук", "1"], "2013-01-02 10:30:00", "2013-01-03 20:00:00"),
        (["9"], "2013-01-01 00:00:00", "2013-01-31 00:00:00")]:
    args = (["--ids", ",".join(wanted)] if wanted else []) + ["--from", lo, "--to", hi]
    expect("list " + " ".join(args), listed(*args), by_dbfread(wanted, lo, hi))

subprocess.run([evbuf, "prepare", folder2], check=True)
table2 = dbfread.DBF(path2, load=True, char_decode_errors="strict")
expect("prepared: deleted rows dropped", (table2.header.numrecords, len(table2.deleted)), (60 - len(removed), 0))


# An index changed in place behind its note: one EDATE entry dropped from its leaf (the
# items after it move up, the count goes down), the header left as it was. list must
# still show the row dbfread reads, and remove must delete it.
folder3 = folder + "_lie"
for n in range(120):
    subprocess.run([evbuf, "add", folder3, "--id", str(1 + n % 4), "--code", "64",
                    "--time", "2013-01-01 %02d:%02d:00" % (8 + n // 60, n % 60)], check=True)
mdx_path = os.path.join(folder3, "transact.mdx")
with open(mdx_path, "rb") as f:
    mdx = bytearray(f.read())


def u32(at):
    return int.from_bytes(mdx[at:at + 4], "little")


def leaf_items(page, item, out):
    at = page * 512
    n = u32(at)
    if u32(at + 8 + n * item) == 0:
        out.extend((at, at + 8 + k * item) for k in range(n))
        return
    for k in range(n):
        leaf_items(u32(at + 8 + k * item), item, out)
    leaf_items(u32(at + 8 + n * item), item, out)


tag_header = u32(544 + 32) * 512  # EDATE_IND, the second tag
item = mdx[tag_header + 18]
items = []
leaf_items(u32(tag_header), item, items)
block, at = next((b, a) for b, a in items if u32(a) == 70)  # row 70: controller 2 at 09:09
count = u32(block)
end = block + 8 + count * item + 4
mdx[at:end - item] = mdx[at + item:end]
mdx[end - item:end] = bytes(item)
mdx[block:block + 4] = (count - 1).to_bytes(4, "little")
with open(mdx_path, "wb") as f:
    f.write(mdx)

checked = subprocess.run([evbuf, "check", folder3], capture_output=True)
expect("check of the changed index: exit code", checked.returncode, 1)
expect("check names the change", b"changed in place" in checked.stdout, True)
path3 = os.path.join(folder3, "transact.dbf")
window = ("2013-01-01 09:00:00", "2013-01-01 09:15:00")
rows3 = [(r["ID"], r["EDATE"]) for r in dbfread.DBF(path3, load=True).records]
in_window = [(i, t) for i, t in rows3 if "20130101090000" <= t <= "20130101091500"]
shown = [tuple(line.split("\t")[:2]) for line in subprocess.run(
    [evbuf, "list", folder3, "--from", window[0], "--to", window[1]], check=True,
    capture_output=True).stdout.decode("utf-8").splitlines()]
expect("list over the changed index", shown,
       [(i, "%s-%s-%s %s:%s:%s" % (t[0:4], t[4:6], t[6:8], t[8:10], t[10:12], t[12:14])) for i, t in in_window])
subprocess.run([evbuf, "remove", folder3, "--from", window[0], "--to", window[1]], check=True)
table3 = dbfread.DBF(path3, load=True)
# (Sixteen rows of 120 are more than a tenth: the removal packs the table.)
expect("no live row left in the window",
       [(r["ID"], r["EDATE"]) for r in table3.records if "20130101090000" <= r["EDATE"] <= "20130101091500"], [])
expect("rows left", len(table3.records), len(rows3) - len(in_window))
expect("check after the removal", subprocess.run([evbuf, "check", folder3], capture_output=True).returncode, 0)

for line in failures:
    print(line)
print("dbfread: " + ("FAILED" if failures else "all as expected"))
sys.exit(1 if failures else 0)
