#!/usr/bin/env python3
"""Writes damaged variants of the pristine public PDFs, one folder per damage class.

    bench/make_damaged.py OUT [--corpus DIR]

OUT/<class>/<file>.pdf for every class and every pristine file the class
applies to, and OUT/MANIFEST.tsv (class, variant path relative to OUT,
pristine file or "-", pristine page count). The damage is deterministic: the
random parts are seeded from the class and the file name, so two runs write the
same bytes. Python 3 standard library only.

Where an object is "destroyed" its bytes are overwritten in place by capital
letters (no PDF keyword can appear in them), so every other offset in the file
stays right and only the named part is lost. An object that lives inside an
object stream is blanked inside the unpacked stream, which is packed again in
place.
"""

import argparse
import hashlib
import os
import random
import re
import shutil
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CORPUS = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "corpus"))

# Class name -> what it does; the order is the order of the tables.
CLASSES = [
    ("trunc-10", "cut after 10 % of the bytes"),
    ("trunc-50", "cut after 50 % of the bytes"),
    ("trunc-90", "cut after 90 % of the bytes"),
    ("trunc-xref", "cut where the last cross-reference section starts (objects intact, xref and trailer gone)"),
    ("xref-destroyed", "every cross-reference table and stream overwritten"),
    ("startxref-wrong", "the last startxref points into the middle of the file"),
    ("trailer-removed", "every trailer dictionary blanked; /Root and /Info blanked in cross-reference streams"),
    ("catalog-destroyed", "every definition of the catalog overwritten"),
    ("pagetree-root-destroyed", "every definition of the root /Pages node overwritten"),
    ("objstm-damaged", "32 bytes in the middle of every object stream's compressed data overwritten"),
    ("junk-header", "1 KiB of random bytes before the header"),
    ("byte-flips", "one random byte flipped per 4 KiB (at least 4, at most 64)"),
    ("crlf", "every LF not after a CR turned into CR LF (text-mode transfer)"),
    ("controls", "empty file, text and binary files named .pdf, encrypted files"),
]

JUNK = b"ACFGHIKLMPQUVWXYZ"
WS = b" \t\r\n\f\0"

OBJ_RE = re.compile(rb"(?<![0-9])(\d{1,10})[ \t\r\n\f\0]+(\d{1,5})[ \t\r\n\f\0]+obj(?![A-Za-z])")
STREAM_RE = re.compile(rb"stream(\r\n|\n|\r)")
LENGTH_RE = re.compile(rb"/Length[ \t\r\n\f\0]+(\d+)(?![ \t\r\n\f\0]+\d+[ \t\r\n\f\0]+R)")
REF_RE = rb"[ \t\r\n\f\0]*(\d+)[ \t\r\n\f\0]+(\d+)[ \t\r\n\f\0]+R"


class Obj:
    """A plain object as it stands in the file."""

    def __init__(self, num, gen, start):
        self.num = num
        self.gen = gen
        self.start = start  # first digit of "N G obj"
        self.end = None  # just after "endobj" (or where the next object starts)
        self.head = b""  # text from "obj" to "stream" or "endobj"
        self.data_start = None  # stream data, when a stream
        self.data_end = None
        self.endobj = None  # offset of "endobj", or None


def parse_objects(data):
    objs = []
    pos = 0
    n = len(data)
    while True:
        m = OBJ_RE.search(data, pos)
        if not m:
            break
        o = Obj(int(m.group(1)), int(m.group(2)), m.start())
        body = m.end()
        endobj = data.find(b"endobj", body)
        nxt = OBJ_RE.search(data, body)
        limit = endobj if endobj >= 0 else n
        s = STREAM_RE.search(data, body, limit)
        # "endstream" also ends in "stream": only a bare keyword opens a stream.
        while s and data[s.start() - 3:s.start()] == b"end":
            s = STREAM_RE.search(data, s.end(), limit)
        if s and (nxt is None or s.start() < nxt.start() or endobj < 0):
            o.head = data[body:s.start()]
            o.data_start = s.end()
            lm = LENGTH_RE.search(o.head)
            stop = None
            if lm:
                cand = o.data_start + int(lm.group(1))
                tail = data[cand:cand + 12].lstrip(WS)
                if cand <= n and tail.startswith(b"endstream"):
                    stop = cand
            if stop is None:
                es = data.find(b"endstream", o.data_start)
                stop = es if es >= 0 else n
                while stop > o.data_start and data[stop - 1:stop] in (b"\n", b"\r"):
                    stop -= 1
            o.data_end = stop
            endobj = data.find(b"endobj", stop)
        else:
            o.head = data[body:limit]
        if endobj >= 0 and (nxt is None or endobj < nxt.start() or o.data_start is not None):
            o.endobj = endobj
            o.end = endobj + 6
        else:
            o.end = nxt.start() if nxt else n
        objs.append(o)
        pos = max(o.end, body)
    return objs


