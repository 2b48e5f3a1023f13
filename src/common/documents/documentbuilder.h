#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "common/busypointer.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

class QDateTime;
class QPrintPreviewDialog;
class QPrinter;
class QThread;
class QTextBlockFormat;
class QWidget;

namespace counsel {

// The three stories of a page: what repeats at the top, the running text, what repeats below.
enum class Story { Header, Body, Footer };
enum class Align { Left, Centre, Right, Justify };
enum class CellAlign { Top, Centre };

// A failure of a document output, carrying the number the operator is shown with it.
class DocumentError : public std::runtime_error {
public:
    DocumentError(int number, const QString& description);
    int number() const { return m_number; }
    QString description() const { return QString::fromUtf8(what()); }

    static constexpr int kBadFileName = 52;
    static constexpr int kFileAccess = 75;
    static constexpr int kPathNotFound = 76;
    static constexpr int kPrinterError = 482;

private:
    int m_number;
};

// ---- The content model: what a built document holds, read by tests without rendering. ----

struct TextFormat {
    QString family;
    double pointSize = 0;
    bool bold = false;
    bool underline = false;
    friend bool operator==(const TextFormat&, const TextFormat&) = default;
};

struct TextRun {
    QString text;
    TextFormat format;
};

struct Picture {
    QString source;          // the file the picture was read from
    double heightPoints = 0;
    double widthPoints = 0;
    bool floating = false;   // placed on the page, in front of the text
    double leftInches = 0;   // floating only: from the page's left edge
    double topInches = 0;    // floating only: from the page's top edge
    int page = 0;            // floating only: the page it stands on, from 1
};

struct Paragraph {
    QString text;            // the runs' text, pictures left out
    QList<TextRun> runs;
    TextFormat format;       // of the first run, or of the empty paragraph's mark
    Align alignment = Align::Left;
    double lineSpacingLines = 1.0;
    bool pageBreakBefore = false;
    QList<Picture> pictures; // inline, in order
    // As laid out on the document's page: the height the paragraph takes in the flow, and the
    // pages its first and last lines stand on (from 1; the body's pages, 1 in a header or footer).
    double heightPoints = 0;
    int firstPage = 0;
    int lastPage = 0;
};

struct TableCell {
    int row = 0;
    int column = 0;
    int rowSpan = 1;
    int columnSpan = 1;
    QStringList lines;       // one per paragraph of the cell
    QList<Paragraph> paragraphs;
    QString text() const { return lines.join(QLatin1Char('\n')); }
};

struct Borders {
    bool top = true;
    bool left = true;
    bool bottom = true;
    bool right = true;
    bool insideHorizontal = true;
    bool insideVertical = true;
    friend bool operator==(const Borders&, const Borders&) = default;
};

struct Table {
    int rows = 0;
    int columns = 0;
    QList<double> columnWidthsInches; // 0 where no width was set
    Borders borders;
    CellAlign cellAlignment = CellAlign::Top;
    QList<TableCell> cells;           // one per cell as drawn: a merged area counts once
    double heightPoints = 0;          // as laid out, rules included
    // The cell that covers (row, column), merged or not; nullptr outside the table.
    const TableCell* cellAt(int row, int column) const;
};

// A text box on the page, in front of the text, placed from the page's edges: one line of text
// inside a frame.
struct TextBox {
    QString text;
    TextFormat format;
    bool italic = false;
    bool framed = true;
    double leftInches = 0;
    double topInches = 0;
    double widthPoints = 0;
    double heightPoints = 0;
    int page = 0;            // the page it stands on, from 1
};

using Block = std::variant<Paragraph, Table>;

struct DocumentContent {
    QList<Block> header;
    QList<Block> body;
    QList<Block> footer;
    QList<Picture> floating;
    QList<TextBox> textBoxes;
    double leftMarginInches = 0, rightMarginInches = 0, topMarginInches = 0, bottomMarginInches = 0;

