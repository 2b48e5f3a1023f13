/*
 * Applies the marks rules of the verification panels as pure functions of box texts and the
 * counselling type. boxValue reads the leading number of every box, and each rule builds on it.
 * computeMarks runs on a school-marks key release: it empties the edited box if it is out of range
 * or badly typed, then recomputes total, percentage, captions, the Submit gate and the
 * scholarship. checkSchoolMarks is Submit's subject check. computePreviousMarks and
 * checkPreviousMarks do the same for the previous-degree rows and Total row. Each call copies its
 * entry and returns a result, so there is no shared state.
 */
#include "marksrules.h"

#include "common/codes.h"
#include "common/plaindecimal.h"

#include <cmath>
#include <tuple>

namespace counsel {

namespace {

// Indexes the six-box arrays in panel order; SubjectCount is 6, the size of those arrays.
enum Subject { Physics, Chemistry, Mathematics, Biology, Other, English, SubjectCount };

constexpr double kScholarshipPercentage = 80.0;
constexpr double kScholarshipPercentile = 85.0;
constexpr double kMaximumPercent = 100.0;
// A subject counts as given at Submit from one mark up; the combination rule counts any mark.
constexpr double kGivenMark = 1.0;

// The previous-degree gate reads the first four rows and the sixth, the layout of a degree of
// six semesters or subjects.
constexpr int kFirstRowsNeeded = 4;
constexpr int kLastRow = 5;
constexpr double kLastRowMinimum = 50.0;

// Two decimals, halves rounded away from zero.
double roundTwo(double value)
{
    // Example: 245 of 300 gives 81.666…, times 100 is 8166.6…, rounded to 8167, which gives 81.67.
    return std::round(value * 100.0) / 100.0;
}

// One decimal, halves rounded away from zero.
QString oneDecimal(double value)
{
    return QString::number(std::round(value * 10.0) / 10.0, 'f', 1);
}

bool endsInNumberCharacter(const QString& text)
{
    // An empty text passes, so a box just emptied stays empty. "72." passes so a decimal can still
    // be typed, while "72a" fails and computeMarks empties the box.
    return text.isEmpty() || text.back().isDigit() || text.back() == u'.';
}

bool complete(const PreviousRow& row)
{
    // A row with an empty or zero maximum or secured box is incomplete.
    return boxValue(row.maximum) > 0 && boxValue(row.secured) > 0;
}

} // namespace

double boxValue(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    QString number;
    if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+'))
        number += text.at(i++);
    bool point = false;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'.' && !point) {
            point = true;
        } else if (!(c >= u'0' && c <= u'9')) {
            break;
        }
        number += c;
    }
    bool ok = false;
    const double value = number.toDouble(&ok);
    return ok ? value : 0.0;
}

QString plainMarks(double value)
{
    return plainDecimal(value, 6);
}

std::optional<double> minimumPercentage(const QString& counType)
{
    if (counType == codes::kCounselGeneral || counType == codes::kCounselBranchChange || counType == codes::kCounselJee)
        return 50.0;
    if (counType == codes::kCounselInstitutional)
        return 70.0;
    if (counType == codes::kCounselTuitionFeeWaiver)
        return 90.0;
    return std::nullopt;
}

bool passesMinimum(double percentage, const QString& counType)
{
    const auto minimum = minimumPercentage(counType);
    // A type without a minimum always passes. Otherwise the percentage must be at least the
    // minimum: 49.99 fails under GEN and 50.00 passes.
    return !minimum || !(*minimum > percentage);
}

bool earnsScholarship(double pcmPercentage, double jeePercentile, const QString& counType)
{
    const bool earned = pcmPercentage >= kScholarshipPercentage && pcmPercentage <= kMaximumPercent;
    if (counType == codes::kCounselGeneral || counType == codes::kCounselInstitutional)
        return earned;
    if (counType == codes::kCounselJee)
        return earned && jeePercentile >= kScholarshipPercentile;
    return false;
}

std::pair<QString, QString> groupCaptions(const std::array<QString, 6>& secured)
{
    const bool p = boxValue(secured[Physics]) > 0;
    const bool c = boxValue(secured[Chemistry]) > 0;
    const bool m = boxValue(secured[Mathematics]) > 0;
    const bool b = boxValue(secured[Biology]) > 0;
    const bool o = boxValue(secured[Other]) > 0;
    QString group;
    // Physics, chemistry and mathematics are tried first, so with biology also given the caption
    // is PCM.
    if (p && c && m)
        group = QStringLiteral(" (PCM)");
    else if (p && c && b)
        group = QStringLiteral(" (PCB)");
    else if (p && m && o)
        group = QStringLiteral(" (PMO)");
    return {QStringLiteral(" Total") + group, QStringLiteral(" Per") + group};
}