def is_type(head, name):
    return re.search(rb"/Type[ \t\r\n\f\0]*/" + name + rb"(?![A-Za-z0-9])", head) is not None


def inflate(raw):
    try:
        return zlib.decompressobj().decompress(raw)
    except zlib.error:
        return None


def flate_only(head):
    f = re.search(rb"/Filter[ \t\r\n\f\0]*(\[?[ \t\r\n\f\0]*/[A-Za-z0-9]+[ \t\r\n\f\0]*\]?)", head)
    if not f or b"FlateDecode" not in f.group(1) or b"/DecodeParms" in head:
        return False
    return f.group(1).count(b"/") == 1


class Member:
    def __init__(self, stream, num, start, end):
        self.stream = stream  # the Obj of the object stream
        self.num = num
        self.start = start  # range in the unpacked stream
        self.end = end


def objstm_members(data, o):
    """Members of an object stream, or [] when it cannot be read."""
    o.packed = b"/Filter" in o.head
    if o.packed and not flate_only(o.head):
        return []
    raw = inflate(data[o.data_start:o.data_end]) if o.packed else data[o.data_start:o.data_end]
    if raw is None:
        return []
    nm = re.search(rb"/N[ \t\r\n\f\0]+(\d+)", o.head)
    fm = re.search(rb"/First[ \t\r\n\f\0]+(\d+)", o.head)
    if not nm or not fm:
        return []
    count, first = int(nm.group(1)), int(fm.group(1))
    nums = [int(x) for x in re.findall(rb"\d+", re.sub(rb"%[^\r\n]*", b"", raw[:first]))]
    pairs = list(zip(nums[0::2], nums[1::2]))[:count]
    members = []
    for i, (num, off) in enumerate(pairs):
        start = first + off
        end = first + pairs[i + 1][1] if i + 1 < len(pairs) else len(raw)
        if 0 <= start <= end <= len(raw):
            members.append(Member(o, num, start, end))
    o.unpacked = raw
    return members


class Doc:
    def __init__(self, data):
        self.data = data
        self.objs = parse_objects(data)
        self.members = []
        for o in self.objs:
            if o.data_start is not None and is_type(o.head, b"ObjStm"):
                self.members.extend(objstm_members(data, o))

    def definitions(self, num):
        plain = [o for o in self.objs if o.num == num]
        packed = [m for m in self.members if m.num == num]
        return plain, packed

    def latest_text(self, num):
        """Text of the definition that comes last in the file."""
        best, where = None, -1
        for o in self.objs:
            if o.num == num and o.start > where:
                best, where = o.head, o.start
        for m in self.members:
            if m.num == num and m.stream.start > where:
                best, where = m.stream.unpacked[m.start:m.end], m.stream.start
        return best

    def root_number(self):
        """/Root of the newest trailer or cross-reference stream."""
        last, where = None, -1
        for t in re.finditer(rb"trailer[ \t\r\n\f\0]*<<", self.data):
            r = re.search(rb"/Root" + REF_RE, self.data[t.end():t.end() + 4096])
            if r and t.start() > where:
                last, where = int(r.group(1)), t.start()
        for o in self.objs:
            if is_type(o.head, b"XRef"):
                r = re.search(rb"/Root" + REF_RE, o.head)
                if r and o.start > where:
                    last, where = int(r.group(1)), o.start
        return last


def rng_for(cls, name):
    return random.Random(int.from_bytes(hashlib.sha256((cls + "/" + name).encode()).digest()[:8], "big"))


def junk(rng, count):
    return bytes(rng.choice(JUNK) for _ in range(count))


