#!/usr/bin/env python3
"""Repairs damaged PDFs with Pellumbra, qpdf, mutool clean and Ghostscript, side by side, and scores the copies.

    bench/compare_repairs.py [--bench PATH] [--work DIR] [--out FILE] [options]

1. Writes the damaged variants of the pristine corpus (make_damaged.py) into
   WORK/variants, plus the class "clean": the pristine files themselves.
2. Repairs every variant with each tool, one file per process, one process at a
   time, and takes the wall-clock time of each process (timeout per run):
     ours    pellumbra-bench --out DIR FILE
     qpdf    qpdf FILE OUT
     mutool  mutool clean FILE OUT
     gs      gs -q -o OUT -sDEVICE=pdfwrite -dAutoRotatePages=/None FILE
3. Scores each copy with poppler, which none of the four tools uses: it opens
   when `pdfinfo` reads it with at least one page; its pages render when
   `pdftoppm` draws them (gray, low resolution), except entries of the page
   tree that are no page (poppler draws those as a copy of the page before);
   a page is faithful when its
   picture matches a page of the pristine file (see page_distance) within a
   threshold calibrated on the class "clean" so that every tool's re-save of
   an undamaged file scores 100 %. It also notes whether the faithful pages
   come in the pristine order, runs `qpdf --check` on the copy, and, for a
   copy of an encrypted file, compares `qpdf --show-encryption` of the copy
   with that of the undamaged encrypted file.
4. Prints a table per class and overall, with each tool's total time and its
   ratio to ours, checks the goals, and writes it all as Markdown to --out;
   WORK/details.tsv has one row per variant and tool.

Python 3 standard library only (the variants also need the qpdf command). Pages are matched one to one and in order where
possible: output page j is first compared with the pristine page after the
last one matched, then with the pages after it, then with those before it, so
a lost page does not make the following ones count as unfaithful.
"""

import argparse
import datetime
import glob
import multiprocessing
import os
import platform
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_damaged  # noqa: E402

TOOLS = ["ours", "qpdf", "mutool", "gs"]
TOOL_NAMES = {"ours": "Pellumbra", "qpdf": "qpdf", "mutool": "mutool clean", "gs": "Ghostscript"}
PEERS = ["qpdf", "mutool", "gs"]
CLEAN = "clean"

# ---------------------------------------------------------------------------
# Running the tools


def tool_command(tool, src, dst, bench):
    if tool == "qpdf":
        return ["qpdf", src, dst]
    if tool == "mutool":
        return ["mutool", "clean", src, dst]
    if tool == "gs":
        # -o implies -dBATCH -dNOPAUSE; -dSAFER is the default. Pages keep
        # their rotation instead of being turned to follow their text.
        return ["gs", "-q", "-o", dst, "-sDEVICE=pdfwrite", "-dAutoRotatePages=/None", src]
    return [bench, "--out", dst + ".d", src]


def startup_times(work, bench, timeout, rounds=15):
    """Best wall clock of each tool given a file that does not exist: what
    starting the process costs before any repair work (the best, as the runs
    it is taken from are the best of theirs)."""
    missing = os.path.join(work, "tmp", "missing.pdf")
    times = {t: [] for t in TOOLS}
    for _ in range(rounds):
        for tool in TOOLS:
            times[tool].append(run_tool(tool, missing, os.path.join(work, "tmp", "startup-" + tool), bench,
                                        timeout)["ms"])
    return {t: min(v) for t, v in times.items()}


def run_tool(tool, src, dst, bench, timeout):
    """Runs one repair. Returns a dict: ms (wall clock), status, and for ours
    the printed outcome, page count and engine milliseconds."""
    for stale in (dst, dst + ".d"):
        if os.path.isdir(stale):
            shutil.rmtree(stale)
        elif os.path.exists(stale):
            os.remove(stale)
    cmd = tool_command(tool, src, dst, bench)
    start = time.perf_counter()
    try:
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        ms = (time.perf_counter() - start) * 1000.0
        code = proc.returncode
        status = "ok" if code == 0 else ("signal %d" % -code if code < 0 else "exit %d" % code)
    except subprocess.TimeoutExpired as e:
        ms = (time.perf_counter() - start) * 1000.0
        proc, code, status = e, None, "timeout"
    result = {"ms": ms, "status": status}
    if tool == "ours":
        line = (proc.stdout or b"").decode("utf-8", "replace").strip().splitlines()
        cols = line[-1].split("\t") if line else []
        if len(cols) in (5, 6):
            result.update(outcome=cols[1], pages=int(cols[2]), engine_ms=float(cols[3]))
            if len(cols) == 6:
                result["salvage"] = parse_salvage(cols[5])
            if cols[4] != "-" and os.path.isfile(cols[4]):
                os.replace(cols[4], dst)
        else:
            result.update(outcome="crash" if status != "ok" else "no-line", pages=0, engine_ms=0.0)
        if os.path.isdir(dst + ".d"):
            shutil.rmtree(dst + ".d")
    result["produced"] = os.path.isfile(dst) and os.path.getsize(dst) > 0
    return result


SALVAGE = ("streams", "content streams", "fonts")


def parse_salvage(text):
    """The optional last column of pellumbra-bench: what the kit salvaged in
    the copy, as three counts in the order of SALVAGE ("2,0,1"); None when it
    does not read so."""
    counts = re.findall(r"\d+", text)
    return tuple(int(c) for c in counts) if len(counts) == len(SALVAGE) else None


# ---------------------------------------------------------------------------
# Checks with qpdf