MarksResult computeMarks(const MarksEntry& e)
{
    MarksResult r;
    r.secured = e.secured;
    r.maxima = e.maxima;
    r.jeePercentile = e.jeePercentile;
    const int edited = e.editedBox;
    // Boxes 12..17 are marks, 20 is the percentile and 22..27 are maxima. Example: box 14 gives s
    // = 2, mathematics.
    const bool securedEdited = edited >= 12 && edited <= 17;

    if (securedEdited) {
        const auto s = size_t(edited - 12);
        const double mark = boxValue(r.secured[s]);
        const double maximum = boxValue(r.maxima[s]);
        // An empty maximum reads as 0, so any positive mark under it is emptied with a warning. A
        // negative mark is emptied without one.
        if (mark < 0 || mark > maximum) {
            r.secured[s].clear();
            if (mark > maximum) {
                r.warning = MarksWarning::MarkAboveMaximum;
                r.subject = int(s);
            }
        }
    }
    QString* editedText = nullptr;
    if (securedEdited)
        editedText = &r.secured[size_t(edited - 12)];
    else if (edited == 20)
        editedText = &r.jeePercentile;
    else if (edited >= 22 && edited <= 27)
        editedText = &r.maxima[size_t(edited - 22)];
    // Runs after the range check, so the character check applies to whatever text is left.
    if (editedText && !endsInNumberCharacter(*editedText))
        editedText->clear();
    // A percentile is at most 100; a larger one is a typing slip, never a value to file.
    if (boxValue(r.jeePercentile) > kMaximumPercent) {
        r.jeePercentile.clear();
        // Only the first warning is kept, so an emptied mark outranks the percentile warning.
        if (r.warning == MarksWarning::None)
            r.warning = MarksWarning::PercentileAbove100;
    }

    std::array<double, SubjectCount> mark{};
    std::array<double, SubjectCount> maximum{};
    for (size_t s = 0; s < SubjectCount; ++s) {
        mark[s] = boxValue(r.secured[s]);
        maximum[s] = boxValue(r.maxima[s]);
    }
    int taken = 0;
    double total = 0;
    double totalMaximum = 0;
    // English is left out of the total. The maximum counts only subjects with a mark, while the
    // total adds every mark, negatives included.
    for (size_t s = Physics; s <= Other; ++s) {
        total += mark[s];
        if (mark[s] > 0) {
            ++taken;
            totalMaximum += maximum[s];
        }
    }
    // With four or more subjects given, total and totalMaximum stay empty, so no percentage
    // follows and the gate closes for types with a minimum. Example: 80, 70 and 90 over maxima of
    // 100 each give 240 of 300, which shows 80.00.
    if (taken <= 3) {
        r.total = plainMarks(total);
        r.totalMaximum = plainMarks(totalMaximum);
    }
    if (boxValue(r.totalMaximum) > 0) {
        r.percentageValue = roundTwo(boxValue(r.total) * 100.0 / boxValue(r.totalMaximum));
        r.percentage = QString::number(r.percentageValue, 'f', 2);
    }

    // The gate reads the percentage as shown, so an empty one counts as 0.
    r.submitEnabled = passesMinimum(boxValue(r.percentage), e.counType);
    for (size_t s = 0; s < SubjectCount; ++s) {
        // English counts here too. The first subject whose mark exceeds its maximum, including an
        // empty maximum, closes Submit.
        if (mark[s] > maximum[s]) {
            r.subjectAboveMaximum = int(s);
            r.submitEnabled = false;
            break;
        }
    }
    if (r.percentageValue > kMaximumPercent) {
        // Maxima below the marks; the percentage would be nonsense, so nothing can be filed.
        r.percentage.clear();
        r.submitEnabled = false;
        if (r.warning == MarksWarning::None && securedEdited)
            r.warning = MarksWarning::PercentageAbove100;
    }

    // Reads the boxes after emptying, so an emptied mark drops out of the caption.
    std::tie(r.totalCaption, r.percentageCaption) = groupCaptions(r.secured);

    // Needs all three PCM marks whatever the subject count. Example: 80, 85 and 75 over 300 give
    // 80.00, which earns the scholarship under GEN.
    if (mark[Physics] > 0 && mark[Chemistry] > 0 && mark[Mathematics] > 0) {
        const double pcmMaximum = maximum[Physics] + maximum[Chemistry] + maximum[Mathematics];
        if (pcmMaximum > 0) {
            const double pcm = roundTwo((mark[Physics] + mark[Chemistry] + mark[Mathematics]) * 100.0 / pcmMaximum);
            r.scholarship = earnsScholarship(pcm, boxValue(r.jeePercentile), e.counType);
        }
    }
    return r;
}

SchoolMarksProblem checkSchoolMarks(const std::array<QString, 6>& secured)
{
    std::array<double, SubjectCount> mark{};
    for (size_t s = 0; s < SubjectCount; ++s)
        mark[s] = boxValue(secured[s]);
    // Checks run in this order and the first failure is returned, so missing physics hides every
    // later problem.
    if (mark[Physics] < kGivenMark)
        return SchoolMarksProblem::PhysicsMissing;
    if (mark[Chemistry] < kGivenMark && mark[Mathematics] < kGivenMark && mark[Biology] < kGivenMark
        && mark[Other] < kGivenMark)
        return SchoolMarksProblem::SecondSubjectMissing;
    // Counts any mark above 0, so even 0.5 makes a combination.
    if ((mark[Other] > 0 && mark[Biology] > 0) || (mark[Biology] > 0 && mark[Mathematics] > 0)
        || (mark[Other] > 0 && mark[Chemistry] > 0))
        return SchoolMarksProblem::Combination;
    if (mark[English] < kGivenMark)
        return SchoolMarksProblem::EnglishMissing;
    return SchoolMarksProblem::None;
}

