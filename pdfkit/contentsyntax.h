#pragma once

// Whether a page's contents parse: a tokenizer like a viewer's, fed the
// decoded bytes of the page's content streams in pieces, that notes the first
// syntax error. Viewers differ exactly where contents do not parse (one drops
// the rest of the page, another the operator, a third draws nothing), so a
// page with such an error is worth rewriting, and a page without one is left
// alone. It allocates nothing and never throws.

#include <cstddef>

namespace pdfkit_core {

class ContentSyntax
{
public:
    // The next bytes of the page's contents.
    void feed(const unsigned char *data, size_t size);
    // One content stream of the page ends; the next one follows as if
    // separated by a line break, as viewers join them.
    void endStream();
    // The page's contents end; true when they parsed without an error: every
    // operator known (or inside BX/EX), every string, array, dictionary and
    // inline picture closed, no Q without its q, no stray delimiter, every
    // dictionary key a name.
    bool finish();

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
};

} // namespace pdfkit_core
