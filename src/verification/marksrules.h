#pragma once

#include <QString>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace counsel {

// The rules of the verification forms' marks panels, as pure functions of the boxes' texts and
// the round: the forms show what these return and file what the operator then confirms.

// The number a box's text begins with ("72.5x" is 72.5, "1.2.3" is 1.2); 0 for none.
double boxValue(const QString& text);

// A number as the marks panels show it: a plain decimal without trailing zeros (245, 245.5).
QString plainMarks(double value);

// The lowest percentage a counselling type lets through Submit: GEN, BRC and JEE 50, INC 70,
// TFW 90; none for any other type (the gate never closes). Types compare case-sensitively.
std::optional<double> minimumPercentage(const QString& counType);

// Whether a percentage (as shown, two decimals) passes the minimum of the counselling type.
bool passesMinimum(double percentage, const QString& counType);

// The scholarship: a PCM percentage of at least 80 (and at most 100) under GEN and INC, and
// under JEE together with a JEE percentile of at least 85; never under any other type.
bool earnsScholarship(double pcmPercentage, double jeePercentile, const QString& counType);

// The school marks panel as the rules read it: the box texts and the round.
struct MarksEntry {
    // text(12)..text(17): physics, chemistry, mathematics, biology, other, English
    std::array<QString, 6> secured;
    // text(22)..text(27), the board's maxima in the same order
    std::array<QString, 6> maxima;
    QString jeePercentile; // text(20)
    QString counType;
    // The text(i) index whose key was released; 0 when nothing was typed (the check at Submit).
    int editedBox = 0;
};

enum class MarksWarning {
    None,
    MarkAboveMaximum,   // the mark typed was above its maximum and has been emptied
    PercentageAbove100, // the maxima give more than 100 percent; Submit stays closed
    PercentileAbove100, // the JEE percentile was above 100 and has been emptied
};

// The panel after the rules ran: the boxes as they are to be shown, and the gate.
struct MarksResult {
    std::array<QString, 6> secured;
    std::array<QString, 6> maxima;
    QString jeePercentile;
    QString total;        // text(18)
    QString totalMaximum; // text(28)
    QString percentage;   // text(19), "0.00"
    QString totalCaption;      // lbs(5)
    QString percentageCaption; // lbs(6)
    bool submitEnabled = false;
    bool scholarship = false;
    MarksWarning warning = MarksWarning::None;
    // The subject (0 physics .. 5 English) the warning names, or the first subject whose mark
    // is still above its maximum after a change of board; -1 for none.
    int subject = -1;
    int subjectAboveMaximum = -1;
    // The percentage as computed, before one above 100 is emptied.
    double percentageValue = 0;
};

// The marks rules: range and character checks of the edited box, totals and percentage of at
// most three subjects, the minimum percentage of the counselling type, the subject-group
// captions and the scholarship.
MarksResult computeMarks(const MarksEntry& entry);

// The subject-group captions of marks (physics .. other), " Total (PCM)" and " Per (PCM)" and
// so on, " Total" and " Per" for none.
std::pair<QString, QString> groupCaptions(const std::array<QString, 6>& secured);

enum class SchoolMarksProblem {
    None,
    PhysicsMissing,     // physics below 1
    SecondSubjectMissing, // chemistry, mathematics, biology and other all below 1
    Combination,        // other with biology, biology with mathematics, or other with chemistry
    EnglishMissing,     // English below 1
};

// Submit's checks of the school marks, in their order; the first that fails.
SchoolMarksProblem checkSchoolMarks(const std::array<QString, 6>& secured);

// One row of the previous-degree panel as its boxes hold it.
struct PreviousRow {
    QString maximum;    // txtmax(i)
    QString secured;    // txtsec(i)
    QString percentage; // txtper(i), "0.0"
};

// The previous-degree panel as its rule reads it: the subject rows in order and the Total row.
struct PreviousMarksEntry {
    std::vector<PreviousRow> subjects;
    PreviousRow total;
    // The row whose maximum or secured box had a key released; subjects.size() for the Total row.
    int editedRow = 0;
    bool securedEdited = false;
};

// The panel after the rule ran, and whether Submit may be pressed.
struct PreviousMarksResult {
    std::vector<PreviousRow> subjects;
    PreviousRow total;
    bool submitEnabled = false;
    // The secured marks typed were above the row's maximum and have been emptied.
    bool securedAboveMaximum = false;
};

// The percentage a previous-degree row or total shows: one decimal, halves away from zero.
QString previousPercentage(double secured, double maximum);

// The previous-marks rule: the edited row's percentage, the totals over every subject row and
// the Submit gate (rows 0 to 3 complete, or row 5 complete with a total of at least 50 per cent
// as shown, and no negative entry). Secured marks above the maximum are refused and keep Submit
// closed, so no percentage above 100 is ever shown.
PreviousMarksResult computePreviousMarks(const PreviousMarksEntry& entry);

enum class PreviousMarksProblem {
    None,
    SecuredAboveMaximum,
    MaximumMissing,
    SecuredMissing,
    PercentageMissing,
    PercentageAbove100,
};

struct PreviousMarksCheck {
    PreviousMarksProblem problem = PreviousMarksProblem::None;
    int row = -1; // subjects.size() for the Total row
};

// Submit's check of the rows it files: a row with marks holds all three numbers, its secured
// marks within its maximum and its percentage at most 100, as does the Total row's percentage.
// The first problem in row order.
PreviousMarksCheck checkPreviousMarks(const std::vector<PreviousRow>& subjects, const PreviousRow& total);

} // namespace counsel
