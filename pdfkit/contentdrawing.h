#pragma once

// What a page's contents draw, as a tolerant viewer executes them: each
// operator that shows text (with the strings it shows), paints a path, a
// shading, an XObject or an inline picture. A rewrite of the contents is
// taken only where it draws all of that: MuPDF's interpreter drops what it
// cannot parse whole, such as a TJ array with an operator inside, which
// other viewers draw. Fed as ContentSyntax's reader of tokens.

#include "contentsyntax.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pdfkit_core {

class ContentDrawing : public ContentTokens
{
public:
    // Whether a resource that a name selects exists: kind 'x' for Do's
    // XObject, 's' for sh's shading. A viewer draws nothing for a missing
    // one, so it is not counted. Never throws.
    using Exists = bool (*)(void *opaque, char kind, const char *name, size_t length);

    ContentDrawing() = default;
    ContentDrawing(Exists exists, void *opaque) : m_exists(exists), m_opaque(opaque) {}

    // Whether `rewrite` draws everything `original` draws (each operator as
    // often, in any order). False when either was too large to tell.
    static bool keepsAll(ContentDrawing &original, ContentDrawing &rewrite);

    size_t count() const { return m_drawn.size(); }

    // Drawn operators noted, at most.
    static constexpr size_t kMaxDrawn = size_t(1) << 22;

    void scalar() override;
    void stringStart(bool hex) override;
    void stringByte(unsigned char c) override;
    void stringEnd() override;
    void name(const ContentName &name) override;
    void opened(char kind) override;
    void closed(char kind) override;
    void op(const char *word, size_t length, int depth) override;
    void inlinePicture() override;

private:
    enum class Operand { None, Other, String, Array, Name };

    void add(uint64_t signature);
    void stringDecoded(unsigned char c);

    Exists m_exists = nullptr;
    void *m_opaque = nullptr;
    std::vector<uint64_t> m_drawn;
    bool m_overflow = false;

    int m_depth = 0;
    Operand m_last = Operand::None; // the last operand at depth 0
    uint64_t m_text = 0; // the strings of that operand, or of the array
    bool m_shows = false; // and whether they hold a byte

    // The string being read, decoded as viewers read it.
    bool m_hex = false;
    int m_escape = 0; // 0 none; 1 after '\'; 2, 3 octal digits read
    bool m_lineFeed = false; // after '\' and a CR, which a LF may follow
    unsigned m_octal = 0;
    int m_nibble = -1;
    uint64_t m_string = 0;
    bool m_stringBytes = false;

    char m_name[kMaxReadName] = {};
    size_t m_nameLength = 0;
    bool m_array = false; // the depth-1 container is an array
    bool m_inline = false; // inside an inline picture's dictionary
};

} // namespace pdfkit_core
