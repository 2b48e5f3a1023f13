/*
 * Decides, one statement at a time, whether a SQL text holds only what a copy of the database or a
 * dump holds. It also reads a file's first, second and last non-blank lines while hashing every
 * byte before the last. A Lexer splits the text as the server's reader would. Shape buffers up to
 * four of its tokens and, on each token taken, notes what refuses the statement wherever it
 * stands: a ';', a global setting or a dotted name. classify matches the tokens against the
 * accepted shapes: session settings, DROP, CREATE and ALTER TABLE, LOCK and UNLOCK, and INSERT
 * rows, whose plain values take a fast path. CopyStatements::check reads the rest, ranks the
 * refusals and, only when it accepts, keeps the user variables the statement saved settings in, so
 * statements must be checked in the file's order for a SET that puts a saved value back to pass.
 */
#include "copystatements.h"

#include <QRegularExpression>
#include <QSet>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

namespace counsel::office {

namespace {

// One word of a statement as the server's reader splits it.
struct Token {
    enum class Kind {
        Word,       // a bare word: a keyword, a name, or a number's letters
        Name,       // a name in backticks
        String,     // a text in single quotes, with a prefix of one letter (x'..', b'..', n'..') or none
        Number,     // digits, a decimal, an exponent, 0x.. or 0b..
        UserVar,    // @name
        SystemVar,  // @@name, @@session.name, @@global.name
        Symbol,     // one character: ( ) , = . ; and the operators
        Unreadable, // a double-quoted text, an unclosed quote or comment, a nested versioned comment
    };
    // Unreadable by default, so a default-made token, as in Shape's ring slots and its m_previous
    // before the first take, matches no word, name or symbol.
    Kind kind = Kind::Unreadable;
    // A view into the statement's text, so no token may outlive the text the Lexer was given.
    QStringView text;
    // Of a SystemVar: "session", "global", "local" or empty; its name in `text`.
    QStringView scope;

    // Only bare words match, without regard to case, so a name in backticks or a quoted text that
    // spells a keyword is never taken for it.
    bool is(const char* word) const
    {
        return kind == Kind::Word && text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
    // The empty Symbol that Shape hands out at the end has size 0 and so matches no character.
    bool isSymbol(char c) const { return kind == Kind::Symbol && text.size() == 1 && text.front() == QLatin1Char(c); }
};

// Any code unit from 0x80 up counts as part of a word, so names may hold letters beyond ASCII.
// Digits count too, which is how a run such as "1a" joins into one word.
bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c.unicode() >= 0x80;
}

// ASCII blanks only; other spacing characters are not skipped and count as word characters through
// isWordChar.
bool isBlankChar(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') ||
           c == QLatin1Char('\f') || c == QLatin1Char('\v');
}

// Splits a statement into tokens as the server's reader does in the session's SQL mode the
// restore keeps (neither ANSI_QUOTES nor NO_BACKSLASH_ESCAPES: the settings that would change
// how the text reads are refused before they could run).
class Lexer {
public:
    // Holds a view: the text must outlive the Lexer and every token it returns.
    explicit Lexer(QStringView text) : m_text(text) {}
    // Still inside a versioned comment (at the end: one never closed).
    bool inVersioned() const { return m_inVersioned; }

    // The rows of an INSERT's VALUES, read at once from here to the end: true when the rest is
    // nothing but rows of plain values (quoted texts, numbers, NULL) between blanks, and then
    // taken; false, taking nothing, for anything else, which the tokens then read one by one.
    // A copy's rows are most of its bytes: this is the path they take.
    bool rowsOfValues()
    {
        const qsizetype n = m_text.size();
        const QChar* d = m_text.data();
        // Works on a local position and writes m_at back only on success, so a false return leaves
        // the lexer where it was for next() to read the same rows token by token.
        qsizetype i = m_at;
        const auto blanks = [&] {
            while (i < n && isBlankChar(d[i]))
                ++i;
        };
        // The character when it is ASCII, 0 when it is not, and '\0' past the end, so each test
        // below fails at the end of the text or on a non-ASCII character without a bounds check of
        // its own.
        const auto ascii = [&](qsizetype k) { return k < n ? char(d[k].unicode() < 0x80 ? d[k].unicode() : 0) : '\0'; };
        const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
        // One pass per row. The first row starts right after VALUES, where Shape calls this only
        // when nothing was read ahead.
        for (;;) {
            blanks();
            if (ascii(i) != '(')
                return false;
            ++i;
            for (;;) {
                blanks();
                // Signs must stand right before the value. "- 5" leaves a blank at c and fails, so
                // "-- " never passes as signs and is left for the token path to read as a comment.
                while (ascii(i) == '-' || ascii(i) == '+')
                    ++i;
                const char c = ascii(i);
                // A quoted text. A backslash skips the character after it, and two quotes in a row
                // stand for one: in 'it''s' the second quote is followed by a third and reading
                // goes on.
                if (c == '\'') {
                    ++i;
                    for (;;) {
                        // Reached as well when a backslash is the last character (i then past n):
                        // a text never closed is left to the token path, which reads it as
                        // unreadable.
                        if (i >= n)
                            return false;
                        const QChar e = d[i];
                        if (e == QLatin1Char('\\')) {
                            i += 2;
                        } else if (e == QLatin1Char('\'')) {
                            ++i;
                            if (ascii(i) != '\'')
                                break;
                            ++i;
                        } else {
                            ++i;
                        }
                    }
                    if (i > n)
                        return false;
                } else if (c == '0' && (ascii(i + 1) == 'x' || ascii(i + 1) == 'b')) {
                    // Only a lowercase x or b after the 0, and at least one digit after it. "0x"
                    // alone, x'..' texts, introducers such as _binary, and words such as TRUE or
                    // DEFAULT all fail here and fall back to the token path.
                    const bool hex = ascii(i + 1) == 'x';
                    qsizetype k = i + 2;
                    while (hex ? isxdigit(static_cast<unsigned char>(ascii(k))) != 0 : (ascii(k) == '0' || ascii(k) == '1'))
                        ++k;
                    if (k == i + 2)
                        return false;
                    i = k;
                } else if (isDigit(c) || (c == '.' && isDigit(ascii(i + 1)))) {
                    // Digits, an optional fraction and an exponent taken only when a digit, or a
                    // sign and a digit, follow the e. In "1e5" all three characters are taken. In
                    // "1e" the e is left and then runs on as a word character, so the check after
                    // this branch fails.
                    while (isDigit(ascii(i)))
                        ++i;
                    if (ascii(i) == '.') {
                        ++i;
                        while (isDigit(ascii(i)))
                            ++i;
                    }
                    if ((ascii(i) == 'e' || ascii(i) == 'E') &&
                        (isDigit(ascii(i + 1)) || ((ascii(i + 1) == '-' || ascii(i + 1) == '+') && isDigit(ascii(i + 2))))) {
                        i += 2;
                        while (isDigit(ascii(i)))
                            ++i;
                    }
                } else if ((c == 'N' || c == 'n') && m_text.mid(i, 4).compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0) {
                    // NULL in any case. "NULLX" fails on the word-character check that follows.
                    i += 4;
                } else {
                    return false;
                }
                // A value ends at a blank, a comma or the row's end, never runs on into a word.
                if (i < n && isWordChar(d[i]))
                    return false;
                blanks();
                // A comma starts the row's next value, a closing parenthesis ends the row, and
                // anything else fails the fast path.
                if (ascii(i) == ',') {
                    ++i;
                    continue;
                }
                if (ascii(i) == ')') {
                    ++i;
                    break;
                }
                return false;
            }
            // After a row only the end of the text or a comma may come. A trailing ';' or ON
            // DUPLICATE KEY fails here, and the token path then refuses it.
            blanks();
            if (i >= n) {
                m_at = i;
                return true;
            }
            if (ascii(i) != ',')
                return false;
            ++i;
        }
    }

