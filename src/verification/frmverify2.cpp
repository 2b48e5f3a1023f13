/*
 * Lays out and runs the previous-degree marks panel of the verification form. The panel has one
 * row per subject of the terminal's programme, each with maximum, secured and percentage boxes,
 * and a Total row after them. The constructor builds row 0 once. Each activation deletes the other
 * rows, reads the programme's subjects and builds one more row than there are subjects; it names
 * all but the last, colours the last as Total, then fits the rows into the panel and renews the
 * field order. A key released in a box runs the shared previous-marks rules over the whole panel
 * and writes their results back, while Enter and Up move between boxes; the base form calls the
 * virtual hooks to show filed marks, check the panel before a Submit and add its marks to what is
 * filed.
 */
#include "frmverify2.h"

#include <QCheckBox>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "common/messages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

namespace counsel {

namespace {

constexpr QColor kWhite(255, 255, 255);
constexpr QColor kTotalColour(255, 224, 192);
constexpr QColor kHeaderColour(224, 224, 224);
constexpr QColor kHeaderText(0, 0, 128);
constexpr int kRowHeight = 465;
constexpr int kRowGap = 35;
// Row 0 stands at 795 twips. Rows built at activation stand at 810 plus one pitch of 500 (465 +
// 35) for each row, so row 1 is at 1310 and row 2 at 1810.
constexpr int kFirstRowTop = 795;
constexpr int kBuiltRowsStart = 810;
constexpr int kLabelLeft = 135;
constexpr int kLabelWidth = 1680;
constexpr int kBoxWidth = 800;
constexpr int kPanelMargin = 60;
// The floor for the type when more rows than designed have to share the panel.
constexpr int kSmallestTypePixels = 9;
constexpr std::array<int, 3> kBoxLefts = {1860, 2700, 3540};

const QString kTotal = QStringLiteral("Total");
const QString kAbove100 = QStringLiteral("Percentage cannot be more than 100. Check the maximum marks!!");


} // namespace

// Starts from the first edition and overrides only what differs. placeRows reads this edition's
// marks frame height again on every call.
frmverify::Edition frmverify2::previousDegreeEdition()
{
    Edition e = firstEdition();
    e.objectName = QStringLiteral("frmverify2");
    e.widthTwips = 18165;
    e.heightTwips = 8730;
    e.schoolMarks = false;
    // The programme stands where the first edition has its board list.
    e.programme = QRect(10410, 780, 1740, 465);
    e.programmeLabel = QPoint(10410, 780);
    e.photoFrame = QRect(15390, 270, 2490, 3165);
    e.actionFrame = QRect(15390, 3705, 2550, 4650);
    e.documentsFrame = QRect(60, 3690, 10425, 4665);
    e.grid = QRect(210, 135, 10140, 4395);
    e.columnPixels = {64, 361, 51, 143};
    e.marksFrame = QRect(10695, 3690, 4440, 4845);
    // The ampersand makes N the box's keyboard mnemonic.
    e.chk5Caption = QStringLiteral("&No Backlogs");
    e.chk5InActionFrame = true;
    e.chk5 = QRect(375, 60, 1875, 345);
    e.chk9 = QRect(375, 450, 1485, 345);
    for (int i = 0; i < 3; ++i)
        e.buttons[size_t(i)] = QRect(345, 915 + i * 570, 1815, 495);
    e.status = QRect(120, 2805, 2220, 1830);
    return e;
}

frmverify2::frmverify2(const FormContext& context, QWidget* parent) : frmverify(context, previousDegreeEdition(), parent)
{
    QWidget* panel = marksFrame();
    const std::array<const char*, 4> headings = {"Sem. / Sub.", "Max. Marks", "Sec. Marks", "Per."};
    QFont headingFont(QStringLiteral("Carlito"));
    headingFont.setPointSizeF(10);
    headingFont.setBold(true);
    const std::array<int, 4> lefts = {kLabelLeft, kBoxLefts[0], kBoxLefts[1], kBoxLefts[2]};
    for (int i = 0; i < 4; ++i) {
        auto* heading = new QLabel(QLatin1String(headings[size_t(i)]), panel);
        heading->setObjectName(indexed("lbs", i));
        heading->setGeometry(twips(lefts[size_t(i)]), twips(150), twips(i == 0 ? kLabelWidth : kBoxWidth), twips(600));
        heading->setAlignment(Qt::AlignCenter);
        // The form's type does not fit "Max. Marks" into a box's width on one line.
        heading->setWordWrap(true);
        heading->setFont(headingFont);
        QPalette palette = heading->palette();
        palette.setColor(QPalette::WindowText, kHeaderText);
        heading->setPalette(palette);
        setBackColour(heading, kHeaderColour);
    }
    // Row 0 is built here only: removeBuiltRows never deletes it, so it outlives every activation.
    m_rows.push_back(buildRow(0, kFirstRowTop));

    // The shared order is taken once, without chk5, so that renewFieldOrder can place the marks
    // boxes before the declaration and chk5 last.
    m_sharedFields = fieldOrder();
    m_sharedFields.removeAll(checkBox(5));
    renewFieldOrder();
    // The declaration alone decides the button; Submit checks everything again when pressed.
    connect(checkBox(5), &QCheckBox::toggled, command(0), &QWidget::setEnabled);
}

frmverify2::Row frmverify2::buildRow(int index, int top)
{
    QWidget* panel = marksFrame();
    Row row;
    row.subject = new QLabel(panel);
    row.subject->setObjectName(indexed("lbsub", index));
    row.subject->setGeometry(twips(kLabelLeft), twips(top), twips(kLabelWidth), twips(kRowHeight));
    setBackColour(row.subject, kEntryColour);
    // Pasting cannot bring in what typing may not.
    const QRegularExpression marksText(QStringLiteral("[0-9.]*"));
    const std::array<const char*, 3> families = {"txtmax", "txtsec", "txtper"};
    std::array<QLineEdit*, 3> boxes{};
    for (size_t b = 0; b < boxes.size(); ++b) {
        auto* box = new QLineEdit(panel);
        box->setObjectName(indexed(families[b], index));
        box->setGeometry(twips(kBoxLefts[b]), twips(top), twips(kBoxWidth), twips(kRowHeight));
        box->setMaxLength(10);
        box->setAlignment(Qt::AlignCenter);
        setBackColour(box, kWhite);
        applyMarksFilter(box);
        box->setValidator(new QRegularExpressionValidator(marksText, box));
        applySelectOnFocus(box);
        boxes[b] = box;
    }
    row.maximum = boxes[0];
    row.secured = boxes[1];
    row.percentage = boxes[2];
    // Rows built after the form is shown are not shown with it.
    row.subject->show();
    for (QLineEdit* box : boxes)
        box->show();
    return row;
}

void frmverify2::removeBuiltRows()
{
    // Deletes rows from the back until only row 0 is left. The row is copied before pop_back, so
    // its pointers are still at hand for the deletes.
    while (m_rows.size() > 1) {
        const Row row = m_rows.back();
        m_rows.pop_back();
        for (QWidget* w : std::initializer_list<QWidget*>{row.subject, row.maximum, row.secured, row.percentage})
            delete w;
    }
}

void frmverify2::markTotalRow()
{
    // Precondition: m_rows holds m_subjects + 1 rows, the last being the Total row.
    const Row& total = m_rows[size_t(m_subjects)];
    total.subject->setText(kTotal);
    for (QWidget* w : std::initializer_list<QWidget*>{total.subject, total.maximum, total.secured, total.percentage})
        setBackColour(w, kTotalColour);
}

void frmverify2::renewFieldOrder()
{
    // The order runs through the shared fields, then each row's maximum, secured and percentage
    // boxes from row 0 down to Total, then chk5.
    QList<QWidget*> fields = m_sharedFields;
    for (const Row& row : m_rows)
        fields << row.maximum << row.secured << row.percentage;
    fields << checkBox(5);
    setFieldOrder(fields);
}

bool frmverify2::activateEdition()
{
    // The panel and the field order are reset before the look-up. On a refused activation, the
    // form is then left with row 0 only and a field order that names no deleted box.
    removeBuiltRows();
    m_subjects = 0;
    renewFieldOrder();
    const std::vector<QString> subjects = store().previousSubjects(terminal().subCode);
    if (subjects.empty()) {
        Messages::information(this, QStringLiteral("Previous subject details not found"), QStringLiteral("Caution"));
        return false;
    }
    // Row i is placed at 810 + i × 500 twips, with i counted from 1.
    int top = kBuiltRowsStart;
    for (size_t i = 1; i <= subjects.size(); ++i) {
        top += kRowHeight + kRowGap;
        m_rows.push_back(buildRow(int(i), top));
    }
    // Rows 0 to n−1 take the subject names; row n is left for markTotalRow.
    for (size_t i = 0; i < subjects.size(); ++i)
        m_rows[i].subject->setText(subjects[i]);
    m_subjects = int(subjects.size());
    markTotalRow();
    placeRows();
    renewFieldOrder();
    return true;
}

void frmverify2::placeRows()
{
    // Up to seven subjects the rows stand as designed. A programme with more shares the panel's
    // height among its rows, in a smaller type, so that the Total row is never cut off.
    const int rows = int(m_rows.size());
    // 4845 − 60 = 4785 twips. The rows fit when 810 + (rows − 1) × 500 + 465 ≤ 4785, that is, up
    // to 8 rows: seven subjects and the Total.
    const int panelHeight = previousDegreeEdition().marksFrame.height() - kPanelMargin;
    if (kBuiltRowsStart + (rows - 1) * (kRowHeight + kRowGap) + kRowHeight <= panelHeight) {
        // Row 0 outlives the activations; a longer list before may have made it smaller.
        const Row& first = m_rows.front();
        first.subject->setGeometry(twips(kLabelLeft), twips(kFirstRowTop), twips(kLabelWidth), twips(kRowHeight));
        first.subject->setFont(QFont());
        const std::array<QLineEdit*, 3> boxes = {first.maximum, first.secured, first.percentage};
        for (size_t b = 0; b < boxes.size(); ++b) {
            boxes[b]->setGeometry(twips(kBoxLefts[b]), twips(kFirstRowTop), twips(kBoxWidth), twips(kRowHeight));
            boxes[b]->setFont(QFont());
        }
        return;
    }
    // With nine subjects there are 10 rows: the pitch is (4785 − 795) / 10 = 399 and each row is
    // 364 twips high, so the 35-twip gap is kept.
    const int pitch = (panelHeight - kFirstRowTop) / rows;
    const int height = pitch - kRowGap;
    // Copies the box's font so that only its size changes; the pixel size is three fifths of the
    // row's height, never below 9.
    QFont font = m_rows.front().maximum->font();
    font.setPixelSize(std::max(kSmallestTypePixels, twips(height) * 3 / 5));
    for (int i = 0; i < rows; ++i) {
        const Row& row = m_rows[size_t(i)];
        const int top = kFirstRowTop + i * pitch;
        row.subject->setGeometry(twips(kLabelLeft), twips(top), twips(kLabelWidth), twips(height));
        const std::array<QLineEdit*, 3> boxes = {row.maximum, row.secured, row.percentage};
        for (size_t b = 0; b < boxes.size(); ++b) {
            boxes[b]->setGeometry(twips(kBoxLefts[b]), twips(top), twips(kBoxWidth), twips(height));
            boxes[b]->setFont(font);
        }
        row.subject->setFont(font);
    }
}

void frmverify2::showEditionMarks(const VerifyCandidate& candidate)
{
    // The filed marks are looked up by application number, test id and the terminal's programme
    // code.
    const std::vector<PreviousMark> marks = store().previousMarks(candidate.appNo, candidate.testId, terminal().subCode);
    if (marks.empty())
        return;
    // The panel was built at the activation; a subject added to the programme since then
    // shows at the next one.
    const size_t shown = std::min(marks.size(), m_rows.size() - 1);
    // The totals are summed from the filed texts as boxValue reads them.
    double totalMaximum = 0;
    double totalSecured = 0;
    for (size_t i = 0; i < shown; ++i) {
        const Row& row = m_rows[i];
        row.subject->setText(marks[i].subject);
        row.maximum->setText(marks[i].maximum);
        row.secured->setText(marks[i].secured);
        row.percentage->setText(marks[i].percentage);
        totalMaximum += boxValue(marks[i].maximum);
        totalSecured += boxValue(marks[i].secured);
    }
    // The totals go into the row right after the last one filled.
    const Row& total = m_rows[shown];
    total.subject->setText(kTotal);
    total.maximum->setText(plainMarks(totalMaximum));
    total.secured->setText(plainMarks(totalSecured));
    // With no maximum there is nothing to divide by, so the percentage box is left as it was.
    if (totalMaximum > 0)
        total.percentage->setText(previousPercentage(totalSecured, totalMaximum));
}

// Returns the three texts as typed, not parsed.
PreviousRow frmverify2::rowText(int index) const
{
    const Row& row = m_rows[size_t(index)];
    return {row.maximum->text(), row.secured->text(), row.percentage->text()};
}

// Rows 0 to m_subjects − 1 go in as subjects and row m_subjects as the total. An editedRow of −1
// (Submit's check) names no edited box.
PreviousMarksEntry frmverify2::panelEntry(int editedRow, bool securedEdited) const
{
    PreviousMarksEntry e;
    for (int i = 0; i < m_subjects; ++i)
        e.subjects.push_back(rowText(i));
    e.total = rowText(m_subjects);
    e.editedRow = editedRow;
    e.securedEdited = securedEdited;
    return e;
}

QString frmverify2::subjectName(int row) const
{
    return m_rows[size_t(row)].subject->text().trimmed();
}

void frmverify2::previousMarksKeyUp(int row, bool securedBox)
{
    // Without the programme's subjects there is no Total row to keep.
    if (m_subjects == 0 || row < 0 || row > m_subjects)
        return;
    // The rules return texts for every box of the panel, the Total row included, and all of them
    // are written back.
    const PreviousMarksResult r = computePreviousMarks(panelEntry(row, securedBox));
    // Rewriting an unchanged box would move the typing cursor to its end.
    auto put = [](QLineEdit* box, const QString& text) {
        if (box->text() != text)
            box->setText(text);
    };
    for (int i = 0; i <= m_subjects; ++i) {
        const PreviousRow& shown = i == m_subjects ? r.total : r.subjects[size_t(i)];
        const Row& boxes = m_rows[size_t(i)];
        put(boxes.maximum, shown.maximum);
        put(boxes.secured, shown.secured);
        put(boxes.percentage, shown.percentage);
    }
    // Each key release lets the rules' result enable or disable Submit; ticking or clearing chk5
    // sets it again.
    command(0)->setEnabled(r.submitEnabled);
    if (!r.securedAboveMaximum)
        return;
    // The warning names the subject; it says the maximum is missing when the box is blank, and
    // otherwise shows the maximum as plainMarks writes it.
    const QString maximum = m_rows[size_t(row)].maximum->text().trimmed();
    Messages::warning(this, maximum.isEmpty()
                                ? QStringLiteral("%1 maximum marks not given!!").arg(subjectName(row))
                                : QStringLiteral("%1 marks cannot be more than the maximum marks (%2)!!")
                                      .arg(subjectName(row), plainMarks(boxValue(maximum))));
}

bool frmverify2::checkBeforeFiling()
{
    // The warning's message box runs a nested event loop in which the form may be closed, so focus
    // moves only while the form is still alive.
    QPointer<frmverify2> self(this);
    auto refuse = [&](const QString& message, QWidget* focus) {
        Messages::warning(this, message);
        if (self && focus)
            focus->setFocus(Qt::OtherFocusReason);
        return false;
    };
    // The checks run in a fixed order: the declaration, then both totals above zero, then each row
    // as checkPreviousMarks finds it.
    if (!checkBox(5)->isChecked())
        return refuse(QStringLiteral("With Backlogs student is not allowed for Seat allotment."), nullptr);
    const PreviousRow total = m_subjects > 0 ? rowText(m_subjects) : PreviousRow{};
    if (!(boxValue(total.maximum) > 0 && boxValue(total.secured) > 0))
        return refuse(QStringLiteral("Previous marks details need to entered"), nullptr);

    const PreviousMarksEntry entry = panelEntry(-1, false);
    // Only the first problem is reported, with its row; the focus goes to the box that problem
    // names.
    const PreviousMarksCheck check = checkPreviousMarks(entry.subjects, entry.total);
    if (check.problem == PreviousMarksProblem::None)
        return true;
    const Row& row = m_rows[size_t(check.row)];
    const QString name = subjectName(check.row);
    switch (check.problem) {
    case PreviousMarksProblem::None:
        break;
    case PreviousMarksProblem::SecuredAboveMaximum:
        return refuse(QStringLiteral("%1 marks cannot be more than the maximum marks (%2)!!")
                          .arg(name, plainMarks(boxValue(row.maximum->text()))),
                      row.secured);
    case PreviousMarksProblem::MaximumMissing:
        return refuse(QStringLiteral("Maximum marks of %1 should be entered!!").arg(name), row.maximum);
    case PreviousMarksProblem::SecuredMissing:
        return refuse(QStringLiteral("Secured marks of %1 should be entered!!").arg(name), row.secured);
    case PreviousMarksProblem::PercentageMissing:
        return refuse(QStringLiteral("Percentage of %1 should be entered!!").arg(name), row.percentage);
    case PreviousMarksProblem::PercentageAbove100:
        return refuse(kAbove100, row.percentage);
    }
    return true;
}

void frmverify2::readEditionMarks(Verification& entry) const
{
    // Subject names are filed as shown, untrimmed, and the numbers as boxValue parses the boxes.
    // With no subjects the degree keeps its default totals.
    PreviousDegree degree;
    for (int i = 0; i < m_subjects; ++i) {
        const PreviousRow row = rowText(i);
        degree.rows.push_back(
            {m_rows[size_t(i)].subject->text(), boxValue(row.maximum), boxValue(row.secured), boxValue(row.percentage)});
    }
    if (m_subjects > 0) {
        const PreviousRow total = rowText(m_subjects);
        degree.totalMaximum = boxValue(total.maximum);
        degree.totalSecured = boxValue(total.secured);
        degree.totalPercentage = boxValue(total.percentage);
    }
    entry.previousDegree = degree;
}

QWidget* frmverify2::marksEntryField() const
{
    // Enter on the documents grid's last row lands in row 0's maximum box.
    return m_rows.front().maximum;
}

bool frmverify2::panelKey(QLineEdit* box, int key)
{
    // Precondition: box belongs to a row. eventFilter calls this method only after finding one.
    const auto found = std::find_if(m_rows.begin(), m_rows.end(), [box](const Row& r) {
        return r.maximum == box || r.secured == box || r.percentage == box;
    });
    const int i = int(found - m_rows.begin());
    const Row& row = *found;
    QWidget* target = nullptr;
    // Enter goes from maximum to secured to percentage, then to the next subject's maximum. From
    // the last subject's percentage, or from the Total row's, it goes to chk0, passing over the
    // Total row.
    if (isEnterKey(key)) {
        if (box == row.maximum)
            target = row.secured;
        else if (box == row.secured)
            target = row.percentage;
        else if (i + 1 < m_subjects)
            target = m_rows[size_t(i + 1)].maximum;
        else
            target = checkBox(0);
    } else if (key == Qt::Key_Up) {
        // Up goes back through the same chain; in a row after the first, its maximum box goes to
        // the previous row's percentage.
        if (box == row.secured)
            target = row.maximum;
        else if (box == row.percentage)
            target = row.secured;
        else if (i > 0)
            target = m_rows[size_t(i - 1)].percentage;
    } else if (key != Qt::Key_Escape) {
        // Other keys are not consumed and reach the box as usual.
        return false;
    }
    if (target)
        target->setFocus(key == Qt::Key_Up ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    // Esc, and Up in the first box, stay in the panel.
    return true;
}

bool frmverify2::eventFilter(QObject* watched, QEvent* event)
{
    // A watched object that is no line edit gives a null box, which matches no row and passes to
    // the base filter.
    auto* box = qobject_cast<QLineEdit*>(watched);
    const auto row = std::find_if(m_rows.begin(), m_rows.end(), [box](const Row& r) {
        return box && (r.maximum == box || r.secured == box || r.percentage == box);
    });
    if (row == m_rows.end())
        return frmverify::eventFilter(watched, event);
    if (event->type() == QEvent::KeyRelease) {
        // A release in a percentage box runs no rules. The release is never consumed, so the box
        // still gets it.
        if (box != row->percentage)
            previousMarksKeyUp(int(row - m_rows.begin()), box == row->secured);
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Only the keypad modifier is masked, so keypad Enter and arrows count; combinations with
    // Shift, Ctrl or Alt pass through untouched.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    return panelKey(box, key->key());
}

} // namespace counsel
