/*
 * Lists the terminal rows from the terminal store in a four-column grid and writes back their
 * names and suspend marks. Both activation and View go through LoadClients, which reads every row
 * under a busy pointer and fills one grid row per terminal. Save first checks the signed-in user's
 * rights and commits any open cell edit. It then collects grid rows from the top down to the first
 * empty id and hands them to the store in one call. The grid is emptied after a save that the
 * store accepted.
 */
#include "frmmcfregcl.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTableWidgetItem>
#include <QVBoxLayout>

#include "common/formcommand.h"
#include "common/codes.h"
#include "common/db.h"
#include "common/errorbox.h"
#include "common/messages.h"
#include "common/spreadgrid.h"
#include "shell/loginstore.h"
#include "shell/terminalstore.h"

#include <vector>

namespace counsel {

namespace {
// Columns are numbered from 1 as the grid's text calls take them, so the host name is column 2,
// the computer name 3 and the mark 4.
enum Column { kIdCol = 1, kHostCol, kNameCol, kMarkCol };
constexpr int kRowHeight = 20;

// Shows the busy pointer while the list loads; every way out restores it.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// The grid's item() takes zero-based indices, so grid row 1, mark column 4 is item (0, 3); it can
// be null where no cell item exists, which save checks for.
QTableWidgetItem* markCell(SpreadGrid* grid, int row)
{
    return grid->item(row - 1, kMarkCol - 1);
}
} // namespace

frmmcfregcl::frmmcfregcl(const FormContext& context, QWidget* parent) : ChildForm(context, parent)
{
    setObjectName(QStringLiteral("frmmcfregcl"));
    setWindowTitle(QStringLiteral("Register Clients . . ."));
    setFormSize(11400, 7200);

    m_spread = new SpreadGrid(this);
    m_spread->setObjectName(QStringLiteral("spread"));
    m_spread->setColumnCount(4);
    // Headings and pixel widths per column, read at index col - 1 by the loop below.
    const struct {
        const char* heading;
        int width;
    } columns[] = {{"Physical Address", 170}, {"Host Name", 200}, {"Computer Name", 240}, {"Suspend ?", 100}};
    for (int col = 1; col <= 4; ++col) {
        m_spread->setColumnHeading(col, QLatin1String(columns[col - 1].heading));
        m_spread->setColumnWidthPixels(col, columns[col - 1].width);
    }
    // Only the name and the mark are written back; the id and host name are for reading.
    m_spread->setColumnLocked(kIdCol, true);
    m_spread->setColumnLocked(kHostCol, true);
    m_spread->setColumnLocked(kMarkCol, true);
    ResetSpread(*m_spread);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame(0)"));
    frame->setFrameShape(QFrame::Box);
    setBackColour(frame, kFrameColour);
    m_view = new QPushButton(QStringLiteral("&View"), frame);
    m_view->setObjectName(QStringLiteral("cmd(1)"));
    m_save = new QPushButton(QStringLiteral("&Save"), frame);
    m_save->setObjectName(QStringLiteral("cmd(0)"));
    for (QPushButton* button : {m_view, m_save})
        setBackColour(button, kButtonColour);
    auto* buttons = new QHBoxLayout(frame);
    buttons->addStretch();
    buttons->addWidget(m_view);
    buttons->addWidget(m_save);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_spread, 1);
    layout->addWidget(frame);

    setFieldOrder({m_spread, m_view, m_save});
    connectCommand(m_view, this, &frmmcfregcl::view);
    connectCommand(m_save, this, &frmmcfregcl::save);
}

void frmmcfregcl::formActivate()
{
    LoadClients();
}

void frmmcfregcl::view()
{
    ResetSpread(*m_spread);
    LoadClients();
}

void frmmcfregcl::LoadClients()
{
    // The store is read inside the try so the busy pointer's destructor runs before the catch; the
    // error box therefore shows with the normal pointer.
    std::vector<TerminalRow> terminals;
    try {
        BusyCursor busy;
        TerminalStore store(db());
        terminals = runWithRetry(db(), [&] { return store.loadTerminals(); });
    } catch (const std::exception& error) {
        ErrorBox(this, error);
        return;
    }
    if (terminals.empty()) {
        // An empty table leaves no terminal of an earlier load on show.
        ResetSpread(*m_spread);
        return;
    }
    // The row count grows with each terminal, so three terminals leave the grid at exactly three
    // rows.
    for (int row = 1; row <= int(terminals.size()); ++row) {
        const TerminalRow& terminal = terminals[size_t(row - 1)];
        m_spread->setRowCount(row);
        m_spread->setRowHeightPixels(row, kRowHeight);
        m_spread->setText(row, kIdCol, terminal.clientId);
        m_spread->setText(row, kHostCol, terminal.hostName);
        m_spread->setText(row, kNameCol, terminal.compName);
        // The mark cell gets no text, only a check box whose state mirrors the stored suspended
        // flag.
        QTableWidgetItem* mark = markCell(m_spread, row);
        mark->setText(QString());
        mark->setFlags(mark->flags() | Qt::ItemIsUserCheckable);
        mark->setCheckState(terminal.suspended ? Qt::Checked : Qt::Unchecked);
    }
    m_spread->setFocus();
    // The first row's name cell is made active, as the name is the first column the operator
    // edits.
    m_spread->setActiveCell(1, kNameCol);
}

bool frmmcfregcl::mayManageTerminals()
{
    // The admin section passes without a query; any other user needs the register-clients entry in
    // their stored permissions, and no permissions row at all counts as no right.
    if (terminal().userSection == codes::kAdminSection)
        return true;
    LoginStore store(db());
    const auto rights = runWithRetry(db(), [&] { return store.permissions(terminal().user); });
    return rights && rights->permission.contains(codes::kMenuRegisterClients);
}

void frmmcfregcl::save()
{
    // Message boxes run their own event loop, during which the form may be closed; self turns null
    // then, and the grid is not touched.
    QPointer<frmmcfregcl> self(this);
    try {
        // The menu item is governed by permissions, but the form can be reached while the
        // signed-in user's rights have changed; the save itself checks them again.
        if (!mayManageTerminals()) {
            Messages::warning(this, QStringLiteral("You have no permissions to use the Software, Contact Admin."));
            return;
        }
        // Save reads what the operator sees, also when its key is pressed inside a name cell.
        if (!m_spread->commitEdit())
            return;
        std::vector<TerminalEdit> edits;
        // Collection stops at the first row with a blank id: with rows 1 and 2 filled and row 3
        // blank, exactly two edits are sent, and any row after the blank is skipped.
        for (int row = 1; row <= m_spread->maxRows(); ++row) {
            const QString id = m_spread->text(row, kIdCol).trimmed();
            if (id.isEmpty())
                break;
            const QTableWidgetItem* mark = markCell(m_spread, row);
            edits.push_back({id, m_spread->text(row, kNameCol).trimmed(),
                             mark && (mark->flags() & Qt::ItemIsUserCheckable) && mark->checkState() == Qt::Checked});
        }
        if (edits.empty()) {
            Messages::warning(this, QStringLiteral("No terminals to save"));
            return;
        }
        TerminalStore store(db());
        // If the store throws, the error box replaces the "Updated!!" message and the grid keeps
        // what the operator entered.
        store.saveTerminals(edits);
    } catch (const std::exception& error) {
        ErrorBox(this, error);
        return;
    }
    Messages::information(this, QStringLiteral("Updated!!"));
    if (!self)
        return;
    ResetSpread(*m_spread);
}

} // namespace counsel