    // An empty view at the current position, so it carries no text into words.
    Token unreadable() const { return Token{Token::Kind::Unreadable, m_text.mid(m_at, 0), {}}; }
private:
    // Past the end it gives a null QChar, which matches every test below as no character, so
    // look-ahead never reads beyond the text.
    QChar at(qsizetype i) const { return i < m_text.size() ? m_text[i] : QChar(); }

    // Skips blanks and comments; false when a comment is never closed.
    bool skip()
    {
        for (;;) {
            while (m_at < m_text.size() && isBlankChar(m_text[m_at]))
                ++m_at;
            const QChar c = at(m_at);
            // A '#' comment, and a '--' comment only when a blank or control character or the end
            // of the text follows, as the server reads it. "1--1" is thus 1, minus, minus 1, and
            // not a comment.
            if (c == QLatin1Char('#') ||
                (c == QLatin1Char('-') && at(m_at + 1) == QLatin1Char('-') &&
                 (m_at + 2 >= m_text.size() || at(m_at + 2).unicode() <= ' '))) {
                while (m_at < m_text.size() && m_text[m_at] != QLatin1Char('\n'))
                    ++m_at;
                continue;
            }
            if (c == QLatin1Char('*') && at(m_at + 1) == QLatin1Char('/') && m_inVersioned) {
                m_inVersioned = false;
                m_at += 2;
                continue;
            }
            if (c == QLatin1Char('/') && at(m_at + 1) == QLatin1Char('*')) {
                qsizetype open = m_at + 2;
                bool mariadbOnly = false;
                if (at(open) == QLatin1Char('M') && at(open + 1) == QLatin1Char('!')) {
                    mariadbOnly = true;
                    ++open;
                }
                if (at(open) == QLatin1Char('!')) {
                    // A versioned comment: the server reads its words when its version is at
                    // most the server's, and every server's version is taken as such here,
                    // but for the sandbox line of mariadb-dump (version 99.99.99, read by no server).
                    if (m_inVersioned)
                        return false;
                    ++open;
                    const qsizetype digitsStart = open;
                    while (open - digitsStart < (mariadbOnly ? 6 : 5) && at(open).isDigit())
                        ++open;
                    // Every versioned comment but the sandbox one is opened: its words are read as
                    // part of the statement and checked like any other.
                    if (!(mariadbOnly && m_text.mid(digitsStart, open - digitsStart) == QLatin1String("999999"))) {
                        m_inVersioned = true;
                        m_at = open;
                        continue;
                    }
                }
                const qsizetype close = m_text.indexOf(QLatin1String("*/"), m_at + 2);
                if (close < 0)
                    return false;
                m_at = close + 2;
                continue;
            }
            return true;
        }
    }

public:
    // nullopt at the end of the text. An Unreadable token for a comment or quote never closed, a
    // double-quoted text, or an @@ with no name. Callers stop at either.
    std::optional<Token> next()
    {
        if (!skip())
            return unreadable();
        if (m_at >= m_text.size())
            return std::nullopt;
        const qsizetype start = m_at;
        const QChar c = m_text[m_at];
        const auto token = [&](Token::Kind kind, qsizetype from, qsizetype to) {
            return Token{kind, m_text.mid(from, to - from), {}};
        };
        if (c == QLatin1Char('\'')) {
            if (!quoted('\''))
                return unreadable();
            return token(Token::Kind::String, start, m_at);
        }
        // A double-quoted text would be a name under ANSI_QUOTES and a text without it, so it is
        // not read at all.
        if (c == QLatin1Char('"'))
            return unreadable();
        if (c == QLatin1Char('`')) {
            if (!quoted('`'))
                return unreadable();
            return token(Token::Kind::Name, start, m_at);
        }
        if (c == QLatin1Char('@')) {
            ++m_at;
            // A system variable, with an optional scope before a point: "@@session.sql_mode" gives
            // scope "session" and text "sql_mode", while "@@sql_mode" gives an empty scope.
            if (at(m_at) == QLatin1Char('@')) {
                ++m_at;
                qsizetype nameStart = m_at;
                while (m_at < m_text.size() && isWordChar(m_text[m_at]))
                    ++m_at;
                Token variable{Token::Kind::SystemVar, m_text.mid(nameStart, m_at - nameStart), {}};
                if (at(m_at) == QLatin1Char('.')) {
                    variable.scope = variable.text;
                    nameStart = ++m_at;
                    while (m_at < m_text.size() && isWordChar(m_text[m_at]))
                        ++m_at;
                    variable.text = m_text.mid(nameStart, m_at - nameStart);
                }
                if (variable.text.isEmpty())
                    return unreadable();
                return variable;
            }
            // A quoted user variable: the text is what lies between the quotes. For @'a', start is
            // 0 and m_at ends at 4, so mid(2, 1) is "a".
            if (at(m_at) == QLatin1Char('\'') || at(m_at) == QLatin1Char('`')) {
                if (!quoted(m_text[m_at].toLatin1()))
                    return unreadable();
                return Token{Token::Kind::UserVar, m_text.mid(start + 2, m_at - start - 3), {}};
            }
            // A bare user variable's name may hold points, as in @a.b, so no dotted-name note
            // arises from it.
            const qsizetype nameStart = m_at;
            while (m_at < m_text.size() && (isWordChar(m_text[m_at]) || m_text[m_at] == QLatin1Char('.')))
                ++m_at;
            if (m_at == nameStart)
                return unreadable();
            return token(Token::Kind::UserVar, nameStart, m_at);
        }
        // A leading point followed by a digit starts a number, so ".5" is one Number token and
        // never a '.' symbol.
        if (c.isDigit() || (c == QLatin1Char('.') && at(m_at + 1).isDigit()))
            return number();
        if (isWordChar(c)) {
            // x'..', b'..', n'..': a text with a prefix.
            if ((c == QLatin1Char('x') || c == QLatin1Char('X') || c == QLatin1Char('b') || c == QLatin1Char('B') ||
                 c == QLatin1Char('n') || c == QLatin1Char('N')) &&
                at(m_at + 1) == QLatin1Char('\'')) {
                ++m_at;
                if (!quoted('\''))
                    return unreadable();
                return token(Token::Kind::String, start, m_at);
            }
            while (m_at < m_text.size() && isWordChar(m_text[m_at]))
                ++m_at;
            return token(Token::Kind::Word, start, m_at);
        }
        // Any other character is a symbol of one character. Operators of two characters such as
        // "<=" come out as two symbols.
        ++m_at;
        // ":=" is an assignment as "=" is.
        if (c == QLatin1Char(':') && at(m_at) == QLatin1Char('=')) {
            // The token's text is the "=" alone, so callers see ":=" as the '=' symbol.
            ++m_at;
            return Token{Token::Kind::Symbol, m_text.mid(m_at - 1, 1), {}};
        }
        return token(Token::Kind::Symbol, start, m_at);
    }

private:
    Token number()
    {
        const qsizetype start = m_at;
        // 0x or 0b stands only when digits follow and no word character follows them. "0xg" falls
        // through, reads "0", then runs on into a Word "0xg".
        if (m_text[m_at] == QLatin1Char('0') && (at(m_at + 1) == QLatin1Char('x') || at(m_at + 1) == QLatin1Char('b'))) {
            const bool hex = at(m_at + 1) == QLatin1Char('x');
            qsizetype end = m_at + 2;
            // A hexadecimal digit must be ASCII as well: toLatin1 of a wider character is not a
            // digit here.
            while (end < m_text.size() &&
                   (hex ? isxdigit(m_text[end].toLatin1()) != 0 && m_text[end].unicode() < 0x80
                        : (m_text[end] == QLatin1Char('0') || m_text[end] == QLatin1Char('1'))))
                ++end;
            if (end > m_at + 2 && !(end < m_text.size() && isWordChar(m_text[end]))) {
                m_at = end;
                return Token{Token::Kind::Number, m_text.mid(start, m_at - start), {}};
            }
        }
        while (m_at < m_text.size() && m_text[m_at].isDigit())
            ++m_at;
        if (at(m_at) == QLatin1Char('.')) {
            ++m_at;
            while (m_at < m_text.size() && m_text[m_at].isDigit())
                ++m_at;
        }
        if ((at(m_at) == QLatin1Char('e') || at(m_at) == QLatin1Char('E')) &&
            (at(m_at + 1).isDigit() ||
             ((at(m_at + 1) == QLatin1Char('-') || at(m_at + 1) == QLatin1Char('+')) && at(m_at + 2).isDigit()))) {
            m_at += 2;
            while (m_at < m_text.size() && m_text[m_at].isDigit())
                ++m_at;
        }
        // Digits that run on into letters are a name ("1a"), which no value is.
        if (m_at < m_text.size() && isWordChar(m_text[m_at])) {
            while (m_at < m_text.size() && isWordChar(m_text[m_at]))
                ++m_at;
            return Token{Token::Kind::Word, m_text.mid(start, m_at - start), {}};
        }
        return Token{Token::Kind::Number, m_text.mid(start, m_at - start), {}};
    }

