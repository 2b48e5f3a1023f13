/*
 * Reads a written .xlsx workbook into plain structures for tests to inspect. Each zip member is
 * pulled through the unzip program, and each one is parsed in a single pass with a streaming XML
 * reader. openXlsx reads the shared strings and the style tables first, then finds each sheet of
 * the workbook through its relationship id and parses it with the strings already read. The
 * parsers share no state: each takes a member's bytes and returns values. A missing required
 * member, an unreadable sheet or a workbook with no sheets gives nullopt.
 */
#include "xlsxfile.h"

#include <QProcess>
#include <QXmlStreamReader>

namespace counsel::test {

namespace {

// Gives the bytes of one archive member, or nullopt when unzip does not exit normally with code 0,
// which is how a member the archive lacks shows up. The wait has no time limit.
std::optional<QByteArray> member(const QString& path, const QString& name)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), path, name});
    if (!unzip.waitForFinished(-1) || unzip.exitStatus() != QProcess::NormalExit || unzip.exitCode() != 0)
        return std::nullopt;
    return unzip.readAllStandardOutput();
}

QMap<QString, QString> attributesOf(const QXmlStreamReader& xml)
{
    QMap<QString, QString> map;
    // Keys are local names, so a namespaced attribute such as r:id is found as "id". A repeated
    // name keeps its last value.
    for (const auto& a : xml.attributes())
        map.insert(a.name().toString(), a.value().toString());
    return map;
}

// The text of a string item (<si> or <is>): its <t> elements, runs included, joined.
QString stringItem(QXmlStreamReader& xml)
{
    // Must be called with the reader on the item's start element. It reads up to the end element
    // of the same name, so the caller goes on after the item.
    const QString end = xml.name().toString();
    QString text;
    while (!xml.atEnd()) {
        xml.readNext();
        // Collects <t> both directly in the item and inside each rich-text run <r>, so "ab" split
        // into two runs comes back as "ab".
        if (xml.isStartElement() && xml.name() == QLatin1String("t"))
            text += xml.readElementText();
        else if (xml.isEndElement() && xml.name() == end)
            break;
    }
    return text;
}

QStringList readSharedStrings(const QByteArray& data)
{
    QStringList strings;
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        xml.readNext();
        // Items are appended in file order, so a cell's shared-string index is its position in
        // this list.
        if (xml.isStartElement() && xml.name() == QLatin1String("si"))
            strings << stringItem(xml);
    }
    return strings;
}

