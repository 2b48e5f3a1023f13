/*
 * Builds the report filter forms and runs each report on a worker thread. ReportFilterForm::build
 * lays out rows of text boxes, date boxes and lists, and adds a View button whose tab stop comes
 * last; filter() reads these controls into a ReportFilter. view() starts a thread with a
 * connection of its own. That thread shares a Run with the form through a shared_ptr: the stop
 * flag, the row count, the session id, the outcome and the done flag. finished() runs back on the
 * window's thread, reports the outcome and emits reportFinished. A form closed mid-run hands its
 * reader thread, plus a thread that cancels the statement, to a process-wide list that is waited
 * on as the process ends.
 */
#include "reportforms.h"

#include "common/formcommand.h"
#include "common/centres.h"
#include "common/datebox.h"
#include "common/errorbox.h"
#include "common/db.h"
#include "common/helpers.h"
#include "common/messages.h"
#include "common/workbookbuilder.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QComboBox>
#include <QDate>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace counsel {

namespace {

// The centre filter: "All" (every centre), then the centres in their order, read once as the form
// opens. A centre list the server does not give leaves "All" alone, which every report takes.
QStringList centreItems(Db& db, QWidget* parent)
{
    QStringList items{QStringLiteral("All")};
    try {
        for (const Centre& centre : centres(db))
            items.append(centre.name);
    } catch (const std::exception& error) {
        // The error is shown and not rethrown, so the form still opens with "All" alone.
        ErrorBox(parent, error);
    }
    return items;
}

// A report's statement may be sent a moment after the form closed: its end is asked for again
// until the run's thread is done, for so long at most.
constexpr int kCancelRepeatMs = 100;
// With a try every 100 ms, this is at most about a hundred cancel requests per left report.
constexpr int kCancelDeadlineMs = 10000;
// How long the process waits, as it ends, for reports left by closed forms.
constexpr int kExitDeadlineMs = 10000;

// The threads of reports whose forms closed before they ended, and the threads ending their
// statements. They belong to no window; the process waits for them as it ends.
QList<QPointer<QThread>>& leftThreads()
{
    // Holds QPointers, so a thread deleted through deleteLater reads as null and is pruned by
    // removeAll(nullptr).
    static QList<QPointer<QThread>> threads;
    return threads;
}

// Registered once with qAddPostRoutine by leaveRunning, so it runs while the application object is
// torn down.
void waitForLeftThreadsAtExit()
{
    ReportFilterForm::waitForStoppingReports(kExitDeadlineMs);
}

// A rank box left forward holds five digits, as the candidate list compares them.
void padRank(QLineEdit* box)
{
    // "42" becomes "00042"; negative or non-numeric text is left unchanged; a value over five
    // digits keeps all its digits, because the field width only pads.
    bool ok = false;
    const qlonglong value = box->text().trimmed().toLongLong(&ok);
    if (ok && value >= 0)
        box->setText(QStringLiteral("%1").arg(value, 5, 10, QLatin1Char('0')));
}

} // namespace

ReportFilterForm::ReportFilterForm(const FormContext& context, const QString& name, const QString& caption,
                                   int widthTwips, int heightTwips, QWidget* parent, std::optional<ReportKind> report)
    : ChildForm(context, parent)
    , m_report(report)
{
    setObjectName(name);
    setWindowTitle(caption);
    setFormSize(widthTwips, heightTwips);
}

ReportFilterForm::~ReportFilterForm()
{
    // A report still running is stopped. Its thread would end only at the next row it reads,
    // which a long statement may send seconds later: the window does not wait for it.
    if (m_run)
        m_run->stop = true;
    // m_thread is non-null only while a run is in progress (finished() clears it). Disconnecting
    // first keeps finished() from being delivered to a destroyed form.
    if (m_thread) {
        disconnect(m_thread, nullptr, this, nullptr);
        leaveRunning(m_thread, m_run);
    }
    // The busy pointer of a run that will not report back any more.
    if (m_run)
        QApplication::restoreOverrideCursor();
}