    // Moves past a quoted text or name that starts at m_at; false when it is never closed.
    bool quoted(char quote)
    {
        // A backslash escapes the next character in quoted texts but not in backticked names. Two
        // quotes in a row are one quote. The result is false when the text ends first, even right
        // after a backslash.
        const QChar q = QLatin1Char(quote);
        ++m_at;
        while (m_at < m_text.size()) {
            const QChar c = m_text[m_at++];
            if (c == QLatin1Char('\\') && quote != '`') {
                if (m_at >= m_text.size())
                    return false;
                ++m_at;
                continue;
            }
            if (c == q) {
                if (at(m_at) == q) {
                    ++m_at;
                    continue;
                }
                return true;
            }
        }
        return false;
    }

    QStringView m_text;
    qsizetype m_at = 0;
    bool m_inVersioned = false;
};

// The session settings a copy may set, and the values it may give each.
enum class Values { Charset, Collation, TimeZone, Switch, SqlMode, Engine, Count };

// Keys in lower case; callers lower a setting's name before looking it up.
const QHash<QString, Values>& sessionSettings()
{
    static const QHash<QString, Values> settings = {
        {QStringLiteral("character_set_client"), Values::Charset},
        {QStringLiteral("character_set_results"), Values::Charset},
        {QStringLiteral("character_set_connection"), Values::Charset},
        {QStringLiteral("collation_connection"), Values::Collation},
        {QStringLiteral("time_zone"), Values::TimeZone},
        {QStringLiteral("foreign_key_checks"), Values::Switch},
        {QStringLiteral("unique_checks"), Values::Switch},
        {QStringLiteral("sql_notes"), Values::Switch},
        {QStringLiteral("check_constraint_checks"), Values::Switch},
        {QStringLiteral("system_versioning_insert_history"), Values::Switch},
        {QStringLiteral("note_verbosity"), Values::Count},
        {QStringLiteral("sql_mode"), Values::SqlMode},
        {QStringLiteral("default_storage_engine"), Values::Engine},
        {QStringLiteral("storage_engine"), Values::Engine},
    };
    return settings;
}

// Compares in lower case. An empty value is no character set.
bool isCharset(QStringView value)
{
    static const QSet<QString> sets = {QStringLiteral("utf8"), QStringLiteral("utf8mb3"), QStringLiteral("utf8mb4"),
                                       QStringLiteral("binary")};
    return sets.contains(value.toString().toLower());
}

// A word or a quoted text's content (no escapes in the values taken here).
QString plainValue(const Token& token)
{
    if (token.kind == Token::Kind::Word)
        return token.text.toString();
    // A text holding a backslash, a name in backticks and any other token give the empty string,
    // so the checks below see no word in them.
    if (token.kind == Token::Kind::String && token.text.startsWith(QLatin1Char('\'')) &&
        !token.text.contains(QLatin1Char('\\')))
        return token.text.mid(1, token.text.size() - 2).toString();
    return {};
}

// Whether a token is a value a copy or a dump gives the setting of this kind. For each kind the
// token's form matters as well as its words.
bool valueFits(Values kind, const Token& token)
{
    const QString value = plainValue(token);
    const bool number = token.kind == Token::Kind::Number;
    switch (kind) {
    case Values::Charset:
        // A bare NULL is taken as well for a character set, as dumps put back a setting that had
        // none.
        return isCharset(value) || token.is("NULL");
    case Values::Collation: {
        static const QRegularExpression collation(QStringLiteral("^(utf8(mb[34])?_[a-z0-9_]+|binary)$"),
                                                  QRegularExpression::CaseInsensitiveOption);
        return !value.isEmpty() && collation.match(value).hasMatch();
    }
    case Values::TimeZone: {
        static const QRegularExpression zone(QStringLiteral("^([+-]\\d\\d:\\d\\d|SYSTEM|UTC)$"),
                                             QRegularExpression::CaseInsensitiveOption);
        // The time zone must be a quoted text, e.g. '+00:00', 'UTC' or 'SYSTEM'; a bare word is
        // refused.
        return token.kind == Token::Kind::String && zone.match(value).hasMatch();
    }
    case Values::Switch:
        // 0 or 1 as numbers, or ON and OFF as bare words; '1' in quotes is refused.
        return (number && (token.text == QLatin1String("0") || token.text == QLatin1String("1"))) || token.is("ON") ||
               token.is("OFF");
    case Values::Count:
        // A number of at most three characters and no 0x form: "3" and "255" pass, while "1000"
        // and "0x1" do not.
        return number && token.text.size() <= 3 && !token.text.contains(QLatin1Char('x'));
    case Values::SqlMode:
        // The mode of a dump: the values read back as the server gave them, and keys of 0 kept.
        return token.kind == Token::Kind::String &&
               (value.isEmpty() || value.compare(QLatin1String("NO_AUTO_VALUE_ON_ZERO"), Qt::CaseInsensitive) == 0);
    case Values::Engine:
        // InnoDB in any case, as a bare word or a quoted text without backslashes.
        return value.compare(QLatin1String("InnoDB"), Qt::CaseInsensitive) == 0;
    }
    return false;
}

// The refusals' words. check compares a result against these very strings to rank the refusals of
// a database, an account or the server first.
const QString kNoCopyStatement =
    QStringLiteral("no copy of the database holds it (a copy holds its tables, their rows and a dump's session settings)");
const QString kDatabase =
    QStringLiteral("it names a database: a copy is restored into the database it is given, and reaches no other");
const QString kAccount = QStringLiteral("it changes an account or its rights: a copy of the database holds no account");
const QString kServer = QStringLiteral("it changes a setting of the server: a copy of the database sets its own session only");
const QString kUnreadable = QStringLiteral("it cannot be read as one statement (a double-quoted text, a comment "
                                           "never closed, or more than one statement)");

// Reads one statement's tokens by shape, as the lexer gives them (a few ahead), and notes of
// every token taken what refuses the statement whatever its shape: a text that cannot be read
// as one statement, a setting of the server, a name of another database's.
class Shape {
public:
    explicit Shape(QStringView text) : m_lexer(text) {}
    bool atEnd() { return !fill(1); }
    // Past the end it gives an empty Symbol, which matches no word or symbol, so chains of word()
    // and symbol() simply fail there.
    Token peek(size_t ahead = 0)
    {
        if (!fill(ahead + 1))
            return Token{Token::Kind::Symbol, {}, {}};
        return m_ahead[(m_first + ahead) % kAhead];
    }
    // Only taken tokens are noted. Tokens merely peeked at escape note() until they are taken,
    // which is why check drains the statement.
    Token take()
    {
        if (!fill(1))
            return Token{Token::Kind::Symbol, {}, {}};
        const Token t = m_ahead[m_first];
        m_first = (m_first + 1) % kAhead;
        --m_count;
        // Notes are made in the order of the text, so the dotted-name note sees each token right
        // after the one before it.
        note(t);
        return t;
    }
    bool word(const char* w)
    {
        if (peek().is(w)) {
            take();
            return true;
        }
        return false;
    }
    bool symbol(char c)
    {
        if (!atEnd() && peek().isSymbol(c)) {
            take();
            return true;
        }
        return false;
    }
    // A table's or a column's name of its own (unqualified).
    bool name()
    {
        // A name may be backticked or bare. A bare keyword passes as well, so a shape's keywords
        // must be tested before a name is read.
        if (atEnd())
            return false;
        const Token t = peek();
        if (t.kind != Token::Kind::Name && t.kind != Token::Kind::Word)
            return false;
        take();
        return true;
    }
    // The rest read at once as rows of plain values (Lexer::rowsOfValues), when nothing was read
    // ahead.
    bool rowsOfValues() { return m_count == 0 && !m_ended && m_lexer.rowsOfValues(); }
    // Takes every token left, so that the notes cover the whole statement.
    void drain()
    {
        // Every token reaches note(), even after classify has refused or accepted the statement
        // early.
        while (!atEnd())
            take();
    }
    bool unreadable() const { return m_unreadable; }
    bool global() const { return m_global; }
    // Set once a point stood after a name (`other`.`t`), or anywhere a number's was not.
    const QString& dotted() const { return m_dotted; }

private:
    // The size of the look-ahead ring: fill holds at most this many tokens, so peek must not look
    // more than kAhead - 1 tokens ahead.
    static constexpr size_t kAhead = 4;

