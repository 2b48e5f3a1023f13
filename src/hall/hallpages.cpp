/*
 * Renders the hall's pages from a HallSnapshot: each board edition's seat grids cut into
 * HallPages, a board as JSON or HTML, the counter seating boards, a candidate's place by rank, and
 * the one stylesheet and script that every page links. hallPages picks the layout from the board's
 * grid kind. boardHtmlParts lays out every page and notice once into shared Grids, and hallShown
 * picks, from the clock alone, which of them a request shows. Pages carry no inline style: each
 * colour becomes a class "k" plus its hex digits, which hallStylesheet must define, and
 * pollScript's tag loads hallScript, which fetches the changing part again. A candidate's JSON
 * answer splices the rank's own numbers into a part built once per snapshot.
 */
#include "hallpages.h"

#include "common/boardrows.h"
#include "common/boardtexts.h"
#include "common/helpers.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <algorithm>

namespace counsel {

namespace {

// Rows a page holds on the college and branch pages (seatPages); collegeBlockPages puts all of a
// page's rows on one page.
constexpr int kPageRows = 16;

QString cssColour(const QColor& colour)
{
    // Always "#rrggbb"; any alpha is dropped.
    return colour.name(QColor::HexRgb);
}

// The pages carry no style of their own (the service's policy allows none): each colour they
// paint with is a class of the stylesheet, "k" and its hex digits, and each grid's cells a line
// on a phone the class "cN".
QString colourClass(const QString& css)
{
    // "#C0FFC0" gives "kc0ffc0". The text must start with '#', and the class exists only for
    // colours listed in hallStylesheet, so a colour painted anywhere must also be added there.
    return QStringLiteral("k") + css.mid(1).toLower();
}
// hallStylesheet defines .c1 to .c64 to match, and cellsClass clamps into that range.
constexpr int kMostLineCells = 64;
const QString kAnnouncementColour = QStringLiteral("#ff00ff");
const QString kMarkedColour = QStringLiteral("#00ff00");
const QString kGreyColour = QStringLiteral("#e0e0e0");
const QString kBlockColours[] = {QStringLiteral("#c0ffc0"), QStringLiteral("#ffffc0")};
QString cellsClass(int cells)
{
    // For example, 0 gives "c1" and 100 gives "c64".
    return QStringLiteral("c%1").arg(std::clamp(cells, 1, kMostLineCells));
}
// Seconds after surrenderedSince during which the surrendered seat pop-up is shown.
constexpr int kPopUpSeconds = 4;

QString esc(const QString& text)
{
    // Every text taken from the database, the settings or the board editions goes through this
    // before it goes into the HTML.
    return text.toHtmlEscaped();
}

QString headerColourOf(const QString& collegeCode)
{
    // A college without a header colour falls back to the same grey as kGreyColour, so its class
    // is defined.
    return cssColour(collegeHeaderColour(collegeCode).value_or(QColor(0xE0, 0xE0, 0xE0)));
}

QString branchKey(const BoardSeat& s)
{
    // The same key that branchRowsOf's rows give, so each seat finds the row of its branch.
    return BranchRow{s.branchCode, s.branchName, s.branchOrder, s.reserve, s.shift}.key();
}

void collegeBlockPages(const BoardEdition& board, const HallSnapshot& snapshot, std::vector<HallPage>& pages)
{
    // At least one block, so a board with 0 blocks still advances through the colleges.
    const size_t blocks = size_t(std::max(1, board.blocks));
    const QString heading = categoryHeading(board, snapshot.round.counType);
    // Colleges go `blocks` at a time, side by side on one page: with 2 blocks and 5 colleges the
    // pages hold colleges 0–1, 2–3 and then 4 alone.
    for (size_t first = 0; first < snapshot.colleges.size(); first += blocks) {
        std::vector<const std::vector<BoardSeat>*> shown;
        std::vector<BoardSeat> all;
        HallPage page;
        for (size_t i = first; i < snapshot.colleges.size() && i < first + blocks; ++i) {
            const auto it = snapshot.collegeSeats.constFind(snapshot.colleges[i].code);
            // A college with no seats still takes its block; the static keeps the pointer valid
            // after this loop.
            static const std::vector<BoardSeat> none;
            shown.push_back(it == snapshot.collegeSeats.constEnd() ? &none : &*it);
            all.insert(all.end(), shown.back()->begin(), shown.back()->end());
            page.blockLabels << snapshot.colleges[i].shortName;
        }
        // Rows and categories come from all the page's colleges together, so every block has the
        // same columns, and a branch only one college offers still gets a row, blank in the other
        // blocks.
        const auto rows = branchRowsOf(all);
        const auto categories = categoriesOf(all);
        page.columns << QStringLiteral("Code") << QStringLiteral("Program");
        // The category columns repeat for every block, even on a last page with fewer colleges, so
        // every page is equally wide and a missing block's cells stay blank. A non-empty heading
        // replaces the category codes.
        for (size_t b = 0; b < blocks; ++b) {
            for (const BoardCategory& c : categories)
                page.columns << (heading.isEmpty() ? c.code : heading);
        }
        QHash<QString, int> rowOf;
        for (const BranchRow& r : rows) {
            rowOf.insert(r.key(), int(page.rows.size()));
            QStringList cells{r.branchCode, r.label()};
            for (size_t i = 0; i < blocks * categories.size(); ++i)
                cells << QString();
            page.rows.push_back(cells);
        }
        QHash<QString, int> columnOf;
        for (int i = 0; i < int(categories.size()); ++i)
            columnOf.insert(categories[size_t(i)].code, i);
        for (size_t b = 0; b < shown.size(); ++b) {
            for (const BoardSeat& s : *shown[b]) {
                const int row = rowOf.value(branchKey(s));
                // The column is 2 leading cells plus the block's offset plus the category's index:
                // with 3 categories, block 1 and category index 2, it is 2 + 3 + 2 = 7. The board
                // decides whether allotted or pending seats are counted.
                page.rows[size_t(row)][int(2 + b * categories.size()) + columnOf.value(s.categoryCode)] =
                    boardCount(board.allotted ? s.allotted : s.pending);
            }
        }
        pages.push_back(page);
    }
}

// The pages of one college's or branch group's seats: `heading` with its leading columns, then
// one column per seat category; a row per entry of `rows`, its leading cells from `leading`, and
// each seat's pending count in the category column of the row `rowKeyOf` names. kPageRows rows
// a page.
template <typename Row, typename Leading, typename RowKeyOf, typename Count>
void seatPages(const HallPage& heading, const std::vector<BoardSeat>& seats, const std::vector<Row>& rows,
               Leading leading, RowKeyOf rowKeyOf, Count count, std::vector<HallPage>& pages)
{
    // Categories are taken from all of the group's seats, so every page of one college or branch
    // group has the same columns, even when its own rows lack some categories.
    const auto categories = categoriesOf(seats);
    const int firstCategoryColumn = int(heading.columns.size());
    QHash<QString, int> columnOf;
    for (int i = 0; i < int(categories.size()); ++i)
        columnOf.insert(categories[size_t(i)].code, i + firstCategoryColumn);
    // 40 rows give pages of 16, 16 and 8; a college or group with no rows gives no page at all.
    for (size_t offset = 0; offset < rows.size(); offset += kPageRows) {
        HallPage page = heading;
        for (const BoardCategory& c : categories)
            page.columns << c.code;
        QHash<QString, int> rowOf;
        for (size_t r = offset; r < rows.size() && r < offset + kPageRows; ++r) {
            rowOf.insert(rows[r].key(), int(page.rows.size()));
            QStringList cells = leading(rows[r]);
            for (size_t i = 0; i < categories.size(); ++i)
                cells << QString();
            page.rows.push_back(cells);
        }
        // Each seat fills a cell only on the page that holds its row; every other seat is skipped.
        for (const BoardSeat& s : seats) {
            const auto row = rowOf.constFind(rowKeyOf(s));
            if (row != rowOf.constEnd())
                page.rows[size_t(*row)][columnOf.value(s.categoryCode)] = count(s.pending);
        }
        pages.push_back(page);
    }
}

void collegePages(const HallSnapshot& snapshot, std::vector<HallPage>& pages)
{
    for (const BoardCollege& college : snapshot.colleges) {
        // A college missing from collegeSeats gets an empty list and therefore no page.
        const std::vector<BoardSeat> seats = snapshot.collegeSeats.value(college.code);
        HallPage heading;
        heading.header = college.name;
        heading.headerColour = headerColourOf(college.code);
        heading.columns << QStringLiteral("Code") << QStringLiteral("Program");
        seatPages(
            heading, seats, branchRowsOf(seats),
            [](const BranchRow& r) { return QStringList{r.branchCode, r.branchName}; },
            [](const BoardSeat& s) { return branchKey(s); }, [](int pending) { return boardCount(pending); }, pages);
    }
}

void branchPages(const HallSnapshot& snapshot, std::vector<HallPage>& pages)
{
    for (const BoardSeat& group : snapshot.branchGroups) {
        // Seats are looked up by the group's branch code together with its shift.
        const std::vector<BoardSeat> seats = snapshot.branchSeats.value(branchGroupKey(group.branchCode, group.shift));
        HallPage heading;
        heading.header = branchPageHeader(group);
        heading.headerColour = QStringLiteral("#e0e0e0");
        heading.columns << QStringLiteral("Code") << QStringLiteral("College name") << QStringLiteral("Res");
        seatPages(
            heading, seats, collegeRowsOf(seats),
            [](const CollegeRow& r) {
                // A reserve of "H" shows "HK"; any other value shows "RK".
                return QStringList{r.collegeCode, r.collegeName,
                                   r.reserve == QLatin1String("H") ? QStringLiteral("HK") : QStringLiteral("RK")};
            },
            [](const BoardSeat& s) { return CollegeRow{s.collegeCode, s.collegeName, s.reserve}.key(); },
            [](int pending) { return QString::number(pending); }, pages);
    }
}

QString messageOf(const HallSnapshot& snapshot)
{
    return boardMessage(snapshot.settings.message, snapshot.round.year);
}

const std::vector<WaitingCandidate>& waitingOf(const BoardEdition& board, const HallSnapshot& snapshot)
{
    // The board's verifiedOnly flag decides which waiting list it shows.
    return board.verifiedOnly ? snapshot.nextVerified : snapshot.nextRegistered;
}

std::optional<QString> surrenderedText(const BoardEdition& board, const HallSnapshot& snapshot, qint64 nowSeconds)
{
    // Shown only on a pop-up board, when a surrender exists, and for kPopUpSeconds: a surrender at
    // second 100 shows from 100 to 103 and is gone at 104.
    if (!board.popUp || !snapshot.surrendered || !snapshot.surrenderedSince.isValid()
        || nowSeconds - snapshot.surrenderedSince.toSecsSinceEpoch() >= kPopUpSeconds)
        return std::nullopt;
    return surrenderedSeatLines(board, *snapshot.surrendered).join(QLatin1Char('\n'));
}

QJsonArray strings(const QStringList& list)
{
    return QJsonArray::fromStringList(list);
}

// The pages' look. A TV (and any screen wider than kNarrowPx) shows the grids as tables beside
// the Next list; a phone shows every block under the one before: a seat grid's row turns into
// a grid of its own, the code and name on the first line, then each block's category cells on
// lines of their own (--c cells a line, the college blocks in their label's colour), so that no
// page is wider than the screen and nothing is left out.
QString stylesheetRules()
{
    // The only placeholder is %1 for kNarrowPx; since arg replaces %N, a literal '%' followed by a
    // digit added to these rules would be taken by it.
    return QStringLiteral(
               "html,body{margin:0;padding:0;font-family:Carlito,'Liberation Sans',sans-serif;}"
               "html{font-size:clamp(16px,1.25vw,24px);}"
               "#board{display:flex;flex-wrap:wrap;padding:1vw;gap:1vw;}"
               ".grid{flex:4 1 40em;min-width:0;}.nextcol{flex:1 1 12em;min-width:0;}"
               "table{border-collapse:collapse;width:100%;background:#fff;font-size:clamp(12px,1.4vw,28px);}"
               "th,td{border:1px solid #000;padding:.15em .3em;text-align:center;}"
               "th{background:#e0e0e0;}td.name{text-align:left;}"
               ".counters td.rank{font-weight:bold;font-size:clamp(18px,3vw,60px);}"
               ".hdr{border:1px solid #000;text-align:center;font-weight:bold;padding:.2em;"
               "font-size:clamp(14px,1.6vw,32px);}"
               ".blocks{display:flex;gap:0}.blocks div{flex:1;min-width:0;}"
               ".nexthdr{background:#3a6ea5;color:#fff;text-align:center;font-weight:bold;padding:.2em;"
               "font-size:clamp(14px,1.6vw,32px);}"
               ".panels{flex:1 1 100%;display:flex;flex-wrap:wrap;gap:1vw;min-width:0;}"
               ".panel{flex:1 1 20em;min-width:0;background:#fff;padding:.4em;font-weight:bold;"
               "font-family:'Liberation Sans Narrow','Liberation Sans',sans-serif;font-size:clamp(12px,1.2vw,24px);}"
               ".panel div{white-space:pre-wrap;overflow-wrap:anywhere;}"
               ".panel .h{font-style:italic;text-decoration:underline;text-align:center;}"
               ".message{flex:1 1 100%;min-width:0;background:#fff;font-weight:bold;overflow-wrap:anywhere;"
               "padding:.2em;}"
               ".notice{background:#fff;font:bold clamp(20px,4vw,72px) 'Liberation Sans Narrow',sans-serif;"
               "white-space:pre-wrap;overflow-wrap:anywhere;padding:1em;}"
               ".notice.second{color:#00f;font-size:clamp(18px,3vw,54px);}"
               ".popup{position:fixed;left:25vw;top:25vh;width:50vw;box-sizing:border-box;background:#008000;"
               "color:#fff;font-size:clamp(16px,2vw,40px);font-weight:bold;padding:1em;white-space:pre-wrap;"
               "overflow-wrap:anywhere;}"
               "#mark,#staleMark{display:none;position:fixed;top:0;right:0;z-index:1;background:#c00;color:#fff;"
               "padding:.3em 1em;font-weight:bold;}#mark.on,#staleMark.stale{display:block;}"
               "form{background:#fff;padding:1em;margin:1em;}input,button{font-size:1.2em;margin:.3em;"
               "max-width:calc(100% - .6em);box-sizing:border-box;}"
               ".answer{background:#fff;margin:1em;padding:1em;font-size:clamp(16px,2.5vw,32px);"
               "overflow-wrap:anywhere;}"
               "@media (max-width:%1px){"
               "#board{padding:4px;gap:4px;}.grid,.nextcol{flex-basis:100%;}.panels{gap:4px;}"
               "th,td{overflow-wrap:anywhere;padding:.15em .2em;}"
               "table.seats,table.seats tbody{display:block;border:1px solid #000;}"
               "table.seats tr{display:grid;grid-template-columns:repeat(var(--c),minmax(0,1fr));"
               "border-bottom:2px solid #000;}"
               "table.seats th,table.seats td{border-width:0 1px 1px 0;min-height:1.2em;}"
               "table.seats .code{grid-column:1;}table.seats .name{grid-column:2/-1;}"
               "table.seats.res .name{grid-column:2/-2;}table.seats .s{grid-column-start:1;}"
               "table.seats .b0{background:#c0ffc0;}table.seats .b1{background:#ffffc0;}"
               "table.counters{table-layout:fixed;}"
               ".counters td.rank{font-size:min(18px,calc((100vw - 16px) / var(--c) / 4.2));}"
               ".counters th{font-size:min(12px,calc((100vw - 16px) / var(--c) / 5));}"
               ".popup{left:4vw;width:92vw;}"
               "form,.answer{margin:8px;padding:8px;}"
               "}")
        .arg(kNarrowPx);
}

// The pages' only script, served as /hall.js: it asks the service again for the part of the
// page that changes (its element's `data-url`, by GET, every `data-period` ms, into the element
// `data-into`). When a poll fails, or has no answer within kPollDeadlineMs (a service that is
// stopped or swamped takes the request and says nothing), it is given up: the last picture
// stays and the mark says the page is reconnecting, until an answer comes.
QString pollScript(const QString& url, int periodMs, const QString& into = QStringLiteral("live"))
{
    // The address is HTML-escaped because it sits in an attribute; hallScript reads these data-*
    // attributes from its own tag.
    return QStringLiteral("<script src=\"/hall.js\" data-url=\"%1\" data-period=\"%2\" data-into=\"%3\"></script>")
        .arg(url.toHtmlEscaped(), QString::number(periodMs), into);
}

QString document(const QString& title, const QString& back, const QString& body, const QString& head = {})
{
    // The background is applied as the body's colour class, so `back` must be a colour that
    // hallStylesheet lists. `head` goes after the stylesheet link.
    return QStringLiteral("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
                          "<title>%1</title><link rel=\"stylesheet\" href=\"/hall.css\">%2</head>"
                          "<body class=\"%3\">%4</body></html>")
        .arg(esc(title), head, colourClass(back), body);
}

QString markHtml(bool stale)
{
    // The stale mark is set when the page is rendered (#staleMark.stale), apart from #mark, which
    // the script switches on when a poll fails.
    return QStringLiteral("<div class=\"%1\" id=\"staleMark\">%2</div>")
        .arg(stale ? QStringLiteral("stale") : QString(), kReconnectingText);
}

// The columns before a seat grid's category columns, and how many blocks of category columns
// follow them.
int leadingColumns(const BoardEdition& board)
{
    // Branch pages have a third leading column, Res.
    return board.grid == BoardEdition::Grid::BranchPages ? 3 : 2;
}
int categoryBlocks(const BoardEdition& board)
{
    // Only college-block boards repeat their categories once per block.
    return board.grid == BoardEdition::Grid::CollegeBlocks ? std::max(1, board.blocks) : 1;
}

// How a cell of a seat grid's row is laid out on a phone: the code first, the name beside it,
// each block's first category cell at the start of a line, the college blocks in their colours.
QString seatCellClass(const BoardEdition& board, int column, int categories)
{
    // On a college-block board with 2 blocks and 3 categories, column 2 (at 0) gives "s b0",
    // column 4 (at 2) gives "b0", and column 5 (at 3, block 1) gives "s b1".
    const int leading = leadingColumns(board);
    if (column == 0)
        return QStringLiteral("code");
    if (column == 1)
        return QStringLiteral("name");
    // Only branch pages reach this, with column 2, their Res column.
    if (column < leading)
        return QStringLiteral("res");
    const int at = column - leading;
    const int block = categories > 0 ? at / categories : 0;
    QStringList classes;
    if (categories > 0 && at % categories == 0)
        classes << QStringLiteral("s");
    // A board with one block gets no block colour.
    if (categoryBlocks(board) > 1)
        classes << QStringLiteral("b%1").arg(block % 2);
    return classes.join(u' ');
}

// The cells a line of a seat grid's row holds on a phone: one block's categories, at most eight,
// and room for the leading cells on the first.
constexpr int kNarrowCellsALine = 8;
int narrowCellsALine(const BoardEdition& board, int categories)
{
    // At least the leading cells, so the first line has room for the code and name (and Res): 12
    // categories give 8 cells a line, and 1 category on a branch page gives 3.
    return std::clamp(categories, leadingColumns(board), kNarrowCellsALine);
}

} // namespace

std::vector<HallPage> hallPages(const BoardEdition& board, const HallSnapshot& snapshot)
{
    std::vector<HallPage> pages;
    switch (board.grid) {
    case BoardEdition::Grid::CollegeBlocks: collegeBlockPages(board, snapshot, pages); break;
    case BoardEdition::Grid::CollegePages: collegePages(snapshot, pages); break;
    case BoardEdition::Grid::BranchPages: branchPages(snapshot, pages); break;
    }
    return pages;
}

HallShown hallShown(const BoardEdition& board, const HallSnapshot& snapshot, int pages, qint64 nowSeconds)
{
    // A page stands for the board's page delay, each notice after the pages for twice the
    // refresh delay, as on the desktop board; at least a second each.
    const qint64 delay = std::max(1, snapshot.settings.delay);
    // With no delay set, a page stands for 5 seconds while notices stand for 2 (twice the delay of
    // at least 1).
    const qint64 pageSeconds = snapshot.settings.delay == 0 ? 5 : delay;
    const qint64 noticeSeconds = 2 * delay;
    const qint64 cycle = pages * pageSeconds + board.notices.size() * noticeSeconds;
    // A board with no pages and no notices shows the default HallShown.
    if (cycle <= 0)
        return {};
    // With 3 pages of 5 seconds and 1 notice of 2, the cycle is 17: second 7 of the cycle shows
    // page 1, and second 16 shows notice (16 − 15) / 2 = 0.
    const qint64 at = nowSeconds % cycle;
    if (at < pages * pageSeconds)
        return {false, int(at / pageSeconds)};
    return {true, int((at - pages * pageSeconds) / noticeSeconds)};
}

QJsonObject boardJson(const BoardEdition& board, const HallSnapshot& snapshot, qint64 nowSeconds)
{
    QJsonObject o;
    o[QStringLiteral("board")] = board.number;
    o[QStringLiteral("form")] = board.name;
    o[QStringLiteral("caption")] = board.caption;
    o[QStringLiteral("background")] = cssColour(board.back);
    o[QStringLiteral("message")] = messageOf(snapshot);
    o[QStringLiteral("stale")] = snapshot.stale;
    o[QStringLiteral("ready")] = snapshot.ready;
    o[QStringLiteral("readAt")] = snapshot.readAt.toString(Qt::ISODate);
    o[QStringLiteral("counType")] = snapshot.round.counType;
    o[QStringLiteral("notices")] = strings(board.notices);
    // Pages are laid out again on each call; this JSON shares nothing with the cached HTML grids.
    const std::vector<HallPage> pages = hallPages(board, snapshot);
    QJsonArray pageArray;
    for (const HallPage& p : pages) {
        QJsonObject page;
        page[QStringLiteral("header")] = p.header;
        page[QStringLiteral("headerColour")] = p.headerColour;
        page[QStringLiteral("blockLabels")] = strings(p.blockLabels);
        page[QStringLiteral("columns")] = strings(p.columns);
        QJsonArray rows;
        for (const QStringList& r : p.rows)
            rows.append(strings(r));
        page[QStringLiteral("rows")] = rows;
        pageArray.append(page);
    }
    o[QStringLiteral("pages")] = pageArray;
    // The shown page is chosen from the same page count as the array above, so its index points
    // into it.
    const HallShown shown = hallShown(board, snapshot, int(pages.size()), nowSeconds);
    o[QStringLiteral("shown")] = QJsonObject{{QStringLiteral("notice"), shown.notice},
                                             {QStringLiteral("index"), shown.index}};
    const auto& waiting = waitingOf(board, snapshot);
    // Only the first waiting candidate is described; it is null when nobody waits.
    o[QStringLiteral("next")] = waiting.empty() ? QJsonValue() : QJsonValue(strings(nextCandidateLines(board, waiting.front())));
    QJsonArray list;
    // Boards without a Next list send an empty array, not null.
    if (board.nextList) {
        for (const WaitingCandidate& c : waiting)
            list.append(QJsonObject{{QStringLiteral("text"), nextListEntry(c.rank, c.place)},
                                    {QStringLiteral("colour"), cssColour(nextListColour(snapshot.centres, c.place))}});
    }
    o[QStringLiteral("nextList")] = list;
    o[QStringLiteral("last")] = snapshot.last ? QJsonValue(strings(lastAllotmentLines(board, *snapshot.last))) : QJsonValue();
    const auto surrendered = surrenderedText(board, snapshot, nowSeconds);
    o[QStringLiteral("surrendered")] = surrendered ? QJsonValue(*surrendered) : QJsonValue();
    return o;
}

namespace {

// One page of a board's grid as the board shows it, without the grid's own frame.
QString pageGridHtml(const BoardEdition& board, const HallPage& p)
{
    QString h;
    if (!p.header.isEmpty())
        h += QStringLiteral("<div class=\"hdr %1\">%2</div>").arg(colourClass(p.headerColour), esc(p.header));
    if (!p.blockLabels.isEmpty()) {
        h += QStringLiteral("<div class=\"blocks\"><div class=\"hdr lead\"></div>");
        // Block labels alternate between two colours. value(b) gives an empty label for a block
        // past the page's colleges, such as on a last page with one college.
        const QStringList colours{kBlockColours[0], kBlockColours[1]};
        for (int b = 0; b < std::max(1, board.blocks); ++b)
            h += QStringLiteral("<div class=\"hdr %1\">%2</div>")
                     .arg(colourClass(colours.at(b % 2)), esc(p.blockLabels.value(b)));
        h += QStringLiteral("</div>");
    }
    // Categories per block: with 2 leading and 6 category columns on 2 blocks, it is (8 − 2) / 2 =
    // 3.
    const int categories = std::max(0, int(p.columns.size()) - leadingColumns(board)) / categoryBlocks(board);
    QStringList classes;
    for (int i = 0; i < p.columns.size(); ++i) {
        const QString c = seatCellClass(board, i, categories);
        // Classes are worked out once per column and reused for the header and for every row.
        classes << (c.isEmpty() ? QString() : QStringLiteral(" class=\"%1\"").arg(c));
    }
    // " res" lets a phone keep the last grid column for Res beside the name, and cN sets --c, the
    // cells a line.
    h += QStringLiteral("<table class=\"seats%1 %2\"><tr>")
             .arg(leadingColumns(board) == 3 ? QStringLiteral(" res") : QString(),
                  cellsClass(narrowCellsALine(board, categories)));
    for (int i = 0; i < p.columns.size(); ++i)
        h += QStringLiteral("<th") + classes.at(i) + u'>' + esc(p.columns.at(i)) + QStringLiteral("</th>");
    h += QStringLiteral("</tr>");
    for (const QStringList& r : p.rows) {
        h += QStringLiteral("<tr>");
        for (int i = 0; i < r.size(); ++i)
            h += QStringLiteral("<td") + classes.value(i) + u'>' + esc(r.at(i)) + QStringLiteral("</td>");
        h += QStringLiteral("</tr>");
    }
    h += QStringLiteral("</table>");
    return h;
}

QString noticeGridHtml(const BoardEdition& board, int index)
{
    QString h;
    // Only college-page boards head their notices this way.
    if (board.grid == BoardEdition::Grid::CollegePages)
        h += QStringLiteral("<div class=\"hdr %1\">Important Announcement</div>").arg(colourClass(kAnnouncementColour));
    // Every notice after the first is drawn smaller, with the "second" class.
    h += QStringLiteral("<div class=\"notice%1\">%2</div>")
             .arg(index > 0 ? QStringLiteral(" second") : QString(), esc(board.notices.at(index).trimmed()));
    return h;
}

// The board's own page's address, which its script polls: the clock's page, or one pinned.
QString boardSelf(const BoardEdition& board)
{
    // A pinned page's "&page=N" is appended to this address later, at the pin mark in
    // boardHtmlParts.
    return QStringLiteral("/board/%1?part=body").arg(board.number);
}

} // namespace

BoardHtmlParts boardHtmlParts(const BoardEdition& board, const HallSnapshot& snapshot, qint64 nowSeconds,
                              std::shared_ptr<const BoardHtmlParts::Grids> grids)
{
    BoardHtmlParts parts;
    // Grids that are passed in are used as they stand; only the turning index, the tail and the
    // frame are made again, so a caller holding a snapshot's Grids skips laying out its pages.
    if (!grids) {
        auto made = std::make_shared<BoardHtmlParts::Grids>();
        // The stale mark is built into every laid-out grid, so it reflects the snapshot the grids
        // were made from.
        const QString mark = markHtml(snapshot.stale);
        made->ready = snapshot.ready;
        // While the snapshot is not ready, body returns only this waiting notice, whatever page is
        // pinned.
        if (!snapshot.ready) {
            made->empty = (mark + QStringLiteral("<div class=\"panel\">Waiting for the database server...</div>")).toUtf8();
        } else {
            // Every page is laid out once, here, for every screen and every page pinned.
            const std::vector<HallPage> pages = hallPages(board, snapshot);
            made->pages = int(pages.size());
            const QString open = mark + QStringLiteral("<div class=\"grid\">");
            const QString close = QStringLiteral("</div>");
            for (const HallPage& p : pages)
                made->shown.push_back((open + pageGridHtml(board, p) + close).toUtf8());
            for (int n = 0; n < board.notices.size(); ++n)
                made->shown.push_back((open + noticeGridHtml(board, n) + close).toUtf8());
            // The bare frame, for when no page or notice is turning.
            made->empty = (open + close).toUtf8();
        }
        grids = std::move(made);
    }
    parts.grids = grids;
    if (grids->ready) {
        const HallShown shown = hallShown(board, snapshot, grids->pages, nowSeconds);
        // An index past the laid-out pages or notices leaves turning as it was.
        if (shown.notice && shown.index < board.notices.size())
            parts.turning = grids->pages + shown.index;
        else if (shown.index < grids->pages)
            parts.turning = shown.index;
        QString h;
        const auto& waiting = waitingOf(board, snapshot);
        if (board.nextList) {
            h += QStringLiteral("<div class=\"nextcol\"><div class=\"nexthdr\">Next</div><table><tr><th "
                                "class=\"nh\">Allotment Ranks</th></tr>");
            for (const WaitingCandidate& c : waiting)
                h += QStringLiteral("<tr><td class=\"%1\">%2</td></tr>")
                         .arg(colourClass(cssColour(nextListColour(snapshot.centres, c.place))),
                              esc(nextListEntry(c.rank, c.place).trimmed()));
            h += QStringLiteral("</table></div>");
        }
        // The Next, Last and message panels are always written, even when empty.
        h += QStringLiteral("<div class=\"panels\"><div class=\"panel\" id=\"next\">");
        if (!waiting.empty()) {
            const QStringList lines = nextCandidateLines(board, waiting.front());
            h += QStringLiteral("<div class=\"h\">") + esc(lines.at(0)) + QStringLiteral("</div>");
            for (int i = 1; i < lines.size(); ++i)
                h += QStringLiteral("<div>") + esc(lines.at(i)) + QStringLiteral("</div>");
        }
        h += QStringLiteral("</div><div class=\"panel\" id=\"last\">");
        if (snapshot.last) {
            const QStringList lines = lastAllotmentLines(board, *snapshot.last);
            h += QStringLiteral("<div class=\"h\">") + esc(lines.at(0)) + QStringLiteral("</div>");
            for (int i = 1; i < lines.size(); ++i)
                h += QStringLiteral("<div>") + esc(lines.at(i)) + QStringLiteral("</div>");
        }
        h += QStringLiteral("</div><div class=\"message\">") + esc(messageOf(snapshot)) + QStringLiteral("</div></div>");
        if (const auto text = surrenderedText(board, snapshot, nowSeconds))
            h += QStringLiteral("<div class=\"popup\"><u>Seat Surrendered Details</u>\n") + esc(*text)
                 + QStringLiteral("</div>");
        parts.tail = h.toUtf8();
    }
    // The whole page around its body part, cut where the body and a pinned page's address go
    // (the marks are no text a page holds).
    const QString bodyMark = QStringLiteral("\x01");
    const QString pinMark = QStringLiteral("\x02");
    const QString whole = document(board.caption, cssColour(board.back),
                                   QStringLiteral("<div id=\"mark\">") + kReconnectingText
                                       + QStringLiteral("</div><div id=\"live\"><div id=\"board\">") + bodyMark
                                       + QStringLiteral("</div></div>")
                                       + pollScript(boardSelf(board) + pinMark, 2000, QStringLiteral("board")));
    // The marks cut the page into head (up to the body), script (from the body to the pin) and
    // foot. The pin mark falls inside the script's data-url, so a pinned "&page=N" becomes part of
    // the polled address.
    const qsizetype atBody = whole.indexOf(bodyMark);
    const qsizetype atPin = whole.indexOf(pinMark);
    parts.head = whole.left(atBody).toUtf8();
    parts.script = whole.mid(atBody + 1, atPin - atBody - 1).toUtf8();
    parts.foot = whole.mid(atPin + 1).toUtf8();
    return parts;
}

QByteArray BoardHtmlParts::body(int pinned) const
{
    if (!grids->ready)
        return grids->empty;
    // Only pages can be pinned, not notices; a pin out of range falls back to the turning page.
    const int at = pinned >= 0 && pinned < grids->pages ? pinned : turning;
    // A negative index gives the empty frame; the tail is appended either way.
    return (at >= 0 ? grids->shown[size_t(at)] : grids->empty) + tail;
}

QByteArray BoardHtmlParts::page(int pinned) const
{
    QByteArray pin;
    if (pinned >= 0)
        pin = QStringLiteral("&page=%1").arg(pinned).toHtmlEscaped().toUtf8();
    return head + body(pinned) + script + pin + foot;
}

QString boardBodyHtml(const BoardEdition& board, const HallSnapshot& snapshot, qint64 nowSeconds, int pinnedPage)
{
    return QString::fromUtf8(boardHtmlParts(board, snapshot, nowSeconds).body(pinnedPage));
}

QString boardHtml(const BoardEdition& board, const HallSnapshot& snapshot, qint64 nowSeconds, int pinnedPage)
{
    return QString::fromUtf8(boardHtmlParts(board, snapshot, nowSeconds).page(pinnedPage));
}

namespace {

const QString kCounterForm = QStringLiteral("frmdisplay2");
const QString kCounterCaption = QStringLiteral("Sitting Arrangement for Seat Selection . . .");

QString counterAddress(const Centre& centre)
{
    // The centre's code names it when it has one, else its name; either is percent-encoded for the
    // query.
    return QStringLiteral("/board/%1?centre=").arg(kCounterBoard)
           + QString::fromLatin1(QUrl::toPercentEncoding(centre.code.isEmpty() ? centre.name : centre.code));
}

} // namespace

std::optional<Centre> counterCentre(const HallSnapshot& snapshot, const QString& asked)
{
    // An exact code wins over a name; only then is the text looked up as a name through
    // centreIndex.
    const QString name = asked.trimmed();
    if (name.isEmpty())
        return std::nullopt;
    for (const Centre& c : snapshot.centres) {
        if (!c.code.isEmpty() && c.code == name)
            return c;
    }
    const int at = centreIndex(snapshot.centres, name);
    if (at < 0)
        return std::nullopt;
    return snapshot.centres[size_t(at)];
}

QJsonObject counterBoardJson(const HallSnapshot& snapshot, const Centre& centre)
{
    QJsonObject o;
    o[QStringLiteral("board")] = kCounterBoard;
    o[QStringLiteral("form")] = kCounterForm;
    o[QStringLiteral("caption")] = kCounterCaption;
    o[QStringLiteral("centre")] = centre.name;
    o[QStringLiteral("header")] = snapshot.counterLayout.header;
    o[QStringLiteral("stale")] = snapshot.stale;
    o[QStringLiteral("ready")] = snapshot.ready;
    o[QStringLiteral("readAt")] = snapshot.readAt.toString(Qt::ISODate);
    // A centre with no counters in the snapshot gets a default CounterRanks.
    const CounterRanks counters = snapshot.counters.value(centre.name);
    QJsonArray grid;
    for (const QStringList& row : counterGridTexts(counters, snapshot.counterLayout))
        grid.append(strings(row));
    o[QStringLiteral("grid")] = grid;
    // The best rank shown stands out; with nobody waiting nothing does.
    const bool marked = !counters.ranks[size_t(counters.marked)].isEmpty();
    o[QStringLiteral("marked")] = marked ? QJsonValue(counters.marked) : QJsonValue();
    return o;
}

QString counterBoardBodyHtml(const HallSnapshot& snapshot, const Centre& centre)
{
    QString h = markHtml(snapshot.stale);
    if (!snapshot.ready)
        return h + QStringLiteral("<div class=\"panel\">Waiting for the database server...</div>");
    const CounterRanks counters = snapshot.counters.value(centre.name);
    const bool marked = !counters.ranks[size_t(counters.marked)].isEmpty();
    const auto grid = counterGridTexts(counters, snapshot.counterLayout);
    h += QStringLiteral("<div class=\"grid\"><div class=\"hdr\" id=\"counterheader\">")
         + esc(snapshot.counterLayout.header)
         + QStringLiteral("</div><table class=\"counters %1\">").arg(cellsClass(snapshot.counterLayout.counters));
    for (size_t r = 0; r < grid.size(); ++r) {
        h += QStringLiteral("<tr>");
        for (int c = 0; c < grid[r].size(); ++c) {
            // The first two rows of the grid are headings (counters, then rank endings); ranks
            // start at the third row.
            if (r < 2) {
                h += QStringLiteral("<th>") + esc(grid[r][c]) + QStringLiteral("</th>");
                continue;
            }
            // Only the first row of ranks is marked.
            const bool mark = marked && r == 2 && c == counters.marked;
            h += (mark ? QStringLiteral("<td class=\"rank %1\">").arg(colourClass(kMarkedColour))
                       : QStringLiteral("<td class=\"rank\">"))
                 + esc(grid[r][c]) + QStringLiteral("</td>");
        }
        h += QStringLiteral("</tr>");
    }
    h += QStringLiteral("</table></div>");
    return h;
}

QString counterBoardHtml(const HallSnapshot& snapshot, const Centre& centre)
{
    // The board polls its own centre's address for the body part.
    const QString self = counterAddress(centre) + QStringLiteral("&part=body");
    return document(kCounterCaption, QStringLiteral("#e0e0e0"),
                    QStringLiteral("<div id=\"mark\">") + kReconnectingText
                        + QStringLiteral("</div><div id=\"live\"><div id=\"board\">")
                        + counterBoardBodyHtml(snapshot, centre) + QStringLiteral("</div></div>")
                        + pollScript(self, 2000, QStringLiteral("board")));
}

QString counterCentresHtml(const HallSnapshot& snapshot)
{
    QString links;
    for (const Centre& c : snapshot.centres)
        links += QStringLiteral("<li><a href=\"%1\">%2</a></li>").arg(esc(counterAddress(c)), esc(c.name));
    return document(kCounterCaption, QStringLiteral("#e0e0e0"),
                    QStringLiteral("<div class=\"answer\"><h1>") + esc(kCounterCaption)
                        + QStringLiteral("</h1><ul>") + links + QStringLiteral("</ul></div>"));
}

QString indexHtml()
{
    QString links;
    for (const BoardEdition& b : boardEditions())
        links += QStringLiteral("<li><a href=\"/board/%1\">Board %1: %2</a></li>").arg(b.number).arg(esc(b.caption));
    // The counter board is listed after every board edition.
    links += QStringLiteral("<li><a href=\"/board/%1\">Board %1: %2</a></li>").arg(kCounterBoard).arg(esc(kCounterCaption));
    return document(QStringLiteral("KESTO counselling hall"), QStringLiteral("#e0e0e0"),
                    QStringLiteral("<div class=\"answer\"><h1>KESTO counselling hall</h1><ul>") + links
                        + QStringLiteral("<li><a href=\"/candidate\">My place in the queue</a></li></ul></div>"));
}

std::optional<int> typedRank(const QString& text)
{
    const QString digits = text.trimmed();
    // More than seven characters are refused before any conversion, matching the form's maxlength.
    // The digit check rejects signs and inner blanks: " 0042 " gives 42, while "0" and "4 2" give
    // none.
    if (digits.isEmpty() || digits.size() > 7)
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const int rank = digits.toInt();
    if (rank < 1 || rank > kHighestTypedRank)
        return std::nullopt;
    return rank;
}

CandidatePlace candidatePlace(const HallSnapshot& snapshot, int rank)
{
    CandidatePlace place;
    place.rank = rank;
    // An unready snapshot answers Unavailable before the rank is checked.
    if (!snapshot.ready) {
        place.kind = CandidatePlace::Kind::Unavailable;
        return place;
    }
    if (!snapshot.holdsRank(rank)) {
        place.kind = CandidatePlace::Kind::UnknownRank;
        return place;
    }
    place.kind = CandidatePlace::Kind::Found;
    place.waitingAhead = snapshot.waitingBefore(rank);
    return place;
}

namespace {

// What the counter seating boards show each centre's counters calling now: the first line of
// ranks under each counter.
struct CalledCounter {
    QString counter;
    QString endings;
    QString rank;
};
std::vector<CalledCounter> calledCounters(const HallSnapshot& snapshot, const Centre& centre)
{
    const auto grid = counterGridTexts(snapshot.counters.value(centre.name), snapshot.counterLayout);
    std::vector<CalledCounter> called;
    // The first row sets how many counters there are; a counter with no rank endings is left out,
    // and its calling rank is taken from the third row when that row exists.
    for (int c = 0; c < grid[0].size(); ++c) {
        if (!grid[1][c].isEmpty())
            called.push_back(CalledCounter{grid[0][c], grid[1][c], grid.size() > 2 ? grid[2][c] : QString()});
    }
    return called;
}

QString waitingAheadText(int waitingAhead)
{
    // From the cap upward, the text reads "more than" one less than the cap instead of the count.
    return waitingAhead >= kWaitingAheadCap ? QStringLiteral("more than %1").arg(kWaitingAheadCap - 1)
                                            : QString::number(waitingAhead);
}

} // namespace

QByteArray candidateSharedJson(const HallSnapshot& snapshot)
{
    // Empty while the snapshot is not ready; candidateJson then answers reconnecting.
    if (!snapshot.ready)
        return {};
    // The members in the order the JSON of an object sorts them, after "rank" and before
    // "waitingAhead": a rank's answer is then its few numbers around these bytes.
    QJsonObject o;
    QJsonArray centres;
    for (const Centre& centre : snapshot.centres) {
        QJsonArray counters;
        for (const CalledCounter& c : calledCounters(snapshot, centre))
            counters.append(QJsonObject{{QStringLiteral("counter"), c.counter},
                                        {QStringLiteral("endings"), c.endings},
                                        {QStringLiteral("calling"), c.rank}});
        centres.append(QJsonObject{{QStringLiteral("centre"), centre.name}, {QStringLiteral("counters"), counters}});
    }
    o[QStringLiteral("centres")] = centres;
    QJsonArray seats;
    for (const HallSnapshot::FreeSeats& f : snapshot.freeByCategory)
        seats.append(QJsonObject{{QStringLiteral("category"), f.categoryCode}, {QStringLiteral("free"), f.seats}});
    o[QStringLiteral("freeSeats")] = seats;
    o[QStringLiteral("readAt")] = snapshot.readAt.toString(Qt::ISODate);
    o[QStringLiteral("stale")] = snapshot.stale;
    o[QStringLiteral("state")] = QStringLiteral("found");
    // QJsonObject keeps its keys sorted, so "rank" falls between "freeSeats" and "readAt", and
    // "waitingAhead" comes after "state". The braces are dropped so that each answer can be
    // written around these bytes.
    const QByteArray whole = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return whole.mid(1, whole.size() - 2);
}

QByteArray candidateSharedHtml(const HallSnapshot& snapshot)
{
    QString h = QStringLiteral("<h2>Counters calling now</h2><table class=\"called\" id=\"called\"><tr><th>Centre</th>"
                               "<th>Counter</th><th>Rank ends with</th><th>Calling rank</th></tr>");
    for (const Centre& centre : snapshot.centres) {
        for (const CalledCounter& c : calledCounters(snapshot, centre))
            h += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>")
                     .arg(esc(centre.name), esc(c.counter), esc(c.endings), esc(c.rank));
    }
    h += QStringLiteral("</table><h2>Seats still free</h2><table class=\"free\" id=\"free\"><tr><th>Category</th>"
                        "<th>Seats</th></tr>");
    for (const HallSnapshot::FreeSeats& f : snapshot.freeByCategory)
        h += QStringLiteral("<tr><td>%1</td><td>%2</td></tr>").arg(esc(f.categoryCode)).arg(f.seats);
    return (h + QStringLiteral("</table>")).toUtf8();
}

QByteArray candidateJson(const CandidatePlace& place, const HallSnapshot& snapshot, const QByteArray& shared)
{
    // An answer that is not Found, or a shared part that is empty, is built whole as a small
    // object; a Found rank with an empty shared part answers reconnecting.
    if (place.kind != CandidatePlace::Kind::Found || shared.isEmpty()) {
        QJsonObject o;
        o[QStringLiteral("stale")] = snapshot.stale;
        o[QStringLiteral("rank")] = place.rank;
        if (place.kind == CandidatePlace::Kind::UnknownRank) {
            o[QStringLiteral("state")] = QStringLiteral("unknown");
            o[QStringLiteral("error")] = kUnknownRankText.arg(place.rank);
        } else {
            o[QStringLiteral("state")] = QStringLiteral("reconnecting");
            o[QStringLiteral("error")] = kReconnectingText;
        }
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    }
    // {"centres":...,"freeSeats":...,"rank":N,"readAt":...,"stale":...,"state":"found",
    //  "waitingAhead":N,"waitingAheadCapped":...}: the shared members split around the rank.
    static const QByteArray kRankAt = ",\"readAt\":";
    // The search runs from the end so that it finds the top-level "readAt", which follows the
    // centres and free seats.
    const qsizetype split = shared.lastIndexOf(kRankAt);
    QByteArray b;
    b.reserve(shared.size() + 96);
    b += '{';
    // With shared `"centres":[],"freeSeats":[],"readAt":"…",…,"state":"found"`, rank 42 and 3
    // ahead, the result is
    // {"centres":[],"freeSeats":[],"rank":42,"readAt":…,"state":"found","waitingAhead":3,"waitingAheadCapped":false}.
    b += QByteArrayView(shared).first(split);
    b += ",\"rank\":";
    b += QByteArray::number(place.rank);
    b += QByteArrayView(shared).sliced(split);
    b += ",\"waitingAhead\":";
    b += QByteArray::number(place.waitingAhead);
    b += place.waitingAhead >= kWaitingAheadCap ? ",\"waitingAheadCapped\":true}" : ",\"waitingAheadCapped\":false}";
    return b;
}

QString candidateBodyHtml(const CandidatePlace& place, const HallSnapshot& snapshot, const QString& shared)
{
    QString h = markHtml(snapshot.stale) + QStringLiteral("<div class=\"answer\" id=\"answer\">");
    switch (place.kind) {
    case CandidatePlace::Kind::Unavailable: return h + esc(kReconnectingText) + QStringLiteral("</div>");
    case CandidatePlace::Kind::UnknownRank:
        return h + QStringLiteral("<span id=\"unknown\">") + esc(kUnknownRankText.arg(place.rank))
               + QStringLiteral("</span></div>");
    case CandidatePlace::Kind::Found: break;
    }
    h += QStringLiteral("<div>Rank : %1</div><div>Candidates with a better rank still waiting : <b id=\"ahead\">%2</b>"
                        "</div>")
             .arg(place.rank)
             .arg(waitingAheadText(place.waitingAhead));
    // `shared` goes in as it is: candidateSharedHtml has already escaped its texts.
    return h + shared + QStringLiteral("</div>");
}

QString candidateHtml(int rank, const QString& answer)
{
    // The form is sent as an address (/candidate?rank=N): the page can be kept as a bookmark and
    // refreshed, and holds nothing anyone in the hall cannot see on the boards.
    const QString typed = rank > 0 ? QString::number(rank) : QString();
    QString body = QStringLiteral("<div id=\"mark\">") + kReconnectingText
                   + QStringLiteral("</div><form id=\"ask\" method=\"get\" action=\"/candidate\">"
                                    "<div><label>Rank (as on your rank card) <input name=\"rank\" id=\"rank\" "
                                    "inputmode=\"numeric\" pattern=\"[0-9]{1,7}\" maxlength=\"7\" autocomplete=\"off\" "
                                    "required value=\"%1\"></label></div>"
                                    "<div><button type=\"submit\" id=\"show\">Show</button></div></form>"
                                    "<div id=\"live\">%2</div>")
                         .arg(typed, answer);
    if (rank > 0)
        body += pollScript(QStringLiteral("/candidate?rank=%1&part=body").arg(rank), kCandidatePollMs);
    return document(QStringLiteral("My place in the queue"), QStringLiteral("#e0e0e0"), body);
}

QString hallStylesheet()
{
    // Every colour a page may paint with: the boards' backgrounds, the colleges' headers, the
    // Next list's centres, the blocks, the marks.
    QStringList colours{kAnnouncementColour, kMarkedColour, kGreyColour, kBlockColours[0], kBlockColours[1]};
    for (const BoardEdition& b : boardEditions())
        colours << cssColour(b.back);
    std::vector<Centre> centres;
    // Sixteen centres named "0" to "15" are built, and the colour nextListColour gives each is
    // collected.
    for (int i = 0; i < 16; ++i)
        centres.push_back(Centre{QString(), QString::number(i), i, QString()});
    for (const Centre& c : centres)
        colours << cssColour(nextListColour(centres, c.name));
    // The header colours of codes "5001" and "5002" and of an empty code, which falls back to the
    // grey.
    for (const QString& code : {QStringLiteral("5001"), QStringLiteral("5002"), QString()})
        colours << headerColourOf(code);
    // Each colour's class is written once.
    colours.removeDuplicates();
    QString css = stylesheetRules();
    for (const QString& c : colours)
        css += QStringLiteral(".%1{background:%2}").arg(colourClass(c), c);
    // .c1 to .c64 set --c, the cells a line that cellsClass names.
    for (int n = 1; n <= kMostLineCells; ++n)
        css += QStringLiteral(".c%1{--c:%1}").arg(n);
    return css + QStringLiteral(".hdr.lead{flex:.6}th.nh{background:#3a6ea5;color:#fff}");
}

QString hallScript()
{
    // Only one poll is in flight at a time (busy). The next poll is timed from when the last one
    // ends, so polls never overlap and the first comes one period after load. After
    // kPollDeadlineMs a poll is marked and aborted. A 404 counts as an answer and its text
    // replaces the content; any other failure only sets the mark and keeps the last picture.
    return QStringLiteral(
               "(function(){var me=document.currentScript,d=me.dataset,url=d.url,"
               "period=+d.period,into=d.into,busy=false,timer=0;function again(){clearTimeout(timer);"
               "timer=setTimeout(poll,period);}"
               "function mark(on){document.getElementById('mark').className=on?'on':'';}"
               "function poll(){if(busy)return;busy=true;"
               "var o={method:'GET',cache:'no-store'};"
               "var c=window.AbortController?new AbortController():null;if(c)o.signal=c.signal;"
               "var late=setTimeout(function(){mark(true);if(c)c.abort();},%1);"
               "fetch(url,o).then(function(r){if(!r.ok&&r.status!==404)throw r.status;"
               "return r.text();}).then(function(t){document.getElementById(into).innerHTML=t;"
               "mark(false);}).catch(function(){mark(true);}).finally(function(){clearTimeout(late);"
               "busy=false;again();});}"
               "again();})();")
        .arg(kPollDeadlineMs);
}

} // namespace counsel