QString previousPercentage(double secured, double maximum)
{
    return oneDecimal(secured * 100.0 / maximum);
}

PreviousMarksResult computePreviousMarks(const PreviousMarksEntry& e)
{
    PreviousMarksResult r;
    r.subjects = e.subjects;
    r.total = e.total;
    const int rows = int(r.subjects.size());

    // editedRow equal to the row count selects the Total row; any other value outside the rows
    // skips this step.
    if (e.editedRow >= 0 && e.editedRow <= rows) {
        PreviousRow& edited = e.editedRow == rows ? r.total : r.subjects[size_t(e.editedRow)];
        if (e.securedEdited && boxValue(edited.secured) > boxValue(edited.maximum)) {
            edited.secured.clear();
            r.securedAboveMaximum = true;
        }
        // Starts at "0", so a row whose maximum is 0 or empty shows 0.
        edited.percentage = QStringLiteral("0");
        if (const double maximum = boxValue(edited.maximum); maximum > 0) {
            const double percentage = boxValue(edited.secured) * 100.0 / maximum;
            // A maximum lowered below the marks: no percentage until one of them is put right.
            edited.percentage = percentage > kMaximumPercent ? QString() : oneDecimal(percentage);
        }
    }

    double totalMaximum = 0;
    double totalSecured = 0;
    // Starts false with fewer than four rows, so only the row-5 path can open Submit.
    bool firstRowsComplete = rows >= kFirstRowsNeeded;
    bool negative = false;
    bool aboveMaximum = false;
    for (int i = 0; i < rows; ++i) {
        const PreviousRow& row = r.subjects[size_t(i)];
        const double maximum = boxValue(row.maximum);
        const double secured = boxValue(row.secured);
        totalMaximum += maximum;
        totalSecured += secured;
        if (i < kFirstRowsNeeded && !complete(row))
            firstRowsComplete = false;
        negative = negative || maximum < 0 || secured < 0;
        // Empty rows read 0 and 0, so they never count as above maximum.
        aboveMaximum = aboveMaximum || secured > maximum;
    }
    // Needs at least six rows for row 5 to exist.
    const bool lastRowComplete = rows > kLastRow && complete(r.subjects[kLastRow]);

    // The Total row is always rebuilt from the subject rows, whatever was typed in it.
    r.total.maximum = plainMarks(totalMaximum);
    r.total.secured = plainMarks(totalSecured);
    r.total.percentage = QStringLiteral("0");
    if (totalMaximum > 0) {
        const double percentage = totalSecured * 100.0 / totalMaximum;
        r.total.percentage = percentage > kMaximumPercent ? QString() : oneDecimal(percentage);
    }
    // Example: rows 0 to 3 are incomplete, but row 5 is complete and the total shows 50.0, so
    // Submit opens unless some entry is negative or above its maximum.
    r.submitEnabled = (firstRowsComplete || (lastRowComplete && boxValue(r.total.percentage) >= kLastRowMinimum))
        && !negative && !aboveMaximum;
    return r;
}

PreviousMarksCheck checkPreviousMarks(const std::vector<PreviousRow>& subjects, const PreviousRow& total)
{
    for (size_t i = 0; i < subjects.size(); ++i) {
        const PreviousRow& row = subjects[i];
        // Blank or space-only boxes count as empty.
        const bool hasMaximum = !row.maximum.trimmed().isEmpty();
        const bool hasSecured = !row.secured.trimmed().isEmpty();
        // An empty row is filed as 0, 0, 0; a row half filled would file a missing number as 0.
        if (!hasMaximum && !hasSecured)
            continue;
        PreviousMarksProblem problem = PreviousMarksProblem::None;
        if (!hasMaximum)
            problem = PreviousMarksProblem::MaximumMissing;
        else if (!hasSecured)
            problem = PreviousMarksProblem::SecuredMissing;
        else if (boxValue(row.secured) > boxValue(row.maximum))
            problem = PreviousMarksProblem::SecuredAboveMaximum;
        else if (row.percentage.trimmed().isEmpty())
            problem = PreviousMarksProblem::PercentageMissing;
        else if (boxValue(row.percentage) > kMaximumPercent)
            problem = PreviousMarksProblem::PercentageAbove100;
        if (problem != PreviousMarksProblem::None)
            return {problem, int(i)};
    }
    // A Total row fault is reported as PercentageAbove100, at the row index equal to the subject
    // count.
    if (boxValue(total.percentage) > kMaximumPercent || boxValue(total.secured) > boxValue(total.maximum))
        return {PreviousMarksProblem::PercentageAbove100, int(subjects.size())};
    return {};
}

} // namespace counsel
