#pragma once

#include "common/childform.h"
#include "common/db.h"
#include "reports/reportstore.h"

#include <QPointer>
#include <QThread>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class QTimer;

namespace counsel {

class DateBox;

// The filter frame shared by the five report forms: labelled filter rows above a panel with
// the View button. View reads the filter, checks it and runs the report on a connection of its
// own away from the window, which shows the rows written so far and stays usable; the workbook
// is then opened with the desktop's application for it.
class ReportFilterForm : public ChildForm {
    Q_OBJECT
public:
    ~ReportFilterForm() override;

    QLineEdit* text(int index) const;
    DateBox* dateBox(int index) const;
    QComboBox* combo(int index) const;
    QPushButton* viewButton() const { return m_view; }
    QLabel* progressLabel() const { return m_progress; }

    // The filter as the controls hold it now, with the round's values.
    ReportFilter filter() const;
    // The View button: starts the chosen report; refused while one runs.
    void view();
    bool isRunning() const { return m_thread != nullptr; }
    // The outcome of the last finished run.
    const ReportOutcome& lastOutcome() const { return m_lastOutcome; }

    // Reports whose forms closed while they ran: their statements are being ended on the server
    // and their threads have not ended yet.
    static int stoppingReports();
    // Waits, at most `deadlineMs`, until every such report has ended; whether they all have.
    // The process waits for them this way as it ends.
    static bool waitForStoppingReports(int deadlineMs);

signals:
    void reportFinished();

protected:
    // One filter row: a label and one or two controls.
    // Centre: the centre list; List: the report-type list.
    enum class Control { Text, Date, Centre, List };
    struct Field {
        Control kind;
        int index;              // text(i), mskdt(i) or CMB(i)
        int maxLength = 0;      // text boxes
        QString initial;        // text boxes
        QStringList items;      // combos
    };
    struct Row {
        QString label;
        std::vector<Field> fields;
    };

    // `report`: the report View starts, for a form that starts one report only.
    ReportFilterForm(const FormContext& context, const QString& name, const QString& caption, int widthTwips,
                     int heightTwips, QWidget* parent, std::optional<ReportKind> report = std::nullopt);
    // Builds the rows and the View panel; Enter goes through the controls in the rows' order,
    // then to View.
    void build(const std::vector<Row>& rows);
    // The rows several forms share: the programme box text(0), the rank range text(1)-text(2),
    // the date range mskdt(0)-mskdt(1), a college range from text(`first`), the centre list
    // CMB(0), a list of `items` in CMB(`index`).
    static Row programmeRow(int maxLength);
    static Row rankRow(int maxLength);
    static Row dateRow();
    static Row collegeRow(int first, int maxLength);
    Row centreRow(QWidget* parent);
    static Row listRow(const QString& label, int index, const QStringList& items);
    void formActivate() override;

    // Which report View starts; 0 answers "Invalid Selection" and starts nothing.
    virtual std::optional<ReportKind> chosenReport() const { return m_report; }
    // The report-type list, when the form has one.
    QComboBox* typeCombo() const { return m_typeCombo; }
    // The centre list, when the form has one.
    QComboBox* centreCombo() const { return m_centreCombo; }
    QWidget* panel() const { return m_panel; }
    QWidget* controlNamed(const QString& name) const;

private:
    void finished();

    QWidget* m_panel = nullptr;
    std::array<QLineEdit*, 5> m_text{};
    std::array<DateBox*, 2> m_date{};
    std::array<QComboBox*, 2> m_combo{};
    QComboBox* m_centreCombo = nullptr;
    QComboBox* m_typeCombo = nullptr;
    std::optional<ReportKind> m_report;
    QPushButton* m_view = nullptr;
    QLabel* m_progress = nullptr;
    QTimer* m_progressTimer = nullptr;

    struct Run {
        std::atomic<qint64> rows{0};
        std::atomic<bool> stop{false};
        ReportOutcome outcome;
        ConnectionSettings settings;
        // The report's session on the server and the server that holds it; `server` is written
        // before `session` is published.
        QString server;
        std::atomic<qulonglong> session{0};
        // The run's thread has nothing more to do.
        std::atomic<bool> done{false};
    };
    // A form that closes while its report runs leaves the run to end by itself: its statement
    // is ended on the server from another thread, and the window does not wait for it.
    static void leaveRunning(QThread* reader, const std::shared_ptr<Run>& run);

    std::shared_ptr<Run> m_run;
    QPointer<QThread> m_thread;
    ReportOutcome m_lastOutcome;
};

// "Seat Allotted List...": the seat allotment list.
class repallotlist : public ReportFilterForm {
    Q_OBJECT
public:
    explicit repallotlist(const FormContext& context, QWidget* parent = nullptr);
};

// "Candidate List....": the candidate list.
class repcandlist : public ReportFilterForm {
    Q_OBJECT
public:
    explicit repcandlist(const FormContext& context, QWidget* parent = nullptr);
};

// "Seat Cancelled / Surrendered list....": the cancelled and surrendered list.
class repseatcancel : public ReportFilterForm {
    Q_OBJECT
public:
    explicit repseatcancel(const FormContext& context, QWidget* parent = nullptr);
};

// "Seat Matrix....": the seat matrix.
class repseatmatrix : public ReportFilterForm {
    Q_OBJECT
public:
    explicit repseatmatrix(const FormContext& context, QWidget* parent = nullptr);
};

// "Payment Details....": the payment details (Type 1) and the receipts by centre and college
// (Type 2).
class reppaymentlist : public ReportFilterForm {
    Q_OBJECT
public:
    explicit reppaymentlist(const FormContext& context, QWidget* parent = nullptr);
    QRadioButton* option(int index) const { return m_opt[size_t(index)]; }

protected:
    std::optional<ReportKind> chosenReport() const override;

private:
    std::array<QRadioButton*, 2> m_opt{};
};

} // namespace counsel