void ReportFilterForm::leaveRunning(QThread* reader, const std::shared_ptr<Run>& run)
{
    // The lambda runs once per process, so the exit wait is registered only once however many
    // forms leave reports behind.
    static const bool waitsAtExit = [] {
        qAddPostRoutine(waitForLeftThreadsAtExit);
        return true;
    }();
    Q_UNUSED(waitsAtExit);
    // The canceller captures run by shared_ptr, which keeps the Run alive after the form is gone.
    // It asks for the statement's end every 100 ms until the reader sets done or the deadline
    // passes.
    QThread* canceller = QThread::create([run] {
        // On a connection of its own to the server that runs the statement (on a cluster the
        // other nodes do not know the session).
        std::optional<Db> db;
        const QDeadlineTimer deadline(kCancelDeadlineMs);
        while (!run->done.load() && !deadline.hasExpired()) {
            // Session 0 means the reader has not yet connected, so nothing is sent. The acquire
            // pairs with the reader's release store, so the server written before the session is
            // visible here.
            const qulonglong session = run->session.load(std::memory_order_acquire);
            if (session != 0) {
                try {
                    // The connection is opened once and reused for every later request.
                    if (!db) {
                        ConnectionSettings there = run->settings;
                        there.server = run->server;
                        db.emplace();
                        db->open(there);
                    }
                    cancelReportStatement(*db, session);
                } catch (const DbError&) {
                    // The server cannot be reached: the report's own read fails by itself then.
                    return;
                }
            }
            QThread::msleep(kCancelRepeatMs);
        }
    });
    // Once deleted, the canceller's QPointer in leftThreads() turns null.
    connect(canceller, &QThread::finished, canceller, &QObject::deleteLater);
    // Null entries are pruned before appending, so the list does not keep growing with dead
    // pointers.
    leftThreads().removeAll(nullptr);
    // The reader deletes itself on finishing, through the deleteLater that view() connected.
    leftThreads() << reader << canceller;
    canceller->start();
}

int ReportFilterForm::stoppingReports()
{
    // Counts the left threads that still exist and have not finished.
    return int(std::count_if(leftThreads().cbegin(), leftThreads().cend(),
                             [](const QPointer<QThread>& t) { return t && !t->isFinished(); }));
}

bool ReportFilterForm::waitForStoppingReports(int deadlineMs)
{
    // One deadline is shared by every wait, so the whole call takes at most deadlineMs rather than
    // that much per thread. It gives up with false at the first thread that does not end in time.
    const QDeadlineTimer deadline(deadlineMs);
    leftThreads().removeAll(nullptr);
    for (const QPointer<QThread>& thread : std::as_const(leftThreads())) {
        if (thread && !thread->wait(deadline))
            return false;
    }
    return true;
}

QLineEdit* ReportFilterForm::text(int index) const
{
    // An out-of-range index gives nullptr instead of indexing past the array.
    return index >= 0 && index < int(m_text.size()) ? m_text[size_t(index)] : nullptr;
}

DateBox* ReportFilterForm::dateBox(int index) const
{
    return index >= 0 && index < int(m_date.size()) ? m_date[size_t(index)] : nullptr;
}

QComboBox* ReportFilterForm::combo(int index) const
{
    return index >= 0 && index < int(m_combo.size()) ? m_combo[size_t(index)] : nullptr;
}

QWidget* ReportFilterForm::controlNamed(const QString& name) const
{
    // The View button is returned directly for its name; any other name is looked up among the
    // form's children.
    if (name == QLatin1String("cmd(0)"))
        return m_view;
    return findChild<QWidget*>(name);
}

