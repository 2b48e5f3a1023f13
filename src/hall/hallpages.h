#pragma once

#include "common/boardedition.h"
#include "hall/hallsnapshot.h"
#include "hall/hallstore.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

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

// A candidate's own page. Pending: the pair waits for the reader's next read; the page asks
// again shortly, the same for any id.
struct CandidateAnswer {
    enum class Kind { Found, NoMatch, TooManyTries, TooManyTriesForId, BadInput, Unavailable, Pending };
    Kind kind = Kind::NoMatch;
    std::optional<CandidateStanding> standing;
    int waitingAhead = 0;
    int freeSeats = 0;
    QString ticket; // Pending: names the look-up in the page's refresh without a script
};
inline constexpr int kWaitingAheadCap = HallSnapshot::kWaitingCap;
QString candidateStage(const CandidateStanding& c);
QJsonObject candidateJson(const CandidateAnswer& answer, const HallSnapshot& snapshot);
// The form, filled with what was typed when given; with a ticket, the page refreshes itself by
// it when scripts are off, while the look-up waits.
QString candidateHtml(const QString& testId = {}, const QString& birthDate = {}, const QString& ticket = {});
QString candidateBodyHtml(const CandidateAnswer& answer, const HallSnapshot& snapshot);

inline const QString kNoMatchText = QStringLiteral("No candidate matches this KESTO Id. and date of birth.");
// A candidate may meet either while another device spends the address's look-ups or tries his
// id: his place is on the boards too, and the hall's help desk can look him up.
inline const QString kTooManyText =
    QStringLiteral("Too many tries from this address. Wait a minute and try again. Your place is also on the hall's "
                   "boards, and the help desk in the hall can look you up.");
inline const QString kTooManyForIdText =
    QStringLiteral("Too many tries for this KESTO Id. Wait a minute and try again. Your place is also on the hall's "
                   "boards, and the help desk in the hall can look you up.");
inline const QString kReconnectingText = QStringLiteral("reconnecting");
inline const QString kPendingText = QStringLiteral("Looking you up...");
// A page's poll that has no answer within this is given up, and the page says it is reconnecting.
inline constexpr int kPollDeadlineMs = 3000;
// Screens at most this wide (phones) get the stacked layout: no page is wider than its screen.
inline constexpr int kNarrowPx = 800;
// How soon a page whose look-up waits asks again (the reader reads every two seconds).
inline constexpr int kPendingPollMs = 1000;
inline constexpr int kPendingRefreshSeconds = 2;

} // namespace counsel
