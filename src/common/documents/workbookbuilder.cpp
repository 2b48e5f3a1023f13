/*
 * Writes xlsx workbooks through libxlsxwriter. The constructor reserves a fresh owner-only file in
 * a checked report folder, cells are then written into the current sheet, and save() closes the
 * workbook into that file. Cell looks are layered sheet, column, row and cell by CellStyle::over,
 * and each distinct result becomes one cached library format keyed by styleKey. In top-to-bottom
 * order the library's constant-memory mode is used: reachRow keeps a current row, applies pending
 * row heights and looks as rows are passed, and refuses rows already left. The first failure is
 * kept in the outcome and makes every later writing call do nothing.
 */
#include "common/workbookbuilder.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include "common/folderpath.h"
#include "common/messages.h"
#include "common/settings.h"
#include "common/transactionguard.h"

#include <xlsxwriter.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>

namespace counsel {

namespace {

// Printed after a literal "&" or a code that a following character would change ("&14" then
// "2" reads as size 142; "&P" then "+1" as the page number plus one): the word joiner shows
// nothing and parts them.
constexpr char16_t kWordJoiner = 0x2060;

// Set and fitted column widths are both capped at this many characters.
constexpr double kMaxColumnWidth = 255;

// Holds the hook that setOpenHook installs. While it holds a callable, openForOperator calls it
// instead of running the desktop opener.
WorkbookBuilder::OpenHook& openHook()
{
    static WorkbookBuilder::OpenHook hook;
    return hook;
}

// The desktop's opener: the setting programs/opener (COUNSEL_FILE_OPENER), else xdg-open.
QString openerProgram()
{
    // A non-empty environment variable wins; the setting is read only when the variable is unset
    // or empty.
    if (!qEnvironmentVariable("COUNSEL_FILE_OPENER").isEmpty())
        return qEnvironmentVariable("COUNSEL_FILE_OPENER");
    const QString configured = Settings::fileValue(QStringLiteral("programs/opener"));
    return configured.isEmpty() ? QStringLiteral("xdg-open") : configured;
}

// QDesktopServices only says that the opener started: on a terminal without a spreadsheet
// program the opener starts, finds no application for the file and ends with a failure, and
// the operator would never learn where the workbook went. So the opener is run here and given
// a short grace to fail: a failure, or an opener that cannot start, is "not shown"; an opener
// still running then is showing the file (the generic one waits for the application it
// started). It is left running, also after the client ends: it has no parent to kill it.
bool desktopOpens(const QUrl& url)
{
    // Made on the heap with no parent. If it outlives this call, the deleteLater connected below
    // deletes it once it finishes.
    auto* opener = new QProcess;
    opener->setProgram(openerProgram());
    opener->setArguments({url.toLocalFile()});
    // All three streams go to the null device, so the opener reads nothing and writes nothing into
    // the client's terminal.
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    QEventLoop wait;
    QTimer grace;
    grace.setSingleShot(true);
    // The local loop ends on whichever comes first: the grace timeout, the opener ending, or an
    // error such as a failure to start.
    QObject::connect(&grace, &QTimer::timeout, &wait, &QEventLoop::quit);
    QObject::connect(opener, &QProcess::finished, &wait, &QEventLoop::quit);
    QObject::connect(opener, &QProcess::errorOccurred, &wait, &QEventLoop::quit);
    opener->start();
    grace.start(WorkbookBuilder::kOpenerGraceMs);
    // The loop is entered only while the opener is starting or running. A start that already
    // failed skips it. While it runs, the loop processes the events of the whole client.
    if (opener->state() != QProcess::NotRunning)
        wait.exec();
    if (opener->state() == QProcess::NotRunning) {
        // Counts as shown only on a normal exit with code 0 and no recorded error. A failed start,
        // a crash or a nonzero code counts as not shown.
        const bool shown = opener->error() == QProcess::UnknownError && opener->exitStatus() == QProcess::NormalExit
            && opener->exitCode() == 0;
        delete opener;
        return shown;
    }
    // Still running after the grace, so it is taken as showing the file; it deletes itself when it
    // ends.
    QObject::connect(opener, &QProcess::finished, opener, &QObject::deleteLater);
    return true;
}

// A text cut to what the spreadsheet holds in one place, never inside a surrogate pair; a NUL
// would end the text early on its way into the file, so it is dropped.
QString fitted(QString text, int maxLength)
{
    // NULs are removed before the length check, so the cut counts only the characters that are
    // kept.
    text.remove(QChar(0));
    if (text.size() > maxLength) {
        int length = maxLength;
        // If the cut would split a pair, the high half is dropped as well. Example: maxLength 5 on
        // a text whose fifth unit starts a pair keeps 4 units.
        if (text.at(length - 1).isHighSurrogate())
            --length;
        text.truncate(length);
    }
    return text;
}

// Counts code points, so a surrogate pair is one character. Header and footer lengths and
// fittedWidth are measured this way.
int characterCount(const QString& text)
{
    return int(text.toUcs4().size());
}

// Builds a text key from every field of a style in a fixed order: "-" for an unset field and
// U+001F after each field. Styles with the same set values therefore share a key. Numbers use 17
// significant digits so distinct sizes get distinct keys; colours, alignments and borders are
// written as whole numbers.
QString styleKey(const CellStyle& s)
{
    QString key;
    const auto add = [&key](const auto& value, auto&& shown) {
        key += value ? shown(*value) : QStringLiteral("-");
        key += QChar(0x1F);
    };
    const auto text = [](const QString& v) { return v; };
    const auto number = [](double v) { return QString::number(v, 'g', 17); };
    const auto flag = [](bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); };
    const auto whole = [](auto v) { return QString::number(static_cast<long long>(v)); };
    add(s.fontName, text);
    add(s.fontSize, number);
    add(s.bold, flag);
    add(s.italic, flag);
    add(s.underline, flag);
    add(s.fontColour, whole);
    add(s.fillColour, whole);
    add(s.horizontal, whole);
    add(s.vertical, whole);
    add(s.wrap, flag);
    add(s.numberFormat, text);
    add(s.border, whole);
    add(s.topBorder, whole);
    add(s.bottomBorder, whole);
    return key;
}

// Returns the top value if it is set, else the one below, so an unset top never hides a set value.
template <typename T>
std::optional<T> pick(const std::optional<T>& top, const std::optional<T>& below)
{
    return top ? top : below;
}

} // namespace