void ReportFilterForm::build(const std::vector<Row>& rows)
{
    // The layout is computed in twips, 15 to a pixel here, and px turns each value back into
    // pixels.
    const int formWidth = width() * 15;
    const int rowHeight = 495;
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame(0)"));
    // Six rows make a panel 6*495+240 = 3210 twips high.
    const int panelHeight = int(rows.size()) * rowHeight + 240;
    frame->setGeometry(px(120), px(120), px(formWidth - 240), px(panelHeight));
    setPanelLook(frame);
    QFont filterFont(QStringLiteral("Carlito"));
    filterFont.setPointSizeF(12);
    filterFont.setBold(true);
    frame->setFont(filterFont);
    m_panel = frame;

    int y = 150;
    int labelIndex = 0;
    for (const Row& row : rows) {
        auto* label = new QLabel(row.label, frame);
        label->setObjectName(indexed("lbreg", labelIndex++));
        label->setGeometry(px(240), px(y), px(1900), px(405));
        // Controls start at a fifth of the form width, about 2208 twips on an 11040-twip form.
        // Lists are 3400 wide and the other controls 1700, each followed by a 240-twip gap.
        int x = formWidth / 5;
        for (const Field& field : row.fields) {
            QWidget* control = nullptr;
            const bool list = field.kind == Control::Centre || field.kind == Control::List;
            const int w = list ? 3400 : 1700;
            if (field.kind == Control::Text) {
                auto* box = new QLineEdit(field.initial, frame);
                box->setObjectName(indexed("text", field.index));
                box->setMaxLength(field.maxLength);
                applyUpperCase(box);
                applySelectOnFocus(box);
                setBackColour(box, kEntryColour);
                // field.index picks the slot in m_text, m_date or m_combo, so it must lie within
                // that array's size.
                m_text[size_t(field.index)] = box;
                control = box;
            } else if (field.kind == Control::Date) {
                auto* box = new DateBox(frame);
                box->setObjectName(indexed("mskdt", field.index));
                box->setDate(QDate::currentDate());
                box->setToolTip(QStringLiteral("Date in dd/mm/yyyy format"));
                applySelectOnFocus(box);
                m_date[size_t(field.index)] = box;
                control = box;
            } else {
                auto* box = new QComboBox(frame);
                box->setObjectName(indexed("CMB", field.index));
                box->addItems(field.items);
                box->setCurrentIndex(0);
                setBackColour(box, kEntryColour);
                m_combo[size_t(field.index)] = box;
                (field.kind == Control::Centre ? m_centreCombo : m_typeCombo) = box;
                control = box;
            }
            control->setGeometry(px(x), px(y), px(w), px(405));
            x += w + 240;
        }
        y += rowHeight;
    }

    auto* buttons = new QFrame(this);
    buttons->setObjectName(QStringLiteral("frame(1)"));
    // The button panel takes the rest of the form.
    const int buttonsHeight = std::max(900, height() * 15 - panelHeight - 360);
    buttons->setGeometry(px(120), px(panelHeight + 240), px(formWidth - 240), px(buttonsHeight));
    setPanelLook(buttons);
    m_view = new QPushButton(QStringLiteral("&View"), buttons);
    m_view->setObjectName(QStringLiteral("cmd(0)"));
    m_view->setProperty(kTagProperty, QStringLiteral("print"));
    // The button is centred horizontally in the panel, and the progress label fills the space to
    // its left.
    m_view->setGeometry(px((formWidth - 240 - 2235) / 2), px((buttonsHeight - 495) / 2), px(2235), px(495));
    setBackColour(m_view, kButtonColour);
    m_progress = new QLabel(buttons);
    m_progress->setObjectName(QStringLiteral("lblprogress"));
    m_progress->setGeometry(px(240), px((buttonsHeight - 495) / 2), px((formWidth - 240 - 2235) / 2 - 360), px(495));
    connectCommand(m_view, this, &ReportFilterForm::view);

    QList<QWidget*> fields;
    // The tab order follows the rows as built, with View last.
    for (const Row& row : rows)
        for (const Field& field : row.fields)
            fields << (field.kind == Control::Text   ? static_cast<QWidget*>(text(field.index))
                       : field.kind == Control::Date ? static_cast<QWidget*>(dateBox(field.index))
                                                     : static_cast<QWidget*>(combo(field.index)));
    fields << m_view;
    setFieldOrder(fields);
    setEscCloses(true);

    // A date left for a later control must be a date; leaving it backwards is always allowed.
    for (DateBox* box : m_date) {
        if (!box)
            continue;
        onForwardFocusLeave(box, [this, box] {
            if (IsValidDate(box->maskedText()))
                return;
            // The message box runs its own event loop, in which the form and this box can be
            // destroyed; the guard keeps setFocus off a deleted box.
            QPointer<DateBox> guard(box);
            Messages::information(this, QStringLiteral("Please enter valid date"));
            if (guard)
                guard->setFocus();
        });
    }

    // The reader thread cannot touch widgets, so the window polls the atomic row count every 200
    // ms.
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(200);
    connect(m_progressTimer, &QTimer::timeout, this, [this] {
        if (m_run)
            m_progress->setText(QStringLiteral("Writing the report: %1 rows").arg(m_run->rows.load()));
    });
}