    // Pulls tokens from the lexer until `wanted` are buffered. Once the end or an unreadable token
    // is reached, it never reads again.
    bool fill(size_t wanted)
    {
        while (m_count < wanted) {
            if (m_ended)
                return false;
            const std::optional<Token> t = m_lexer.next();
            if (!t) {
                m_ended = true;
                // The text ended inside a versioned comment that was never closed.
                if (m_lexer.inVersioned())
                    m_unreadable = true;
                return false;
            }
            // An unreadable token ends the statement here. What was read so far stays buffered,
            // and the statement is refused whatever its shape.
            if (t->kind == Token::Kind::Unreadable) {
                m_unreadable = true;
                m_ended = true;
                return false;
            }
            m_ahead[(m_first + m_count) % kAhead] = *t;
            ++m_count;
        }
        return true;
    }

    void note(const Token& t)
    {
        // A ';' outside a quoted text would start another statement.
        if (t.isSymbol(';'))
            m_unreadable = true;
        // Any @@global. variable, read or set, refuses the statement as a change of the server.
        if (t.kind == Token::Kind::SystemVar && t.scope.compare(QLatin1String("global"), Qt::CaseInsensitive) == 0)
            m_global = true;
        // Completes a pending dotted name with the token after the point. For INSERT INTO
        // `other`.`t` the words show "`other`.`t`", backticks included, since a Name's text keeps
        // them.
        if (m_dotPending && m_dotted.isEmpty()) {
            m_dotted = QStringLiteral("it names a table of another database (%1.%2): a copy reaches the database it is "
                                      "restored into only")
                           .arg(m_dotBefore, t.text.toString());
            m_dotPending = false;
        }
        // Only the first point is recorded. A point after anything but a name, for instance after
        // ')', refuses the statement as no copy's.
        if (t.isSymbol('.') && m_dotted.isEmpty()) {
            if (m_previous.kind == Token::Kind::Name || m_previous.kind == Token::Kind::Word) {
                m_dotPending = true;
                m_dotBefore = m_previous.text.toString();
            } else {
                m_dotted = kNoCopyStatementWords();
            }
        }
        m_previous = t;
    }
    static QString kNoCopyStatementWords();

