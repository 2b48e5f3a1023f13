#pragma once

#include "common/childform.h"
#include "registration/registrationstore.h"

#include <QRect>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace counsel {

class DateBox;
class InstrumentGrid;

// The registration form: finds a ranked candidate, confirms the personal details, takes the
// payment instruments or notes the missing documents, and registers the candidate, which
// creates the counselling record and its queue number. The section ADMIN may also cancel a
// registration that has gone no further.
class frmregister : public ChildForm {
    Q_OBJECT
public:
    explicit frmregister(const FormContext& context, QWidget* parent = nullptr);

    // What View does with the candidate in the identifier boxes: at first, previews his
    // registration form document.
    std::function<void(const QString& appNo, const QString& testId)> onView;
    // The registration form document of the candidate in the identifier boxes; View previews it.
    void Gen_Report_Data(const QString& lprev);

    // Where the focus was leaving when the look-up runs.
    enum class LookupFrom { AppNo, TestId };

    // Runs each time the form becomes the active child: the lists, the Reset button and the
    // candidate handed over in the form's tag ("test id,app no,from rank,to rank").
    void formActivate() override;
    void lookUp(LookupFrom from);

    // The buttons cmd(0) to cmd(3).
    void registerCandidate();
    void clear();
    void view();
    void cancelRegistration();

    const RankWindow& rankWindow() const { return m_window; }
    // The queue number of the last registration this form made; 0 before any.
    qulonglong lastQueueNumber() const { return m_lastQueueNumber; }

protected:
    // One check box of an edition. Places are in pixels, inside the box's panel.
    struct CheckBoxDesign {
        int index = 0; // chk(index)
        QString caption;
        QRect place;
        qreal pointSize = 11.25;
        // The counselling types under which the load disables the box.
        QStringList disabledUnder;
    };

    // What sets an edition of the registration form apart; everything else, every handler
    // included, is shared. Places are in pixels, on the form unless said.
    struct Edition {
        QString objectName;
        RegistrationEdition statements = RegistrationEdition::First;
        // In the order of the candidate's flags fflag, fflag2, ...; Enter walks them in it.
        std::vector<CheckBoxDesign> missingBoxes;
        QRect missingPanel;
        // "Non IT Only ?" under the photo; none in an edition without it.
        std::optional<CheckBoxDesign> nonIt;
        QRect photo;
        QRect buttonPanel;
        // Register, Clear, View and Reset inside the button panel, by their index.
        std::array<QRect, 4> buttons;
        // Under GEN a second instrument is required unless the candidate is Non IT Only.
        bool secondInstrumentUnderGeneral = true;
        // The look-up leaves the date box alone when the candidate has no date of birth.
        bool dateOfBirthOnlyWhenPresent = true;
    };

    frmregister(const FormContext& context, const Edition& edition, QWidget* parent);
    // The registration form's own edition, the base of the others.
    static Edition firstEdition();
    // The amount a demand draft starts with in a round of `counType`: 12000 in the
    // tuition-fee-waiver counselling, else 140000.
    static QString roundDraftAmount(const QString& counType);

    // Runs at the end of every activation that found the categories.
    virtual void editionActivated() {}

    // chk(index), or nullptr when the edition has no such box.
    QCheckBox* checkBox(int index) const { return m_chk[size_t(index)]; }
    InstrumentGrid* instrumentGrid() const { return m_grid; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void activateFields();
    void applyCounsellingTypeRules();
    void showCandidate(const CandidateView& candidate);
    void selectCategory(const QString& item);
    void showStatus(const QString& text);
    void refuseTooLong(const RegisterResult& result);
    void showPhoto(const QString& photoPath);
    void clearAll();
    bool checkFields();
    bool checkInstruments();
    Registration readRegistration() const;
    bool anyMissingTicked() const;
    void moveFromCheckBox(QCheckBox* box);

    const Edition m_edition;
    RegistrationStore m_store;
    RankWindow m_window;
    // The candidate the form shows, as the last look-up found it.
    QString m_shownAppNo;
    QString m_shownTestId;
    qulonglong m_lastQueueNumber = 0;
    bool m_lookingUp = false;

    std::array<QLineEdit*, 14> m_text{};
    DateBox* m_dob = nullptr;
    QComboBox* m_category = nullptr;
    QComboBox* m_gender = nullptr;
    std::array<QCheckBox*, 7> m_chk{};
    // The edition's missing-document boxes, in flag order.
    std::vector<QCheckBox*> m_missing;
    std::array<QPushButton*, 4> m_cmd{};
    InstrumentGrid* m_grid = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_photo = nullptr;
};

} // namespace counsel
