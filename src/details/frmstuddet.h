#pragma once

#include "common/childform.h"
#include "details/detailsstore.h"

#include <array>

namespace counsel {

class DateBox;
class SpreadGrid;

// "Student Details . . .": one candidate looked up by application number or test id, with his
// personal details, photo and the history of every stage of his counselling record. It reads
// the database only.
class frmstuddet : public ChildForm {
    Q_OBJECT
public:
    explicit frmstuddet(const FormContext& context, QWidget* parent = nullptr);

    // The look-up of the identifier boxes; runs when the cursor leaves either of them forward.
    void lookUp(int index);
    // The verification sheet of the candidate in the identifier boxes, as the verification
    // form prints it: "preview" or "print".
    void Gen_Report_Data(const QString& lprev);

    QLineEdit* text(int index) const { return m_text[size_t(index)]; }
    QComboBox* list(int index) const { return m_cmb[size_t(index)]; }
    QCheckBox* check(int index) const { return m_chk[size_t(index)]; }
    DateBox* dateOfBirth() const { return m_dob; }
    SpreadGrid* grid() const { return m_grid; }
    QLabel* photo() const { return m_photo; }
    QPushButton* sheetButton() const { return m_sheet; }

    // Each time the window becomes the active child: the gender and category lists anew, the
    // cursor in the application number.
    void formActivate() override;

private:
    void buildControls();
    void showDetails(const StudentDetails& d);
    void clearShown();

    StudentDetailsStore m_store;
    std::array<QLineEdit*, 12> m_text{};
    std::array<QComboBox*, 2> m_cmb{};
    std::array<QCheckBox*, 6> m_chk{};
    DateBox* m_dob = nullptr;
    SpreadGrid* m_grid = nullptr;
    QLabel* m_photo = nullptr;
    QPushButton* m_sheet = nullptr;
    bool m_lookingUp = false;
};

} // namespace counsel