// Each field set here wins and unset fields come from `below`. A column's look over the sheet's
// gives the column's values where set and the sheet's everywhere else.
CellStyle CellStyle::over(const CellStyle& below) const
{
    CellStyle s;
    s.fontName = pick(fontName, below.fontName);
    s.fontSize = pick(fontSize, below.fontSize);
    s.bold = pick(bold, below.bold);
    s.italic = pick(italic, below.italic);
    s.underline = pick(underline, below.underline);
    s.fontColour = pick(fontColour, below.fontColour);
    s.fillColour = pick(fillColour, below.fillColour);
    s.horizontal = pick(horizontal, below.horizontal);
    s.vertical = pick(vertical, below.vertical);
    s.wrap = pick(wrap, below.wrap);
    s.numberFormat = pick(numberFormat, below.numberFormat);
    s.border = pick(border, below.border);
    s.topBorder = pick(topBorder, below.topBorder);
    s.bottomBorder = pick(bottomBorder, below.bottomBorder);
    return s;
}

// True when no field is set. lookOf uses this to decide whether a cell may reuse its column's
// cached look.
bool CellStyle::isEmpty() const
{
    return !fontName && !fontSize && !bold && !italic && !underline && !fontColour && !fillColour && !horizontal
        && !vertical && !wrap && !numberFormat && !border && !topBorder && !bottomBorder;
}

// ---- Page header and footer texts ----

HeaderFooterText& HeaderFooterText::text(const QString& text)
{
    append({Part::Kind::Text, text});
    return *this;
}

HeaderFooterText& HeaderFooterText::font(const QString& name, bool bold)
{
    // The bold choice travels in the part's number as 1 or 0.
    append({Part::Kind::Font, name, bold ? 1 : 0});
    return *this;
}

HeaderFooterText& HeaderFooterText::fontSize(int points)
{
    append({Part::Kind::FontSize, {}, points});
    return *this;
}

HeaderFooterText& HeaderFooterText::lineBreak()
{
    append({Part::Kind::LineBreak, {}});
    return *this;
}

HeaderFooterText& HeaderFooterText::pageNumber()
{
    append({Part::Kind::PageNumber, {}});
    return *this;
}

HeaderFooterText& HeaderFooterText::pageCount()
{
    append({Part::Kind::PageCount, {}});
    return *this;
}

// Every part is kept in m_parts, so it can be shortened and replayed, and its escaped code is
// added to m_code. m_guardNext holds what the previous code forbids the next typed character to
// start with.
void HeaderFooterText::append(const Part& part)
{
    m_parts.push_back(part);
    // A code, and what the text typed next must not start with right after it.
    const auto code = [this](const QString& text, Guard next) {
        m_code += text;
        m_guardNext = next;
    };
    switch (part.kind) {
    case Part::Kind::Text:
        // Characters are escaped one at a time, so the guard is checked only against the first
        // character after a code.
        for (const QChar c : part.text) {
            if (c == QLatin1Char('&')) {
                // After the doubled ampersand, a G or [ typed next gets the word joiner in front
                // of it.
                code(QStringLiteral("&&"), Guard::PictureCode);
                continue;
            }
            // libxlsxwriter takes "&G" and "&[" anywhere in the string for picture codes, also
            // after a literal "&&", refuses the header and then crashes freeing it.
            const bool pictureLike = c == QLatin1Char('G') || c == QLatin1Char('[');
            const bool changesNumber = c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-');
            // Example: after fontSize(14), the text "2 pt" gives "&14", U+2060, "2 pt". The text
            // "A&G" gives "A&&", U+2060, "G".
            if ((m_guardNext == Guard::PictureCode && pictureLike) || (m_guardNext == Guard::Number && changesNumber))
                m_code += QChar(kWordJoiner);
            m_code += c;
            // Any plain character clears the guard, so only the character right after a code is
            // ever separated.
            m_guardNext = Guard::None;
        }
        return;
    case Part::Kind::Font:
        // Gives &"name,Bold" or &"name,Regular". The closing quote ends the code, so nothing after
        // it needs a guard.
        code(QStringLiteral("&\"") + part.text + (part.number ? QStringLiteral(",Bold\"") : QStringLiteral(",Regular\"")),
             Guard::None);
        return;
    // Size, page-number and page-count codes end only at a non-number, so a following digit, + or
    // - is guarded.
    case Part::Kind::FontSize: code(QLatin1Char('&') + QString::number(part.number), Guard::Number); return;
    case Part::Kind::LineBreak: code(QStringLiteral("\n"), Guard::None); return;
    case Part::Kind::PageNumber: code(QStringLiteral("&P"), Guard::Number); return;
    case Part::Kind::PageCount: code(QStringLiteral("&N"), Guard::Number); return;
    }
}

// Returns the longest Text part in code points; codes and line breaks do not count. It is zero
// when there is no text part or every text part is empty.
int HeaderFooterText::longestText() const
{
    int longest = 0;
    for (const Part& part : m_parts)
        if (part.kind == Part::Kind::Text)
            longest = std::max(longest, characterCount(part.text));
    return longest;
}

// Shortens the first Text part of the longest length, then rebuilds the whole code from the parts.
// Returns false when no text is left to shorten, which the caller takes to mean the section cannot
// fit.
bool HeaderFooterText::shortenLongestText(int characters)
{
    const int longest = longestText();
    if (longest == 0)
        return false;
    // The parts are moved out and appended again below, because append both stores a part and
    // extends the code.
    std::vector<Part> parts = std::move(m_parts);
    for (Part& part : parts) {
        if (part.kind != Part::Kind::Text || characterCount(part.text) != longest)
            continue;
        // Room for the ellipsis, which shows the reader that the name goes on.
        const int keep = longest - std::max(characters, 1) - 1;
        if (keep <= 0) {
            // The part is too short to keep anything beside an ellipsis, so it becomes empty. Its
            // length of 0 lets the next round pick another part.
            part.text.clear();
        } else {
            const QList<uint> ucs4 = part.text.toUcs4();
            // Spaces at either end are trimmed before the ellipsis, so the part may end up shorter
            // than keep + 1.
            part.text = QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()), keep).trimmed()
                + QChar(0x2026);
        }
        break;
    }
    // The code is rebuilt from scratch so the guards are worked out again around the shortened
    // text.
    m_code.clear();
    m_guardNext = Guard::None;
    for (const Part& part : parts)
        append(part);
    return true;
}

// ---- The builder ----