    const QList<Block>& blocks(Story story) const;
    // The texts of a story's paragraphs outside tables, in order.
    QStringList lines(Story story = Story::Body) const;
    QList<Paragraph> paragraphs(Story story = Story::Body) const;
    QList<Table> tables(Story story = Story::Body) const;
    // Inline pictures of a story, those in table cells included; the body's floating ones last.
    QList<Picture> pictures(Story story = Story::Body) const;
};

// ---- The builder. ----

struct PageMargins {
    double left = 1.0;
    double right = 1.0;
    double top = 1.0;
    double bottom = 1.0;
};

struct HeaderBlock {
    CellAlign cellAlignment = CellAlign::Top;
    double logoHeightInches = 0.7;
    double logoWidthInches = 2.3;
    // The cell opens with an empty justified line in the header's own font, above the logo.
    bool emptyLineAbove = false;
    // A line of its own between the logo and "KESTO ADMISSIONS", set apart by an empty line
    // above and below; none when empty. Shown only with the logo, like the line it precedes.
    QString collegeLine = QString();
};

struct TableColumn {
    double widthInches = 0; // 0: left to the layout
    Align alignment = Align::Left;
};

struct TableMerge {
    int row = 0;
    int column = 0;
    int rowSpan = 1;
    int columnSpan = 1;
};

struct TableLayout {
    int rows = 1;
    QList<TableColumn> columns;
    Borders borders;
    CellAlign cellAlignment = CellAlign::Centre;
    bool headingRow = false; // the first row bold and centred
    QList<TableMerge> merges;
    // Where a table narrower than the text width stands: centred, or from the left margin (to
    // keep clear of what floats at the right).
    Align rowAlignment = Align::Centre;
};

// The parts of the footer's stamp line, each already formatted by the document.
struct StampLine {
    QString label; // "Registration Details - Date : "
    QString date;
    QString user;
    QString place;
    QString terminal;
};

// Which of the two document passwords a saved file carries; every saved file has the write one.
enum class Protection { OpenAndWrite, WriteOnly };

// What a document takes from the round and the installation rather than from its row. The
// caller passes it in, so the builder reads no process-wide value and a test states each one.
struct DocumentSetup {
    QString year;               // "KESTO ADMISSIONS - " + year under the logo
    QString roundDescription;   // " (" + description + ")" after a body title; none when empty
    QString photoRoot;          // candidate photo paths are relative to it; empty: no photo
    QString programFolder;      // the logo and the default document folder; empty: the executable's
    QString documentFolder;     // saved documents; empty: "Document" under the program folder
    QString openPassword;
    QString writePassword;
    QString univCode;           // the university: "049" stamps a date without its time
    QString printDestination;   // the print system's destination; empty: its default
    int printWaitSeconds = 60;  // how long a print job is followed before it counts as stuck
};

// The one sequence every paper of the client is composed with: an A4 portrait page with a
// header, a body and a footer, typed at a cursor the way an operator types (formats switched
// on before the text they govern, holding until switched again). A document function takes
// its row, fills a builder, then previews, prints or saves it. The builder is used on one
// thread at a time: the user-interface thread, or the one it was moved to (moveToThread) to
// be typed and rendered away from the window; its outputs (preview, print, save's errors) run
// on the user-interface thread.
//
// Pages are laid out as the word processor the papers were designed in lays them out, so a
// paper designed for one page stays on one: a line is its font's height (ascent and descent,
// without the font's line gap) times its spacing, table cells have no padding above or below
// their text, a table row never breaks across pages, and an empty paragraph, also one right
// after a table, takes the height of its font.
class DocumentBuilder {
public:
    // A4 portrait with the document's margins; typing starts in the body in the default font.
    // Messages of the outputs are parented to `parent`.
    DocumentBuilder(const PageMargins& margins, const DocumentSetup& setup, QWidget* parent = nullptr);
    ~DocumentBuilder();
    DocumentBuilder(const DocumentBuilder&) = delete;
    const DocumentSetup& setup() const { return m_setup; }
    DocumentBuilder& operator=(const DocumentBuilder&) = delete;

