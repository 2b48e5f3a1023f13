#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QWidget;
struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace counsel {

enum class HAlign { Left, Centre, Right };
enum class VAlign { Top, Centre, Bottom };
enum class Border { Thin, Medium, Thick };

// How a cell looks. A member left unset takes the look of the layer beneath: a cell's own look
// over its row's, the row's over its column's, the column's over the whole sheet's.
struct CellStyle {
    std::optional<QString> fontName;
    std::optional<double> fontSize;          // points
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<unsigned> fontColour;      // 0xRRGGBB
    std::optional<unsigned> fillColour;      // 0xRRGGBB
    std::optional<HAlign> horizontal;
    std::optional<VAlign> vertical;
    std::optional<bool> wrap;
    std::optional<QString> numberFormat;     // a spreadsheet format code: "0.00", "dd/mm/yyyy", "@"
    std::optional<Border> border;            // all four sides
    std::optional<Border> topBorder;         // the top side alone (over `border`)
    std::optional<Border> bottomBorder;      // the bottom side alone (over `border`)

    // This look laid over `below`: what this one sets wins.
    CellStyle over(const CellStyle& below) const;
    // Nothing set: the cell takes the look of the layers beneath.
    bool isEmpty() const;
};

// One section of a printed page header or footer. Text added by text() is printed as it stands
// (an "&" in a name stays an "&"); the other members add the spreadsheet's own codes.
class HeaderFooterText {
public:
    HeaderFooterText& text(const QString& text);
    HeaderFooterText& font(const QString& name, bool bold);
    HeaderFooterText& fontSize(int points);
    HeaderFooterText& lineBreak();
    HeaderFooterText& pageNumber();
    HeaderFooterText& pageCount();

    QString code() const { return m_code; }
    bool isEmpty() const { return m_code.isEmpty(); }

    // The length, in characters, of the longest text added by text().
    int longestText() const;
    // Cuts the longest text by at least `characters`, ending what is left of it with "…";
    // false when no text is left to cut.
    bool shortenLongestText(int characters);

private:
    // What was added, in order, so that the code can be built again with a shorter text.
    struct Part {
        enum class Kind { Text, Font, FontSize, LineBreak, PageNumber, PageCount };
        Kind kind;
        QString text;   // the text, or the font's name
        int number = 0; // the font size, or the font's boldness
    };
    void append(const Part& part);
    std::vector<Part> m_parts;

    // What the code ends with that the next character of text could change: a literal "&"
    // (a "G" or "[" after it reads as a picture code) or a number code ("&14", "&P").
    enum class Guard { None, PictureCode, Number };
    QString m_code;
    Guard m_guardNext = Guard::None;
};

enum class Orientation { Portrait, Landscape };
// The spreadsheet's paper numbers.
enum class Paper { Letter = 1, Legal = 5, A4 = 9 };

struct PageSetup {
    Orientation orientation = Orientation::Portrait;
    Paper paper = Paper::A4;
    // Inches.
    double leftMargin = 0.7, rightMargin = 0.7, topMargin = 0.75, bottomMargin = 0.75;
    double headerMargin = 0.3, footerMargin = 0.3;
    int zoom = 100;                  // print scale, percent; ignored when fitting to pages
    int fitPagesWide = 0;            // both 0: print at the zoom; else fit to so many pages
    int fitPagesTall = 0;            // (0 on one side: as many as needed that way)
    bool printGridlines = false;
    bool centreHorizontally = false;
    bool centreVertically = false;
    int titleFirstRow = 0;           // rows repeated at the top of every printed page; 0: none
    int titleLastRow = 0;
    HeaderFooterText headerLeft, headerCentre, headerRight;
    HeaderFooterText footerLeft, footerCentre, footerRight;
};

// How the rows reach the builder. TopToBottom keeps only the row being written in memory, so a
// report of any length takes the same memory; a row once left cannot be written again and a
// merged block may not span rows. Any keeps every cell until the workbook is saved.
enum class RowOrder { TopToBottom, Any };

// One column of a report sheet.
struct ReportColumn {
    QString heading;
    double width = 8.43;                     // characters
    std::optional<HAlign> alignment;         // unset: the sheet's own
    QString numberFormat;                    // empty: none
};

// What a spreadsheet report gives the shared report layout: its page header lines (the
// institution's name first), margins in inches, print zoom, the sheet's font size and row
// height, and its columns from A, where A is always the serial "Sl. No.".
struct ReportLayout {
    QStringList pageHeader;
    double leftMargin = 0.25, rightMargin = 0.25, topMargin = 1.3, bottomMargin = 0.75;
    double headerMargin = 0.5, footerMargin = 0.5;
    int zoom = 100;
    double fontSize = 11;
    double rowHeight = 30;
    bool printGridlines = true;
    VAlign vertical = VAlign::Centre;
    std::vector<ReportColumn> columns;
};

// What saving a workbook came to: the file written, and the first failure met on the way, with
// the number and description the operator is shown (number 0: none).
struct WorkbookOutcome {
    QString filePath;
    int number = 0;
    QString description;
    bool ok() const { return number == 0; }
};

// Builds one spreadsheet workbook and writes it to a new .xlsx file in the report folder, to be
// opened for the operator. Rows and columns are numbered as the sheet shows them: row 1,
// column 1 is A1. Looks (sheet, column, row) are set before the cells they should reach.
// Every value is written as a text or a number cell, never as a formula, whatever it starts with.
// Nothing throws: the first failure is kept, later calls do nothing, and save() reports it.
class WorkbookBuilder {
public:
    // The numbers the operator knows these failures by: a refused file name, a file or folder
    // that cannot be written, a folder that is not there, and a value, look or page setting the
    // workbook refused.
    static constexpr int kBadFileName = 52;
    static constexpr int kFileAccess = 75;
    static constexpr int kPathNotFound = 76;
    static constexpr int kWriteFailed = 1004;

    static constexpr int kMaxRows = 1048576;
    static constexpr int kMaxColumns = 16384;
    static constexpr int kMaxTextLength = 32767;
    static constexpr int kMaxHeaderFooterLength = 255;
    static constexpr int kMaxSheetNameLength = 31;

    // A new workbook for the file `name`-<date and time>.xlsx in `folder` (the report folder
    // when empty). A name that would put the file anywhere else is refused.
    explicit WorkbookBuilder(const QString& name, RowOrder order = RowOrder::TopToBottom,
                             const QString& folder = {});
    ~WorkbookBuilder();
    WorkbookBuilder(const WorkbookBuilder&) = delete;
    WorkbookBuilder& operator=(const WorkbookBuilder&) = delete;

    QString filePath() const { return m_filePath; }
    bool failed() const { return m_outcome.number != 0; }
    const WorkbookOutcome& outcome() const { return m_outcome; }

    // A new worksheet, which becomes the one written to. A name the spreadsheet would refuse
    // (too long, a reserved character, a repeat) is made into one it accepts. The first write
    // without a sheet adds "Sheet1".
    void addSheet(const QString& name = {});
    QString sheetName() const;

    void setSheetStyle(const CellStyle& style);
    void setDefaultRowHeight(double points);
    void setColumnWidth(int column, double characters);
    void setColumnStyle(int column, const CellStyle& style);
    void setRowStyle(int row, const CellStyle& style);
    void setRowHeight(int row, double points);
    // At save, every column that holds a value takes the width of its widest value (an
    // approximation from the characters, the font size and boldness).
    void autoFitColumns();
    void freezeRows(int rows);
    void setPageSetup(const PageSetup& setup);

    // Lays the current sheet out as every report's sheet is: row 1 bold in blue, repeated on
    // every printed page and centred; the page header centred and "page / pages" in the footer,
    // landscape A4 with gridlines, centred across; the whole sheet in Calibri of the report's
    // size, every row of its height, vertically centred and wrapped; the columns' widths,
    // alignments and number formats; the headings in row 1. Data rows follow from row 2.
    void layOutReport(const ReportLayout& layout);
    static constexpr unsigned kHeadingColour = 0x0000FF;

    void writeText(int row, int column, const QString& text, const CellStyle& style = {});
    void writeNumber(int row, int column, double value, const CellStyle& style = {});
    void writeBlank(int row, int column, const CellStyle& style = {});
    void mergeText(int firstRow, int firstColumn, int lastRow, int lastColumn, const QString& text,
                   const CellStyle& style = {});
    void mergeNumber(int firstRow, int firstColumn, int lastRow, int lastColumn, double value,
                     const CellStyle& style = {});

    // Writes the file. Also after a failure, what was written before it stays in the file.
    WorkbookOutcome save();

    // The folder of report files: the setting folders/reports (COUNSEL_REPORT_FOLDER), else a
    // folder of this user's own under the system's temporary folder.
    static QString reportFolder();
    // The width, in characters, the auto-fit gives a value in a font of `points`.
    static double fittedWidth(const QString& text, double points, bool bold);
    // Shows a written workbook with the desktop's application for it; true only when the
    // desktop's opener did not report a failure (it found an application for the file).
    static bool openForOperator(const QString& filePath);
    // Shows a written workbook; where it cannot be shown (no spreadsheet program on this
    // terminal) the operator is told where it was saved.
    static void showToOperator(QWidget* parent, const QString& filePath);
    // How long the desktop's opener is given to fail before the file counts as shown.
    static constexpr int kOpenerGraceMs = 3000;
    // Tests replace how a workbook is shown; an empty hook restores the desktop's.
    using OpenHook = std::function<bool(const QUrl&)>;
    static void setOpenHook(OpenHook hook);

private:
    struct Sheet;

    bool ready();
    Sheet& sheet();
    void applyRow(int row);
    bool reachRow(int row);
    bool rowStillOpen(int row);
    void fail(int number, const QString& description);
    void check(int error, const char* what);
    bool validCell(int row, int column);
    lxw_format* format(const CellStyle& style);
    CellStyle cellStyle(int row, int column, const CellStyle& own) const;
    // The format, font size and boldness a cell of `row` and `column` takes with its own look
    // `own`; a cell without a look of its own in a row without one is found in the sheet's
    // cache of column looks, so a long report does not rebuild its look for every cell.
    struct Look {
        lxw_format* format = nullptr;
        double fontSize = 11;
        bool bold = false;
    };
    Look lookOf(int row, int column, const CellStyle& own);
    void noteWidth(int column, const QString& shown, const CellStyle& style);
    void noteWidth(int column, const QString& shown, double fontSize, bool bold);
    void merge(int firstRow, int firstColumn, int lastRow, int lastColumn, const QString* text,
               const double* value, const CellStyle& style);
    void finishSheet(Sheet& sheet);

    RowOrder m_order;
    QString m_filePath;
    lxw_workbook* m_workbook = nullptr;
    std::vector<std::unique_ptr<Sheet>> m_sheets;
    std::map<QString, lxw_format*> m_formats;
    WorkbookOutcome m_outcome;
    bool m_saved = false;
};

} // namespace counsel