def overwrite(buf, start, end, rng):
    buf[start:end] = junk(rng, end - start)


def blank_members(buf, doc, members, rng):
    """Blanks members inside their object streams and packs each compressed
    stream again in place. False when a stream cannot be rewritten without
    moving bytes."""
    by_stream = {}
    for m in members:
        by_stream.setdefault(id(m.stream), (m.stream, []))[1].append(m)
    for o, ms in by_stream.values():
        if not o.packed:
            for m in ms:
                buf[o.data_start + m.start:o.data_start + m.end] = b" " * (m.end - m.start)
            continue
        raw = bytearray(o.unpacked)
        for m in ms:
            raw[m.start:m.end] = b" " * (m.end - m.start)
        packed = zlib.compress(bytes(raw), 9)
        lm = LENGTH_RE.search(o.head)
        tail = b"\nendstream\n"
        region = o.endobj - o.data_start if o.endobj is not None else -1
        if not lm or region < len(packed) + len(tail):
            return False
        # The same number of characters for /Length, padded with blanks.
        digits = lm.group(1)
        length_at = buf.find(b"/Length", o.start, o.data_start)
        digit_at = buf.find(digits, length_at, o.data_start)
        buf[digit_at:digit_at + len(digits)] = str(len(packed)).encode().rjust(len(digits))
        buf[o.data_start:o.endobj] = packed + tail + b" " * (region - len(packed) - len(tail))
    return True


def destroy_number(data, doc, num, rng):
    plain, packed = doc.definitions(num)
    if not plain and not packed:
        return None
    buf = bytearray(data)
    for o in plain:
        overwrite(buf, o.start, o.end, rng)
    if packed and not blank_members(buf, doc, packed, rng):
        return None
    return bytes(buf)


def last_xref_start(data, doc):
    """Offset of the last cross-reference section: a table's "xref" keyword or
    the start of the last cross-reference stream object."""
    best = -1
    for m in re.finditer(rb"(?<![A-Za-z])xref[ \t\r\n\f\0]", data):
        best = max(best, m.start())
    for o in doc.objs:
        if o.data_start is not None and is_type(o.head, b"XRef"):
            best = max(best, o.start)
    return best if best > 0 else None