    // The header story: a one-cell table closed by a rule below it. When "ms.jpg" is in the
    // program folder the cell holds the logo, an empty line, the college line when the header
    // has one followed by another empty line, and "KESTO ADMISSIONS - " + the setup's year; otherwise it
    // stays empty. Typing continues in the header until moveTo().
    void addHeaderBlock(const HeaderBlock& header);
    // The header story as the institution's own papers open: a one-cell table closed by a rule
    // below it, holding `name` in bold and, on the next line, `address`; with "ms.jpg" in the
    // program folder the logo, `logoPoints` square, floats in front of the text at the page's
    // top left corner (0.1 in from either edge). Typing continues in the header until moveTo().
    void addInstitutionHeaderBlock(const QString& name, const QString& address, double logoPoints = 45);
    // The body conventions and the title line as beginBody() sets them, without the round's
    // description after the title.
    void beginPlainBody(const QString& title, double bodySize = 12);
    // Moves typing to another story; each story keeps its own cursor and format.
    void moveTo(Story story);
    // The body conventions and the title line: centred, bold, `bodySize` points, 1.2 lines,
    // underlined; " (" + description + ")" follows the title when the setup names the round's.
    void beginBody(const QString& title, double bodySize = 12);

    // Formats for the text typed next. Calibri and Arial stand for their metric twins.
    void setFont(const QString& family);
    void setSize(double points);
    void setBold(bool on);
    void setUnderline(bool on);
    // Paragraph formats: the current paragraph and those typed after it.
    void setAlignment(Align alignment);
    void setLineSpacing(double lines);

    void typeText(const QString& text);
    // Ends the current paragraph `count` times (a blank line is one more paragraph).
    void typeParagraph(int count = 1);
    // label + date + ", User : " + user + ", Place : " + place + ", Comp. : " + terminal;
    // no paragraph follows it.
    void typeStampLine(const StampLine& stamp);
    void pageBreak();

    // A table at the cursor; typing moves into its first cell. nextCell() moves on row by
    // row, skipping the cells a merge covers; endTable() leaves it below.
    void beginTable(const TableLayout& layout);
    void nextCell();
    void endTable();
    // A whole table filled row by row; rows[r][c] is typed in the cell that starts at (r, c).
    void addTable(const TableLayout& layout, const QList<QStringList>& rows);

    // An inline picture at the cursor; false (and nothing placed) when the file is unreadable.
    bool addPicture(const QString& path, double heightPoints, double widthPoints);
    // The candidate photo, 90 pt high and 75 pt wide, floating 6.5 in from the page's left
    // and `topInches` from its top, on the page where the cursor stands. `photoPath` is
    // relative to the setup's photo root; a path that is empty, missing or leads outside it
    // places nothing. Returns whether the photo was placed.
    bool addCandidatePhoto(const QString& photoPath, double topInches = 2.0);

    // A framed text box floating on the page where the cursor stands, `leftInches` and
    // `topInches` from the page's left and top edges, holding `text` on one line in the
    // current font (italic when asked), white behind it; a box too narrow for its line widens
    // to the right to hold it.
    void addTextBox(const QString& text, double leftInches, double topInches, double widthPoints,
                    double heightPoints, bool italic = false, bool framed = true);
    // Whether "ms.jpg" is in the program folder, so that a document's logo and the heading
    // lines that go with it are typed.
    bool hasLogo() const;
    // The logo at the cursor, inline; false (and nothing placed) without the file.
    bool addLogo(double heightInches, double widthInches);

    // Moves the documents the builder types into to `thread`, where it is used from then on;
    // called on the thread they are on now.
    void moveToThread(QThread* thread);
    // Renders now, once the document is complete, what save() and printablePdf() render (the
    // whole document, and its first page) and keeps both: they hand the kept PDF over instead
    // of rendering it again. A render that fails keeps nothing, and fails again, told, where
    // save() or printablePdf() renders it.
    void renderAhead();

    // What has been built so far.
    DocumentContent content() const;
    int pageCount() const;