std::vector<XlsxStyle> readStyles(const QByteArray& data)
{
    struct Font { QString name; double size = 0; bool bold = false, italic = false, underline = false; QString colour; };
    // Built-in format ids the sheets may use without declaring them; numFmt entries of the file
    // add to these or replace them.
    QMap<int, QString> numberFormats{{0, QStringLiteral("General")}, {1, QStringLiteral("0")},
                                     {2, QStringLiteral("0.00")}, {49, QStringLiteral("@")}};
    std::vector<Font> fonts;
    std::vector<QString> fills;
    std::vector<QString> borders;
    std::vector<XlsxStyle> styles;
    // The last container element seen decides what a child belongs to. Entries under cellStyleXfs
    // therefore match no branch below, and only cellXfs yields cell looks.
    QString section;
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const QString name = xml.name().toString();
        const auto a = attributesOf(xml);
        if (name == QLatin1String("numFmt")) {
            // For example numFmtId="164" with formatCode "0.0%" makes a style using id 164 report
            // "0.0%".
            numberFormats.insert(a.value(QStringLiteral("numFmtId")).toInt(), a.value(QStringLiteral("formatCode")));
        } else if (name == QLatin1String("fonts") || name == QLatin1String("fills") || name == QLatin1String("borders")
                   || name == QLatin1String("cellXfs") || name == QLatin1String("cellStyleXfs")) {
            section = name;
        } else if (section == QLatin1String("fonts") && name == QLatin1String("font")) {
            fonts.push_back({});
        } else if (section == QLatin1String("fonts") && !fonts.empty()) {
            Font& f = fonts.back();
            // Each setting goes to the font opened last. <b/> without val counts as bold and
            // val="0" as not, while <i> and <u> count as set whatever their val. A colour given
            // only by theme leaves the colour empty.
            if (name == QLatin1String("name"))
                f.name = a.value(QStringLiteral("val"));
            else if (name == QLatin1String("sz"))
                f.size = a.value(QStringLiteral("val")).toDouble();
            else if (name == QLatin1String("b"))
                f.bold = a.value(QStringLiteral("val"), QStringLiteral("1")) != QLatin1String("0");
            else if (name == QLatin1String("i"))
                f.italic = true;
            else if (name == QLatin1String("u"))
                f.underline = true;
            else if (name == QLatin1String("color"))
                f.colour = a.value(QStringLiteral("rgb"));
        } else if (section == QLatin1String("fills") && name == QLatin1String("fill")) {
            fills.push_back({});
        } else if (section == QLatin1String("fills") && name == QLatin1String("fgColor") && !fills.empty()) {
            // Only a fill with an rgb foreground colour gets a colour; a fill without one keeps
            // the empty string.
            fills.back() = a.value(QStringLiteral("rgb"));
        } else if (section == QLatin1String("borders") && name == QLatin1String("border")) {
            borders.push_back({});
        } else if (section == QLatin1String("borders") && name == QLatin1String("left") && !borders.empty()) {
            // Only the left side's line style is kept for each border.
            borders.back() = a.value(QStringLiteral("style"));
        } else if (section == QLatin1String("cellXfs") && name == QLatin1String("xf")) {
            XlsxStyle s;
            const size_t font = a.value(QStringLiteral("fontId")).toUInt();
            // A font, fill or border index outside the tables read so far leaves that part of the
            // look at its defaults.
            if (font < fonts.size()) {
                s.fontName = fonts[font].name;
                s.fontSize = fonts[font].size;
                s.bold = fonts[font].bold;
                s.italic = fonts[font].italic;
                s.underline = fonts[font].underline;
                s.fontColour = fonts[font].colour;
            }
            const size_t fill = a.value(QStringLiteral("fillId")).toUInt();
            if (fill < fills.size())
                s.fillColour = fills[fill];
            const size_t border = a.value(QStringLiteral("borderId")).toUInt();
            if (border < borders.size())
                s.border = borders[border];
            // A missing numFmtId reads as 0 and so as "General"; an id that is neither built in
            // nor declared gives "?".
            s.numberFormat = numberFormats.value(a.value(QStringLiteral("numFmtId")).toInt(), QStringLiteral("?"));
            styles.push_back(s);
        } else if (section == QLatin1String("cellXfs") && name == QLatin1String("alignment") && !styles.empty()) {
            // An alignment element belongs to the xf read just before it.
            styles.back().horizontal = a.value(QStringLiteral("horizontal"));
            styles.back().vertical = a.value(QStringLiteral("vertical"));
            styles.back().wrap = a.value(QStringLiteral("wrapText")) == QLatin1String("1");
        }
    }
    return styles;
}

XlsxSheet readSheet(const QByteArray& data, const QStringList& shared)
{
    // These elements occur once per sheet; if one repeats, its last attributes replace the earlier
    // ones.
    static const QStringList kSingles{QStringLiteral("pageSetup"),   QStringLiteral("pageMargins"),
                                      QStringLiteral("printOptions"), QStringLiteral("sheetFormatPr"),
                                      QStringLiteral("pane"),         QStringLiteral("pageSetUpPr")};
    XlsxSheet sheet;
    QXmlStreamReader xml(data);
    XlsxCell* current = nullptr;
    QString type;
    while (!xml.atEnd()) {
        xml.readNext();
        // Leaving a cell clears `current`, so <f>, <v> or <is> found outside a cell are ignored.
        if (xml.isEndElement() && xml.name() == QLatin1String("c")) {
            current = nullptr;
            continue;
        }
        if (!xml.isStartElement())
            continue;
        const QString name = xml.name().toString();
        const auto a = attributesOf(xml);
        if (kSingles.contains(name)) {
            sheet.elements.insert(name, a);
        } else if (name == QLatin1String("col")) {
            sheet.columns.push_back({a.value(QStringLiteral("min")).toInt(), a.value(QStringLiteral("max")).toInt(),
                                     a.value(QStringLiteral("width")).toDouble(), a.value(QStringLiteral("style")).toInt()});
        } else if (name == QLatin1String("row")) {
            sheet.rows.insert(a.value(QStringLiteral("r")).toInt(), a);
        } else if (name == QLatin1String("c")) {
            // operator[] creates the entry. A cell without an r attribute is filed under the empty
            // reference, and a repeated reference reuses the same entry.
            current = &sheet.cells[a.value(QStringLiteral("r"))];
            current->style = a.value(QStringLiteral("s")).toInt();
            type = a.value(QStringLiteral("t"));
            // A cell with no <v>, <f> or <is> child stays Blank.
            current->kind = XlsxCell::Kind::Blank;
        } else if (current && name == QLatin1String("f")) {
            current->formula = xml.readElementText();
            current->kind = XlsxCell::Kind::Formula;
        } else if (current && name == QLatin1String("v")) {
            const QString v = xml.readElementText();
            // The <f> comes before the <v>, so a formula cell keeps the Formula kind and its <v>
            // becomes the cached result, whatever its t.
            if (current->kind == XlsxCell::Kind::Formula) {
                current->value = v;
            } else if (type == QLatin1String("s")) {
                current->kind = XlsxCell::Kind::Text;
                // A shared index outside the table gives an empty text.
                current->value = shared.value(v.toInt());
            } else if (type.isEmpty() || type == QLatin1String("n")) {
                current->kind = XlsxCell::Kind::Number;
                current->value = v;
            } else {
                // Cell types other than s and n, such as b or e, keep their raw value as Other.
                current->kind = XlsxCell::Kind::Other;
                current->value = v;
            }
        } else if (current && name == QLatin1String("is")) {
            // Inline strings need no shared table; stringItem reads on to </is>.
            current->kind = XlsxCell::Kind::Text;
            current->value = stringItem(xml);
        } else if (name == QLatin1String("mergeCell")) {
            sheet.merged << a.value(QStringLiteral("ref"));
        } else if (name == QLatin1String("oddHeader")) {
            // Kept as the raw text, with the header's control codes left in place.
            sheet.header = xml.readElementText();
        } else if (name == QLatin1String("oddFooter")) {
            sheet.footer = xml.readElementText();
        }
    }
    return sheet;
}

} // namespace