    Lexer m_lexer;
    Token m_ahead[kAhead];
    size_t m_first = 0;
    size_t m_count = 0;
    bool m_ended = false;
    bool m_unreadable = false;
    bool m_global = false;
    bool m_dotPending = false;
    QString m_dotBefore;
    QString m_dotted;
    Token m_previous;
};

QString Shape::kNoCopyStatementWords()
{
    return kNoCopyStatement;
}

// Whether a value of a row: a literal and nothing that runs.
bool literal(Shape& s)
{
    // Signs in any number before the value, as in the fast path.
    while (s.peek().isSymbol('-') || s.peek().isSymbol('+'))
        s.take();
    if (s.atEnd())
        return false;
    const Token t = s.peek();
    if (t.kind == Token::Kind::Number || t.kind == Token::Kind::String) {
        s.take();
        return true;
    }
    // DEFAULT is taken as a value alongside NULL, TRUE and FALSE.
    if (t.is("NULL") || t.is("TRUE") || t.is("FALSE") || t.is("DEFAULT")) {
        s.take();
        return true;
    }
    // An introducer: _binary '...', _utf8mb4 0x....
    if (t.kind == Token::Kind::Word && t.text.startsWith(QLatin1Char('_')) &&
        (s.peek(1).kind == Token::Kind::String || s.peek(1).kind == Token::Kind::Number)) {
        // An introducer is a word starting with '_' followed by a text or a number. Both tokens
        // are taken, so _binary 0x00 passes as one value.
        s.take();
        s.take();
        return true;
    }
    return false;
}

} // namespace

// Cut at the first quote when it comes within 60 characters, else at 60, so a row's quoted
// contents never reach the words. "INSERT INTO `t` VALUES ('a')" becomes "INSERT INTO `t` VALUES (
// ...".
QString CopyStatements::shown(QStringView text)
{
    qsizetype cut = text.indexOf(QLatin1Char('\''));
    if (cut < 0 || cut > 60)
        cut = std::min<qsizetype>(text.size(), 60);
    // simplified() folds every run of blanks, newlines included, into one space, so the text fits
    // on one line.
    QString shown = text.left(cut).toString().simplified();
    if (cut < text.size())
        shown += QStringLiteral(" ...");
    return shown;
}

namespace {

// The statement's shape against the statements a copy holds: empty when it is one. `known`: the
// user variables earlier statements saved settings in; what this one saves goes into `saved`,
// and `table` is set when it makes a table.
QString classify(Shape& s, const QHash<QString, QString>& known, QHash<QString, QString>& saved, bool& table)
{
    // A statement of nothing but blanks and comments is accepted.
    if (s.atEnd())
        return {};
    const Token first = s.take();
    // Accepts only when nothing is left after the shape; otherwise it gives the words passed in.
    const auto ended = [&](const QString& otherwise) { return s.atEnd() ? QString() : otherwise; };

    // Statements that name a database, an account or the server are refused by their opening
    // words, before any shape is read.
    if (first.is("USE"))
        return kDatabase;
    if (first.is("GRANT") || first.is("REVOKE"))
        return kAccount;
    if (first.is("SET") && (s.peek().is("PASSWORD") || s.peek().is("ROLE") || s.peek().is("DEFAULT")))
        return kAccount;
    // After OR REPLACE, the next word tells a database, a user or a server apart from a table.
    if (first.is("CREATE") || first.is("DROP") || first.is("ALTER") || first.is("RENAME")) {
        if (s.word("OR"))
            s.word("REPLACE");
        const Token what = s.peek();
        if (what.is("DATABASE") || what.is("SCHEMA"))
            return kDatabase;
        if (what.is("USER") || what.is("ROLE"))
            return kAccount;
        if (what.is("SERVER") || what.is("TABLESPACE") || what.is("LOGFILE"))
            return kServer;
    }
    if (first.is("SET")) {
        // SET NAMES takes one character set and an optional COLLATE, then nothing more.
        if (s.word("NAMES")) {
            if (s.atEnd() || !isCharset(plainValue(s.take())))
                return kNoCopyStatement;
            if (s.word("COLLATE") && (s.atEnd() || !valueFits(Values::Collation, s.take())))
                return kNoCopyStatement;
            return ended(kNoCopyStatement);
        }
        // SET GLOBAL and SET PERSIST change the server. A @@global. variable is caught later by
        // the note on each token.
        if (s.peek().is("GLOBAL") || s.peek().is("PERSIST"))
            return kServer;
        // Assignments, one after the other.
        for (;;) {
            if (s.atEnd())
                return kNoCopyStatement;
            const Token target = s.take();
            QString setting;
            // @saved = @@setting keeps a setting's value, and only for a setting in the list. SET
            // @OLD_TIME_ZONE=@@TIME_ZONE maps "old_time_zone" to "time_zone" in `saved`.
            if (target.kind == Token::Kind::UserVar) {
                if (!s.symbol('='))
                    return kNoCopyStatement;
                // @saved = @@setting: the value of a setting kept to be put back.
                if (s.atEnd() || s.peek().kind != Token::Kind::SystemVar)
                    return kNoCopyStatement;
                const Token source = s.take();
                const QString name = source.text.toString().toLower();
                if (!sessionSettings().contains(name))
                    return QStringLiteral("it reads the setting %1, which no copy of the database keeps").arg(name);
                saved.insert(target.text.toString().toLower(), name);
            } else {
                // SESSION x and @@session.x name the setting x; the scope of a SystemVar stays out
                // of its text.
                if (target.is("SESSION") || target.is("LOCAL")) {
                    if (s.atEnd())
                        return kNoCopyStatement;
                    setting = s.take().text.toString().toLower();
                } else if (target.kind == Token::Kind::SystemVar) {
                    setting = target.text.toString().toLower();
                } else if (target.kind == Token::Kind::Word) {
                    setting = target.text.toString().toLower();
                } else {
                    return kNoCopyStatement;
                }
                if (setting == QLatin1String("password"))
                    return kAccount;
                if (!sessionSettings().contains(setting))
                    return QStringLiteral("it sets %1, which no copy of the database sets").arg(setting);
                if (!s.symbol('='))
                    return kNoCopyStatement;
                const Values kind = sessionSettings().value(setting);
                if (s.atEnd())
                    return kNoCopyStatement;
                const Token value = s.peek();
                // A user variable is taken as the value only when it holds this very setting. It
                // is looked up first in what this statement saved, then in what earlier ones did.
                // A variable never saved gives an empty name, which matches no setting.
                if (value.kind == Token::Kind::UserVar) {
                    // The value a statement before kept of the same setting.
                    const QString variable = value.text.toString().toLower();
                    const QString kept = saved.contains(variable) ? saved.value(variable) : known.value(variable);
                    if (kept != setting)
                        return QStringLiteral("it sets %1 to a user variable that holds no value of it").arg(setting);
                    s.take();
                } else if (kind == Values::SqlMode && value.is("concat_ws")) {
                    // counsel-backup's own: the session's mode, with the keys of 0 kept.
                    static const char* const form[] = {"concat_ws", "(", "','", ",", "nullif", "(", "@@session.sql_mode",
                                                       ",", "''", ")", ",", "'NO_AUTO_VALUE_ON_ZERO'", ")"};
                    // Each token is compared with the form in turn. A text keeps its quotes (','),
                    // and a system variable is rebuilt with its scope, so @@sql_mode without
                    // "session." becomes "@@.sql_mode" and is refused.
                    for (const char* part : form) {
                        if (s.atEnd())
                            return kNoCopyStatement;
                        const Token t = s.take();
                        QString seen = t.text.toString();
                        if (t.kind == Token::Kind::SystemVar)
                            seen = QStringLiteral("@@") + t.scope.toString() + QLatin1Char('.') + seen;
                        if (seen.compare(QLatin1String(part), Qt::CaseInsensitive) != 0)
                            return QStringLiteral("it sets sql_mode to a mode no copy of the database sets");
                    }
                } else {
                    if (!valueFits(kind, value))
                        return QStringLiteral("it sets %1 to a value no copy of the database gives it").arg(setting);
                    s.take();
                }
            }
            // After each assignment, either the end or a comma and another assignment.
            if (s.atEnd())
                break;
            if (!s.symbol(','))
                return kNoCopyStatement;
        }
        return {};
    }

    // DROP TABLE [IF EXISTS] followed by names separated by commas; nothing may follow them.
    if (first.is("DROP")) {
        if (!s.word("TABLE"))
            return kNoCopyStatement;
        if (s.word("IF") && !s.word("EXISTS"))
            return kNoCopyStatement;
        do {
            if (!s.name())
                return kNoCopyStatement;
        } while (s.symbol(','));
        return ended(kNoCopyStatement);
    }

    if (first.is("CREATE")) {
        // UNIQUE, FULLTEXT or SPATIAL must be followed by INDEX; otherwise, with no index, TABLE
        // must follow.
        const bool index = s.word("UNIQUE") || s.word("FULLTEXT") || s.word("SPATIAL") ? s.word("INDEX")
                                                                                         : s.word("INDEX");
        if (!index && !s.word("TABLE"))
            return kNoCopyStatement;
        if (s.word("IF") && !(s.word("NOT") && s.word("EXISTS")))
            return kNoCopyStatement;
        if (!s.name())
            return kNoCopyStatement;
        if (index && !(s.word("ON") && s.name()))
            return kNoCopyStatement;
        // CREATE TABLE … LIKE copies another table's definition and is refused.
        if (!index && s.peek().is("LIKE"))
            return kNoCopyStatement;
        // The rest: the columns, keys and options of the table itself, reading nothing of another
        // table's rows, and kept in the server's own files by one of its plain engines.
        while (!s.atEnd()) {
            // Scans the rest of the definition. Any of these words or any variable refuses it
            // wherever it stands, even inside a comment's words once those are read as tokens.
            const Token t = s.take();
            if (t.is("SELECT") || t.is("DIRECTORY") || t.is("CONNECTION") || t.is("UNION") || t.is("TABLE") ||
                t.kind == Token::Kind::UserVar || t.kind == Token::Kind::SystemVar)
                return kNoCopyStatement;
            // ENGINE, with or without '=', must name one of four engines. The engine's token is
            // taken raw, so a quoted name keeps its quotes and matches none.
            if (t.is("ENGINE")) {
                s.symbol('=');
                if (s.atEnd())
                    return kNoCopyStatement;
                const QString engine = s.take().text.toString().toLower();
                if (engine != QLatin1String("innodb") && engine != QLatin1String("aria") &&
                    engine != QLatin1String("myisam") && engine != QLatin1String("memory"))
                    return QStringLiteral("it makes a table of the engine %1, which keeps or reaches what is no part "
                                          "of the database")
                        .arg(engine);
            }
        }
        // Only CREATE TABLE counts as a table made, not CREATE INDEX.
        table = !index;
        return {};
    }

    // INSERT [IGNORE] INTO a table, optionally with columns in parentheses, then VALUES or VALUE.
    if (first.is("INSERT")) {
        s.word("IGNORE");
        if (!s.word("INTO") || !s.name())
            return kNoCopyStatement;
        if (s.symbol('(')) {
            do {
                if (!s.name())
                    return kNoCopyStatement;
            } while (s.symbol(','));
            if (!s.symbol(')'))
                return kNoCopyStatement;
        }
        if (!s.word("VALUES") && !s.word("VALUE"))
            return kNoCopyStatement;
        // The fast path takes every row at once. On failure nothing was taken, and the rows are
        // read token by token.
        if (s.rowsOfValues())
            return {};
        do {
            if (!s.symbol('('))
                return kNoCopyStatement;
            do {
                if (!literal(s))
                    return QStringLiteral("a row holds something other than values: %1")
                        .arg(s.atEnd() ? QString() : s.peek().text.left(20).toString());
            } while (s.symbol(','));
            if (!s.symbol(')'))
                return kNoCopyStatement;
        } while (s.symbol(','));
        // Anything after the last row, such as ON DUPLICATE KEY UPDATE, refuses the statement.
        return ended(kNoCopyStatement);
    }

    // LOCK TABLES with, for each name, an optional alias, then READ [LOCAL] or [LOW_PRIORITY]
    // WRITE [CONCURRENT].
    if (first.is("LOCK")) {
        if (!s.word("TABLES") && !s.word("TABLE"))
            return kNoCopyStatement;
        do {
            if (!s.name())
                return kNoCopyStatement;
            if (s.word("AS") && !s.name())
                return kNoCopyStatement;
            if (s.word("READ")) {
                s.word("LOCAL");
            } else {
                s.word("LOW_PRIORITY");
                if (!s.word("WRITE"))
                    return kNoCopyStatement;
                s.word("CONCURRENT");
            }
        } while (s.symbol(','));
        return ended(kNoCopyStatement);
    }
    if (first.is("UNLOCK"))
        return s.word("TABLES") || s.word("TABLE") ? ended(kNoCopyStatement) : kNoCopyStatement;

    if (first.is("ALTER")) {
        if (!s.word("TABLE") || !s.name())
            return kNoCopyStatement;
        // ALTER TABLE is accepted only as DISABLE KEYS or ENABLE KEYS, as dumps write around rows.
        if (!s.word("DISABLE") && !s.word("ENABLE"))
            return kNoCopyStatement;
        return s.word("KEYS") ? ended(kNoCopyStatement) : kNoCopyStatement;
    }

    // Statements that act on the server are refused as such; START TRANSACTION, not being one, is
    // refused as no copy's.
    if (first.is("FLUSH") || first.is("INSTALL") || first.is("UNINSTALL") || first.is("SHUTDOWN") ||
        first.is("KILL") || first.is("PURGE") || first.is("RESET") || first.is("CHANGE") || first.is("START") ||
        first.is("STOP"))
        return first.is("START") && s.peek().is("TRANSACTION") ? kNoCopyStatement : kServer;
    return kNoCopyStatement;
}

} // namespace

QString CopyStatements::check(QStringView text)
{
    Shape s(text);
    QHash<QString, QString> saved;
    bool table = false;
    // Earlier statements' saved variables are read from m_saved. This statement's go to a local
    // map, to be kept only if it is accepted.
    const QString found = classify(s, m_saved, saved, table);
    // Whatever the shape, the whole statement is read: what refuses it anywhere refuses it.
    s.drain();
    // The order of refusals: unreadable text first, then a global setting, then a database, an
    // account or the server, then a dotted name, then any other shape.
    if (s.unreadable())
        return kUnreadable;
    if (s.global())
        return kServer;
    if (found == kDatabase || found == kAccount || found == kServer)
        return found;
    if (!s.dotted().isEmpty())
        return s.dotted();
    if (!found.isEmpty())
        return found;
    // Kept only for an accepted statement, so a refused SET never lets a later one put its
    // variable back.
    for (auto it = saved.cbegin(); it != saved.cend(); ++it)
        m_saved.insert(it.key(), it.value());
    if (table)
        ++m_tables;
    return {};
}


// Owns an OpenSSL digest context, freed with the Context.
struct Sha256::Context {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : m_context(std::make_unique<Context>())
{
    EVP_DigestInit_ex(m_context->context, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

// An empty piece is not passed to OpenSSL at all.
void Sha256::add(QByteArrayView bytes)
{
    if (!bytes.isEmpty())
        EVP_DigestUpdate(m_context->context, bytes.data(), size_t(bytes.size()));
}

// Ends the digest, then starts a new one at once, so the same object can hash further bytes from
// nothing. The result is 64 lowercase hexadecimal digits.
QByteArray Sha256::hexResult()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->context, digest, &length);
    EVP_DigestInit_ex(m_context->context, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

// Appends the piece, then ends each complete line found. Scanning starts at the old end of
// m_pending, since the bytes before it were already scanned.
void FileEnds::add(QByteArrayView bytes)
{
    qsizetype scan = m_pending.size();
    m_pending.append(bytes.data(), bytes.size());
    for (;;) {
        const void* found = std::memchr(m_pending.constData() + scan, '\n', size_t(m_pending.size() - scan));
        if (!found)
            break;
        const qsizetype lineEnd = static_cast<const char*>(found) - m_pending.constData();
        const qsizetype moved = endLine(lineEnd);
        // endLine drops `moved` bytes from the front, so the next line's start shifts back by as
        // many. With "a\nb\n": at the first '\n' nothing moves and the start becomes 2; at the
        // second, "a\n" is hashed and dropped, and the start becomes 3 + 1 - 2 = 2.
        m_lineStart = lineEnd + 1 - moved;
        scan = m_lineStart;
    }
}

// Returns how many bytes it dropped from the front of m_pending: 0 for a blank line, which stays
// pending until the next line with more than blanks.
qsizetype FileEnds::endLine(qsizetype lineEnd)
{
    // Only the ends of a long line (a statement of many rows) are kept: whether it holds more
    // than blanks, and its first bytes when it is the first or the last.
    const QByteArrayView line(m_pending.constData() + m_lineStart, lineEnd - m_lineStart);
    // '\n' never occurs in the line; a lone '\r' counts as a blank, so a CRLF blank line is blank.
    bool blank = true;
    for (const char c : line) {
        if (!(c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v')) {
            blank = false;
            break;
        }
    }
    if (blank)
        return 0;
    // The first 4096 bytes, trimmed, are what the lines keep.
    const QByteArray kept = line.first(std::min<qsizetype>(line.size(), 4096)).toByteArray().trimmed();
    ++m_lines;
    if (m_lines == 1)
        m_first = kept;
    else if (m_lines == 2)
        m_second = kept;
    // Each line with more than blanks may be the last, so m_last follows every one.
    m_last = kept;
    // Every byte before this line is before the last line.
    const qsizetype moved = m_lineStart;
    m_hash.add(QByteArrayView(m_pending.constData(), moved));
    m_pending.remove(0, moved);
    m_lineStart = 0;
    return moved;
}

// Ends a last line that had no '\n'. The digest then covers every byte before the last line with
// more than blanks, and never that line itself.
void FileEnds::finish()
{
    if (m_lineStart < m_pending.size())
        endLine(m_pending.size());
    m_digest = m_hash.hexResult();
}

} // namespace counsel::office