    // Shows the document in a preview window that does not block the client and deletes
    // itself when closed; it holds on to the built pages, so it outlives the builder.
    // With `print`, the window's printer button and Ctrl+P call it instead of the window's own
    // print dialog.
    QPrintPreviewDialog* preview(QWidget* parent, std::function<void()> print = {});
    // Prints on the default printer (first page only, when asked) and waits one second so
    // the spooler has the job before the caller goes on. False after an error was shown.
    bool print(int copies = 1, bool firstPageOnly = true);
    bool print(QPrinter& printer, int copies = 1, bool firstPageOnly = true);
    // Writes prefix + appNo + "-" + testId + ".pdf" into the document folder (created when
    // missing, for its owner alone), protected with the setup's document passwords,
    // replacing a file of that name. A name part that would leave the folder is refused and
    // nothing is written. The file is written beside its name and renamed over it, so a link
    // planted under that name is replaced, never followed, and a failed save leaves the earlier
    // file whole; only its owner may read it. False after the error was shown; on success
    // `writtenPath` receives the file's path.
    // With `keepEarlier`, a file already saved under that name is never replaced: the copy goes
    // to the first free name of prefix + appNo + "-" + testId + "-D1.pdf", "-D2.pdf", ..., so
    // every copy handed out stays as it was issued. A copy marked as never printed
    // (markUnprinted) was handed out to nobody: its name is taken again, so that the first
    // copy that prints is the original.
    bool save(const QString& prefix, const QString& appNo, const QString& testId,
              Protection protection = Protection::OpenAndWrite, QString* writtenPath = nullptr,
              bool keepEarlier = false);
    // The document as the printer gets it, an unprotected PDF (the first page only, when
    // asked). Throws DocumentError.
    QByteArray printablePdf(bool firstPageOnly) const;

    // Marks a copy save() wrote as one whose print never reached the paper (refused, aborted,
    // cancelled, taken off its queue, no printer): the copy stays until the next copy of the
    // same document takes its name.
    static void markUnprinted(const QString& savedPath);

    // The folder saved documents go to: the setup's document folder, else "Document" under
    // the program folder (under the operator's data folder for a client installed in /usr/bin).
    QString documentFolder() const;
    static QString documentFolderOf(const DocumentSetup& setup);
    // Keeps the copy saved as prefix + appNo + "-" + testId + ".pdf" also under
    // prefix + appNo + "-" + testId + "-" + tag + ".pdf" before a later save replaces it (a
    // receipt a re-save replaced keeps its paper's copy under its own number). Nothing saved
    // under the name, or a copy already kept under the tag, is no failure. False after the
    // error was shown.
    static bool keepCopyAs(const DocumentSetup& setup, const QString& prefix, const QString& appNo,
                           const QString& testId, const QString& tag, QWidget* parent);

    // The operator's form of a builder failure: number, ", " and description, no icon.
    static void showError(QWidget* parent, const std::exception& error);
    // Date and time as documents print them: "dd/MM/yyyy hh:mm:ss AM".
    static QString formatDateTime(const QDateTime& moment);

    // Sets the busy pointer for its lifetime, so every way out of an output restores it.
    using BusyPointer = counsel::BusyPointer;

private:
    struct Pages;
    struct StoryState;
    StoryState& current();
    // The laid-out pages as an unprotected PDF in memory; a failure is told with errorNumber.
    QByteArray renderPdf(bool firstPageOnly, int errorNumber) const;
    void leaveTable(bool paragraphBelow);
    void changeBlockFormat(const std::function<void(QTextBlockFormat&)>& change);

    std::shared_ptr<Pages> m_pages;
    std::unique_ptr<StoryState> m_stories[3];
    Story m_story = Story::Body;
    QPointer<QWidget> m_parent;
    DocumentSetup m_setup;
    struct OpenTable;
    std::unique_ptr<OpenTable> m_table;
    // renderAhead()'s PDFs: the whole document, and its first page.
    std::optional<QByteArray> m_ahead[2];
};

} // namespace counsel
