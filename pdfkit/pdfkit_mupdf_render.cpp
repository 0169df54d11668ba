// Drawing a page and writing it as a JPEG.

#include "pdfkit_mupdf_private.h"

#include "atomicfile.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace pdfkit_mupdf {

namespace {

// Largest picture side libjpeg accepts, and a bound on the pixmap size.
constexpr int kMaxPictureSide = 65500;
// At three bytes a pixel (RGB, no alpha), this caps the pixmap at 2^27 × 3 bytes, about 384 MiB.
constexpr int64_t kMaxPicturePixels = int64_t(1) << 27;
constexpr int kJpegQuality = 85;

// Loads page `index`, draws it at `dpi` onto a white RGB pixmap, and returns the pixmap for the
// caller to drop. Any MuPDF failure, including an out-of-range size, returns null.
fz_pixmap *renderPage(fz_context *ctx, pdf_document *doc, int index, double dpi)
{
    pdf_page *page = nullptr;
    fz_pixmap *pix = nullptr;
    fz_device *dev = nullptr;
    fz_var(page);
    fz_var(pix);
    fz_var(dev);
    fz_try(ctx) {
        page = pdf_load_page(ctx, doc, index);
        // PDF units are 1/72 inch. For example, 144 dpi gives zoom 2, so a 612×792 page becomes a
        // 1224×1584 box.
        const float zoom = float(dpi / 72.0);
        const fz_matrix ctm = fz_scale(zoom, zoom);
        const fz_irect box = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, &page->super), ctm));
        // The subtraction is done in 64 bits so that extreme corner coordinates cannot overflow.
        const int64_t w = int64_t(box.x1) - box.x0;
        const int64_t h = int64_t(box.y1) - box.y0;
        // A forged page box must not turn into a giant allocation.
        if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide
            || w * h > kMaxPicturePixels)
            fz_throw(ctx, FZ_ERROR_GENERIC, "page size out of range");
        pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
        // The pixmap has no alpha and JPEG has no transparency, so areas the page leaves unpainted
        // must come out white.
        fz_clear_pixmap_with_value(ctx, pix, 0xff);
        // The device itself applies no transform because `ctm` is passed to fz_run_page instead.
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        fz_run_page(ctx, &page->super, dev, ctm, nullptr);
        fz_close_device(ctx, dev);
    }
    // Runs on success and failure alike. Only the pixmap outlives this block, and only on success.
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
        fz_drop_page(ctx, page ? &page->super : nullptr);
    }
    // A partly drawn pixmap is discarded, so callers see either a full page or null.
    fz_catch(ctx) {
        fz_drop_pixmap(ctx, pix);
        pix = nullptr;
    }
    return pix;
}

// libjpeg ends the process on errors unless told otherwise; ours jump back.
struct JpegErrors
{
    // `mgr` must stay the first member: jpegFail casts `cinfo->err` back to a JpegErrors.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpegFail(j_common_ptr cinfo)
{
    // Returns to the setjmp in encodeJpeg with the value 1.
    std::longjmp(reinterpret_cast<JpegErrors *>(cinfo->err)->jump, 1);
}

// These swallow libjpeg's warnings and messages rather than printing them.
void jpegQuietEmit(j_common_ptr, int) {}
void jpegQuietOutput(j_common_ptr) {}

// Encodes packed RGB rows into a JPEG held in *out (malloc'd by libjpeg; the
// caller frees it). Returns 1 on success.
int encodeJpeg(const unsigned char *rgb, int w, int h, ptrdiff_t stride, double dpi,
               unsigned char **out, unsigned long *size)
{
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jpegFail;
    errors.mgr.emit_message = jpegQuietEmit;
    errors.mgr.output_message = jpegQuietOutput;
    // Reached again after jpegFail. Any buffer jpeg_mem_dest has grown is freed here, which is why
    // *out must be null or disposable on entry.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(*out);
        *out = nullptr;
        *size = 0;
        return 0;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, size);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
    cinfo.density_unit = 1; // dots per inch
    // The density field is 16 bits, so dpi is clamped first. For example, 150 dpi is stored as
    // 150.
    cinfo.X_density = cinfo.Y_density = UINT16(std::lround(std::min(dpi, 65535.0)));
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Rows are `stride` bytes apart, which may be more than 3 × `w`.
        JSAMPROW row = const_cast<unsigned char *>(rgb + ptrdiff_t(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 1;
}

} // namespace

// Returns 1 on success, 0 when rendering or encoding fails, and 2 when the file cannot be opened,
// written or committed.
int renderPageJpeg(fz_context *ctx, pdf_document *doc, int index, double dpi, const char *file)
{
    // The file is opened before drawing, so an unwritable path costs no rendering.
    AtomicFile out(file ? file : "");
    if (!out.open())
        return 2;
    fz_pixmap *pix = renderPage(ctx, doc, index, dpi);
    if (!pix)
        return 0;
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    const int encoded = encodeJpeg(fz_pixmap_samples(ctx, pix), fz_pixmap_width(ctx, pix),
                                   fz_pixmap_height(ctx, pix), fz_pixmap_stride(ctx, pix), dpi, &jpeg, &size);
    fz_drop_pixmap(ctx, pix);
    if (!encoded)
        return 0;
    const bool written = out.write(jpeg, size_t(size));
    std::free(jpeg);
    // Commit runs only after the whole JPEG has been written.
    if (!written || !out.commit())
        return 2;
    return 1;
}

} // namespace pdfkit_mupdf
