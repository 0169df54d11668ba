#!/usr/bin/env bash
# usage: check-symbols.sh BUILD_DIR WORKER [PROGRAM]
#
# The kit's worker holds MuPDF and the libraries it reads images, fonts and
# scripts with, from their static archives, and exports none of their
# symbols; the program holds none of them and loads none of them. A symbol
# exported by the program would bind the shared libraries it loads (Qt's
# FreeType, say) to the program's copy. Neither names the build folder
# anywhere but in its debugging information: nothing in them looks there.
# Exit status: 0 as described, 1 otherwise, 77 when a tool is missing.
set -euo pipefail
for tool in nm ldd strip; do
    command -v "$tool" >/dev/null || { echo "check-symbols: $tool is missing" >&2; exit 77; }
done
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR WORKER [PROGRAM]" >&2; exit 2; }
build=$1
worker=$2
program=${3:-}
stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT

# Symbols of the archives: MuPDF, FreeType, libpng, libjpeg, OpenJPEG, qpdf.
foreign='^(fz_|pdf_|FT_|png_|jpeg_|opj_)|QPDF'
# Shared libraries that would bring them in.
libraries='mupdf|freetype|png|jpeg|openjp2|jbig2|mujs|gumbo|harfbuzz|brotli|qpdf'
status=0

exported() { nm -D --defined-only "$1" | awk '{print $NF}' | grep -E "$foreign" || true; }
inside() { nm --defined-only "$1" | awk '{print $NF}' | grep -E '^(fz_|pdf_)' || true; }
linked() { ldd "$1" | grep -E "$libraries" || true; }
# Strings naming the build folder, debugging information left out.
buildpaths() { strip -o "$stripped" "$1" && { grep -a -o -F "$build" "$stripped" || true; }; }

check_none() {
    local what=$1 list=$2
    if [ -n "$list" ]; then
        echo "FAIL: $what: $(echo "$list" | wc -l) found, for one: $(echo "$list" | head -n 3 | tr '\n' ' ')"
        status=1
    else
        echo "ok: $what: none"
    fi
}

check_none "symbols the worker exports from the archives" "$(exported "$worker")"
check_none "shared libraries of the worker that MuPDF would need" "$(linked "$worker")"
check_none "build paths in the worker" "$(buildpaths "$worker")"
held=$(inside "$worker" | wc -l)
if [ "$held" -lt 500 ] || ! inside "$worker" | grep -qx fz_open_document; then
    echo "FAIL: the worker holds $held MuPDF functions, fz_open_document among them or not"
    status=1
else
    echo "ok: the worker holds MuPDF itself ($held fz_/pdf_ functions)"
fi

if [ -n "$program" ]; then
    check_none "symbols the program exports from the archives" "$(exported "$program")"
    check_none "MuPDF functions in the program" "$(inside "$program")"
    check_none "shared libraries of the program that hold MuPDF or qpdf" "$(ldd "$program" | grep -E 'mupdf|qpdf' || true)"
    check_none "build paths in the program" "$(buildpaths "$program")"
fi
exit $status