struct WorkbookBuilder::Sheet {
    // Belongs to m_workbook and is written through the library calls below.
    lxw_worksheet* worksheet = nullptr;
    QString name;
    // The sheet-wide look that lies under every column, row and cell look.
    CellStyle style;
    // Zero until setDefaultRowHeight is called. Rows that get a look but no height use it, and the
    // library default is used while it is still zero.
    double defaultRowHeight = 0;
    // Widths set by 1-based column. They are sent to the library only in finishSheet.
    std::map<int, double> widths;
    std::map<int, CellStyle> columnStyles;
    // In top-to-bottom order, entries above the current row are erased once applied; rowHeights
    // works the same way.
    std::map<int, CellStyle> rowStyles;
    std::map<int, double> rowHeights;
    // The widest width noted from the values written in each column. It replaces a set width only
    // when autoFit is on.
    std::map<int, double> fittedWidths;
    bool autoFit = false;
    // The looks of cells without a look of their own, by column, in rows without one.
    std::map<int, Look> columnLooks;
    // Top to bottom: the row being written; rows above it are in the file already.
    int currentRow = 0;
};

// Reserves the workbook's file in four steps: check the base name, make and check the folder, take
// a free time-stamped name, then open the library workbook on it. Any failure is recorded and
// leaves m_workbook null, so every later call does nothing and save reports the failure.
WorkbookBuilder::WorkbookBuilder(const QString& name, RowOrder order, const QString& folder)
    : m_order(order)
{
    const QString base = name.trimmed();
    // Names that could leave the folder or that carry control characters are refused before any
    // path is built.
    const bool badName = base.isEmpty() || base == QLatin1String(".") || base == QLatin1String("..")
        || base.contains(QLatin1Char('/')) || base.contains(QLatin1Char('\\'))
        || std::any_of(base.begin(), base.end(), [](QChar c) { return c.unicode() < 0x20; });
    if (badName) {
        fail(kBadFileName, QStringLiteral("Bad file name or number"));
        return;
    }

    // An empty folder means reportFolder(). The path is made absolute and cleaned, so the parent
    // comparison below compares like forms.
    const QString folderPath = QDir::cleanPath(QDir(folder.isEmpty() ? reportFolder() : folder).absolutePath());
    const QByteArray nativeFolder = QFile::encodeName(folderPath);
    // mkpath makes only the parent chain. The last folder is made by mkdir with mode 0700 and is
    // never created open to others. mkdir's result is ignored because lstat checks the folder
    // next.
    if (!QFileInfo::exists(folderPath))
        QDir().mkpath(QFileInfo(folderPath).absolutePath());
    ::mkdir(nativeFolder.constData(), 0700);
    // The folder must be this user's own real folder: a link, or a folder someone else could
    // fill, would let another account plant or read reports.
    struct stat info {};
    // lstat does not follow a link, so a symbolic link in the folder's place fails the directory
    // test.
    if (::lstat(nativeFolder.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        fail(kPathNotFound, QStringLiteral("Path not found"));
        return;
    }
    // A folder owned by another user fails. This user's folder with group or other bits is
    // tightened to 0700, and it fails only if that chmod fails.
    if (info.st_uid != ::getuid() || ((info.st_mode & 077) != 0 && ::chmod(nativeFolder.constData(), 0700) != 0)) {
        fail(kFileAccess, QStringLiteral("Path/File access error"));
        return;
    }

    // The folder's resolved path. A result placed under a folder reached through linked parents
    // still counts as inside it.
    const QString canonicalFolder = QFileInfo(folderPath).canonicalFilePath();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Tries up to 100 names: the base, a hyphen, the stamp, then "-2", "-3" and so on. Only an
    // existing file (EEXIST) moves on to the next number; any other open error stops the search.
    for (int attempt = 1; attempt <= 100 && m_filePath.isEmpty(); ++attempt) {
        const QString fileName = base + QLatin1Char('-') + stamp
            + (attempt > 1 ? QLatin1Char('-') + QString::number(attempt) : QString()) + QStringLiteral(".xlsx");
        const QString path = PathInsideFolder(folderPath, fileName);
        const QString parent = QFileInfo(path).absolutePath();
        // PathInsideFolder's result must lie directly in the folder, matched by either its cleaned
        // or its canonical path. An empty result or any other parent counts as a bad name.
        if (path.isEmpty() || (parent != folderPath && parent != canonicalFolder)) {
            fail(kBadFileName, QStringLiteral("Bad file name or number"));
            return;
        }
        // Taking the name with O_EXCL makes the file this run's own, readable by its owner only;
        // the spreadsheet library later writes into it and keeps that mode.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            m_filePath = path;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (m_filePath.isEmpty()) {
        fail(kFileAccess, QStringLiteral("Path/File access error"));
        return;
    }

    lxw_workbook_options options{};
    // Top-to-bottom order uses the library's constant-memory mode, which writes each row out when
    // a later row starts. That is why a row left behind cannot be written again.
    options.constant_memory = order == RowOrder::TopToBottom ? LXW_TRUE : LXW_FALSE;
    m_workbook = workbook_new_opt(QFile::encodeName(m_filePath).constData(), &options);
    // If the library cannot open the workbook, the reserved empty file is removed.
    if (!m_workbook) {
        QFile::remove(m_filePath);
        m_filePath.clear();
        fail(kFileAccess, QStringLiteral("Path/File access error"));
    }
}

// m_workbook is null after save and after a failed construction, so a saved file is kept.
WorkbookBuilder::~WorkbookBuilder()
{
    if (m_workbook) {
        // Never saved: nothing of it reaches the disk beyond the reserved, empty file.
        lxw_workbook_free(m_workbook);
        QFile::remove(m_filePath);
    }
}

// Only the first failure is kept; later failures leave its number and description unchanged.
void WorkbookBuilder::fail(int number, const QString& description)
{
    if (m_outcome.number == 0) {
        m_outcome.number = number;
        m_outcome.description = description;
    }
}

// Turns a library error into kWriteFailed with `what` in front of the library's message, as in
// "Cell: " followed by the message.
void WorkbookBuilder::check(int error, const char* what)
{
    if (error != LXW_NO_ERROR)
        fail(kWriteFailed, QString::fromUtf8(what) + QStringLiteral(": ")
                               + QString::fromUtf8(lxw_strerror(static_cast<lxw_error>(error))));
}

// Every writing call starts here. It returns false after a failure, without a workbook, or after
// save. A workbook written to before any addSheet gets a default sheet here.
bool WorkbookBuilder::ready()
{
    if (failed() || !m_workbook || m_saved)
        return false;
    if (m_sheets.empty())
        addSheet();
    return !failed();
}

// Returns the last added sheet, the only one still being written. Callers pass ready() first, so
// the list is not empty.
WorkbookBuilder::Sheet& WorkbookBuilder::sheet()
{
    return *m_sheets.back();
}

// Finishes the sheet before it, writing its pending rows and its columns. Nothing can be added to
// an earlier sheet after this.
void WorkbookBuilder::addSheet(const QString& name)
{
    if (failed() || !m_workbook || m_saved)
        return;
    if (!m_sheets.empty())
        finishSheet(sheet());

    // Characters that sheet names may not hold, and control characters, become underscores.
    static const QString kRefused = QStringLiteral("[]:*?/\\");
    QString base = name;
    for (QChar& c : base)
        if (kRefused.contains(c) || c.unicode() < 0x20)
            c = QLatin1Char('_');
    base = base.trimmed();
    // Apostrophes at either end are stripped after trimming.
    while (base.startsWith(QLatin1Char('\'')))
        base.remove(0, 1);
    while (base.endsWith(QLatin1Char('\'')))
        base.chop(1);
    // Example: an empty or all-apostrophe name for the third sheet becomes "Sheet3".
    base = fitted(base, kMaxSheetNameLength);
    if (base.isEmpty())
        base = QStringLiteral("Sheet") + QString::number(m_sheets.size() + 1);

    const auto taken = [this](const QString& candidate) {
        // The spreadsheet keeps "History" for itself.
        if (candidate.compare(QLatin1String("History"), Qt::CaseInsensitive) == 0)
            return true;
        return std::any_of(m_sheets.begin(), m_sheets.end(), [&candidate](const auto& s) {
            return s->name.compare(candidate, Qt::CaseInsensitive) == 0;
        });
    };
    QString unique = base;
    // Names clash regardless of case. A second "Marks" becomes "Marks (2)" and a third "Marks
    // (3)". A base at the length limit is cut to make room for the suffix.
    for (int n = 2; taken(unique); ++n) {
        const QString suffix = QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
        unique = fitted(base, kMaxSheetNameLength - int(suffix.size())) + suffix;
    }

    auto added = std::make_unique<Sheet>();
    added->name = unique;
    added->worksheet = workbook_add_worksheet(m_workbook, unique.toUtf8().constData());
    // The failed sheet is not kept, and the recorded failure stops all further writing.
    if (!added->worksheet) {
        fail(kWriteFailed, QStringLiteral("Sheet ") + unique + QStringLiteral(" could not be added"));
        return;
    }
    m_sheets.push_back(std::move(added));
}

QString WorkbookBuilder::sheetName() const
{
    // Empty before any sheet exists.
    return m_sheets.empty() ? QString() : m_sheets.back()->name;
}

// Makes one library format per distinct style key and caches it in m_formats. A style with nothing
// set gives null, the library's default look.
lxw_format* WorkbookBuilder::format(const CellStyle& s)
{
    static const QString kNoLook = styleKey(CellStyle{});
    const QString key = styleKey(s);
    if (key == kNoLook)
        return nullptr;
    const auto found = m_formats.find(key);
    if (found != m_formats.end())
        return found->second;

    lxw_format* f = workbook_add_format(m_workbook);
    if (s.fontName)
        format_set_font_name(f, s.fontName->toUtf8().constData());
    if (s.fontSize)
        format_set_font_size(f, *s.fontSize);
    // Bold, italic, underline and wrap are set only when true; false and unset both leave the
    // library default.
    if (s.bold.value_or(false))
        format_set_bold(f);
    if (s.italic.value_or(false))
        format_set_italic(f);
    if (s.underline.value_or(false))
        format_set_underline(f, LXW_UNDERLINE_SINGLE);
    if (s.fontColour)
        format_set_font_color(f, *s.fontColour);
    if (s.fillColour)
        format_set_bg_color(f, *s.fillColour);
    // Any horizontal value other than Left or Right becomes centre; the vertical choice below
    // falls back the same way.
    if (s.horizontal)
        format_set_align(f, *s.horizontal == HAlign::Left    ? LXW_ALIGN_LEFT
                            : *s.horizontal == HAlign::Right ? LXW_ALIGN_RIGHT
                                                             : LXW_ALIGN_CENTER);
    // Horizontal and vertical alignment both go through format_set_align, which takes either kind.
    if (s.vertical)
        format_set_align(f, *s.vertical == VAlign::Top      ? LXW_ALIGN_VERTICAL_TOP
                            : *s.vertical == VAlign::Bottom ? LXW_ALIGN_VERTICAL_BOTTOM
                                                            : LXW_ALIGN_VERTICAL_CENTER);
    if (s.wrap.value_or(false))
        format_set_text_wrap(f);
    if (s.numberFormat)
        format_set_num_format(f, s.numberFormat->toUtf8().constData());
    // The all-round border is set first, so a top or bottom line set after it overrides that side.
    if (s.border)
        format_set_border(f, *s.border == Border::Thin     ? LXW_BORDER_THIN
                             : *s.border == Border::Medium ? LXW_BORDER_MEDIUM
                                                           : LXW_BORDER_THICK);
    const auto line = [](Border b) {
        return b == Border::Thin ? LXW_BORDER_THIN : b == Border::Medium ? LXW_BORDER_MEDIUM : LXW_BORDER_THICK;
    };
    if (s.topBorder)
        format_set_top(f, line(*s.topBorder));
    if (s.bottomBorder)
        format_set_bottom(f, line(*s.bottomBorder));
    m_formats.emplace(key, f);
    return f;
}

// Layers looks from the bottom up: sheet, then column, then row, then the cell's own. Each layer
// overrides only the fields it sets.
CellStyle WorkbookBuilder::cellStyle(int row, int column, const CellStyle& own) const
{
    const Sheet& s = *m_sheets.back();
    CellStyle look = s.style;
    if (const auto c = s.columnStyles.find(column); c != s.columnStyles.end())
        look = c->second.over(look);
    if (const auto r = s.rowStyles.find(row); r != s.rowStyles.end())
        look = r->second.over(look);
    return own.over(look);
}

// Finds a cell's format, font size and boldness; size defaults to 11 and bold to false when unset.
// A cell with no look of its own, in a row without a row look, reuses its column's cached result.
WorkbookBuilder::Look WorkbookBuilder::lookOf(int row, int column, const CellStyle& own)
{
    Sheet& s = *m_sheets.back();
    // The cache stays valid because setSheetStyle clears every cached look and setColumnStyle
    // clears that column's.
    const bool plain = own.isEmpty() && !s.rowStyles.count(row);
    if (plain) {
        if (const auto cached = s.columnLooks.find(column); cached != s.columnLooks.end())
            return cached->second;
    }
    const CellStyle look = cellStyle(row, column, own);
    const Look found{format(look), look.fontSize.value_or(11), look.bold.value_or(false)};
    if (plain)
        s.columnLooks[column] = found;
    return found;
}

// Sends a row's height and look to the library only when at least one was given. A look without a
// height uses the sheet default height, or the library default if none is set.
void WorkbookBuilder::applyRow(int row)
{
    Sheet& s = sheet();
    const auto height = s.rowHeights.find(row);
    const auto style = s.rowStyles.find(row);
    if (height == s.rowHeights.end() && style == s.rowStyles.end())
        return;
    const double points = height != s.rowHeights.end() ? height->second
        : s.defaultRowHeight > 0                       ? s.defaultRowHeight
                                                       : LXW_DEF_ROW_HEIGHT;
    // The row's look is layered over the sheet's only; column looks stay on their columns.
    lxw_format* f = style != s.rowStyles.end() ? format(style->second.over(s.style)) : nullptr;
    // Rows are 1-based here and 0-based in the library.
    check(worksheet_set_row(s.worksheet, lxw_row_t(row - 1), points, f), "Row");
}

// In top-to-bottom order, moves the current row forward to `row`; in any order this does nothing.
// A row above the current one fails.
bool WorkbookBuilder::reachRow(int row)
{
    Sheet& s = sheet();
    if (m_order == RowOrder::Any || row == s.currentRow)
        return true;
    if (row < s.currentRow) {
        fail(kWriteFailed, QStringLiteral("Row %1 came after row %2 was left").arg(row).arg(s.currentRow));
        return false;
    }
    // Rows given a look or a height but passed over without a value still get them; the file
    // takes rows in ascending order only.
    std::set<int> passed;
    // Example: at row 2 moving to row 5, with a look on row 3 and a height on row 4, rows 3 and 4
    // are applied in that order before row 5. The set lists a row with both only once.
    for (auto it = s.rowStyles.upper_bound(s.currentRow); it != s.rowStyles.end() && it->first < row; ++it)
        passed.insert(it->first);
    for (auto it = s.rowHeights.upper_bound(s.currentRow); it != s.rowHeights.end() && it->first < row; ++it)
        passed.insert(it->first);
    for (const int r : passed)
        applyRow(r);
    s.currentRow = row;
    applyRow(row);
    // Entries above the new current row are dropped: those rows are written and can no longer
    // change.
    s.rowStyles.erase(s.rowStyles.begin(), s.rowStyles.lower_bound(row));
    s.rowHeights.erase(s.rowHeights.begin(), s.rowHeights.lower_bound(row));
    return !failed();
}

bool WorkbookBuilder::validCell(int row, int column)
{
    // Rows and columns are 1-based. Zero, or anything past kMaxRows or kMaxColumns, records a
    // failure.
    if (row < 1 || row > kMaxRows || column < 1 || column > kMaxColumns) {
        fail(kWriteFailed, QStringLiteral("Cell row %1, column %2 lies outside the sheet").arg(row).arg(column));
        return false;
    }
    return true;
}

void WorkbookBuilder::setSheetStyle(const CellStyle& style)
{
    if (ready()) {
        sheet().style = style;
        // The cached column looks were built on the old sheet look, so all of them are dropped.
        sheet().columnLooks.clear();
    }
}

void WorkbookBuilder::setDefaultRowHeight(double points)
{
    if (!ready())
        return;
    sheet().defaultRowHeight = points;
    // LXW_FALSE leaves unused rows visible.
    worksheet_set_default_row(sheet().worksheet, points, LXW_FALSE);
}

void WorkbookBuilder::setColumnWidth(int column, double characters)
{
    // The column is checked as a cell of row 1. Negative widths become 0 and large ones the 255
    // cap.
    if (ready() && validCell(1, column))
        sheet().widths[column] = std::clamp(characters, 0.0, kMaxColumnWidth);
}

void WorkbookBuilder::setColumnStyle(int column, const CellStyle& style)
{
    if (ready() && validCell(1, column)) {
        // Replaces any earlier look for the column. finishSheet writes it to the column, and
        // lookOf layers it into the column's cells.
        sheet().columnStyles[column] = style;
        sheet().columnLooks.erase(column);
    }
}

// A row's look or height is set before its values are written: a top-to-bottom sheet has
// already written out a row it has left.
bool WorkbookBuilder::rowStillOpen(int row)
{
    if (!ready() || !validCell(row, 1))
        return false;
    const Sheet& s = sheet();
    // Only a row already left is refused; a look or height for a later row is kept until reachRow
    // gets there.
    if (m_order == RowOrder::TopToBottom && row < s.currentRow) {
        fail(kWriteFailed, QStringLiteral("Row %1 came after row %2 was left").arg(row).arg(s.currentRow));
        return false;
    }
    return true;
}

void WorkbookBuilder::setRowStyle(int row, const CellStyle& style)
{
    if (!rowStillOpen(row))
        return;
    sheet().rowStyles[row] = style;
    // Applied now in any order, or when the row is the current one. A later row waits for reachRow
    // or finishSheet.
    if (m_order == RowOrder::Any || row == sheet().currentRow)
        applyRow(row);
}

void WorkbookBuilder::setRowHeight(int row, double points)
{
    if (!rowStillOpen(row))
        return;
    sheet().rowHeights[row] = points;
    if (m_order == RowOrder::Any || row == sheet().currentRow)
        applyRow(row);
}

void WorkbookBuilder::autoFitColumns()
{
    // Widths are fitted only in finishSheet, from the widths noted as values were written.
    if (ready())
        sheet().autoFit = true;
}

void WorkbookBuilder::freezeRows(int rows)
{
    // Freezes the top `rows` rows; zero or less does nothing.
    if (ready() && rows > 0)
        worksheet_freeze_panes(sheet().worksheet, lxw_row_t(rows), 0);
}

void WorkbookBuilder::setPageSetup(const PageSetup& setup)
{
    if (!ready())
        return;
    lxw_worksheet* ws = sheet().worksheet;
    if (setup.orientation == Orientation::Landscape)
        worksheet_set_landscape(ws);
    else
        worksheet_set_portrait(ws);
    // The Paper value goes to the library as its number.
    worksheet_set_paper(ws, uint8_t(setup.paper));
    worksheet_set_margins(ws, setup.leftMargin, setup.rightMargin, setup.topMargin, setup.bottomMargin);

    // Builds the library code, where &L, &C and &R start each non-empty section. An all-empty
    // header gives an empty code, and place then skips it.
    const auto sections = [](const HeaderFooterText& left, const HeaderFooterText& centre, const HeaderFooterText& right) {
        QString code;
        if (!left.isEmpty())
            code += QStringLiteral("&L") + left.code();
        if (!centre.isEmpty())
            code += QStringLiteral("&C") + centre.code();
        if (!right.isEmpty())
            code += QStringLiteral("&R") + right.code();
        return code;
    };
    // A header or footer longer than the spreadsheet takes (a college's long name) is shortened,
    // its longest text first, until it fits: the sheet is printed with a shorter title rather
    // than the report stopping for its layout. Only codes and no text left: it is left out.
    const auto fitting = [&sections](HeaderFooterText left, HeaderFooterText centre, HeaderFooterText right) {
        // The sections are taken by value, so shortening changes only these copies and not the
        // caller's setup.
        QString code = sections(left, centre, right);
        // Each round shortens the section whose longest text is longest; on a tie the first of
        // left, centre and right wins. Example: a code 20 characters too long loses 21 from that
        // text and gains the ellipsis, 20 fewer in all.
        while (characterCount(code) > kMaxHeaderFooterLength) {
            HeaderFooterText* longest = &left;
            for (HeaderFooterText* section : {&centre, &right})
                if (section->longestText() > longest->longestText())
                    longest = section;
            if (!longest->shortenLongestText(characterCount(code) - kMaxHeaderFooterLength))
                return QString();
            code = sections(left, centre, right);
        }
        return code;
    };
    const auto place = [this, ws](const QString& code, double margin, bool header) {
        if (code.isEmpty())
            return;
        // The header or footer margin goes into the options.
        lxw_header_footer_options options{};
        options.margin = margin;
        const QByteArray text = code.toUtf8();
        check(header ? worksheet_set_header_opt(ws, text.constData(), &options)
                     : worksheet_set_footer_opt(ws, text.constData(), &options),
              header ? "Page header" : "Page footer");
    };
    place(fitting(setup.headerLeft, setup.headerCentre, setup.headerRight), setup.headerMargin, true);
    place(fitting(setup.footerLeft, setup.footerCentre, setup.footerRight), setup.footerMargin, false);

    // Fitting to pages wins over zoom. A zero side means no limit in that direction, and negative
    // values count as zero. Zoom is used only when it is not 100, clamped to 10 through 400.
    if (setup.fitPagesWide > 0 || setup.fitPagesTall > 0)
        worksheet_fit_to_pages(ws, uint16_t(std::max(0, setup.fitPagesWide)), uint16_t(std::max(0, setup.fitPagesTall)));
    else if (setup.zoom != 100)
        worksheet_set_print_scale(ws, uint16_t(std::clamp(setup.zoom, 10, 400)));
    // Without printGridlines, gridlines show on screen only.
    worksheet_gridlines(ws, setup.printGridlines ? LXW_SHOW_ALL_GRIDLINES : LXW_SHOW_SCREEN_GRIDLINES);
    if (setup.centreHorizontally)
        worksheet_center_horizontally(ws);
    if (setup.centreVertically)
        worksheet_center_vertically(ws);
    // These rows repeat on every printed page. A last row before the first is raised to the first,
    // so titleFirstRow 1 with titleLastRow 0 repeats only row 1.
    if (setup.titleFirstRow > 0)
        check(worksheet_repeat_rows(ws, lxw_row_t(setup.titleFirstRow - 1),
                                    lxw_row_t(std::max(setup.titleFirstRow, setup.titleLastRow) - 1)),
              "Print titles");
}

// Sets up a whole report: landscape A4, centred page-header lines, a "page / count" footer, and
// row 1 repeated on each page. It also sets wrapped Calibri cells, column widths and looks, and
// bold coloured headings in row 1. Row 1 must still be open, so in top-to-bottom order this comes
// before any cell is written.
void WorkbookBuilder::layOutReport(const ReportLayout& layout)
{
    if (!ready())
        return;
    CellStyle heading;
    heading.bold = true;
    heading.fontColour = kHeadingColour;
    // Every heading is centred, whatever its column's alignment.
    heading.horizontal = HAlign::Centre;

    PageSetup setup;
    setup.titleFirstRow = 1;
    setup.titleLastRow = 1;
    // Each page-header line after the first is preceded by a line break.
    for (int i = 0; i < layout.pageHeader.size(); ++i) {
        if (i > 0)
            setup.headerCentre.lineBreak();
        setup.headerCentre.text(layout.pageHeader.at(i));
    }
    // The footer reads like "3 / 12".
    setup.footerCentre.pageNumber().text(QStringLiteral(" / ")).pageCount();
    setup.orientation = Orientation::Landscape;
    setup.leftMargin = layout.leftMargin;
    setup.rightMargin = layout.rightMargin;
    setup.topMargin = layout.topMargin;
    setup.bottomMargin = layout.bottomMargin;
    setup.headerMargin = layout.headerMargin;
    setup.footerMargin = layout.footerMargin;
    setup.printGridlines = layout.printGridlines;
    setup.centreHorizontally = true;
    setup.paper = Paper::A4;
    setup.zoom = layout.zoom;
    setPageSetup(setup);

    CellStyle whole;
    whole.fontSize = layout.fontSize;
    whole.fontName = QStringLiteral("Calibri");
    whole.vertical = layout.vertical;
    whole.wrap = true;
    setSheetStyle(whole);
    setDefaultRowHeight(layout.rowHeight);

    for (size_t i = 0; i < layout.columns.size(); ++i) {
        const ReportColumn& column = layout.columns[i];
        // Layout columns are 0-based; sheet columns start at 1.
        const int number = int(i) + 1;
        setColumnWidth(number, column.width);
        CellStyle look;
        look.horizontal = column.alignment;
        if (!column.numberFormat.isEmpty())
            look.numberFormat = column.numberFormat;
        setColumnStyle(number, look);
    }
    // The heading look is set on row 1 before its texts are written. As a row look, it lies over
    // the column looks in those cells.
    setRowStyle(1, heading);
    for (size_t i = 0; i < layout.columns.size(); ++i)
        writeText(1, int(i) + 1, layout.columns[i].heading);
}

// Gives the width in character units: the longest line in code points, scaled by size over 11,
// times 1.1 if bold, plus one. It is rounded to hundredths and capped at 255. Example: "Total" at
// 11 points bold gives 5 × 1.1 + 1 = 6.5; empty text gives 0.
double WorkbookBuilder::fittedWidth(const QString& text, double points, bool bold)
{
    int longest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        longest = std::max(longest, characterCount(line));
    if (longest == 0)
        return 0;
    const double width = longest * (points / 11.0) * (bold ? 1.1 : 1.0) + 1.0;
    return std::min(kMaxColumnWidth, std::round(width * 100) / 100);
}

void WorkbookBuilder::noteWidth(int column, const QString& shown, const CellStyle& style)
{
    noteWidth(column, shown, style.fontSize.value_or(11), style.bold.value_or(false));
}

// Uses the same formula as fittedWidth, but counts characters in place. Only the widest value per
// column is kept.
void WorkbookBuilder::noteWidth(int column, const QString& shown, double fontSize, bool bold)
{
    // The longest line in characters, counted without copying the text (a surrogate pair is one).
    int longest = 0;
    int line = 0;
    for (const QChar c : shown) {
        if (c == QLatin1Char('\n')) {
            longest = std::max(longest, line);
            line = 0;
        } else if (!c.isLowSurrogate()) {
            ++line;
        }
    }
    longest = std::max(longest, line);
    if (longest == 0)
        return;
    const double width = std::min(kMaxColumnWidth,
                                  std::round((longest * (fontSize / 11.0) * (bold ? 1.1 : 1.0) + 1.0) * 100) / 100);
    // operator[] starts a new column at 0, so the first value's width is taken as it is.
    double& widest = sheet().fittedWidths[column];
    widest = std::max(widest, width);
}

void WorkbookBuilder::writeText(int row, int column, const QString& text, const CellStyle& style)
{
    // The checks run in order. A cell outside the sheet, or in a row already left, records a
    // failure and writes nothing.
    if (!ready() || !validCell(row, column) || !reachRow(row))
        return;
    const Look look = lookOf(row, column, style);
    // Cut to the cell text limit with NULs removed. The width is noted from this cut text.
    const QString value = fitted(text, kMaxTextLength);
    // Always a string cell: a value that starts with "=" or "+" stays the text it is.
    check(worksheet_write_string(sheet().worksheet, lxw_row_t(row - 1), lxw_col_t(column - 1),
                                 value.toUtf8().constData(), look.format),
          "Cell");
    noteWidth(column, value, look.fontSize, look.bold);
}

void WorkbookBuilder::writeNumber(int row, int column, double value, const CellStyle& style)
{
    if (!std::isfinite(value)) {
        // NaN and infinities are written as their text, such as "nan" or "inf".
        writeText(row, column, QString::number(value), style);
        return;
    }
    if (!ready() || !validCell(row, column) || !reachRow(row))
        return;
    const Look look = lookOf(row, column, style);
    check(worksheet_write_number(sheet().worksheet, lxw_row_t(row - 1), lxw_col_t(column - 1), value, look.format),
          "Cell");
    // The width is estimated from the number at 11 significant digits, not from its number format.
    noteWidth(column, QString::number(value, 'g', 11), look.fontSize, look.bold);
}

void WorkbookBuilder::writeBlank(int row, int column, const CellStyle& style)
{
    if (!ready() || !validCell(row, column) || !reachRow(row))
        return;
    // A blank carries only a look. It skips the column cache and notes no width.
    check(worksheet_write_blank(sheet().worksheet, lxw_row_t(row - 1), lxw_col_t(column - 1),
                                format(cellStyle(row, column, style))),
          "Cell");
}

void WorkbookBuilder::mergeText(int firstRow, int firstColumn, int lastRow, int lastColumn, const QString& text,
                                const CellStyle& style)
{
    merge(firstRow, firstColumn, lastRow, lastColumn, &text, nullptr, style);
}

void WorkbookBuilder::mergeNumber(int firstRow, int firstColumn, int lastRow, int lastColumn, double value,
                                  const CellStyle& style)
{
    merge(firstRow, firstColumn, lastRow, lastColumn, nullptr, &value, style);
}

// Exactly one of text and value is non-null.
void WorkbookBuilder::merge(int firstRow, int firstColumn, int lastRow, int lastColumn, const QString* text,
                            const double* value, const CellStyle& style)
{
    if (!ready() || !validCell(firstRow, firstColumn) || !validCell(lastRow, lastColumn))
        return;
    if (lastRow < firstRow || lastColumn < firstColumn) {
        fail(kWriteFailed, QStringLiteral("A merged block ends before it starts"));
        return;
    }
    // A one-cell block becomes a plain write, and its width is noted.
    if (firstRow == lastRow && firstColumn == lastColumn) {
        if (text)
            writeText(firstRow, firstColumn, *text, style);
        else
            writeNumber(firstRow, firstColumn, *value, style);
        return;
    }
    // Top to bottom, the rows below would be written out before their other cells arrive.
    if (m_order == RowOrder::TopToBottom && lastRow > firstRow) {
        fail(kWriteFailed, QStringLiteral("A merged block spans rows while rows are written top to bottom"));
        return;
    }
    // In any order reachRow returns at once; in top-to-bottom order it reaches the block's single
    // row.
    if (!reachRow(firstRow))
        return;
    const CellStyle look = cellStyle(firstRow, firstColumn, style);
    lxw_format* f = format(look);
    lxw_worksheet* ws = sheet().worksheet;
    const QString shown = text ? fitted(*text, kMaxTextLength) : QString();
    // The range is merged with the text in its first cell, empty for a number. A number is then
    // written over the first cell with the same format.
    check(worksheet_merge_range(ws, lxw_row_t(firstRow - 1), lxw_col_t(firstColumn - 1), lxw_row_t(lastRow - 1),
                                lxw_col_t(lastColumn - 1), shown.toUtf8().constData(), f),
          "Merged cells");
    if (value && std::isfinite(*value))
        check(worksheet_write_number(ws, lxw_row_t(firstRow - 1), lxw_col_t(firstColumn - 1), *value, f), "Cell");
    else if (value)
        check(worksheet_write_string(ws, lxw_row_t(firstRow - 1), lxw_col_t(firstColumn - 1),
                                     QString::number(*value).toUtf8().constData(), f),
              "Cell");
    // Spread over several columns, a value does not widen any one of them.
    if (firstColumn == lastColumn)
        noteWidth(firstColumn, text ? shown : QString::number(*value, 'g', 11), look);
}

// Writes what the library takes per sheet at the end: pending rows, then one setting for each
// column. It runs when the next sheet is added and at save.
void WorkbookBuilder::finishSheet(Sheet& s)
{
    if (m_order == RowOrder::TopToBottom) {
        // Rows below the current one that have a look but no height get the default height. The
        // loop below walks heights, so it applies these rows too.
        for (const auto& [row, look] : s.rowStyles)
            if (row > s.currentRow && !s.rowHeights.count(row))
                s.rowHeights[row] = s.defaultRowHeight > 0 ? s.defaultRowHeight : LXW_DEF_ROW_HEIGHT;
        // The ascending map order keeps rows in the order the file needs, and currentRow moves
        // forward with each row.
        for (const auto& [row, height] : s.rowHeights)
            if (row > s.currentRow) {
                s.currentRow = row;
                applyRow(row);
            }
    }

    // The last column that has a set width, a fitted width or a look.
    int lastColumn = 0;
    for (const auto* columns : {&s.widths, &s.fittedWidths})
        if (!columns->empty())
            lastColumn = std::max(lastColumn, columns->rbegin()->first);
    if (!s.columnStyles.empty())
        lastColumn = std::max(lastColumn, s.columnStyles.rbegin()->first);
    // Tells whether the sheet look sets anything, compared by key as format() does.
    const bool sheetStyled = styleKey(s.style) != styleKey(CellStyle{});

    // Each column is set once: the spreadsheet takes overlapping column ranges for a damaged file.
    for (int column = 1; column <= lastColumn; ++column) {
        double width = LXW_DEF_COL_WIDTH;
        bool set = false;
        if (const auto w = s.widths.find(column); w != s.widths.end()) {
            width = w->second;
            set = true;
        }
        // A fitted width overrides a set one only when autoFit is on and the fitted width is
        // positive.
        if (const auto f = s.fittedWidths.find(column); s.autoFit && f != s.fittedWidths.end() && f->second > 0) {
            width = f->second;
            set = true;
        }
        const auto styled = s.columnStyles.find(column);
        // A column look is layered over the sheet look. Without one, the sheet look alone is used,
        // or nothing at all.
        lxw_format* f = styled != s.columnStyles.end() ? format(styled->second.over(s.style))
            : sheetStyled                               ? format(s.style)
                                                        : nullptr;
        // A column with neither a width nor a look keeps the library defaults.
        if (set || f)
            check(worksheet_set_column(s.worksheet, lxw_col_t(column - 1), lxw_col_t(column - 1), width, f), "Column");
    }
    // Columns after the last noted one get the sheet look in a single range, so cells that were
    // never written there show it too. As a 0-based index, lastColumn names the column right after
    // the last 1-based one.
    if (sheetStyled && lastColumn < kMaxColumns)
        check(worksheet_set_column(s.worksheet, lxw_col_t(lastColumn), lxw_col_t(kMaxColumns - 1), LXW_DEF_COL_WIDTH,
                                   format(s.style)),
              "Column");
}

WorkbookOutcome WorkbookBuilder::save()
{
    // Closes the workbook only once. Later calls return the same outcome, with the path only if
    // the saved file still exists. After a failed construction the path is empty.
    if (m_saved || !m_workbook) {
        WorkbookOutcome outcome = m_outcome;
        outcome.filePath = m_saved && QFileInfo::exists(m_filePath) ? m_filePath : QString();
        return outcome;
    }
    // A workbook that was never written to still gets one empty sheet.
    if (m_sheets.empty())
        addSheet();
    if (!m_sheets.empty())
        finishSheet(sheet());
    // Marked saved before closing, so a failed close is never retried and nothing frees the
    // workbook a second time.
    m_saved = true;
    const lxw_error closed = workbook_close(m_workbook);
    m_workbook = nullptr;
    if (closed != LXW_NO_ERROR) {
        fail(kFileAccess, QStringLiteral("Path/File access error"));
        // A file left half written would not open; none is better.
        QFile::remove(m_filePath);
    } else {
        // Owner read and write only, matching the mode the reserved file was made with.
        QFile::setPermissions(m_filePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    WorkbookOutcome outcome = m_outcome;
    // A failure recorded earlier stays in the outcome even when the close succeeds, alongside the
    // path.
    outcome.filePath = closed == LXW_NO_ERROR ? m_filePath : QString();
    return outcome;
}

// A non-empty environment variable wins, then the folders/reports setting, then a folder under the
// temp folder named with the numeric user id.
QString WorkbookBuilder::reportFolder()
{
    if (qEnvironmentVariableIsSet("COUNSEL_REPORT_FOLDER") && !qEnvironmentVariable("COUNSEL_REPORT_FOLDER").isEmpty())
        return qEnvironmentVariable("COUNSEL_REPORT_FOLDER");
    const QString configured = Settings::fileValue(QStringLiteral("folders/reports"));
    if (!configured.isEmpty())
        return configured;
    return QDir(QDir::tempPath()).filePath(QStringLiteral("counsel-reports-") + QString::number(::getuid()));
}

bool WorkbookBuilder::openForOperator(const QString& filePath)
{
    // The opener is given a grace to fail, waited for in a local loop.
    assertNoOpenTransaction("the spreadsheet opener");
    // Returns false for an empty path or one that is not a file. Otherwise the result is what the
    // hook or the opener reports.
    if (filePath.isEmpty() || !QFileInfo(filePath).isFile())
        return false;
    const QUrl url = QUrl::fromLocalFile(filePath);
    if (openHook())
        return openHook()(url);
    return desktopOpens(url);
}

void WorkbookBuilder::showToOperator(QWidget* parent, const QString& filePath)
{
    // The wait for the opener processes events: the form may be closed meanwhile.
    const QPointer<QWidget> owner(parent);
    if (openForOperator(filePath))
        return;
    Messages::information(owner.data(), QStringLiteral("The workbook could not be opened on this terminal. It is saved as:\n")
                                            + QDir::toNativeSeparators(filePath));
}

void WorkbookBuilder::setOpenHook(OpenHook hook)
{
    // An empty hook brings back the desktop opener, since openForOperator calls the hook only when
    // it holds a callable.
    openHook() = std::move(hook);
}

} // namespace counsel
