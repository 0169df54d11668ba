#pragma once

// Whether a page's contents parse: a tokenizer like a viewer's, fed the
// decoded bytes of the page's content streams in pieces, that notes the first
// syntax error. Viewers differ exactly where contents do not parse (one drops
// the rest of the page, another the operator, a third draws nothing), so a
// page with such an error is worth rewriting, and a page without one is left
// alone. On the way it notes the fonts the contents select (the name
// operand of each Tf), so that a font missing from the page's resources can
// be given one. It allocates nothing and never throws.

#include <cstddef>

namespace pdfkit_core {

// The longest name MuPDF 1.21 reads: it cuts a longer one to its first 127
// bytes, in a dictionary's key as in page contents.
constexpr size_t kMaxReadName = 127;

// A name token of the contents as MuPDF reads it: its first kMaxReadName
// bytes (#xx escapes decoded), how many bytes it has in all, and where its
// '/' and its end lie among the bytes fed.
struct ContentName
{
    const char *bytes;
    size_t kept; // bytes at `bytes`, at most kMaxReadName
    size_t length; // decoded bytes in all
    size_t begin;
    size_t end;
    int depth; // 0: an operand; inside arrays and dictionaries above
};

// What a reader of the tokens hears, in their order, besides whether they
// parse. Nothing it does may throw: it runs inside MuPDF's error frames.
class ContentTokens
{
public:
    virtual ~ContentTokens() = default;
    // A number, true, false or null.
    virtual void scalar() {}
    // A string's raw bytes between its delimiters, escapes as they stand.
    virtual void stringStart(bool hex) { (void)hex; }
    virtual void stringByte(unsigned char c) { (void)c; }
    virtual void stringEnd() {}
    virtual void name(const ContentName &name) { (void)name; }
    // '[', ']', '<<', '>>': kind 'a' or 'd'.
    virtual void opened(char kind) { (void)kind; }
    virtual void closed(char kind) { (void)kind; }
    // An operator, also one inside an array (depth above 0), which readers
    // skip.
    virtual void op(const char *word, size_t length, int depth) { (void)word, (void)length, (void)depth; }
    // An inline picture's EI.
    virtual void inlinePicture() {}
};

class ContentSyntax
{
public:
    ContentSyntax() = default;
    explicit ContentSyntax(ContentTokens *tokens) : m_tokens(tokens) {}
    // The next bytes of the page's contents.
    void feed(const unsigned char *data, size_t size);
    // One content stream of the page ends; the next one follows as if
    // separated by a line break, as viewers join them.
    void endStream();
    // The page's contents end; true when they parsed without an error: every
    // operator known (or inside BX/EX), every string, array, dictionary and
    // inline picture closed, no Q without its q, no stray delimiter, every
    // dictionary key a name. An operator inside an array is no error: other
    // readers skip it and draw the rest of the array.
    bool finish();

    // Whether an operand was a name of kMaxReadName bytes or more: MuPDF may
    // have cut it, or the name it stands for.
    bool longNames() const { return m_longNames; }

    // The distinct font names that Tf selected in what was read, in the order
    // first seen, as their bytes (a #xx escape decoded), zero-terminated. The
    // first kMaxFonts only, and names longer than kMaxFontName or holding a
    // zero byte are left out.
    static constexpr int kMaxFonts = 32;
    static constexpr size_t kMaxFontName = 63;
    int fontCount() const { return m_fontCount; }
    const char *font(int i) const { return m_fonts[i]; }

private:
    enum class State { Space, Regular, Name, Comment, String, Hex, Less, Greater, InlineSpace, InlineData };
    struct Level
    {
        char kind; // 'a' array, 'd' dictionary, 'i' an inline picture's dictionary
        bool key; // a dictionary awaits a key
    };
    static constexpr int kMaxDepth = 64;
    static constexpr size_t kTokenSize = 64;

    void step(unsigned char c);
    void startToken(unsigned char c);
    void endRegular();
    void operand(bool isName);
    void opened(char kind);
    void closed(char kind);
    void keyword(size_t length);
    void nameByte(unsigned char c);
    void endName();
    void scalar();
    void addFont();
    void fail() { m_failed = true; }

    State m_state = State::Space;
    bool m_failed = false;
    Level m_levels[kMaxDepth] = {};
    int m_depth = 0;
    // The regular token being read: its first bytes, its length, and whether
    // all of it could belong to a number.
    char m_token[kTokenSize] = {};
    size_t m_tokenLength = 0;
    bool m_numeric = true;
    int m_parens = 0; // open parentheses of a string
    bool m_escape = false;
    long m_saves = 0; // q without its Q yet
    long m_compatibility = 0; // open BX sections
    int m_inlineMatch = 0; // bytes of "<space>EI" seen at the end of inline data
    unsigned char m_last = ' ';

    // The name being read (kept whole only when it is an operand of an
    // operator, outside arrays and dictionaries), and the last such name with the operands
    // read after it: "/F1 12 Tf" selects F1.
    bool m_capturing = false;
    char m_name[kMaxReadName + 1] = {};
    size_t m_nameLength = 0; // bytes in m_name
    size_t m_nameBytes = 0; // decoded bytes of the name in all
    size_t m_nameBegin = 0;
    bool m_longNames = false;
    bool m_nameKept = false; // fits, no zero byte
    int m_nameEscape = 0; // 1: after '#', 2: after its first hex digit
    unsigned char m_escapeHigh = 0;
    char m_lastName[kMaxFontName + 1] = {};
    bool m_haveName = false;
    int m_sinceName = 0; // operands after it
    char m_fonts[kMaxFonts][kMaxFontName + 1] = {};
    int m_fontCount = 0;

    ContentTokens *m_tokens = nullptr;
    size_t m_fed = 0; // bytes fed before the current piece
    size_t m_at = 0; // offset of the byte being read
};

} // namespace pdfkit_core