void ReportFilterForm::formActivate()
{
    if (m_text[0])
        m_text[0]->setFocus();
}

ReportFilter ReportFilterForm::filter() const
{
    ReportFilter f;
    // A text box this form never built reads as empty text.
    const auto textOf = [this](int i) { return m_text[size_t(i)] ? m_text[size_t(i)]->text() : QString(); };
    f.programme = textOf(0);
    // The seat matrix's second and third boxes are its college range; elsewhere the ranks.
    if (objectName() == QLatin1String("repseatmatrix")) {
        f.collegeFrom = textOf(1);
        f.collegeTo = textOf(2);
    } else {
        f.rankFrom = textOf(1);
        f.rankTo = textOf(2);
        f.collegeFrom = textOf(3);
        f.collegeTo = textOf(4);
    }
    f.counType = terminal().counType;
    f.counDesc = terminal().counDesc;
    f.univName = terminal().univName;
    if (m_date[0])
        f.dateFrom = m_date[0]->maskedText();
    if (m_date[1])
        f.dateTo = m_date[1]->maskedText();
    // A form without a centre or type list leaves those filter fields at their defaults.
    if (QComboBox* c = centreCombo()) {
        f.centre = c->currentIndex();
        f.centreText = c->currentText();
    }
    if (QComboBox* t = typeCombo()) {
        f.type = t->currentIndex();
        f.typeText = t->currentText();
    }
    return f;
}

void ReportFilterForm::view()
{
    // Only one run per form at a time; m_thread is cleared in finished().
    if (m_thread) {
        Messages::information(this, QStringLiteral("A report is being prepared. Please wait for it to finish."));
        return;
    }
    // For the payment list this is empty when neither option is checked.
    const std::optional<ReportKind> kind = chosenReport();
    if (!kind) {
        // The operator is told what to choose, not only that nothing was.
        Messages::warning(this, QStringLiteral("Invalid Selection\nChoose Type 1 (payment details) or Type 2"
                                               " (receipts by centre and college)."));
        return;
    }
    const ReportFilter f = filter();
    // A non-empty text both refuses the filter and says why; nothing is started.
    const QString refused = checkFilter(*kind, f);
    if (!refused.isEmpty()) {
        Messages::information(this, refused);
        return;
    }

    // The report reads on a connection of its own, away from the window: the window keeps
    // working, and the shared connection stays free for the other forms and the keep-alive.
    auto run = std::make_shared<Run>();
    // The settings are copied into the Run so the thread opens its own connection with them.
    run->settings = db().settings();
    m_run = run;
    // The thread captures the Run by shared_ptr and the kind and filter by value, so the form may
    // be destroyed while it runs.
    m_thread = QThread::create([run, kind = *kind, f] {
        try {
            Db db;
            db.open(run->settings);
            // The server is recorded before the session id is published, so the canceller can
            // reach the same server.
            run->server = db.servedBy();
            run->session.store(db.connectionId(), std::memory_order_release);
            // A form closed while the connection was made: the statement is not sent at all.
            if (run->stop.load()) {
                run->outcome.status = ReportOutcome::Status::Failed;
                run->outcome.message = QStringLiteral("The report was stopped");
            } else {
                // runReport gets the row counter that the progress timer shows and the stop flag
                // set by the destructor.
                run->outcome = runReport(db, kind, f, &run->rows, {}, &run->stop);
            }
        } catch (const DbError& error) {
            run->outcome.status = ReportOutcome::Status::Failed;
            run->outcome.number = error.number();
            // The message reads as the error number, a comma, then the server's text.
            run->outcome.message = QString::number(error.number()) + QStringLiteral(", ") + error.text();
        }
        // done is set last, after the outcome is written; the canceller's loop ends on it.
        run->done = true;
    });
    // The QThread object lives on the window's thread, so finished() is queued there and may touch
    // widgets.
    connect(m_thread, &QThread::finished, this, &ReportFilterForm::finished);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_progress->setText(QStringLiteral("Writing the report: 0 rows"));
    m_progressTimer->start();
    QApplication::setOverrideCursor(Qt::BusyCursor);
    m_thread->start();
}

