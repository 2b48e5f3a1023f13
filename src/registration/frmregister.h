#pragma once

#include "common/childform.h"
#include "registration/registrationstore.h"

#include <QString>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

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
    explicit frmregister(QWidget* parent = nullptr);

    // Previews the registration form document of the candidate shown; View does nothing
    // while it is unset.
    std::function<void(const QString& appNo, const QString& testId)> onView;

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
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void activateFields();
    void applyCounsellingTypeRules();
    void showCandidate(const CandidateView& candidate);
    void showStatus(const QString& text);
    void showPhoto(const QString& photoPath);
    void clearAll();
    bool checkFields();
    bool checkInstruments();
    Registration readRegistration() const;
    bool anyMissingTicked() const;
    void moveFromCheckBox(QCheckBox* box);

    RegistrationStore m_store;
    RankWindow m_window;
    qulonglong m_lastQueueNumber = 0;
    bool m_lookingUp = false;
    bool m_activating = false;

    std::array<QLineEdit*, 14> m_text{};
    DateBox* m_dob = nullptr;
    QComboBox* m_category = nullptr;
    QComboBox* m_gender = nullptr;
    std::array<QCheckBox*, 7> m_chk{};
    std::array<QPushButton*, 4> m_cmd{};
    InstrumentGrid* m_grid = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_photo = nullptr;
};

} // namespace counsel
