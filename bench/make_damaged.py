#!/usr/bin/env python3
"""Writes damaged variants of the pristine public PDFs, one folder per damage class.

    bench/make_damaged.py OUT [--corpus DIR]

OUT/<class>/<file>.pdf for every class and every pristine file the class
applies to, and OUT/MANIFEST.tsv (class, variant path relative to OUT,
pristine file or "-", pristine page count, kind of damage, the undamaged
encrypted file it was made from or "-", its owner password or "-"). The
files the damage starts from when it is not a pristine file are kept in
OUT/sources. The damage is deterministic: the random parts are seeded from the
class and the file name, so two runs write the same bytes. Python 3 standard library, and the `qpdf` command for the classes
made from files it rewrites (latex-objstm, protected).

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
import subprocess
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
    ("sector-zeroed", "one 4 KiB sector of the file, at a random place, zeroed (a bad disk block)"),
    ("latex-objstm", "pages and page-tree nodes in object streams, written `/Type /Page` with a blank as pdfTeX and "
                     "xdvipdfmx write them (`qpdf --object-streams=generate`); then the catalog, the root /Pages "
                     "node or the cross-reference stream destroyed"),
    ("protected", "encrypted by qpdf with an empty user password and an owner password that restricts printing "
                  "and copying (AES-256 and RC4-128, with and without object streams, some linearized), then "
                  "damaged as in four of the classes above"),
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
    if cls == "sector-zeroed":
        # A disk hands out whole blocks: an aligned 4 KiB, past the header.
        sectors = (n + 4095) // 4096
        if sectors < 2:
            return None
        at = 4096 * rng.randrange(1, sectors)
        buf = bytearray(data)
        buf[at:at + 4096] = bytes(min(4096, n - at))
        return bytes(buf)
    raise ValueError(cls)


def manifest_row(cls, rel, pristine, pages, damage_kind=None, encrypted="-", password="-"):
    """A MANIFEST.tsv row; the damage is the class itself unless the class
    mixes several kinds."""
    return (cls, rel, pristine, pages, damage_kind or cls, encrypted, password)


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
        rows.append(manifest_row("controls", "controls/" + name, "-", "0"))
    controls = os.path.join(corpus, "controls")
    for name in sorted(os.listdir(controls)) if os.path.isdir(controls) else []:
        if name.endswith(".pdf"):
            rel = "controls/encrypted-" + name
            shutil.copyfile(os.path.join(controls, name), os.path.join(out, rel))
            # Its own source for the encryption check; the owner password is
            # not known, the empty one is tried.
            rows.append(manifest_row("controls", rel, "-", "0", encrypted=rel))


def run_qpdf(args):
    """Runs qpdf; True when it wrote its output (exit 3 is "warnings")."""
    try:
        proc = subprocess.run(["qpdf"] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return proc.returncode in (0, 3)


# latex-objstm: each pristine file rewritten with every object that may go
# into an object stream put there, then damaged in each of these ways.
LATEX_DAMAGE = [("catalog", "catalog-destroyed"), ("pagetree-root", "pagetree-root-destroyed"),
                ("xref", "xref-destroyed")]


def write_latex(out, pristine, names, pages, rows, skipped):
    cls = "latex-objstm"
    folder = os.path.join(out, cls)
    sources = os.path.join(out, "sources", cls)
    os.makedirs(folder, exist_ok=True)
    os.makedirs(sources, exist_ok=True)
    for name in names:
        src = os.path.join(sources, name)
        if not run_qpdf(["--deterministic-id", "--object-streams=generate", os.path.join(pristine, name), src]):
            skipped[cls] = skipped.get(cls, 0) + len(LATEX_DAMAGE)
            continue
        with open(src, "rb") as f:
            data = f.read()
        doc = Doc(data)
        root = doc.root_number()
        # Only a file whose page tree really sits in object streams is of the
        # kind this class stands for.
        if root is None or not any(m.num == root for m in doc.members):
            skipped[cls] = skipped.get(cls, 0) + len(LATEX_DAMAGE)
            continue
        for suffix, kind in LATEX_DAMAGE:
            variant = name[:-4] + "-" + suffix + ".pdf"
            damaged = damage(kind, variant, data, rng_for(cls, variant))
            if damaged is None or damaged == data:
                skipped[cls] = skipped.get(cls, 0) + 1
                continue
            with open(os.path.join(folder, variant), "wb") as f:
                f.write(damaged)
            rows.append(manifest_row(cls, cls + "/" + variant, name, pages.get(name, "?"), kind))


# protected: the user password is empty, so every reader opens the files; the
# owner password guards the permissions.
OWNER_PASSWORD = "bench-owner"
PROTECTED_FILES = ["form-fields-and-annotations-shared.pdf", "page-labels-and-outlines.pdf", "rotated.pdf",
                   "shared-images.pdf"]
# qpdf draws a new file key and new salts for every AES-256 file it encrypts.
# To get the same bytes on every run the files copy their encryption from a
# template that holds this dictionary, made once by
#   qpdf --encrypt "" bench-owner 256 --print=none --extract=n -- minimal.pdf out.pdf
# (printing and copying forbidden); --static-aes-iv fixes the rest.
AES256_ENCRYPT = (
    b"<< /CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV3 /Length 32 >> >> /Filter /Standard /Length 256"
    b" /O <78991021fd33a8abc1ab9336032ccc71965ffeca377214d387b7551a7de0093325d1c3c6e1944ee580f88d1f81f15458>"
    b" /OE <41b10bf2c7edb61f19b01cfc4ea6a3969a338b5be81f6fccc22bdee87dbfe843> /P -2072"
    b" /Perms <dfe1ea0d5a7aed4b28b11c427f89f14c> /R 6 /StmF /StdCF /StrF /StdCF"
    b" /U <96b690bcf4e480601fc099ee21c99a738f57999cd5a8d0e05f42185db75a4c88628d75988ee91d235f2066efbcf00e4c>"
    b" /UE <739469c2d08f99754adfa2ba67eacee46b38b0d437beb64f20710f219b2cf621> /V 5 >>")
# RC4 is deterministic in qpdf; printing in low resolution only, no copying,
# no changes but filling in forms.
RC4_ARGS = ["--allow-weak-crypto", "--encrypt", "", OWNER_PASSWORD, "128", "--use-aes=n", "--print=low",
            "--extract=n", "--modify=form", "--"]
# Name, layout options, encryption. Truncation keeps the encryption
# dictionary and the trailer that names it only in the linearized files,
# where qpdf writes them in front.
ENCRYPTIONS = [
    ("aes256-lin", ["--object-streams=disable", "--linearize"], "aes256"),
    ("aes256-objstm", ["--object-streams=generate"], "aes256"),
    ("rc4-128", ["--object-streams=disable"], "rc4"),
    ("rc4-128-objstm-lin", ["--object-streams=generate", "--linearize"], "rc4"),
]
PROTECTED_KINDS_PER_FILE = 4


def aes256_template(path):
    """A one-page PDF that only carries AES256_ENCRYPT."""
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] >>", AES256_ENCRYPT]
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for at in offsets:
        out += b"%010d 00000 n \n" % at
    out += (b"trailer\n<< /Size %d /Root 1 0 R /Encrypt 4 0 R /ID [ <%s> <%s> ] >>\nstartxref\n%d\n%%%%EOF\n"
            % (len(objs) + 1, b"0" * 32, b"0" * 32, xref))
    with open(path, "wb") as f:
        f.write(out)


def keeps_encryption(data):
    """True when a trailer or cross-reference stream still names a standard
    encryption dictionary that is still there: without it no reader can
    decrypt the file, and the variant would measure nothing."""
    doc = Doc(data)
    dicts = [data[t.end():t.end() + 4096] for t in re.finditer(rb"trailer[ \t\r\n\f\0]*<<", data)]
    dicts += [o.head for o in doc.objs if is_type(o.head, b"XRef")]
    for d in dicts:
        m = re.search(rb"/Encrypt" + REF_RE, d)
        if m and any(o.num == int(m.group(1)) and b"/Standard" in o.head for o in doc.objs):
            return True
    return False


def write_protected(out, pristine, pages, rows, skipped):
    cls = "protected"
    folder = os.path.join(out, cls)
    sources = os.path.join(out, "sources", cls)
    os.makedirs(folder, exist_ok=True)
    os.makedirs(sources, exist_ok=True)
    template = os.path.join(sources, "aes256-template.pdf")
    aes256_template(template)
    encrypt = {"aes256": ["--copy-encryption=" + template, "--encryption-file-password="], "rc4": RC4_ARGS}
    # Every class that damages a whole file, but cutting at 10 %, which leaves
    # next to nothing of any file.
    kinds = [c for c, _ in CLASSES if c not in ("trunc-10", "latex-objstm", cls, "controls", "sector-zeroed")]
    turn = 0
    for name in PROTECTED_FILES:
        for enc, layout, method in ENCRYPTIONS:
            stem = name[:-4] + "-" + enc
            src_rel = "sources/%s/%s.pdf" % (cls, stem)
            src = os.path.join(out, src_rel)
            args = ["--static-id", "--static-aes-iv"] + layout + encrypt[method] + [os.path.join(pristine, name), src]
            if not run_qpdf(args):
                skipped[cls] = skipped.get(cls, 0) + PROTECTED_KINDS_PER_FILE
                continue
            with open(src, "rb") as f:
                data = f.read()
            # The kinds take turns over all files, so each is used about as
            # often; one that does not apply to a file passes to the next.
            made = tried = 0
            while made < PROTECTED_KINDS_PER_FILE and tried < len(kinds):
                kind = kinds[turn % len(kinds)]
                turn += 1
                tried += 1
                variant = stem + "-" + kind + ".pdf"
                damaged = damage(kind, variant, data, rng_for(cls, variant))
                if damaged is None or damaged == data or not keeps_encryption(damaged):
                    continue
                with open(os.path.join(folder, variant), "wb") as f:
                    f.write(damaged)
                rows.append(manifest_row(cls, cls + "/" + variant, name, pages.get(name, "?"), kind, src_rel,
                                         OWNER_PASSWORD))
                made += 1
            if made < PROTECTED_KINDS_PER_FILE:
                skipped[cls] = skipped.get(cls, 0) + PROTECTED_KINDS_PER_FILE - made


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
        if cls == "latex-objstm":
            write_latex(args.out, pristine, names, pages, rows, skipped)
            continue
        if cls == "protected":
            write_protected(args.out, pristine, pages, rows, skipped)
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
            rows.append(manifest_row(cls, cls + "/" + name, name, pages.get(name, "?")))
    with open(os.path.join(args.out, "MANIFEST.tsv"), "w") as f:
        f.write("class\tvariant\tpristine\tpages\tdamage\tencrypted\towner_password\n")
        for row in rows:
            f.write("\t".join(row) + "\n")
    for cls, _ in CLASSES:
        made = sum(1 for r in rows if r[0] == cls)
        note = f" ({skipped[cls]} variants not made: the file lacks what the class damages)" if cls in skipped else ""
        print(f"{cls:24} {made:4} variants{note}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