void ReportFilterForm::finished()
{
    QApplication::restoreOverrideCursor();
    m_progressTimer->stop();
    m_thread = nullptr;
    // Taking m_run out of the form marks it idle, so the destructor has nothing left to stop.
    const std::shared_ptr<Run> run = std::move(m_run);
    m_lastOutcome = run->outcome;
    m_progress->clear();
    // Message boxes run event loops in which the form may be closed and deleted, so self is
    // checked before members are touched afterwards.
    QPointer<ReportFilterForm> self(this);
    switch (m_lastOutcome.status) {
    case ReportOutcome::Status::NoRows:
        Messages::information(this, QStringLiteral("Details not found"), QStringLiteral("Caution"));
        if (self && m_text[0])
            m_text[0]->setFocus();
        break;
    case ReportOutcome::Status::Refused:
        Messages::information(this, m_lastOutcome.message);
        break;
    case ReportOutcome::Status::Failed:
        Messages::plain(this, m_lastOutcome.message);
        break;
    case ReportOutcome::Status::Written:
        m_progress->setText(QStringLiteral("%1 rows written").arg(m_lastOutcome.rows));
        WorkbookBuilder::showToOperator(this, m_lastOutcome.filePath);
        break;
    }
    if (self)
        emit reportFinished();
}

// ---- The five forms ----

ReportFilterForm::Row ReportFilterForm::programmeRow(int maxLength)
{
    return {QStringLiteral("Program"), {{Control::Text, 0, maxLength, {}, {}}}};
}

ReportFilterForm::Row ReportFilterForm::rankRow(int maxLength)
{
    // The defaults 00000..99999 cover every five-digit rank.
    return {QStringLiteral("Rank Range"),
            {{Control::Text, 1, maxLength, QStringLiteral("00000"), {}},
             {Control::Text, 2, maxLength, QStringLiteral("99999"), {}}}};
}

ReportFilterForm::Row ReportFilterForm::dateRow()
{
    return {QStringLiteral("Date Range"), {{Control::Date, 0, 0, {}, {}}, {Control::Date, 1, 0, {}, {}}}};
}

ReportFilterForm::Row ReportFilterForm::collegeRow(int first, int maxLength)
{
    // The defaults 0000..ZZZZ span every college code. `first` lets the seat matrix place this
    // pair at boxes 1 and 2.
    return {QStringLiteral("College Range"),
            {{Control::Text, first, maxLength, QStringLiteral("0000"), {}},
             {Control::Text, first + 1, maxLength, QStringLiteral("ZZZZ"), {}}}};
}

ReportFilterForm::Row ReportFilterForm::centreRow(QWidget* parent)
{
    // Even when the centres cannot be read, the list still holds "All".
    return {QStringLiteral("Center"), {{Control::Centre, 0, 0, {}, centreItems(db(), parent)}}};
}

ReportFilterForm::Row ReportFilterForm::listRow(const QString& label, int index, const QStringList& items)
{
    return {label, {{Control::List, index, 0, {}, items}}};
}