const XlsxCell* XlsxSheet::cell(const QString& reference) const
{
    const auto found = cells.constFind(reference);
    return found == cells.constEnd() ? nullptr : &found.value();
}

QString XlsxSheet::text(const QString& reference) const
{
    const XlsxCell* c = cell(reference);
    return c ? c->value : QString();
}

const XlsxColumn* XlsxSheet::column(int number) const
{
    // The first column range that holds `number` wins; 1 is column A.
    for (const XlsxColumn& c : columns)
        if (number >= c.min && number <= c.max)
            return &c;
    return nullptr;
}

std::optional<XlsxFile> openXlsx(const QString& path)
{
    const auto workbook = member(path, QStringLiteral("xl/workbook.xml"));
    const auto relations = member(path, QStringLiteral("xl/_rels/workbook.xml.rels"));
    const auto styles = member(path, QStringLiteral("xl/styles.xml"));
    // The shared strings are optional; these three members are not.
    if (!workbook || !relations || !styles)
        return std::nullopt;

    XlsxFile file;
    QStringList shared;
    // Shared strings and styles are read before any sheet, because readSheet resolves shared
    // indexes as it goes.
    if (const auto strings = member(path, QStringLiteral("xl/sharedStrings.xml"))) {
        file.sharedStrings = true;
        shared = readSharedStrings(*strings);
    }
    file.styles = readStyles(*styles);

    // Maps each relationship Id to its Target, which is relative to xl/. For example rId1 maps to
    // worksheets/sheet1.xml, which becomes xl/worksheets/sheet1.xml.
    QMap<QString, QString> targets;
    QXmlStreamReader rels(*relations);
    while (!rels.atEnd()) {
        rels.readNext();
        if (rels.isStartElement() && rels.name() == QLatin1String("Relationship")) {
            const auto a = attributesOf(rels);
            targets.insert(a.value(QStringLiteral("Id")), a.value(QStringLiteral("Target")));
        }
    }

    QXmlStreamReader xml(*workbook);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("sheet")) {
            const auto a = attributesOf(xml);
            // The workbook's sheet element names its relationship in r:id, which attributesOf
            // files under "id".
            const auto data = member(path, QStringLiteral("xl/") + targets.value(a.value(QStringLiteral("id"))));
            if (!data)
                return std::nullopt;
            // Sheets are kept in workbook order. One sheet whose member cannot be read fails the
            // whole file.
            XlsxSheet sheet = readSheet(*data, shared);
            sheet.name = a.value(QStringLiteral("name"));
            file.sheets.push_back(sheet);
        } else if (xml.name() == QLatin1String("definedName")) {
            const QString name = attributesOf(xml).value(QStringLiteral("name"));
            file.definedNames.insert(name, xml.readElementText());
        }
    }
    if (file.sheets.empty())
        return std::nullopt;
    return file;
}

QString cellReference(int row, int column)
{
    QString letters;
    // Converts the column to letters in base 26 with no zero digit. For column 28: (27 % 26) gives
    // 'B', then c becomes 1 and gives 'A', so "AB". Column 26 gives "Z". A column of 0 or less
    // adds no letters.
    for (int c = column; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar('A' + (c - 1) % 26));
    return letters + QString::number(row);
}

} // namespace counsel::test
