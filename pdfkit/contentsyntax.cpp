#include "contentsyntax.h"

#include <cstring>
#include <initializer_list>

namespace pdfkit_core {

namespace {

// Bytes by their part in the syntax: 1 blank, 2 delimiter, 0 regular.
struct ByteClasses
{
    unsigned char of[256] = {};
    constexpr ByteClasses()
    {
        for (char c : {'\0', '\t', '\n', '\f', '\r', ' '})
            of[static_cast<unsigned char>(c)] = 1;
        for (char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'})
            of[static_cast<unsigned char>(c)] = 2;
    }
};
constexpr ByteClasses kClasses;

bool isSpace(unsigned char c)
{
    return kClasses.of[c] == 1;
}

bool isDelimiter(unsigned char c)
{
    return kClasses.of[c] == 2;
}

bool isHexDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// [+-] digits [. digits], or [+-] . digits
bool isNumber(const char *token, size_t length)
{
    size_t i = 0;
    if (i < length && (token[i] == '+' || token[i] == '-'))
        ++i;
    size_t digits = 0;
    bool point = false;
    for (; i < length; ++i) {
        if (token[i] >= '0' && token[i] <= '9')
            ++digits;
        else if (token[i] == '.' && !point)
            point = true;
        else
            return false;
    }
    return digits > 0;
}

// An operator of up to three letters as one number.
constexpr unsigned pack(const char *word)
{
    unsigned packed = 0;
    for (int i = 0; i < 3 && word[i]; ++i)
        packed = packed << 8 | unsigned(static_cast<unsigned char>(word[i]));
    return packed;
}

// The operators of page contents.
constexpr unsigned kOperators[] = {
    pack("b"),  pack("B"),   pack("b*"),  pack("B*"), pack("BDC"), pack("BI"), pack("BMC"), pack("BT"),
    pack("BX"), pack("c"),   pack("cm"),  pack("CS"), pack("cs"),  pack("d"),  pack("d0"),  pack("d1"),
    pack("Do"), pack("DP"),  pack("EI"),  pack("EMC"), pack("ET"), pack("EX"), pack("f"),   pack("F"),
    pack("f*"), pack("G"),   pack("g"),   pack("gs"), pack("h"),   pack("i"),  pack("ID"),  pack("j"),
    pack("J"),  pack("K"),   pack("k"),   pack("l"),  pack("m"),   pack("M"),  pack("MP"),  pack("n"),
    pack("q"),  pack("Q"),   pack("re"),  pack("RG"), pack("rg"),  pack("ri"), pack("s"),   pack("S"),
    pack("SC"), pack("sc"),  pack("SCN"), pack("scn"), pack("sh"), pack("T*"), pack("Tc"),  pack("Td"),
    pack("TD"), pack("Tf"),  pack("Tj"),  pack("TJ"), pack("TL"),  pack("Tm"), pack("Tr"),  pack("Ts"),
    pack("Tw"), pack("Tz"),  pack("v"),   pack("w"),  pack("W"),   pack("W*"), pack("y"),   pack("'"),
    pack("\""),
};

} // namespace

void ContentSyntax::feed(const unsigned char *data, size_t size)
{
    size_t i = 0;
    // A reader of the tokens reads on past an error, as a tolerant viewer
    // does.
    while (i < size && (!m_failed || m_tokens)) {
        if (m_state == State::InlineData && m_inlineMatch == 0) {
            // Inline data runs to an "E" after a blank: the bytes between are
            // skipped at once (a large inline picture is megabytes).
            const void *found = std::memchr(data + i, 'E', size - i);
            const size_t at = found ? size_t(static_cast<const unsigned char *>(found) - data) : size;
            if (at > i)
                m_last = data[at - 1];
            i = at;
            if (i == size)
                break;
        }
        m_at = m_fed + i;
        step(data[i++]);
    }
    m_fed += size;
}

void ContentSyntax::endStream()
{
    if (!m_failed || m_tokens) {
        m_at = m_fed;
        step('\n');
    }
}

bool ContentSyntax::finish()
{
    if (!m_failed || m_tokens) {
        m_at = m_fed;
        if (m_state == State::Regular)
            endRegular();
        if (m_state == State::Name)
            endName();
        switch (m_state) {
        case State::Regular:
        case State::Space:
        case State::Name:
        case State::Comment:
            break;
        case State::InlineData:
            // "EI" right at the end closes the picture.
            if (m_inlineMatch != 3)
                fail();
            else if (m_tokens)
                m_tokens->inlinePicture();
            break;
        default:
            fail(); // inside a string, a hex string or an inline picture; a lone '<' or '>'
            break;
        }
        m_state = State::Space;
        if (m_depth > 0)
            fail();
    }
    return !m_failed;
}

void ContentSyntax::step(unsigned char c)
{
    switch (m_state) {
    case State::Space:
        startToken(c);
        break;
    case State::Regular:
        if (isSpace(c) || isDelimiter(c)) {
            endRegular();
            if (m_state == State::InlineSpace) {
                // "ID" was the keyword: one blank, then the data.
                m_state = State::InlineData;
                m_inlineMatch = 0;
                m_last = ' ';
                if (!isSpace(c))
                    fail();
                break;
            }
            m_state = State::Space;
            startToken(c);
        } else {
            if (m_tokenLength < kTokenSize)
                m_token[m_tokenLength] = char(c);
            m_numeric = m_numeric && ((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-');
            ++m_tokenLength;
        }
        break;
    case State::Name:
        if (isSpace(c) || isDelimiter(c)) {
            endName();
            m_state = State::Space;
            startToken(c);
        } else {
            nameByte(c);
        }
        break;
    case State::Comment:
        if (c == '\n' || c == '\r')
            m_state = State::Space;
        break;
    case State::String:
        if (m_escape) {
            m_escape = false;
        } else if (c == '\\') {
            m_escape = true;
        } else if (c == '(') {
            ++m_parens;
        } else if (c == ')' && --m_parens == 0) {
            m_state = State::Space;
            if (m_tokens)
                m_tokens->stringEnd();
            operand(false);
            break;
        }
        if (m_tokens)
            m_tokens->stringByte(c);
        break;
    case State::Hex:
        if (c == '>') {
            m_state = State::Space;
            if (m_tokens)
                m_tokens->stringEnd();
            operand(false);
        } else if (!isHexDigit(c) && !isSpace(c)) {
            fail();
        } else if (m_tokens) {
            m_tokens->stringByte(c);
        }
        break;
    case State::Less:
        if (c == '<') {
            m_state = State::Space;
            opened('d');
        } else {
            m_state = State::Hex;
            if (m_tokens)
                m_tokens->stringStart(true);
            step(c);
        }
        break;
    case State::Greater:
        m_state = State::Space;
        if (c == '>')
            closed('d');
        else
            fail();
        break;
    case State::InlineSpace:
        break;
    case State::InlineData:
        // The data ends at "EI" between blanks (or a delimiter after it).
        if (m_inlineMatch == 3) {
            if (isSpace(c) || isDelimiter(c)) {
                m_state = State::Space;
                if (m_tokens)
                    m_tokens->inlinePicture();
                startToken(c);
                break;
            }
            m_inlineMatch = 0;
        }
        if (c == 'E' && isSpace(m_last))
            m_inlineMatch = 2;
        else if (c == 'I' && m_inlineMatch == 2)
            m_inlineMatch = 3;
        else
            m_inlineMatch = 0;
        m_last = c;
        break;
    }
}

void ContentSyntax::startToken(unsigned char c)
{
    if (isSpace(c))
        return;
    switch (c) {
    case '%':
        m_state = State::Comment;
        return;
    case '/':
        m_state = State::Name;
        m_nameLength = 0;
        m_nameBytes = 0;
        m_nameKept = true;
        m_nameEscape = 0;
        m_nameBegin = m_at;
        operand(true);
        return;
    case '(':
        m_state = State::String;
        m_parens = 1;
        m_escape = false;
        if (m_tokens)
            m_tokens->stringStart(false);
        return;
    case '<':
        m_state = State::Less;
        return;
    case '>':
        m_state = State::Greater;
        return;
    case '[':
        opened('a');
        return;
    case ']':
        closed('a');
        return;
    case ')':
    case '{':
    case '}':
        fail();
        return;
    default:
        m_state = State::Regular;
        m_token[0] = char(c);
        m_tokenLength = 1;
        m_numeric = (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-';
        return;
    }
}

// A value at the current level: a dictionary alternates between keys, which
// must be names, and values.
void ContentSyntax::operand(bool isName)
{
    if (m_depth == 0) {
        // An operand of the next operator.
        if (isName)
            m_capturing = true;
        else if (m_sinceName < 2)
            ++m_sinceName;
        return;
    }
    Level &level = m_levels[m_depth - 1];
    if (level.kind == 'a')
        return;
    if (level.key && !isName)
        fail();
    level.key = !level.key;
}

void ContentSyntax::opened(char kind)
{
    operand(false);
    if (m_depth == kMaxDepth) {
        fail();
        return;
    }
    if (m_tokens)
        m_tokens->opened(kind == 'a' ? 'a' : 'd');
    // The array or dictionary is the value; its own entries come next.
    if (m_depth > 0 && m_levels[m_depth - 1].kind != 'a')
        m_levels[m_depth - 1].key = true;
    m_levels[m_depth++] = Level{kind, kind != 'a'};
}

void ContentSyntax::closed(char kind)
{
    if (m_depth == 0 || m_levels[m_depth - 1].kind != kind || (kind == 'd' && !m_levels[m_depth - 1].key)) {
        fail();
        return;
    }
    --m_depth;
    if (m_tokens)
        m_tokens->closed(kind);
}

void ContentSyntax::endRegular()
{
    m_state = State::Space;
    const size_t length = m_tokenLength;
    m_tokenLength = 0;
    if (length <= kTokenSize && isNumber(m_token, length)) {
        scalar();
        return;
    }
    if (length > kTokenSize) {
        // Only a number is that long.
        if (m_numeric)
            scalar();
        else
            fail();
        return;
    }
    for (const char *word : {"true", "false", "null"}) {
        if (length == std::strlen(word) && std::memcmp(m_token, word, length) == 0) {
            scalar();
            return;
        }
    }
    keyword(length);
}

void ContentSyntax::keyword(size_t length)
{
    char word[kTokenSize + 1] = {};
    std::memcpy(word, m_token, length);
    const unsigned op = length <= 3 ? pack(word) : 0;
    // The font of "/F1 12 Tf": a name, one operand, the operator.
    const bool selectsFont = op == pack("Tf") && m_haveName && m_sinceName == 1;
    m_haveName = false;
    m_sinceName = 0;
    const bool inlineDictionary = m_depth == 1 && m_levels[0].kind == 'i';
    if (inlineDictionary && op == pack("ID") && m_levels[0].key) {
        m_depth = 0;
        m_state = State::InlineSpace;
        return;
    }
    if (m_tokens)
        m_tokens->op(word, length, m_depth);
    if (m_depth > 0) {
        // Viewers skip an operator inside an array ("[(a) 0 Tc (b)] TJ"
        // shows both strings); inside a dictionary it breaks the page.
        if (m_levels[m_depth - 1].kind != 'a')
            fail();
        return;
    }
    bool known = false;
    for (unsigned each : kOperators)
        known = known || each == op;
    if (!known) {
        if (m_compatibility == 0)
            fail();
        return;
    }
    if (selectsFont)
        addFont();
    if (op == pack("q")) {
        ++m_saves;
    } else if (op == pack("Q")) {
        if (m_saves == 0)
            fail();
        else
            --m_saves;
    } else if (op == pack("BX")) {
        ++m_compatibility;
    } else if (op == pack("EX")) {
        if (m_compatibility > 0)
            --m_compatibility;
    } else if (op == pack("BI")) {
        m_levels[m_depth++] = Level{'i', true};
    } else if (op == pack("ID") || op == pack("EI")) {
        fail(); // outside an inline picture
    }
}

// A byte of the name being read; a #xx escape stands for its byte, as MuPDF
// reads it.
void ContentSyntax::nameByte(unsigned char c)
{
    unsigned char byte = c;
    if (m_nameEscape == 0 && c == '#') {
        m_nameEscape = 1;
        return;
    }
    if (m_nameEscape > 0) {
        if (!isHexDigit(c)) {
            m_nameKept = false; // a broken escape names no font
            m_nameEscape = 0;
            return;
        }
        const auto value = static_cast<unsigned char>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        if (m_nameEscape == 1) {
            m_escapeHigh = value;
            m_nameEscape = 2;
            return;
        }
        byte = static_cast<unsigned char>(m_escapeHigh << 4 | value);
        m_nameEscape = 0;
    }
    // A zero byte would end the name as a resource key.
    if (byte == 0)
        m_nameKept = false;
    if (m_nameLength < kMaxReadName)
        m_name[m_nameLength++] = char(byte);
    ++m_nameBytes;
}

void ContentSyntax::endName()
{
    if (m_depth == 0 && m_nameBytes >= kMaxReadName)
        m_longNames = true;
    if (m_tokens)
        m_tokens->name(ContentName{m_name, m_nameLength, m_nameBytes, m_nameBegin, m_at, m_depth});
    if (!m_capturing)
        return;
    m_capturing = false;
    m_haveName = m_nameKept && m_nameEscape == 0 && m_nameLength > 0 && m_nameBytes <= kMaxFontName;
    if (m_haveName) {
        std::memcpy(m_lastName, m_name, m_nameLength);
        m_lastName[m_nameLength] = '\0';
    }
    m_sinceName = 0;
}

void ContentSyntax::scalar()
{
    if (m_tokens)
        m_tokens->scalar();
    operand(false);
}

void ContentSyntax::addFont()
{
    for (int i = 0; i < m_fontCount; ++i)
        if (std::strcmp(m_fonts[i], m_lastName) == 0)
            return;
    if (m_fontCount < kMaxFonts)
        std::memcpy(m_fonts[m_fontCount++], m_lastName, sizeof m_lastName);
}

} // namespace pdfkit_core