repallotlist::repallotlist(const FormContext& context, QWidget* parent)
    : ReportFilterForm(context, QStringLiteral("repallotlist"), QStringLiteral("Seat Allotted List..."), 11040, 5385,
                       parent, ReportKind::AllotmentList)
{
    // Text boxes: 0 is the programme, 1-2 the ranks, 3-4 the colleges. Dates 0-1. Combo 0 is the
    // centre and combo 1 the report type.
    build({programmeRow(5), rankRow(5), dateRow(), collegeRow(3, 5), centreRow(parent),
           listRow(QStringLiteral("Report Type"), 1,
                   {QStringLiteral("Allotment List"), QStringLiteral("Allotment List (Paid)"),
                    QStringLiteral("Allotment List (Payment Pending)"), QStringLiteral("Allotment Pending List")})});
}

repcandlist::repcandlist(const FormContext& context, QWidget* parent)
    : ReportFilterForm(context, QStringLiteral("repcandlist"), QStringLiteral("Candidate List...."), 11040, 4830, parent,
                       ReportKind::CandidateList)
{
    build({programmeRow(6), rankRow(5), dateRow(), centreRow(parent),
           listRow(QStringLiteral("Report Type"), 1,
                   {QStringLiteral("All"), QStringLiteral("Registration List"), QStringLiteral("Registration Pending List"),
                    QStringLiteral("Verification List"), QStringLiteral("Verification Pending List")})});
    for (int i : {1, 2}) {
        QLineEdit* box = text(i);
        onForwardFocusLeave(box, [box] { padRank(box); }, true);
    }
}

repseatcancel::repseatcancel(const FormContext& context, QWidget* parent)
    : ReportFilterForm(context, QStringLiteral("repseatcancel"), QStringLiteral("Seat Cancelled / Surrendered list...."),
                       11040, 4065, parent, ReportKind::CancelList)
{
    build({programmeRow(6), rankRow(6), centreRow(parent),
           listRow(QStringLiteral("Report?"), 1,
                   {QStringLiteral("All"), QStringLiteral("Suspended List"), QStringLiteral("Cancelled List")})});
}

repseatmatrix::repseatmatrix(const FormContext& context, QWidget* parent)
    : ReportFilterForm(context, QStringLiteral("repseatmatrix"), QStringLiteral("Seat Matrix...."), 11040, 3360, parent,
                       ReportKind::SeatMatrix)
{
    // With no centre row here, the type list takes combo slot 0.
    build({programmeRow(6), collegeRow(1, 4),
           listRow(QStringLiteral("Report Type"), 0,
                   {QStringLiteral("Available Seats"), QStringLiteral("Alloted Seats"), QStringLiteral("Total Seats")})});
}

reppaymentlist::reppaymentlist(const FormContext& context, QWidget* parent)
    : ReportFilterForm(context, QStringLiteral("reppaymentlist"), QStringLiteral("Payment Details...."), 11040, 4800,
                       parent)
{
    // No ReportKind is passed; the two options choose the report.
    build({programmeRow(5), rankRow(5), dateRow(), collegeRow(3, 5), centreRow(parent)});
    const char* captions[] = {"Type &1", "Type &2"};
    for (int i = 0; i < 2; ++i) {
        auto* option = new QRadioButton(QLatin1String(captions[i]), panel());
        option->setObjectName(indexed("opt", i));
        // The options sit on the filter panel, outside the row layout, at 1800 and 2250 twips
        // down.
        option->setGeometry(px(7800), px(1800 + i * 450), px(1500), px(405));
        m_opt[size_t(i)] = option;
    }
    // The choice of report comes before the View that starts it.
    QList<QWidget*> fields = fieldOrder();
    // Each option is inserted just before View, giving the order option 1, option 2, View.
    fields.insert(fields.indexOf(viewButton()), m_opt[0]);
    fields.insert(fields.indexOf(viewButton()), m_opt[1]);
    setFieldOrder(fields);
}

std::optional<ReportKind> reppaymentlist::chosenReport() const
{
    // Neither option checked gives none, which view() answers with the Invalid Selection message.
    if (m_opt[0]->isChecked())
        return ReportKind::PaymentDetails;
    if (m_opt[1]->isChecked())
        return ReportKind::Receipts;
    return std::nullopt;
}

} // namespace counsel
