#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace counsel::test {

// A cell as the written file holds it.
struct XlsxCell {
    enum class Kind { Text, Number, Formula, Blank, Other };
    Kind kind = Kind::Blank;
    QString value;           // the text, or the number as written
    QString formula;         // a formula's text, when the cell carries one
    int style = 0;           // index into the workbook's cell looks
};

// A cell look, resolved from the workbook's style tables.
struct XlsxStyle {
    QString fontName;
    double fontSize = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    QString fontColour;      // "FFRRGGBB", empty: automatic
    QString fillColour;      // "FFRRGGBB", empty: none
    QString numberFormat;    // the format code, "General" when none
    QString horizontal;      // "left", "center", "right" or empty
    QString vertical;        // "top", "center", "bottom" or empty (bottom)
    bool wrap = false;
    QString border;          // the left side's line: "thin", "medium", "thick" or empty
};

struct XlsxColumn {
    int min = 0;
    int max = 0;
    double width = 0;
    int style = 0;
};

struct XlsxSheet {
    QString name;
    QMap<QString, XlsxCell> cells;                    // by reference: "A1"
    QStringList merged;                               // "A2:D4", in file order
    std::vector<XlsxColumn> columns;
    QMap<int, QMap<QString, QString>> rows;           // row number -> its attributes (ht, s, ...)
    // Attributes of the single elements: pageSetup, pageMargins, printOptions, sheetFormatPr,
    // pane, sheetPr/pageSetUpPr.
    QMap<QString, QMap<QString, QString>> elements;
    QString header;                                   // oddHeader as the file holds it
    QString footer;

    const XlsxCell* cell(const QString& reference) const;
    QString text(const QString& reference) const;     // the cell's value, "" when absent
    const XlsxColumn* column(int number) const;       // 1 is A
};

struct XlsxFile {
    std::vector<XlsxSheet> sheets;
    std::vector<XlsxStyle> styles;                    // cell looks, by index
    QMap<QString, QString> definedNames;              // "_xlnm.Print_Titles" -> "Sheet1!$1:$1"
    bool sharedStrings = false;                       // the file has a shared string table

    const XlsxStyle& style(const XlsxCell& cell) const { return styles.at(size_t(cell.style)); }
};

// Reads a written .xlsx (through "unzip -p"); nullopt when it is not a readable workbook.
std::optional<XlsxFile> openXlsx(const QString& path);

// "A1" for row 1, column 1.
QString cellReference(int row, int column);

} // namespace counsel::test