def qpdf_check(pdf, timeout):
    """`qpdf --check`: ("ok" | "warnings" | "errors", first message); a run
    that does not end counts as errors."""
    try:
        proc = subprocess.run(["qpdf", "--check", pdf], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        return "errors", "timeout"
    status = {0: "ok", 3: "warnings"}.get(proc.returncode, "errors")
    lines = proc.stdout.decode("utf-8", "replace").replace(pdf, "FILE").splitlines()
    # qpdf ends a run with warnings by saying so; that line names none.
    fatal = [x for x in lines if x.startswith("qpdf:") and "operation succeeded with warnings" not in x]
    first = ([x for x in lines if x.startswith("ERROR:")] + fatal + [x for x in lines if x.startswith("WARNING:")]
             + [""])[0]
    return status, first


def qpdf_pages(pdf, timeout):
    """`qpdf --show-npages`: the page count qpdf reads, or None when it reads
    none (errors, or no end within the timeout)."""
    try:
        proc = subprocess.run(["qpdf", "--show-npages", pdf], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    text = proc.stdout.decode("ascii", "replace").strip()
    return int(text) if proc.returncode in (0, 3) and text.isdigit() else None


def word_count(pdf, timeout):
    """Words poppler's pdftotext finds in a file; None when it reads none."""
    try:
        proc = subprocess.run(["pdftotext", "-q", pdf, "-"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return len(proc.stdout.split()) if proc.returncode == 0 else None


def encryption(pdf, password, timeout):
    """What `qpdf --show-encryption` says of a file: None when qpdf cannot
    read it, {} when it is not encrypted, else its method (R and the methods
    of R 4 and up), the nine permissions, and whether `password` is its owner
    password."""
    try:
        proc = subprocess.run(["qpdf", "--show-encryption", "--password=" + password, pdf],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    text = proc.stdout.decode("utf-8", "replace")
    if "File is not encrypted" in text:
        return {}
    r = re.search(r"^R = (\d+)", text, re.M)
    if not r:
        return None
    return {"method": (r.group(1),) + tuple(re.findall(r"^\w+ encryption method: (.*)$", text, re.M)),
            "permissions": tuple(re.findall(r"^((?:extract|print|modify) [^:]*: .*)$", text, re.M)),
            "owner": "Supplied password is owner password" in text}


def protection(copy, source, password, timeout):
    """How a copy of an encrypted file compares with its source: state
    (encrypted, plain or unreadable) and, when encrypted, whether method,
    permissions and owner password match; the owner password is None when
    the source does not take it either."""
    got = encryption(copy, password, timeout)
    if got is None:
        return {"state": "unreadable"}
    if not got:
        return {"state": "plain"}
    return {"state": "encrypted", "method": got["method"] == source.get("method"),
            "permissions": got["permissions"] == source.get("permissions"),
            "owner": got["owner"] if source.get("owner") else None}


# ---------------------------------------------------------------------------
# Pictures of pages

INVERT = bytes(range(255, -1, -1))


class Page:
    """A rendered page as ink (0 white .. 255 black), with the bounding box of
    its ink and, once asked for, the 3x3 envelope of its ink."""

    __slots__ = ("w", "h", "ink", "total", "box", "_env")

    def __init__(self, w, h, ink):
        self.w, self.h, self.ink = w, h, ink
        self.total = sum(ink)
        self.box = None
        self._env = None
        y0 = y1 = None
        x0, x1 = w, 0
        for y in range(h):
            row = ink[y * w:(y + 1) * w]
            right = len(row.rstrip(b"\0"))
            if right:
                left = w - len(row.lstrip(b"\0"))
                x0, x1 = min(x0, left), max(x1, right)
                y0 = y if y0 is None else y0
                y1 = y + 1
        if y0 is not None:
            self.box = (x0, y0, x1, y1)

    def rows(self, x0, y0, x1, y1):
        return [self.ink[y * self.w + x0:y * self.w + x1] for y in range(y0, y1)]

    def envelope(self, x0, y0, x1, y1):
        """Rows of the 3x3 maximum and minimum of the ink over a region. Both
        are zero more than one pixel away from the ink, so they are worked out
        once over the ink's box widened by one pixel."""
        if self._env is None:
            if self.box is None:
                self._env = (None, [], [])
            else:
                bx0, by0, bx1, by1 = self.box
                wide = (max(0, bx0 - 1), max(0, by0 - 1), min(self.w, bx1 + 1), min(self.h, by1 + 1))
                self._env = (wide,) + _envelope(self.rows(*wide))
        wide, vmax, vmin = self._env
        width = x1 - x0
        zero = bytes(width)
        if wide is None:
            return [zero] * (y1 - y0), [zero] * (y1 - y0)
        wx0, wy0, wx1, wy1 = wide
        cx0, cx1 = max(x0, wx0), min(x1, wx1)
        out_max, out_min = [], []
        for y in range(y0, y1):
            if wy0 <= y < wy1 and cx0 < cx1:
                pad_left, pad_right = bytes(cx0 - x0), bytes(x1 - cx1)
                out_max.append(pad_left + vmax[y - wy0][cx0 - wx0:cx1 - wx0] + pad_right)
                out_min.append(pad_left + vmin[y - wy0][cx0 - wx0:cx1 - wx0] + pad_right)
            else:
                out_max.append(zero)
                out_min.append(zero)
        return out_max, out_min


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(maxsplit=4)
    if len(parts) < 5 or parts[0] != b"P5":
        return None
    w, h = int(parts[1]), int(parts[2])
    pixels = parts[4][-w * h:] if w * h else b""
    if len(pixels) != w * h:
        return None
    return Page(w, h, pixels.translate(INVERT))


NOT_A_PAGE = re.compile(r"Kid object \(page (\d+)\) is wrong type")


def render(pdf, folder, dpi, timeout):
    """Pages of `pdf` as Page objects (empty list when nothing renders)."""
    os.makedirs(folder, exist_ok=True)
    prefix = os.path.join(folder, "p")
    not_pages = set()
    try:
        proc = subprocess.run(["pdftoppm", "-r", str(dpi), "-gray", pdf, prefix],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=timeout)
        # poppler draws a page-tree entry that is no page (qpdf writes null for
        # a page it could not read) as a copy of the page before it; that copy
        # is not a recovered page.
        for m in NOT_A_PAGE.finditer(proc.stderr.decode("latin-1")):
            not_pages.add(int(m.group(1)))
    except subprocess.TimeoutExpired:
        pass
    pages = []
    for path in sorted(glob.glob(prefix + "-*.pgm"), key=lambda p: int(p.rsplit("-", 1)[1][:-4])):
        page = read_pgm(path)
        if page is not None and int(path.rsplit("-", 1)[1][:-4]) not in not_pages:
            pages.append(page)
        os.remove(path)
    return pages


def page_count(pdf, timeout):
    """Pages that pdfinfo reports, or 0 when it cannot open the file."""
    try:
        proc = subprocess.run(["pdfinfo", pdf], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout)
    except subprocess.TimeoutExpired:
        return 0
    if proc.returncode != 0:
        return 0
    for line in proc.stdout.decode("latin-1").splitlines():
        if line.startswith("Pages:"):
            try:
                return int(line.split()[1])
            except (IndexError, ValueError):
                return 0
    return 0


# Faithful pages are also counted at these multiples of the threshold, to
# show how much the comparison depends on it.
SENSITIVITY = (0.5, 1.0, 2.0)

# Ink floor of the distance: 10 black pixels. Keeps near-empty pages from
# dividing by almost nothing.
INK_FLOOR = 255 * 10


def _envelope(rows):
    """3x3 maximum and minimum of a list of equal-length byte rows; the area
    outside counts as no ink."""
    hmax, hmin = [], []
    for r in rows:
        left = b"\0" + r[:-1]
        right = r[1:] + b"\0"
        hmax.append(bytes(map(max, left, r, right)))
        hmin.append(bytes(map(min, left, r, right)))
    zero = bytes(len(rows[0]))
    vmax, vmin = [], []
    for y in range(len(rows)):
        up = y - 1 >= 0
        down = y + 1 < len(rows)
        vmax.append(bytes(map(max, hmax[y - 1] if up else zero, hmax[y], hmax[y + 1] if down else zero)))
        vmin.append(bytes(map(min, hmin[y - 1] if up else zero, hmin[y], hmin[y + 1] if down else zero)))
    return vmax, vmin


def page_distance(a, b, limit=None):
    """0 for the same picture; about 1 and more for different ones; None for
    pictures of different sizes. Each pixel may move by one pixel in any
    direction (renders of re-saved files shift text by a fraction of a pixel),
    and what is left is weighed against the ink of both pictures. With a
    `limit`, any distance above it may come back as infinity."""
    if a.w != b.w or a.h != b.h:
        return None
    if a.ink == b.ink:
        return 0.0
    scale = a.total + b.total + INK_FLOOR
    # The envelope of a picture holds at most 9 times its ink, so the ink of
    # one picture beyond 9 times the other's lies outside it in any case.
    bound = max(0, a.total - 9 * b.total, b.total - 9 * a.total)
    budget = float("inf") if limit is None else limit * scale
    if bound > budget:
        return float("inf")
    # Only where either picture has ink can it stand outside the other's
    # envelope.
    boxes = [box for box in (a.box, b.box) if box]
    x0 = min(box[0] for box in boxes)
    y0 = min(box[1] for box in boxes)
    x1 = max(box[2] for box in boxes)
    y1 = max(box[3] for box in boxes)
    rows_a, rows_b = a.rows(x0, y0, x1, y1), b.rows(x0, y0, x1, y1)
    a_max, a_min = a.envelope(x0, y0, x1, y1)
    b_max, b_min = b.envelope(x0, y0, x1, y1)
    zero = bytes(x1 - x0)
    sub = int.__sub__
    total = 0
    for i in range(y1 - y0):
        ra, rb = rows_a[i], rows_b[i]
        if ra != rb or a_max[i] != b_max[i] or a_min[i] != b_min[i]:
            total += sum(map(max, map(sub, ra, b_max[i]), zero)) + sum(map(max, map(sub, b_min[i], ra), zero))
            total += sum(map(max, map(sub, rb, a_max[i]), zero)) + sum(map(max, map(sub, a_min[i], rb), zero))
            if total > budget:
                return float("inf")
    return total / scale


def count_faithful(pages, references, threshold, memo=None, limit=None):
    """Pages of `pages` matched one to one to reference pages: the indices of
    the reference pages matched, in the order of `pages`. `references` is
    a list, per pristine page, of acceptable pictures of it. `memo` keeps the
    distances for another call with a threshold up to `limit`."""
    memo = {} if memo is None else memo
    limit = threshold if limit is None else limit
    used = [False] * len(references)
    expected = 0
    matched = []
    n = len(references)
    for j, page in enumerate(pages):
        order = list(range(expected, n)) + list(range(0, min(expected, n)))
        for i in order:
            if used[i]:
                continue
            for k, ref in enumerate(references[i]):
                if (j, i, k) not in memo:
                    memo[(j, i, k)] = page_distance(page, ref, limit)
                d = memo[(j, i, k)]
                if d is not None and d <= threshold:
                    break
            else:
                continue
            used[i] = True
            matched.append(i)
            expected = i + 1
            break
    return matched


# ---------------------------------------------------------------------------
# Scoring in worker processes

_REF_CACHE = {}


def _references(work, name, dpi, timeout):
    """Pictures of the pristine pages of `name` and of each tool's re-save of
    it: {"pristine": [...], tool: [...]}; cached per worker."""
    if name in _REF_CACHE:
        return _REF_CACHE[name]
    if len(_REF_CACHE) > 6:
        _REF_CACHE.clear()
    refs = {}
    with tempfile.TemporaryDirectory(dir=os.path.join(work, "tmp")) as tmp:
        refs["pristine"] = render(os.path.join(work, "variants", CLEAN, name), tmp, dpi, timeout)
        for tool in TOOLS:
            copy = os.path.join(work, "out", tool, CLEAN, name)
            refs[tool] = render(copy, tmp, dpi, timeout) if os.path.isfile(copy) else []
    _REF_CACHE[name] = refs
    return refs


def calibrate_task(args):
    """Distances between each tool's re-save of a pristine file and the
    pristine pages, page by page (None where the sizes differ)."""
    work, name, dpi, timeout = args
    refs = _references(work, name, dpi, timeout)
    out = {}
    for tool in TOOLS:
        pages = refs[tool]
        out[tool] = [page_distance(p, q) for p, q in zip(pages, refs["pristine"])]
        out[tool] += [None] * (len(refs["pristine"]) - len(pages))
    return name, out


def in_order(matched):
    """True, False, or None for fewer than two faithful pages."""
    if len(matched) < 2:
        return None
    return all(a < b for a, b in zip(matched, matched[1:]))


def score_task(args):
    """Scores every tool's copy of one variant."""
    work, cls, name, pristine, encrypted, password, dpi, timeout, threshold = args
    results = {}
    refs = _references(work, pristine, dpi, timeout) if pristine != "-" else None
    source = encryption(os.path.join(work, "variants", encrypted), password, timeout) if encrypted else None
    with tempfile.TemporaryDirectory(dir=os.path.join(work, "tmp")) as tmp:
        for tool in TOOLS:
            copy = os.path.join(work, "out", tool, cls, name)
            if not os.path.isfile(copy) or os.path.getsize(copy) == 0:
                results[tool] = {"opens": False, "rendered": 0, "faithful": 0, "faithful_at": {}, "info_pages": 0,
                                 "order": None, "check": None, "qpdf_pages": None, "protection": None,
                                 "words": None}
                continue
            info_pages = page_count(copy, timeout)
            pages = render(copy, tmp, dpi, timeout) if info_pages > 0 else []
            faithful = {}
            matched = []
            if refs and pages:
                # Each pristine page may be matched by its own picture or by
                # the picture this tool makes of it from the undamaged file.
                per_page = [[refs["pristine"][i]] + ([refs[tool][i]] if i < len(refs[tool]) else [])
                            for i in range(len(refs["pristine"]))]
                memo = {}
                for factor in SENSITIVITY:
                    found = count_faithful(pages, per_page, threshold * factor, memo, threshold * max(SENSITIVITY))
                    faithful[factor] = len(found)
                    if factor == 1.0:
                        matched = found
            results[tool] = {"opens": info_pages > 0, "rendered": len(pages),
                             "faithful": faithful.get(1.0, 0), "faithful_at": faithful, "info_pages": info_pages,
                             "order": in_order(matched), "check": qpdf_check(copy, timeout),
                             "qpdf_pages": qpdf_pages(copy, timeout),
                             # Of an intact file, the copy's words against the file's own.
                             "words": (word_count(copy, timeout), word_count(
                                 os.path.join(work, "variants", cls, name), timeout)) if cls == CLEAN else None,
                             "protection": protection(copy, source, password, timeout) if source else None}
    return cls, name, results


# ---------------------------------------------------------------------------
# Report


def fmt_s(ms):
    return "%.2f" % (ms / 1000.0)


def ratio(tool_ms, ours_ms):
    return "%.2f" % (tool_ms / ours_ms) if ours_ms > 0 else "-"


def class_rows(variants, runs, scores):
    """Totals per tool over `variants` (list of (cls, name, pristine, pages))."""
    rows = {}
    for tool in TOOLS:
        t = {"variants": len(variants), "opens": 0, "rendered": 0, "faithful": 0, "ms": 0.0, "net_ms": 0.0,
             "engine_ms": 0.0, "timeouts": 0, "crashes": 0, "faithful_at": {f: 0 for f in SENSITIVITY},
             "ordered": 0, "orderable": 0, "copies": 0, "check_errors": 0, "check_warnings": 0,
             "protected": 0, "encrypted": 0, "encrypted_opens": 0, "same_method": 0, "same_permissions": 0, "owner_known": 0,
             "same_owner": 0, "plain": 0, "unreadable": 0, "salvage_lines": 0, "salvage_files": 0,
             "salvage": [0] * len(SALVAGE), "counted": 0, "count_differs": 0}
        for cls, name, _, _ in variants:
            run = runs[(cls, name)][tool]
            sc = scores[(cls, name)][tool]
            t["opens"] += sc["opens"]
            t["rendered"] += sc["rendered"]
            t["faithful"] += sc["faithful"]
            if sc["order"] is not None:
                t["orderable"] += 1
                t["ordered"] += sc["order"]
            if sc["check"] and "pages" in run:
                # The page count the run reported against the one qpdf reads.
                t["counted"] += 1
                t["count_differs"] += sc.get("qpdf_pages") != run["pages"]
            if sc["check"]:
                t["copies"] += 1
                t["check_errors"] += sc["check"][0] == "errors"
                t["check_warnings"] += sc["check"][0] == "warnings"
            prot = sc["protection"]
            if prot:
                t["protected"] += 1
                t[prot["state"]] += 1
                t["encrypted_opens"] += prot["state"] == "encrypted" and sc["opens"]
                t["same_method"] += bool(prot.get("method"))
                t["same_permissions"] += bool(prot.get("permissions"))
                t["owner_known"] += prot.get("owner") is not None
                t["same_owner"] += bool(prot.get("owner"))
            if run.get("salvage"):
                t["salvage_lines"] += 1
                t["salvage_files"] += any(run["salvage"])
                t["salvage"] = [a + b for a, b in zip(t["salvage"], run["salvage"])]
            for f in SENSITIVITY:
                t["faithful_at"][f] += sc["faithful_at"].get(f, 0)
            t["ms"] += run["ms"]
            t["net_ms"] += run["net_ms"]
            t["engine_ms"] += run.get("engine_ms", 0.0)
            t["timeouts"] += run["status"] == "timeout"
            t["crashes"] += run["status"].startswith("signal")
        rows[tool] = t
    return rows


def pct(part, whole):
    return "%d (%.1f %%)" % (part, 100.0 * part / whole) if whole else "%d" % part


def in_order_cell(t):
    return "%d of %d" % (t["ordered"], t["orderable"])


def check_cell(t):
    return "%d / %d of %d" % (t["check_errors"], t["check_warnings"], t["copies"])


def table(rows, pristine_pages, show_faithful=True):
    lines = ["| tool | opens | pages render | faithful pages | in pristine order | qpdf --check errors / warnings | "
             "time (s) | time / ours | time without start-up (s) | that / ours |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for tool in TOOLS:
        t = rows[tool]
        faithful = pct(t["faithful"], pristine_pages) if show_faithful and pristine_pages else "-"
        extra = []
        if t["timeouts"]:
            extra.append("%d timeouts" % t["timeouts"])
        if t["crashes"]:
            extra.append("%d crashes" % t["crashes"])
        name = TOOL_NAMES[tool] + (" (" + ", ".join(extra) + ")" if extra else "")
        lines.append("| %s | %d / %d | %d | %s | %s | %s | %s | %s | %s | %s |" % (
            name, t["opens"], t["variants"], t["rendered"], faithful, in_order_cell(t), check_cell(t), fmt_s(t["ms"]),
            ratio(t["ms"], rows["ours"]["ms"]), fmt_s(t["net_ms"]), ratio(t["net_ms"], rows["ours"]["net_ms"])))
    return lines


def pages_in(variants):
    return sum(int(v[3]) for v in variants if v[3].isdigit())


def build_report(args, manifest, extra, runs, scores, threshold, calibration, baseline, versions, started, elapsed):
    out = []
    classes = [c for c in [CLEAN] + [c for c, _ in make_damaged.CLASSES] if any(v[0] == c for v in manifest)]
    descriptions = dict(make_damaged.CLASSES)
    descriptions[CLEAN] = "the pristine files unchanged (calibration)"
    damaged = [v for v in manifest if v[0] != CLEAN]
    damaged_classes = [c for c in classes if c != CLEAN]

    out.append("# Repair comparison: Pellumbra, qpdf, mutool clean, Ghostscript")
    out.append("")
    command = " ".join(shlex.quote(a) for a in args.command)
    wrapper = os.environ.get("PELLUMBRA_COMPARE_COMMAND")
    out.append("Made by `%s`%s on %s (%s, %d CPUs; load average %.1f at the start, %.1f at the end) in %.0f s." % (
        wrapper or command, " (which ran `%s`)" % command if wrapper else "", started.strftime("%Y-%m-%d %H:%M"),
        platform.platform(), os.cpu_count() or 0, args.load[0], args.load[1], elapsed))
    out.append("")
    commit = program_commit()
    if commit:
        out.append(commit)
        out.append("")
    out.append("Tools: " + "; ".join(versions) + ".")
    out.append("")
    out.append("How it measures: each variant is repaired by each tool in its own process, one process at a "
               "time, the tools taking turns; the time is the wall clock of that process, the best of %d runs "
               "(timeout %d s). \"Without start-up\" takes off each tool's best wall clock on a missing "
               "file (%s). The copies are read with poppler, which none of the four tools uses: a copy opens "
               "when `pdfinfo` reads at least one page; its pages render in `pdftoppm -r %d -gray` (an entry of "
               "the page tree that is no page does not count: poppler draws it as a copy of the page before); "
               "a page is "
               "faithful when its picture is within %.3f of a pristine page's picture, or of that tool's "
               "re-save of the undamaged file (distance: the ink of either picture outside a one-pixel "
               "envelope of the other, over the ink of both; about 1 for unrelated pages). Pages are matched "
               "one to one, in order where possible. The threshold is the largest distance between any "
               "tool's re-save of an undamaged page and the pristine page, so that every re-save scores "
               "100 %% (class `clean`)." % (
                   args.repeat, args.timeout,
                   ", ".join("%s %.1f ms" % (TOOL_NAMES[t], baseline[t]) for t in TOOLS),
                   args.dpi, threshold))
    out.append("")
    cal = ", ".join("%s %.3f" % (TOOL_NAMES[t], calibration[t]["max"]) +
                    (" (%d pages change size)" % calibration[t]["resized"] if calibration[t]["resized"] else "")
                    for t in TOOLS)
    out.append("Calibration, largest distance of a re-saved page from its pristine page: " + cal + ".")
    out.append("")

    out.append("## Faithful pages per class")
    out.append("")
    out.append("| class | variants | pristine pages | " + " | ".join(TOOL_NAMES[t] for t in TOOLS)
               + " | Pellumbra >= best peer |")
    out.append("|---|---:|---:|" + "---:|" * len(TOOLS) + "---|")
    verdicts = {f: True for f in SENSITIVITY}
    for cls in classes:
        vs = [v for v in manifest if v[0] == cls]
        pages = pages_in(vs)
        rows = class_rows(vs, runs, scores)
        if not pages:
            cells = ["%d of %d open" % (rows[t]["opens"], len(vs)) for t in TOOLS]
            verdict = "n/a"
        else:
            cells = [pct(rows[t]["faithful"], pages) for t in TOOLS]
            best = max(rows[t]["faithful"] for t in PEERS)
            verdict = "yes" if rows["ours"]["faithful"] >= best else "**no** (%+d)" % (rows["ours"]["faithful"] - best)
            if cls != CLEAN:
                for f in SENSITIVITY:
                    verdicts[f] &= rows["ours"]["faithful_at"][f] >= max(rows[t]["faithful_at"][f] for t in PEERS)
        out.append("| %s | %d | %d | %s | %s |" % (cls, len(vs), pages, " | ".join(cells), verdict))
    dpages = pages_in(damaged)
    all_rows = class_rows(damaged, runs, scores)
    out.append("| **all damaged** | %d | %d | %s | |" % (len(damaged), dpages, " | ".join(
        "**%s**" % pct(all_rows[t]["faithful"], dpages) for t in TOOLS)))
    out.append("")
    out.append("Controls have no pristine pages: the row counts the copies that open (an empty file, two files "
               "that are no PDF and two encrypted files; one of these opens with the empty password).")
    out.append("")
    out.append("Dependence on the threshold, faithful pages over all damaged classes:")
    out.append("")
    out.append("| threshold | " + " | ".join(TOOL_NAMES[t] for t in TOOLS) + " | Pellumbra >= best peer in every class |")
    out.append("|---|" + "---:|" * len(TOOLS) + "---|")
    for f in SENSITIVITY:
        out.append("| %.3f (%sx) | %s | %s |" % (threshold * f, ("%g" % f), " | ".join(
            pct(all_rows[t]["faithful_at"][f], dpages) for t in TOOLS), "yes" if verdicts[f] else "no"))
    out.append("")
    per_class_rows = {cls: class_rows([v for v in manifest if v[0] == cls], runs, scores) for cls in classes}

    out.append("## Page order per class")
    out.append("")
    out.append("Copies whose faithful pages come in the pristine order, of the copies with two or more faithful "
               "pages: the pristine page numbers that the copy's faithful pages match, read in the copy's page "
               "order, strictly increase. Pages that are not faithful do not count either way.")
    out.append("")
    out.append("| class | " + " | ".join(TOOL_NAMES[t] for t in TOOLS) + " |")
    out.append("|---|" + "---:|" * len(TOOLS))
    for cls in classes:
        out.append("| %s | %s |" % (cls, " | ".join(in_order_cell(per_class_rows[cls][t]) for t in TOOLS)))
    out.append("| **all damaged** | %s |" % " | ".join(in_order_cell(all_rows[t]) for t in TOOLS))
    out.append("")

    out.append("## qpdf --check of the copies")
    out.append("")
    out.append("`qpdf --check` on every copy a tool made: copies with errors (exit status 2, or no end within "
               "the timeout) / copies with warnings only (exit status 3), of the copies made.")
    out.append("")
    out.append("| class | " + " | ".join(TOOL_NAMES[t] for t in TOOLS) + " |")
    out.append("|---|" + "---:|" * len(TOOLS))
    for cls in classes:
        out.append("| %s | %s |" % (cls, " | ".join(check_cell(per_class_rows[cls][t]) for t in TOOLS)))
    out.append("| **all damaged** | %s |" % " | ".join(check_cell(all_rows[t]) for t in TOOLS))
    out.append("")
    firsts = {}
    for v in damaged:
        check = scores[(v[0], v[1])]["ours"]["check"]
        if check and check[0] != "ok":
            # The same message about another object or page is the same finding.
            key = (check[0], re.sub(r"\d+", "N", check[1]))
            firsts[key] = firsts.get(key, 0) + 1
    if firsts:
        out.append("First message of `qpdf --check` on Pellumbra's copies of damaged files, most frequent first:")
        out.append("")
        for (status, text), n in sorted(firsts.items(), key=lambda kv: (-kv[1], kv[0]))[:8]:
            out.append("- %d copies (%s): `%s`" % (n, status, text))
        out.append("")

    out.append("## Page counts against qpdf's")
    out.append("")
    out.append("Pellumbra's copies whose page count, as the run reported it, differs from the count "
               "`qpdf --show-npages` reads in the copy, of the copies made.")
    out.append("")
    out.append("| class | Pellumbra |")
    out.append("|---|---:|")
    for cls in classes:
        r = per_class_rows[cls]["ours"]
        out.append("| %s | %d of %d |" % (cls, r["count_differs"], r["counted"]))
    out.append("| **all damaged** | %d of %d |" % (all_rows["ours"]["count_differs"], all_rows["ours"]["counted"]))
    out.append("")

    out.append("## Text of intact files")
    out.append("")
    out.append("Copies of the pristine files (class `clean`) in which poppler's `pdftotext` finds fewer words than "
               "in the file itself, of the copies made; a repair must not take text from a valid page.")
    out.append("")
    out.append("| " + " | ".join(TOOL_NAMES[t] for t in TOOLS) + " |")
    out.append("|" + "---:|" * len(TOOLS))
    lost_text = {}
    for tool in TOOLS:
        lost_text[tool] = []
        made = 0
        for v in manifest:
            if v[0] != CLEAN:
                continue
            words = scores[(v[0], v[1])][tool].get("words")
            if not words:
                continue
            made += 1
            if words[1] is not None and (words[0] is None or words[0] < words[1]):
                lost_text[tool].append("%s (%s of %d words)" % (v[1], words[0], words[1]))
        lost_text[tool + "_made"] = made
    out.append("| " + " | ".join("%d of %d" % (len(lost_text[t]), lost_text[t + "_made"]) for t in TOOLS) + " |")
    out.append("")
    if lost_text["ours"]:
        out.append("Pellumbra's: " + ", ".join(lost_text["ours"]) + ".")
        out.append("")

    encrypted_classes = [c for c in classes if per_class_rows[c]["ours"]["variants"] and any(
        extra[(v[0], v[1])]["encrypted"] for v in manifest if v[0] == c)]
    out.append("## Copies of encrypted files")
    out.append("")
    out.append("A protected file must never come back unprotected. Each copy of an encrypted file is read with "
               "`qpdf --show-encryption`, given the owner password of its source (the empty password for the "
               "controls, whose owner passwords are not known), and compared with the undamaged encrypted file: "
               "the method (R, and the stream, string and file methods), the nine permissions, and whether the "
               "password is still the owner password (only where the source takes it as such). An encrypted "
               "copy that does not open with the empty user password (poppler) is as lost as no copy.")
    out.append("")
    for cls in encrypted_classes:
        vs = [v for v in manifest if v[0] == cls and extra[(v[0], v[1])]["encrypted"]]
        rows = class_rows(vs, runs, scores)
        out.append("%s: %d variants made from encrypted files." % (cls, len(vs)))
        out.append("")
        out.append("| tool | copies | still encrypted | of these, open | same method | same permissions | "
                   "same owner password | not encrypted | qpdf cannot read |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        for tool in TOOLS:
            t = rows[tool]
            out.append("| %s | %d | %d | %d | %d | %d | %s | %d | %d |" % (
                TOOL_NAMES[tool], t["protected"], t["encrypted"], t["encrypted_opens"], t["same_method"],
                t["same_permissions"],
                "%d of %d" % (t["same_owner"], t["owner_known"]) if t["owner_known"] else "-", t["plain"],
                t["unreadable"]))
        out.append("")

    out.append("## What Pellumbra's kit salvaged")
    out.append("")
    if any(per_class_rows[c]["ours"]["salvage_lines"] for c in classes):
        out.append("Sums of the last column of `pellumbra-bench` (absent on some lines: those files count as "
                   "nothing salvaged).")
        out.append("")
        out.append("| class | files with anything salvaged | " + " | ".join(SALVAGE) + " |")
        out.append("|---|---:|" + "---:|" * len(SALVAGE))
        for cls in classes + ["all damaged"]:
            t = all_rows["ours"] if cls == "all damaged" else per_class_rows[cls]["ours"]
            out.append("| %s | %d | %s |" % (cls, t["salvage_files"], " | ".join(str(x) for x in t["salvage"])))
    else:
        out.append("`pellumbra-bench` printed no salvage column.")
    out.append("")

    # Time, split by the way Pellumbra repaired the file.
    groups = [("all variants", lambda o: True),
              ("Pellumbra: repaired-kit", lambda o: o == "repaired-kit"),
              ("Pellumbra: repaired-rebuilt", lambda o: o == "repaired-rebuilt"),
              ("Pellumbra: junk, encrypted, failed", lambda o: not str(o).startswith("repaired"))]
    sums = {}
    for label, pick in groups:
        keys = [(v[0], v[1]) for v in manifest if pick(runs[(v[0], v[1])]["ours"].get("outcome"))]
        s = {(t, k): sum(runs[key][t][k] for key in keys) for t in TOOLS for k in ("ms", "net_ms")}
        s["engine"] = sum(runs[key]["ours"].get("engine_ms", 0.0) for key in keys)
        sums[label] = (len(keys), s)
    out.append("## Time (seconds, all classes including clean)")
    out.append("")
    out.append("| files | n | " + " | ".join(TOOL_NAMES[t] for t in TOOLS) + " | "
               + " | ".join(TOOL_NAMES[t] + " without start-up" for t in TOOLS) + " | Pellumbra engine only |")
    out.append("|---|---:|" + "---:|" * (2 * len(TOOLS) + 1))
    for label, _ in groups:
        n, s = sums[label]
        out.append("| %s | %d | %s | %s | %s |" % (
            label, n, " | ".join(fmt_s(s[(t, "ms")]) for t in TOOLS),
            " | ".join(fmt_s(s[(t, "net_ms")]) for t in TOOLS), fmt_s(s["engine"])))
    out.append("")
    out.append("\"Engine only\" is the time `RepairFile` takes inside `pellumbra-bench`: no process start-up, "
               "no working folder set-up, no move into the output folder.")
    out.append("")

    out.append("## Goals")
    out.append("")
    per_class = [c for c in damaged_classes if pages_in([v for v in manifest if v[0] == c])]
    out.append("- Faithful pages, Pellumbra at least the best of the three peers in every damaged class (%d "
               "classes with pages): **%s**." % (len(per_class), "met" if verdicts[1.0] else "not met"))
    ours = all_rows["ours"]
    out.append("- `qpdf --check` finds no error in any copy Pellumbra makes of a damaged file: **%s** (%d of %d "
               "copies with errors, %d with warnings only)." % (
                   "met" if not ours["check_errors"] else "not met", ours["check_errors"], ours["copies"],
                   ours["check_warnings"]))
    out.append("- For every copy Pellumbra makes of a damaged file, the page count the run reports is the count "
               "qpdf reads: **%s** (%d of %d copies differ)." % (
                   "met" if not ours["count_differs"] else "not met", ours["count_differs"], ours["counted"]))
    ours_lost = 0
    ours_clean = 0
    for v in manifest:
        words = scores[(v[0], v[1])]["ours"].get("words") if v[0] == CLEAN else None
        if words:
            ours_clean += 1
            ours_lost += words[1] is not None and (words[0] is None or words[0] < words[1])
    out.append("- No copy Pellumbra makes of an intact file draws less text than the file (pdftotext words): "
               "**%s** (%d of %d copies with fewer words)." % ("met" if not ours_lost else "not met", ours_lost,
                                                                 ours_clean))
    ours_protected = class_rows([v for v in damaged if extra[(v[0], v[1])]["encrypted"]], runs, scores)["ours"]
    kept = ours_protected["encrypted"] == ours_protected["encrypted_opens"] == ours_protected["same_method"] \
        == ours_protected["same_permissions"] == ours_protected["protected"] \
        and ours_protected["same_owner"] == ours_protected["owner_known"]
    out.append("- Every copy Pellumbra makes of an encrypted file is still encrypted with the source's method, "
               "permissions and owner password, and opens with the empty user password: %s." % (
                   "no copy made" if not ours_protected["protected"] else "**%s** (%d of %d copies)" % (
                       "met" if kept else "not met", ours_protected["same_permissions"], ours_protected["protected"])))
    for label, peer in ((groups[1][0], "mutool"), (groups[2][0], "qpdf")):
        n, s = sums[label]
        if not n:
            continue
        wall = s[("ours", "ms")] / max(s[(peer, "ms")], 1e-9)
        net = s[("ours", "net_ms")] / max(s[(peer, "net_ms")], 1e-9)
        eng = s["engine"] / max(s[(peer, "net_ms")], 1e-9)
        out.append("- Files %s (%d), Pellumbra's time over %s's: wall clock %.2f (**%s**), without start-up "
                   "%.2f (**%s**), engine only against %s without start-up %.2f." % (
                       label.split(": ")[1], n, TOOL_NAMES[peer], wall, "met" if wall <= 1 else "not met",
                       net, "met" if net <= 1 else "not met", TOOL_NAMES[peer], eng))
    out.append("")

    out.append("## Per class")
    out.append("")
    for cls in classes:
        vs = [v for v in manifest if v[0] == cls]
        pages = pages_in(vs)
        out.append("### %s: %s" % (cls, descriptions.get(cls, "")))
        out.append("")
        out.append("%d variants, %d pristine pages." % (len(vs), pages))
        out.append("")
        out.extend(table(per_class_rows[cls], pages, show_faithful=bool(pages)))
        order = [c for c, _ in make_damaged.CLASSES]
        kinds = sorted({extra[(v[0], v[1])]["damage"] for v in vs}, key=lambda k: (order.index(k) if k in order else 0, k))
        if len(kinds) > 1 and pages:
            out.append("")
            out.append("Faithful pages by kind of damage:")
            out.append("")
            out.append("| damage | variants | pristine pages | " + " | ".join(TOOL_NAMES[t] for t in TOOLS) + " |")
            out.append("|---|---:|---:|" + "---:|" * len(TOOLS))
            for kind in kinds:
                kvs = [v for v in vs if extra[(v[0], v[1])]["damage"] == kind]
                krows = class_rows(kvs, runs, scores)
                kpages = pages_in(kvs)
                out.append("| %s | %d | %d | %s |" % (kind, len(kvs), kpages, " | ".join(
                    pct(krows[t]["faithful"], kpages) for t in TOOLS)))
        outcomes = {}
        for v in vs:
            o = runs[(v[0], v[1])]["ours"].get("outcome", "?")
            outcomes[o] = outcomes.get(o, 0) + 1
        out.append("")
        out.append("Pellumbra's outcomes: " + ", ".join("%s %d" % (k, outcomes[k]) for k in sorted(outcomes)) + ".")
        out.append("")

    out.append("### Overall: all damaged classes and the controls")
    out.append("")
    out.extend(table(all_rows, dpages))
    out.append("")

    out.append("## Files where a peer keeps more faithful pages than Pellumbra")
    out.append("")
    behind = 0
    for cls in damaged_classes:
        lines = []
        for v in (v for v in manifest if v[0] == cls and v[2] != "-"):
            sc = scores[(v[0], v[1])]
            best = max(PEERS, key=lambda t: sc[t]["faithful"])
            if sc[best]["faithful"] > sc["ours"]["faithful"]:
                lines.append("`%s` %d of %d (%s) against %s %d" % (
                    v[1], sc["ours"]["faithful"], int(v[3]), runs[(v[0], v[1])]["ours"].get("outcome"),
                    TOOL_NAMES[best], sc[best]["faithful"]))
        if lines:
            behind += len(lines)
            out.append("- %s: %s." % (cls, "; ".join(lines)))
    if not behind:
        out.append("None.")
    out.append("")

    notes = []
    for v in manifest:
        r = runs[(v[0], v[1])]["ours"]
        sc = scores[(v[0], v[1])]["ours"]
        path = "%s/%s" % (v[0], v[1])
        if r["status"] != "ok":
            notes.append("- `%s`: pellumbra-bench %s (outcome %s)" % (path, r["status"], r.get("outcome")))
        elif str(r.get("outcome", "")).startswith("repaired"):
            if not sc["opens"]:
                notes.append("- `%s`: reported %s with %d pages, but the copy does not open in poppler"
                             % (path, r["outcome"], r.get("pages", 0)))
            elif sc["info_pages"] != r.get("pages"):
                notes.append("- `%s`: %s, reported %d pages, the copy has %d" % (
                    path, r["outcome"], r.get("pages", 0), sc["info_pages"]))
            elif sc.get("qpdf_pages") != r.get("pages"):
                notes.append("- `%s`: %s, reported %d pages, qpdf reads %s in the copy" % (
                    path, r["outcome"], r.get("pages", 0), sc.get("qpdf_pages")))
    out.append("## Engine anomalies")
    out.append("")
    out.extend(notes or ["None: every run ended normally, and every copy reported as repaired opens with the "
                         "page count reported."])
    out.append("")
    return out


# ---------------------------------------------------------------------------


def write_details(path, manifest, extra, runs, scores):
    """One row per variant and tool, for looking into single files."""
    def flag(value):
        return "-" if value is None else "y" if value else "n"

    with open(path, "w") as f:
        f.write("class\tvariant\tdamage\tpristine_pages\ttool\tstatus\toutcome\tms\topens\tpages\trendered\t"
                "faithful\tin_order\tqpdf_check\tqpdf_check_first\tencryption\tsame_method\tsame_permissions\t"
                "same_owner_password\tsalvage\n")
        for cls, name, _, pages in manifest:
            for tool in TOOLS:
                r = runs[(cls, name)][tool]
                sc = scores[(cls, name)][tool]
                check = sc["check"] or ("-", "")
                prot = sc["protection"] or {"state": "-"}
                salvage = r.get("salvage")
                f.write("\t".join(str(x) for x in (
                    cls, name, extra[(cls, name)]["damage"], pages, tool, r["status"], r.get("outcome", "-"),
                    "%.1f" % r["ms"], int(sc["opens"]), sc["info_pages"], sc["rendered"], sc["faithful"],
                    flag(sc["order"]), check[0], check[1].replace("\t", " "), prot["state"],
                    flag(prot.get("method")), flag(prot.get("permissions")), flag(prot.get("owner")),
                    ",".join(map(str, salvage)) if salvage else "-")) + "\n")


def program_commit():
    """Which program the run measured: the last commit that changed anything
    outside bench/, the commit checked out, and whether files outside bench/
    differ from it; None outside a git checkout."""
    repo = os.path.dirname(HERE)

    def git(*args):
        try:
            p = subprocess.run(["git", "-C", repo] + list(args), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            return ""
        return p.stdout.decode("utf-8", "replace").strip() if p.returncode == 0 else ""

    head = git("log", "-1", "--format=%h")
    if not head:
        return None
    line = "Program: commit %s, the last that changed anything outside `bench/`; checked out: %s" % (
        git("log", "-1", "--format=%h (%s)", "--", ".", ":!bench"), head)
    if git("status", "--porcelain", "--untracked-files=no", "--", ".", ":!bench"):
        line += ", with uncommitted changes outside `bench/`"
    return line + "."


def versions():
    found = []
    for cmd in (["qpdf", "--version"], ["mutool", "-v"], ["gs", "--version"], ["pdftoppm", "-v"]):
        try:
            p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=10)
            line = p.stdout.decode("utf-8", "replace").strip().splitlines()[0]
            found.append(line if not line[:1].isdigit() else cmd[0] + " " + line)
        except (OSError, IndexError, subprocess.TimeoutExpired):
            found.append(cmd[0] + " missing")
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    default_bench = os.path.normpath(os.path.join(HERE, "..", "build", "bench", "pellumbra-bench"))
    ap.add_argument("--bench", default=default_bench, help="pellumbra-bench executable (default: %(default)s)")
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "pellumbra-compare"),
                    help="folder for variants, copies and pictures (default: %(default)s)")
    ap.add_argument("--out", help="Markdown report (default: WORK/results.md)")
    ap.add_argument("--corpus", default=make_damaged.DEFAULT_CORPUS)
    ap.add_argument("--timeout", type=int, default=60, help="seconds per tool run and per render (default 60)")
    ap.add_argument("--dpi", type=int, default=30, help="render resolution (default 30)")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="parallel scoring processes")
    ap.add_argument("--repeat", type=int, default=3, help="runs of each tool per file; the fastest counts (default 3)")
    ap.add_argument("--classes", help="comma-separated classes to run (default: all); clean is always run")
    args = ap.parse_args()
    args.command = ["bench/compare_repairs.py"] + sys.argv[1:]
    bench = os.path.abspath(args.bench)
    if not os.access(bench, os.X_OK):
        sys.exit("pellumbra-bench not found at %s (build the project, or pass --bench)" % bench)
    for tool in ("qpdf", "mutool", "gs", "pdftoppm", "pdfinfo"):
        if not shutil.which(tool):
            sys.exit("%s is missing (scripts/install-deps.sh installs it)" % tool)

    started = datetime.datetime.now()
    clock = time.perf_counter()
    # Other work on the machine skews every time below.
    args.load = [os.getloadavg()[0], 0.0]
    work = os.path.abspath(args.work)
    out_file = os.path.abspath(args.out) if args.out else os.path.join(work, "results.md")
    variants_dir = os.path.join(work, "variants")
    for sub in ("variants", "out", "tmp"):
        shutil.rmtree(os.path.join(work, sub), ignore_errors=True)
    os.makedirs(os.path.join(work, "tmp"))

    # 1. Variants.
    print("writing variants into %s" % variants_dir, flush=True)
    subprocess.run([sys.executable, os.path.join(HERE, "make_damaged.py"), variants_dir, "--corpus", args.corpus],
                   check=True, stdout=subprocess.DEVNULL)
    manifest = []
    # Per variant: the kind of damage, and for a copy of an encrypted file
    # the undamaged encrypted file and the password to try as owner password.
    extra = {}
    with open(os.path.join(variants_dir, "MANIFEST.tsv")) as f:
        for line in f.read().splitlines()[1:]:
            cls, rel, pristine, pages, kind, encrypted, password = line.split("\t")
            manifest.append((cls, os.path.basename(rel), pristine, pages))
            extra[(cls, os.path.basename(rel))] = {"damage": kind, "encrypted": None if encrypted == "-" else encrypted,
                                                   "password": "" if password == "-" else password}
    wanted = set(args.classes.split(",")) if args.classes else None
    if wanted:
        manifest = [v for v in manifest if v[0] in wanted]
    pristine_dir = os.path.join(args.corpus, "pristine")
    pages_of = make_damaged.pristine_pages(args.corpus)
    os.makedirs(os.path.join(variants_dir, CLEAN), exist_ok=True)
    clean = []
    for name in sorted(x for x in os.listdir(pristine_dir) if x.endswith(".pdf")):
        shutil.copyfile(os.path.join(pristine_dir, name), os.path.join(variants_dir, CLEAN, name))
        clean.append((CLEAN, name, name, pages_of.get(name, "0")))
        extra[(CLEAN, name)] = {"damage": CLEAN, "encrypted": None, "password": ""}
    manifest = clean + manifest

    # 2. Repairs, one process at a time, the tools taking turns; best of
    # --repeat runs of each.
    baseline = startup_times(work, bench, args.timeout)
    print("start-up: " + ", ".join("%s %.1f ms" % (t, baseline[t]) for t in TOOLS), flush=True)
    runs = {}
    for i, (cls, name, _, _) in enumerate(manifest):
        src = os.path.join(variants_dir, cls, name)
        with open(src, "rb") as f:  # into the page cache before the first tool
            f.read()
        runs[(cls, name)] = {}
        for _ in range(args.repeat):
            for tool in TOOLS:
                dst_dir = os.path.join(work, "out", tool, cls)
                os.makedirs(dst_dir, exist_ok=True)
                r = run_tool(tool, src, os.path.join(dst_dir, name), bench, args.timeout)
                best = runs[(cls, name)].get(tool)
                if best:
                    r["ms"] = min(r["ms"], best["ms"])
                    r["engine_ms"] = min(r.get("engine_ms", 0.0), best.get("engine_ms", 0.0))
                r["net_ms"] = max(0.0, r["ms"] - baseline[tool])
                runs[(cls, name)][tool] = r
            if any(runs[(cls, name)][t]["status"] == "timeout" for t in TOOLS):
                break  # a minute per run is enough to know
        if (i + 1) % 50 == 0 or i + 1 == len(manifest):
            print("repaired %d / %d variants with each tool" % (i + 1, len(manifest)), flush=True)

    # 3. Calibration on the clean class, then scores.
    with multiprocessing.Pool(args.jobs) as pool:
        calibration = {t: {"max": 0.0, "resized": 0} for t in TOOLS}
        for name, per_tool in pool.imap_unordered(
                calibrate_task, [(work, v[1], args.dpi, args.timeout) for v in clean]):
            for tool, dists in per_tool.items():
                for d in dists:
                    if d is None:
                        calibration[tool]["resized"] += 1
                    else:
                        calibration[tool]["max"] = max(calibration[tool]["max"], d)
        threshold = max(c["max"] for c in calibration.values())
        print("threshold %.4f (%s)" % (threshold, ", ".join(
            "%s %.4f/%d resized" % (t, c["max"], c["resized"]) for t, c in calibration.items())), flush=True)

        scores = {}
        tasks = [(work, cls, name, pristine, extra[(cls, name)]["encrypted"], extra[(cls, name)]["password"],
                  args.dpi, args.timeout, threshold)
                 for cls, name, pristine, _ in sorted(manifest, key=lambda v: v[2])]
        for n, (cls, name, result) in enumerate(pool.imap_unordered(score_task, tasks, chunksize=4), 1):
            scores[(cls, name)] = result
            if n % 200 == 0 or n == len(tasks):
                print("scored %d / %d variants" % (n, len(tasks)), flush=True)

    shutil.rmtree(os.path.join(work, "tmp"), ignore_errors=True)
    args.load[1] = os.getloadavg()[0]
    write_details(os.path.join(work, "details.tsv"), manifest, extra, runs, scores)
    report = build_report(args, manifest, extra, runs, scores, threshold, calibration, baseline, versions(), started,
                          time.perf_counter() - clock)
    text = "\n".join(report) + "\n"
    os.makedirs(os.path.dirname(out_file), exist_ok=True)
    with open(out_file, "w") as f:
        f.write(text)
    print(text)
    print("written to %s" % out_file)
    return 0


if __name__ == "__main__":
    sys.exit(main())
