/*
 * Student Details form. It lays out the identifier and personal boxes, a locked four-column
 * history grid, the photo and three flag boxes. Leaving the application number or the test id
 * forward runs lookUp, which reads through StudentDetailsStore. It then either fills every control
 * with showDetails, or empties them with clearShown and says so. formActivate refills the gender
 * and category lists on each activation, and the sheet button prints from whatever identifiers the
 * boxes hold.
 */
#include "frmstuddet.h"

#include "common/formcommand.h"
#include "common/datebox.h"
#include "common/errorbox.h"
#include "common/folderpath.h"
#include "common/helpers.h"
#include "common/identityboxes.h"
#include "common/messages.h"
#include "common/spreadgrid.h"
#include "common/unlessrunning.h"
#include "common/verificationsheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

namespace counsel {

namespace {

// The controls by the index their object names carry ("text(n)", "cmb(n)", "chk(n)"): the
// numbers are the form's own, with gaps where the designed form has none; the identity boxes
// carry theirs.
enum ContactBox : int { kFatherEmailBox = 5, kFatherMobileBox = 6, kStudentEmailBox = 7, kStudentMobileBox = 9 };
enum Combo : int { kCategoryCombo = 0, kGenderCombo = 1 };
// The check indices have gaps: index 5 needs m_chk to hold six entries, and the caption table in
// buildControls is indexed by these same values.
enum Check : int { kStaffCheck = 0, kScholarshipCheck = 1, kNonItOnlyCheck = 5 };

// The height of a history row whose texts fit on one line.
constexpr int kHistoryRowHeight = 24;

// Items of the category list: the description, 100 blanks and the code.
QString categoryItem(const QString& description, const QString& code)
{
    // Both the list items and the text showDetails searches for come from this function. The
    // search is exact and case-sensitive, so a candidate's category is selected only when its
    // description and code match a listed row.
    return WithCodeTail(description, code, 100);
}

} // namespace

frmstuddet::frmstuddet(const FormContext& context, QWidget* parent)
    : ChildForm(context, parent)
    , m_store(context.db)
{
    setObjectName(QStringLiteral("frmstuddet"));
    setWindowTitle(QStringLiteral("Student Details . . ."));
    setFormSize(15285, 7950);
    buildControls();
}

void frmstuddet::buildControls()
{
    QFont fieldFont(QStringLiteral("Carlito"));
    fieldFont.setPointSizeF(12.75);
    fieldFont.setBold(true);

    auto* top = addPanel(this, QStringLiteral("frame(0)"), twipsRect(90, 90, 15105, 3300));
    top->setFont(fieldFont);

    // Two fields a row: label at 150 and 7650 twips, box beside it; `shift` moves a third field
    // of the row to the middle of the left half.
    const auto place = [&](QWidget* w, const char* label, int row, int column, int widthTwips, int shift = 0) {
        auto* l = new QLabel(QLatin1String(label), top);
        // Positions are in twips: y = 150 + row × 520, and the right column adds 7500. Rank (row
        // 0, column 0, shift 3300) gets its label at 3450 and its box at 5200. A shifted label is
        // 800 wide instead of 1700, so it ends at 4250, before its box.
        l->setGeometry(px(150 + column * 7500 + shift), px(150 + row * 520), px(shift ? 800 : 1700), px(405));
        w->setParent(top);
        w->setGeometry(px(1900 + column * 7500 + shift), px(150 + row * 520), px(widthTwips), px(405));
    };
    const auto box = [&](int index, const char* label, const char* tip, int limit, int row, int column, int w,
                         int shift = 0) {
        auto* e = new QLineEdit;
        e->setObjectName(indexed("text", index));
        e->setToolTip(QLatin1String(tip));
        e->setMaxLength(limit);
        setBackColour(e, kEntryColour);
        applyQuoteReplacement(e);
        applySelectOnFocus(e);
        place(e, label, row, column, w, shift);
        // Boxes are kept by their object-name index, which the other functions use to reach them.
        m_text[size_t(index)] = e;
        return e;
    };
    box(kAppNoBox, "App. no.", "Application no.", 6, 0, 0, 1500);
    box(kTestIdBox, "KESTO Id.", "KESTO Id.", 15, 0, 1, 2500);
    box(kRankBox, "Rank", "Rank", 10, 0, 0, 1500, 3300);
    box(kNameBox, "Stud. name", "Student name", 100, 1, 0, 5400);
    box(kProgrammeBox, "Program", "Course", 10, 1, 1, 2500);
    m_dob = new DateBox;
    m_dob->setObjectName(QStringLiteral("mskdt(0)"));
    m_dob->setToolTip(QStringLiteral("Date in dd/mm/yyyy format"));
    applySelectOnFocus(m_dob);
    place(m_dob, "D.O.B", 2, 0, 1700);
    for (int i : {kGenderCombo, kCategoryCombo}) {
        auto* c = new QComboBox;
        c->setObjectName(indexed("cmb", i));
        c->setToolTip(i == kGenderCombo ? QStringLiteral("Gender") : QStringLiteral("Category"));
        c->setEnabled(false);
        setBackColour(c, kEntryColour);
        m_cmb[size_t(i)] = c;
    }
    place(m_cmb[kGenderCombo], "Gender", 2, 0, 1800, 3300);
    place(m_cmb[kCategoryCombo], "Category", 2, 1, 4500);
    box(kFatherNameBox, "Father name", "Father name", 100, 3, 0, 5400);
    box(kMotherNameBox, "Mot. Name", "Mother name", 100, 3, 1, 5400);
    box(kFatherEmailBox, "Email (F)", "Email (F)", 100, 4, 0, 5400);
    box(kFatherMobileBox, "Mob. (F)", "Mobile (F)", 10, 4, 1, 2500);
    box(kStudentEmailBox, "Email (S)", "Email (S)", 100, 5, 0, 5400);
    box(kStudentMobileBox, "Mob. (S)", "Mobile (S)", 10, 5, 1, 2500);
    // These boxes are read-only and rank and programme are disabled, so of the text boxes only the
    // two identifiers take typing.
    for (QLineEdit* shown : {m_text[kNameBox], m_text[kMotherNameBox], m_text[kFatherNameBox], m_text[kFatherEmailBox],
                             m_text[kFatherMobileBox], m_text[kStudentEmailBox], m_text[kStudentMobileBox]})
        shown->setReadOnly(true);
    m_text[kRankBox]->setEnabled(false);
    m_text[kProgrammeBox]->setEnabled(false);
    applyUpperCase(m_text[kAppNoBox]);
    applyUpperCase(m_text[kTestIdBox]);
    applyKeyPairClearing(m_text[kAppNoBox], m_text[kTestIdBox]);

    auto* left = addPanel(this, QStringLiteral("frame(1)"), twipsRect(90, 3480, 12300, 4380));
    m_grid = new SpreadGrid(left);
    m_grid->setObjectName(QStringLiteral("spread"));
    m_grid->setProperty(kTagProperty, QStringLiteral("spread"));
    m_grid->setGeometry(px(120), px(120), px(12060), px(4140));
    m_grid->setColumnCount(4);
    const char* headings[] = {"Sl. No.", "Stage", "Date", "User"};
    const int widths[] = {900, 2600, 3700, 4400};
    // SpreadGrid counts columns from 1, hence c - 1 into the heading and width tables; locking
    // each column keeps the history from being typed over.
    for (int c = 1; c <= 4; ++c) {
        m_grid->setTextColumn(c);
        m_grid->setColumnHeading(c, QLatin1String(headings[c - 1]));
        m_grid->setColumnWidthPixels(c, px(widths[c - 1]));
        m_grid->setColumnLocked(c, true);
    }
    // The history holds no code tails: a text wider than its column (the seat a cancellation
    // gave back, a long full name) wraps onto a taller row rather than being cut off.
    m_grid->setWordWrap(true);
    ResetSpread(*m_grid);

    auto* right = addPanel(this, QStringLiteral("frame(2)"), twipsRect(12480, 3480, 2715, 4380));
    m_photo = addPhotoBox(right, twipsRect(450, 120, 1800, 1995));
    // Indexed by the Check values, so slots 2 to 4 stay null and are never read.
    const char* captions[] = {"Staff Category", "Scholarship", nullptr, nullptr, nullptr, "Non IT Only"};
    int y = 2200;
    // The boxes run top to bottom in this order, 450 twips apart: Scholarship at 2200, Staff
    // Category at 2650 and Non IT Only at 3100, above the sheet button at 3650.
    for (int i : {kScholarshipCheck, kStaffCheck, kNonItOnlyCheck}) {
        auto* c = addCheckBox(right, i, QLatin1String(captions[i]), twipsRect(150, y, 2450, 405));
        y += 450;
        m_chk[size_t(i)] = c;
    }
    m_chk[kScholarshipCheck]->setEnabled(false);
    m_sheet = new QPushButton(QStringLiteral("Verification &Sheet"), right);
    m_sheet->setObjectName(QStringLiteral("cmd(0)"));
    m_sheet->setProperty(kTagProperty, QStringLiteral("print"));
    m_sheet->setGeometry(px(150), px(3650), px(2415), px(495));
    setBackColour(m_sheet, kButtonColour);
    connectCommand(m_sheet, this, [this] { Gen_Report_Data(QStringLiteral("preview")); });

    setFieldOrder({m_text[kAppNoBox], m_text[kTestIdBox], m_text[kNameBox], m_dob, m_cmb[kGenderCombo], m_cmb[kCategoryCombo], m_text[kFatherNameBox], m_text[kMotherNameBox], m_text[kFatherEmailBox],
                   m_text[kFatherMobileBox], m_text[kStudentEmailBox], m_text[kStudentMobileBox], m_grid, m_chk[kScholarshipCheck], m_chk[kStaffCheck], m_text[kProgrammeBox], m_text[kRankBox], m_chk[kNonItOnlyCheck],
                   m_sheet});
    setEscCloses(true);
    // Index 0 marks the application number and 1 the test id; lookUp passes index == 0 on to
    // identifiersEntered.
    onForwardFocusLeave(m_text[kAppNoBox], [this] { lookUp(0); }, true);
    onForwardFocusLeave(m_text[kTestIdBox], [this] { lookUp(1); }, true);
}

void frmstuddet::formActivate()
{
    const ActivationScope scope(*this);
    showingErrors(this, [&] {
        m_cmb[kGenderCombo]->clear();
        m_cmb[kGenderCombo]->addItems({QStringLiteral("Female"), QStringLiteral("Male"), QStringLiteral("Transgender")});
        m_cmb[kGenderCombo]->setCurrentIndex(-1);
        // The list is cleared before the read, so when no category comes back it stays empty, the
        // message shows, and the return skips moving the cursor.
        m_cmb[kCategoryCombo]->clear();
        const auto categories = m_store.categories();
        if (categories.empty()) {
            Messages::information(this, QStringLiteral("Category details not found"), QStringLiteral("Caution"));
            return;
        }
        for (const auto& [description, code] : categories)
            m_cmb[kCategoryCombo]->addItem(categoryItem(description, code));
        m_cmb[kCategoryCombo]->setCurrentIndex(-1);
        m_text[kAppNoBox]->setFocus(Qt::OtherFocusReason);
    });
}

void frmstuddet::clearShown()
{
    // Boxes are emptied by index, so a box added to the form is emptied on a failed look-up only
    // if its index is added here.
    for (int i : {2, 3, 4, 5, 6, 7, 8, 9, 11})
        m_text[size_t(i)]->clear();
    m_dob->clearDate();
    m_cmb[kCategoryCombo]->setCurrentIndex(-1);
    m_cmb[kGenderCombo]->setCurrentIndex(-1);
    for (int i : {0, 1, 5})
        m_chk[size_t(i)]->setChecked(false);
    m_photo->clear();
    ResetSpread(*m_grid);
}

void frmstuddet::lookUp(int index)
{
    // Filling the boxes moves no focus, but a message box does; one look-up at a time, and as a
    // command of the form: what the operator types meanwhile is dropped, never put into the
    // boxes it fills.
    const auto lookUpOnce = [this, index] {
        // The guarded pointer turns null if the form is destroyed while the read or a message box
        // runs, so each later step checks it before touching a member.
        QPointer<frmstuddet> self(this);
        try {
            if (identifiersEntered(m_text[kAppNoBox], m_text[kTestIdBox], index == 0)) {
                const std::optional<StudentDetails> found =
                    m_store.lookUp(m_text[kAppNoBox]->text(), m_text[kTestIdBox]->text(), terminal().counType);
                if (!self)
                    return;
                if (found) {
                    showDetails(*found);
                } else {
                    // Nothing of the candidate shown before stays beside identifiers that are not his.
                    clearShown();
                    Messages::information(this, QStringLiteral("Details not found"), QStringLiteral("Caution"));
                    // The message box can let the form close, so the pointer is checked again
                    // before the cursor goes back to the application number.
                    if (self)
                        m_text[kAppNoBox]->setFocus(Qt::OtherFocusReason);
                }
            }
        } catch (const std::exception& error) {
            if (self)
                ErrorBox(this, error);
        }
    };
    runUnlessRunning(this, m_lookingUp, [&] { runFormCommand(this, lookUpOnce); });
}

void frmstuddet::showDetails(const StudentDetails& d)
{
    // Both identifiers are rewritten from the record, so a look-up by test id alone also fills the
    // application number.
    m_text[kAppNoBox]->setText(d.appNo);
    m_text[kTestIdBox]->setText(d.testId);
    m_text[kRankBox]->setText(d.rank);
    m_text[kNameBox]->setText(d.name);
    m_text[kFatherNameBox]->setText(d.fatherName);
    m_text[kMotherNameBox]->setText(d.motherName);
    m_text[kFatherEmailBox]->setText(d.email);
    m_text[kFatherMobileBox]->setText(d.mobile);
    m_text[kStudentEmailBox]->setText(d.studentEmail);
    m_text[kStudentMobileBox]->setText(d.studentMobile);
    m_dob->setDate(QDate::fromString(d.dateOfBirth, QStringLiteral("dd/MM/yyyy")));
    // A category that categories() leaves out, such as SC or IN, finds -1 and leaves the combo
    // blank.
    m_cmb[kCategoryCombo]->setCurrentIndex(m_cmb[kCategoryCombo]->findText(categoryItem(d.categoryDescription, d.categoryCode),
                                                 Qt::MatchExactly | Qt::MatchCaseSensitive));
    // The guard skips an empty gender. findText then needs an exact, case-sensitive item, and any
    // other text gives -1, a blank combo.
    if (!d.gender.isEmpty() && QStringLiteral("Male*Female*Transgender*").contains(d.gender + QLatin1Char('*')))
        m_cmb[kGenderCombo]->setCurrentIndex(m_cmb[kGenderCombo]->findText(d.gender, Qt::MatchExactly | Qt::MatchCaseSensitive));
    m_text[kProgrammeBox]->setText(d.programme);
    m_chk[kStaffCheck]->setChecked(d.staffCategory);
    m_chk[kScholarshipCheck]->setChecked(d.scholarship);
    m_chk[kNonItOnlyCheck]->setChecked(d.nonItOnly);

    ShowCandidatePhoto(m_photo, terminal().installRoot, d.photoPath);

    // The grid is reset first and then grows one row per history entry, so a shorter history
    // leaves no rows of the previous candidate behind.
    ResetSpread(*m_grid);
    for (size_t i = 0; i < d.history.size(); ++i) {
        const int r = int(i) + 1;
        m_grid->setRowCount(r);
        m_grid->setText(r, 1, QString::number(r));
        m_grid->setText(r, 2, d.history[i].stage);
        m_grid->setText(r, 3, d.history[i].date);
        m_grid->setText(r, 4, d.history[i].user);
        // resizeRowToContents is QTableWidget's own and counts from 0, while SpreadGrid's
        // functions count from 1, hence r - 1 beside r.
        m_grid->resizeRowToContents(r - 1);
        // Wrapped rows keep their measured height, but no row goes below kHistoryRowHeight: a
        // content height of 18 becomes 24, and one of 40 stays 40.
        m_grid->setRowHeightPixels(r, std::max(m_grid->rowHeight(r - 1), kHistoryRowHeight));
    }
}

void frmstuddet::Gen_Report_Data(const QString& lprev)
{
    // The sheet uses the identifiers as they stand in the boxes, which may have been typed after
    // the last look-up.
    verification::Gen_Report_Data(formContext(), this, m_text[kAppNoBox]->text(), m_text[kTestIdBox]->text(), lprev);
}

} // namespace counsel
