#include "contentdrawing.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

namespace pdfkit_core {

namespace {

constexpr uint64_t kOffset = 14695981039346656037ull;
constexpr uint64_t kPrime = 1099511628211ull;

uint64_t mix(uint64_t hash, unsigned char c)
{
    return (hash ^ c) * kPrime;
}

uint64_t hashOf(const char *bytes, size_t length)
{
    uint64_t hash = kOffset;
    for (size_t i = 0; i < length; ++i)
        hash = mix(hash, static_cast<unsigned char>(bytes[i]));
    return hash;
}

bool is(const char *word, size_t length, const char *op)
{
    return std::strlen(op) == length && std::memcmp(word, op, length) == 0;
}

int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool ContentDrawing::keepsAll(ContentDrawing &original, ContentDrawing &rewrite)
{
    if (original.m_overflow || rewrite.m_overflow)
        return false;
    std::sort(original.m_drawn.begin(), original.m_drawn.end());
    std::sort(rewrite.m_drawn.begin(), rewrite.m_drawn.end());
    return std::includes(rewrite.m_drawn.begin(), rewrite.m_drawn.end(), original.m_drawn.begin(),
                         original.m_drawn.end());
}

void ContentDrawing::add(uint64_t signature)
{
    if (m_overflow)
        return;
    if (m_drawn.size() >= kMaxDrawn) {
        m_overflow = true;
        return;
    }
    try {
        m_drawn.push_back(signature);
    } catch (const std::bad_alloc &) {
        m_overflow = true;
    }
}

void ContentDrawing::scalar()
{
    if (m_depth == 0 && !m_inline)
        m_last = Operand::Other;
}

void ContentDrawing::stringStart(bool hex)
{
    m_hex = hex;
    m_escape = 0;
    m_lineFeed = false;
    m_octal = 0;
    m_nibble = -1;
    m_string = kOffset;
    m_stringBytes = false;
}

void ContentDrawing::stringDecoded(unsigned char c)
{
    m_string = mix(m_string, c);
    m_stringBytes = true;
}

// Escapes as MuPDF and poppler read them: \n \r \t \b \f \( \) \\, up to
// three octal digits, a line break after '\' skipped, any other byte after
// '\' standing for itself.
void ContentDrawing::stringByte(unsigned char c)
{
    if (m_hex) {
        const int value = hexValue(c);
        if (value < 0)
            return;
        if (m_nibble < 0) {
            m_nibble = value;
        } else {
            stringDecoded(static_cast<unsigned char>(m_nibble << 4 | value));
            m_nibble = -1;
        }
        return;
    }
    if (m_lineFeed) {
        m_lineFeed = false;
        if (c == '\n')
            return;
    }
    if (m_escape >= 2) {
        if (c >= '0' && c <= '7' && m_escape < 4) {
            m_octal = m_octal * 8 + unsigned(c - '0');
            if (++m_escape == 4) {
                stringDecoded(static_cast<unsigned char>(m_octal));
                m_escape = 0;
            }
            return;
        }
        stringDecoded(static_cast<unsigned char>(m_octal));
        m_escape = 0;
    }
    if (m_escape == 1) {
        m_escape = 0;
        switch (c) {
        case 'n': stringDecoded('\n'); return;
        case 'r': stringDecoded('\r'); return;
        case 't': stringDecoded('\t'); return;
        case 'b': stringDecoded('\b'); return;
        case 'f': stringDecoded('\f'); return;
        case '\n': return;
        case '\r': m_lineFeed = true; return;
        default:
            if (c >= '0' && c <= '7') {
                m_octal = unsigned(c - '0');
                m_escape = 2;
                return;
            }
            stringDecoded(c);
            return;
        }
    }
    if (c == '\\')
        m_escape = 1;
    else
        stringDecoded(c);
}

void ContentDrawing::stringEnd()
{
    if (m_hex && m_nibble >= 0)
        stringDecoded(static_cast<unsigned char>(m_nibble << 4)); // an odd digit ends in 0
    else if (!m_hex && m_escape >= 2)
        stringDecoded(static_cast<unsigned char>(m_octal));
    if (m_inline)
        return;
    if (m_depth == 0) {
        m_last = Operand::String;
        m_text = kOffset;
        m_shows = m_stringBytes;
        if (m_stringBytes)
            m_text = (m_text ^ m_string) * kPrime;
    } else if (m_depth == 1 && m_array && m_stringBytes) {
        m_text = (m_text ^ m_string) * kPrime;
        m_shows = true;
    }
}

void ContentDrawing::name(const ContentName &name)
{
    if (m_depth != 0 || m_inline || name.depth != 0)
        return;
    m_last = Operand::Name;
    m_nameLength = std::min(name.kept, sizeof m_name);
    std::memcpy(m_name, name.bytes, m_nameLength);
}

void ContentDrawing::opened(char kind)
{
    if (m_inline)
        return;
    if (m_depth == 0) {
        m_array = kind == 'a';
        m_text = kOffset;
        m_shows = false;
        m_last = Operand::None;
    }
    ++m_depth;
}

void ContentDrawing::closed(char kind)
{
    if (m_inline || m_depth == 0)
        return;
    if (--m_depth == 0)
        m_last = kind == 'a' ? Operand::Array : Operand::Other;
}

void ContentDrawing::op(const char *word, size_t length, int depth)
{
    if (depth != 0)
        return;
    m_inline = false;
    if ((is(word, length, "Tj") || is(word, length, "'") || is(word, length, "\"")) && m_last == Operand::String
        && m_shows) {
        add(mix(m_text, 'T'));
    } else if (is(word, length, "TJ") && m_last == Operand::Array && m_shows) {
        add(mix(m_text, 'T'));
    } else if ((is(word, length, "Do") || is(word, length, "sh")) && m_last == Operand::Name) {
        const char kind = word[0] == 'D' ? 'x' : 's';
        if (!m_exists || m_exists(m_opaque, kind, m_name, m_nameLength))
            add(mix(hashOf(m_name, m_nameLength), static_cast<unsigned char>(kind)));
    } else if (is(word, length, "BI")) {
        m_inline = true;
    } else {
        for (const char *paint : {"f", "F", "f*", "B", "B*", "b", "b*", "S", "s"}) {
            if (is(word, length, paint)) {
                add(mix(kOffset, 'P'));
                break;
            }
        }
    }
    m_last = Operand::None;
    m_depth = 0;
}

void ContentDrawing::inlinePicture()
{
    m_inline = false;
    add(mix(kOffset, 'I'));
    m_last = Operand::None;
}

} // namespace pdfkit_core
