#pragma once

#include "common/childform.h"
#include "common/identityboxes.h"
#include "fees/feestore.h"

#include <QPointer>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

namespace counsel {

class InstrumentGrid;

// What the operator is told when a fee is found saved at a Re-Connect after its form was closed.
QString foundSavedWithoutFormMessage(const QString& appNo, const QString& receiptNo);

// The fee form: looks an allotted candidate up, shows his particulars, the payable fee and the
// instruments on record, and records the fee under a numbered receipt; an administrator may
// also delete a receipt.
class frmpayment : public ChildForm {
    Q_OBJECT
public:
    explicit frmpayment(const FormContext& context, QWidget* parent = nullptr);

    // Runs each time the form becomes the active child: the category list is filled and a
    // candidate handed over in the tag ("test id,app no") is looked up, once.
    void formActivate() override;

    // The look-up, as when text(1) loses the focus forward.
    void lookUp();
    // The buttons cmd(0) to cmd(3).
    void submit();
    void clear();
    void view();
    void remove();
    // Total and Balance from the grid's rows with a type; returns payable minus total.
    double recomputeTotals();

    // The receipt of a candidate: previewed (View) or printed and saved (after Submit).
    std::function<void(QWidget* parent, const QString& appNo, const QString& testId, bool print)> receiptOutput;
    // The SAN request that follows a saved fee under the "049" numbering; it returns the SAN
    // text and the ERP text the closing question shows, or none when it ended Submit.
    struct ErpTexts {
        QString san;
        QString erp;
    };
    std::function<std::optional<ErpTexts>(QWidget* parent, const FeeEntry& entry, const FeeResult& saved)> erpRequest;
    // The candidate's particulars the SAN request sends, read off the form when the fee is
    // submitted: a fee found saved only at a later Re-Connect, its form closed by then, is still
    // offered its request with them.
    struct ErpParticulars {
        QString name;
        QString dob; // as the database keeps it
        QString fatherName;
        QString loadedInstruments;
    };
    // The SAN request of a saved fee on `context`, its boxes and wait shown on `parent`.
    static std::optional<ErpTexts> requestSan(const FormContext& context, QWidget* parent,
                                              std::chrono::milliseconds timeout, const FeeEntry& entry,
                                              const FeeResult& saved, const ErpParticulars& who);
    // How long the SAN request may wait for the ERP.
    std::chrono::milliseconds erpTimeout{30000};

    // The instruments loaded by the last look-up, each as type, "-", number and "*".
    const QString& loadedInstruments() const { return m_loadedInstruments; }

private:
    // A press that reads the grid (Submit, View): ignored while a step runs, and a command of
    // the form (ignored while another command or a wait is under way), it first takes in the
    // cell being edited, then runs `step` with the form's guard, its failures in the error box.
    void gridPress(const std::function<void(const QPointer<frmpayment>& self)>& step);
    std::optional<ErpTexts> erpStep(const FeeEntry& entry, const FeeResult& saved);
    // What the SAN request sends of the candidate besides his fee, as the form shows him.
    ErpParticulars shownParticulars() const;
    // What follows a saved fee: the SAN request under the "049" numbering, then the receipt, then
    // the form cleared for the next candidate.
    void offerSavedFee(const FeeEntry& entry, const FeeResult& saved);
    void buildControls();
    void showBalance(double balance);
    void showCandidate(const FeeCandidate& c);
    void forgetCandidate();
    void clearAll();
    std::vector<Instrument> gridRows() const;
    FeeRound round() const;

    FeeStore m_store;
    // The candidate of the last successful look-up; Submit and Delete act on his key only.
    std::optional<FeeCandidate> m_loaded;
    QString m_loadedInstruments;
    bool m_lookingUp = false;

    // The boxes, by what they hold; their object names are text(0) to text(12): the identity
    // boxes are text(0) to text(4) and text(8).
    IdentityBoxes m_identity;
    QLineEdit* m_college = nullptr;     // text(5)
    QLineEdit* m_seatCategory = nullptr; // text(6)
    QLineEdit* m_payable = nullptr;     // text(9)
    QLineEdit* m_total = nullptr;       // text(10)
    QLineEdit* m_programme = nullptr;   // text(11)
    QLineEdit* m_balance = nullptr;     // text(12)
    std::array<QPushButton*, 4> m_cmd{};
    QComboBox* m_category = nullptr;
    QCheckBox* m_staff = nullptr;
    QLabel* m_balanceLabel = nullptr;
    InstrumentGrid* m_grid = nullptr;
};

} // namespace counsel
