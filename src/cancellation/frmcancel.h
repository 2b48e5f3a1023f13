#pragma once

#include "cancellation/cancelstore.h"
#include "common/childform.h"
#include "common/refusals.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class QPlainTextEdit;

namespace counsel {

class DateBox;

// The administrator's seat cancellation and surrender form: looks a verified candidate of
// this centre up, cancels his seat (given back to the seat matrix or kept until the session's
// end) after a typed confirmation, or records the surrender of a candidate without a seat;
// either suspends him and offers the form for him to sign.
class frmcancel : public ChildForm {
    Q_OBJECT
public:
    explicit frmcancel(const FormContext& context, QWidget* parent = nullptr);

    void formActivate() override;

    // The look-up, as when text(index) (0 or 1) loses the focus forward.
    void lookUp(int index);
    // cmd(0) "&Update" and cmd(1) "&Cancel".
    void update();
    void clear();

    // The documents offered after an Update; tests put their own in place to see the calls.
    std::function<void(QWidget*, const QString&, const QString&, const QString&)> cancellationDocument;
    std::function<void(QWidget*, const QString&, const QString&, const QString&)> surrenderDocument;

private:
    void buildControls();
    void showCandidate(const CancelCandidate& candidate);
    void showSeat(const CancelCandidate& candidate);
    // The form empty, as after a finished Update, and no candidate kept.
    void clearAll();
    // The seat panel empty and no candidate kept: a failed or refused look-up leaves nothing for
    // Update to act on.
    void forgetCandidate();
    void runUpdate();

    CancelStore m_store;
    std::array<QLineEdit*, 12> m_text{};
    std::array<QLineEdit*, 5> m_final{};
    QPlainTextEdit* m_reason = nullptr;
    DateBox* m_dob = nullptr;
    QLabel* m_photo = nullptr;
    QCheckBox* m_keepSeat = nullptr;
    std::array<QPushButton*, 2> m_cmd{};
    // The candidate of the last successful look-up: his key and seat are what Update writes.
    std::optional<CancelCandidate> m_loaded;
    bool m_lookingUp = false;
    bool m_updating = false;
    // The refusal of a record standing at another centre names that centre.
    QByteArray m_otherCentreText;
    Refusal m_otherCentreRefusal;
};

} // namespace counsel
