#!/usr/bin/env python3
"""Writes the fuzz seeds kept in seeds/: small documents in the shapes the
engine's tests build (plain, nested tree, object streams, broken tables,
cycles, encryption and portfolio markers), and decoded object streams taken
from the shared corpus for the object-stream target. Deterministic; run from
anywhere: python3 fuzz/make-seeds.py [corpus folder]."""

import os
import re
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "shared", "corpus")


def build(bodies, root=1, xref=True, trailer_extra=b""):
    pdf = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"
    offsets = []
    for i, body in enumerate(bodies):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n" % (i + 1) + body + b"\nendobj\n"
    start = len(pdf)
    if xref:
        pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(bodies) + 1)
        for off in offsets:
            pdf += b"%010d 00000 n \n" % off
    pdf += b"trailer\n<< /Size %d /Root %d 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(bodies) + 1, root, trailer_extra, start)
    return pdf


def content(text):
    ops = b"BT /F1 24 Tf 72 700 Td (" + text + b") Tj ET"
    return b"<< /Length %d >>\nstream\n" % len(ops) + ops + b"\nendstream"


def plain(pages):
    kids = b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(pages))
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>",
              b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % pages,
              b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    for i in range(pages):
        bodies.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                      b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (5 + 2 * i))
        bodies.append(content(b"Page %d" % (i + 1)))
    return bodies


def objstm(members, first_extra=b""):
    header = b"".join(b"%d %d " % (num, off) for num, off in members[0])
    data = header + members[1]
    packed = zlib.compress(data)
    return (b"<< /Type /ObjStm /N %d /First %d%s /Filter /FlateDecode /Length %d >>\nstream\n"
            % (len(members[0]), len(header), first_extra, len(packed)) + packed + b"\nendstream")


def pdf_seeds():
    seeds = {}
    seeds["plain-1"] = build(plain(1))
    seeds["plain-3"] = build(plain(3))
    seeds["no-xref"] = build(plain(2), xref=False)
    seeds["truncated"] = build(plain(2))[:-120]
    nested = [b"<< /Type /Catalog /Pages 2 0 R >>",
              b"<< /Type /Pages /Kids [3 0 R] /Count 2 >>",
              b"<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /MediaBox [0 0 300 300] >>",
              b"<< /Type /Page /Parent 3 0 R /Contents 6 0 R >>",
              b"<< /Type /Page /Parent 3 0 R /Contents 6 0 R >>",
              content(b"nested")]
    seeds["nested"] = build(nested)
    cycle = [b"<< /Type /Catalog /Pages 2 0 R >>",
             b"<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>",
             b"<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 4 0 R] /Count 2 >>",
             b"<< /Type /Page /Parent 3 0 R /MediaBox [0 0 10 10] >>"]
    seeds["kids-cycle"] = build(cycle)
    page_text = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"
    font_text = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    pages_text = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    members = ([(2, 0), (3, len(pages_text)), (5, len(pages_text) + len(page_text))],
               pages_text + page_text + font_text)
    seeds["objstm"] = build([b"<< /Type /Catalog /Pages 2 0 R >>", b"null", b"null",
                             content(b"in a stream"), b"null", objstm(members)], xref=False)
    seeds["encrypted"] = build(plain(1), trailer_extra=b" /Encrypt 9 0 R")
    seeds["collection"] = build([b"<< /Type /Catalog /Pages 2 0 R /Collection << >> >>"] + plain(1)[1:])
    seeds["big-numbers"] = (b"%PDF-1.4\n" + b"9" * 300 + b" 0 obj\n<< /Type /Page /Parent " + b"8" * 300
                            + b" 0 R /MediaBox [0 0 1 1] >>\nendobj\n1 0 obj\n<< /Type /Catalog /Pages "
                            + b"7" * 300 + b" 0 R >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n")
    seeds["submitform"] = build([b"<< /Type /Catalog /Pages 2 0 R >>",
                                 b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>",
                                 b"<< /S /SubmitForm >>(a\\)b)"])
    return seeds


def objstm_seeds():
    seeds = {}
    seeds["three"] = b"12\n1 0 2 5 3 10 <<>> [1 2] (text)"
    seeds["pages"] = (b"14\n2 0 3 43 5 99 << /Type /Pages /Kids [3 0 R] /Count 1 >>"
                      b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >><< /Type /Font >>")
    seeds["backwards"] = b"8\n1 9 2 0 abcdefghijkl"
    seeds["link"] = b"4\n7 0 << /Type/Link >>(x\\)y) /SubmitForm >>(a\\)b)"
    # Decoded object streams of the corpus, with their /First.
    pattern = re.compile(rb"/Type\s*/ObjStm")
    n = 0
    for folder in ("pristine", "damaged-public"):
        path = os.path.join(CORPUS, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith(".pdf"):
                continue
            data = open(os.path.join(path, name), "rb").read()
            for m in pattern.finditer(data):
                head_start = data.rfind(b"obj", 0, m.start())
                stream_at = data.find(b"stream", m.end())
                if head_start < 0 or stream_at < 0:
                    continue
                head = data[head_start:stream_at]
                first = re.search(rb"/First\s+(\d+)", head)
                if not first or b"FlateDecode" not in head:
                    continue
                body = stream_at + 6
                body += 2 if data[body:body + 2] == b"\r\n" else 1
                try:
                    decoded = zlib.decompressobj().decompress(data[body:body + 200000])
                except zlib.error:
                    continue
                if not decoded or len(decoded) > 48 * 1024:
                    continue
                seeds["corpus-%s-%d" % (name[:-4], m.start())] = first.group(1) + b"\n" + decoded
                n += 1
                if n >= 40:
                    return seeds
    return seeds


def write(folder, seeds):
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    pdfs = pdf_seeds()
    write(os.path.join(HERE, "seeds", "ownpath"), pdfs)
    write(os.path.join(HERE, "seeds", "kit"), pdfs)
    write(os.path.join(HERE, "seeds", "objstm"), objstm_seeds())
