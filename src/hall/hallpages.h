#pragma once

#include "common/boardedition.h"
#include "hall/hallsnapshot.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

#include <optional>
#include <vector>

namespace counsel {

// One page of a board's seat grid: its heading and the cells as the desktop grid shows them.
struct HallPage {
    QString header;
    QString headerColour;
    QStringList blockLabels; // the college-block boards: each block's college
    QStringList columns;
    std::vector<QStringList> rows;
};

// The pages of a board's grid in the order the desktop board shows them.
std::vector<HallPage> hallPages(const BoardEdition& board, const HallSnapshot& snapshot);

// What the board shows at `now`: a page of the grid, or a notice after the pages. Every screen
// shows the same at the same time.
struct HallShown {
    bool notice = false;
    int index = 0;
};
HallShown hallShown(const BoardEdition& board, const HallSnapshot& snapshot, int pages, qint64 nowSeconds);

QJsonObject boardJson(const BoardEdition& board, const HallSnapshot& snapshot, qint64 nowSeconds);

// A board's HTML made once for a snapshot and a second: each page of its grid and each notice,
// and what follows the grid, as the parts its answers are joined from. Whatever page a screen is
// pinned to, its answer is these bytes joined, never a page made for it: one making serves every
// page the board has.
struct BoardHtmlParts {
    // What depends on the snapshot alone, made once for it: the stale mark and the grid of each
    // page, then of each notice.
    struct Grids {
        bool ready = false;
        int pages = 0;
        std::vector<QByteArray> shown; // each page's, then each notice's
        QByteArray empty;              // no page or notice: the grid bare
    };
    std::shared_ptr<const Grids> grids;
    int turning = -1;  // what the clock shows at this second (of grids->shown); -1: the grid bare
    QByteArray tail;   // after the grid: the Next list, the panels, the message, the pop-up
    QByteArray head;   // the whole page up to its body part
    QByteArray script; // after the body part, up to the pinned page in the poll's address
    QByteArray foot;   // the rest of the whole page

    // The pages the board's grid has (0 until the first read).
    int pages() const { return grids->ready ? grids->pages : 0; }
    // The part the page's script replaces, and the whole page: shown as the clock turns the pages
    // (-1, or a page the board does not have) or pinned to one of them.
    QByteArray body(int pinned = -1) const;
    QByteArray page(int pinned = -1) const;
};
// `grids`: those made for the same snapshot a second before, if any; none: made now.
BoardHtmlParts boardHtmlParts(const BoardEdition& board, const HallSnapshot& snapshot, qint64 nowSeconds,
                              std::shared_ptr<const BoardHtmlParts::Grids> grids = {});
// The whole page, and the part of it the page's script replaces on each poll. A screen may be
// pinned to one page of the grid (`pinnedPage` from 0, e.g. a college of its own); -1 turns the
// pages and notices by the clock.
QString boardHtml(const BoardEdition& board, const HallSnapshot& snapshot, qint64 nowSeconds, int pinnedPage = -1);
QString boardBodyHtml(const BoardEdition& board, const HallSnapshot& snapshot, qint64 nowSeconds,
                      int pinnedPage = -1);
QString indexHtml();
// What every page loads from the service itself, /hall.css and /hall.js: the pages hold no style
// or script of their own.
QString hallStylesheet();
QString hallScript();

// The counter seating board (/board/2) of one centre, asked for by its code or its name (letters
// in any case); none when no centre of the master matches.
inline constexpr int kCounterBoard = 2;
std::optional<Centre> counterCentre(const HallSnapshot& snapshot, const QString& asked);
QJsonObject counterBoardJson(const HallSnapshot& snapshot, const Centre& centre);
QString counterBoardHtml(const HallSnapshot& snapshot, const Centre& centre);
QString counterBoardBodyHtml(const HallSnapshot& snapshot, const Centre& centre);
// The centres' counter boards to choose from.
QString counterCentresHtml(const HallSnapshot& snapshot);

// A candidate's place by his rank, from what the hall's boards already show everyone: the page
// asks for nothing secret and shows nothing of him but the rank he typed.
struct CandidatePlace {
    enum class Kind { Found, UnknownRank, Unavailable };
    Kind kind = Kind::UnknownRank;
    int rank = 0;
    int waitingAhead = 0; // candidates with a better rank still waiting (at most kWaitingAheadCap)
};
inline constexpr int kWaitingAheadCap = HallSnapshot::kWaitingCap;
// A rank as typed: digits only, blanks around them allowed, from 1 to kHighestTypedRank; none
// when it is no rank.
std::optional<int> typedRank(const QString& text);
inline constexpr int kHighestTypedRank = 9'999'999;
CandidatePlace candidatePlace(const HallSnapshot& snapshot, int rank);
// What every rank's answer from one snapshot shows alike (the counters calling now, the seats
// still free, when it was read), made once a snapshot: a found rank's answer then only adds its
// own count. The JSON is the object's members after the rank's own, without its braces; the HTML
// the tables under the rank's own lines, as UTF-8.
QByteArray candidateSharedJson(const HallSnapshot& snapshot);
QByteArray candidateSharedHtml(const HallSnapshot& snapshot);
// `shared`: what candidateSharedJson or candidateSharedHtml made of the snapshot; read only for a
// rank found.
QByteArray candidateJson(const CandidatePlace& place, const HallSnapshot& snapshot, const QByteArray& shared);
QString candidateBodyHtml(const CandidatePlace& place, const HallSnapshot& snapshot, const QString& shared);
// The page that asks for a rank; with one, the page shows its place and keeps it up to date.
// `answer` goes under the form (the place, or why there is none).
QString candidateHtml(int rank = 0, const QString& answer = {});

inline const QString kUnknownRankText =
    QStringLiteral("No candidate of this round holds rank %1. Check the rank on your rank card.");
inline const QString kBadRankText =
    QStringLiteral("A rank is a whole number from 1 to 9999999, written in digits only, as on your rank card "
                   "(for example 1234).");
inline const QString kGoneText =
    QStringLiteral("The look-up by KESTO Id. and date of birth is no longer offered. Your place in the queue is "
                   "shown by your rank alone: open /candidate and type the rank on your rank card.");
inline const QString kReconnectingText = QStringLiteral("reconnecting");
// A page's poll that has no answer within this is given up, and the page says it is reconnecting.
inline constexpr int kPollDeadlineMs = 3000;
// Screens at most this wide (phones) get the stacked layout: no page is wider than its screen.
inline constexpr int kNarrowPx = 800;
// How often the candidate page asks again.
inline constexpr int kCandidatePollMs = 5000;

} // namespace counsel