def damage(cls, name, data, rng):
    """The damaged bytes, or None when the class does not apply to this file."""
    n = len(data)
    if cls.startswith("trunc-") and cls != "trunc-xref":
        return data[: n * int(cls[6:]) // 100]
    doc = Doc(data)
    if cls == "trunc-xref":
        at = last_xref_start(data, doc)
        return data[:at] if at else None
    if cls == "xref-destroyed":
        buf = bytearray(data)
        hit = False
        for m in re.finditer(rb"(?<![A-Za-z])xref[ \t\r\n\f\0]", data):
            t = data.find(b"trailer", m.end())
            s = data.find(b"startxref", m.end())
            stops = [x for x in (t, s) if x >= 0]
            end = min(stops) if stops else n
            overwrite(buf, m.start(), end, rng)
            hit = True
        for o in doc.objs:
            if o.data_start is not None and is_type(o.head, b"XRef"):
                overwrite(buf, o.data_start, o.data_end, rng)
                hit = True
        return bytes(buf) if hit else None
    if cls == "startxref-wrong":
        ms = list(re.finditer(rb"startxref[ \t\r\n\f\0]+(\d+)", data))
        if not ms:
            return None
        m = ms[-1]
        wrong = n * 37 // 100
        if wrong == int(m.group(1)):
            wrong += 7
        return data[: m.start(1)] + str(wrong).encode() + data[m.end(1):]
    if cls == "trailer-removed":
        buf = bytearray(data)
        hit = False
        for t in re.finditer(rb"trailer[ \t\r\n\f\0]*<<", data):
            depth, i = 0, t.end() - 2
            while i < n - 1:
                if data[i:i + 2] == b"<<":
                    depth += 1
                    i += 2
                elif data[i:i + 2] == b">>":
                    depth -= 1
                    i += 2
                    if depth == 0:
                        break
                else:
                    i += 1
            buf[t.start():i] = b" " * (i - t.start())
            hit = True
        for o in doc.objs:
            if is_type(o.head, b"XRef"):
                head_at = data.find(o.head, o.start)
                for r in re.finditer(rb"/(Root|Info)" + REF_RE, o.head):
                    buf[head_at + r.start():head_at + r.end()] = b" " * (r.end() - r.start())
                    hit = True
        return bytes(buf) if hit else None
    if cls == "catalog-destroyed":
        root = doc.root_number()
        return destroy_number(data, doc, root, rng) if root is not None else None
    if cls == "pagetree-root-destroyed":
        root = doc.root_number()
        text = doc.latest_text(root) if root is not None else None
        p = re.search(rb"/Pages" + REF_RE, text) if text else None
        return destroy_number(data, doc, int(p.group(1)), rng) if p else None
    if cls == "objstm-damaged":
        streams = [o for o in doc.objs if o.data_start is not None and is_type(o.head, b"ObjStm")]
        if not streams:
            return None
        buf = bytearray(data)
        for o in streams:
            length = o.data_end - o.data_start
            at = o.data_start + length // 2
            count = min(32, o.data_end - at)
            buf[at:at + count] = bytes(rng.randrange(256) for _ in range(count))
        return bytes(buf)
    if cls == "junk-header":
        return bytes(rng.randrange(256) for _ in range(1024)) + data
    if cls == "byte-flips":
        buf = bytearray(data)
        for _ in range(max(4, min(64, n // 4096))):
            buf[rng.randrange(n)] ^= rng.randrange(1, 256)
        return bytes(buf)
    if cls == "crlf":
        return re.sub(rb"(?<!\r)\n", b"\r\n", data)
    raise ValueError(cls)


def write_controls(out, corpus, rows):
    folder = os.path.join(out, "controls")
    os.makedirs(folder, exist_ok=True)
    rng = rng_for("controls", "")
    made = {
        "empty.pdf": b"",
        "text-not-pdf.pdf": b"This is a plain text file that only carries a .pdf name.\n" * 40,
        "binary-not-pdf.pdf": bytes(rng.randrange(256) for _ in range(20000)),
    }
    for name, content in made.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
        rows.append(("controls", "controls/" + name, "-", "0"))
    controls = os.path.join(corpus, "controls")
    for name in sorted(os.listdir(controls)) if os.path.isdir(controls) else []:
        if name.endswith(".pdf"):
            shutil.copyfile(os.path.join(controls, name), os.path.join(folder, "encrypted-" + name))
            rows.append(("controls", "controls/encrypted-" + name, "-", "0"))


def pristine_pages(corpus):
    pages = {}
    with open(os.path.join(corpus, "pristine", "MANIFEST.tsv")) as f:
        for line in f.read().splitlines()[1:]:
            cols = line.split("\t")
            if len(cols) > 2:
                pages[cols[0]] = cols[2]
    return pages


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out", help="folder for the variants (made if missing)")
    ap.add_argument("--corpus", default=DEFAULT_CORPUS, help="the shared corpus folder (default: %(default)s)")
    args = ap.parse_args()

    pristine = os.path.join(args.corpus, "pristine")
    pages = pristine_pages(args.corpus)
    names = sorted(x for x in os.listdir(pristine) if x.endswith(".pdf"))
    rows = []
    skipped = {}
    for cls, _ in CLASSES:
        if cls == "controls":
            write_controls(args.out, args.corpus, rows)
            continue
        folder = os.path.join(args.out, cls)
        os.makedirs(folder, exist_ok=True)
        for name in names:
            with open(os.path.join(pristine, name), "rb") as f:
                data = f.read()
            damaged = damage(cls, name, data, rng_for(cls, name))
            if damaged is None or damaged == data:
                skipped[cls] = skipped.get(cls, 0) + 1
                continue
            with open(os.path.join(folder, name), "wb") as f:
                f.write(damaged)
            rows.append((cls, cls + "/" + name, name, pages.get(name, "?")))
    with open(os.path.join(args.out, "MANIFEST.tsv"), "w") as f:
        f.write("class\tvariant\tpristine\tpages\n")
        for row in rows:
            f.write("\t".join(row) + "\n")
    for cls, _ in CLASSES:
        made = sum(1 for r in rows if r[0] == cls)
        note = f" ({skipped[cls]} files do not have what the class damages)" if cls in skipped else ""
        print(f"{cls:24} {made:4} variants{note}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
