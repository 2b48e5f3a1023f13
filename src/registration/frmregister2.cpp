#include "frmregister2.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTableWidgetItem>

#include "common/sharedcontext.h"
#include "registration/instrumentgrid.h"
#include "registration/registrationdocument.h"

namespace counsel {

namespace {

const QString kEngineering = QStringLiteral("BTECH");
const QString kComputerApplications = QStringLiteral("MCA");
const QString kComputerApplicationsDraft = QStringLiteral("240000");

// Places are designed in twips.
QRect designed(int x, int y, int width, int height)
{
    return QRect(ChildForm::twips(x), ChildForm::twips(y), ChildForm::twips(width), ChildForm::twips(height));
}

} // namespace

frmregister::Edition frmregister2::secondEdition()
{
    Edition e = firstEdition();
    e.objectName = QStringLiteral("frmregister2");
    e.statements = RegistrationEdition::Second;
    e.missingBoxes = {
        {0, QStringLiteral("No DD"), designed(315, 345, 1800, 390), 12, {}},
        {1, QStringLiteral("No 10th MC"), designed(300, 840, 1920, 390), 12, {}},
        {3, QStringLiteral("No 12th MC"), designed(300, 1350, 1950, 390), 12, {}},
        {4, QStringLiteral("No Appl. Form"), designed(300, 1845, 1980, 390), 12, {}},
    };
    e.missingPanel = designed(13140, 2850, 2400, 2505);
    e.nonIt.reset();
    // The photo sits 180 twips lower, in the room Non IT Only leaves.
    e.photo.translate(0, twips(570 - 390));
    e.buttonPanel = designed(13215, 5460, 2415, 2460);
    const QRect clear = designed(495, 1065, 1425, 540);
    e.buttons = {designed(495, 450, 1425, 540), clear, clear, designed(495, 1680, 1425, 540)};
    e.secondInstrumentUnderGeneral = false;
    e.dateOfBirthOnlyWhenPresent = false;
    return e;
}

frmregister2::frmregister2(QWidget* parent) : frmregister(secondEdition(), parent)
{
    InstrumentGrid* grid = instrumentGrid();
    // Connected after the grid's own leave-cell checks, so the programme's amount has the
    // last word; the snapshot comes first, as the current item changes before the cell does.
    connect(grid, &QTableWidget::currentItemChanged, this,
            [this](QTableWidgetItem*, QTableWidgetItem* previous) { rememberAmount(previous); });
    connect(grid, &SpreadGrid::leaveCell, this, &frmregister2::applyDraftAmount);
}

void frmregister2::editionActivated()
{
    if (gSubCode == kEngineering)
        checkBox(3)->setText(QStringLiteral("No 12th MC"));
    else if (gSubCode == kComputerApplications)
        checkBox(3)->setText(QStringLiteral("No Degree MC"));
}

void frmregister2::rememberAmount(QTableWidgetItem* previous)
{
    m_amountBeforeMove.reset();
    if (previous) {
        const int row = previous->row() + 1;
        m_amountBeforeMove.emplace(row, instrumentGrid()->text(row, InstrumentGrid::AmountCol));
    }
}

void frmregister2::applyDraftAmount(int col, int row, int newCol, int newRow)
{
    InstrumentGrid* grid = instrumentGrid();
    // Only a move the grid kept, leaving a draft's type forward, fills the amount; a move the
    // grid's checks undid, or one of its own quiet moves, leaves it alone.
    if (col != InstrumentGrid::TypeCol || newRow < row || grid->activeRow() != newRow || grid->activeCol() != newCol
        || grid->text(row, InstrumentGrid::TypeCol).trimmed() != QLatin1String("D"))
        return;
    if (gSubCode == kEngineering)
        return;
    if (gSubCode == kComputerApplications) {
        // The grid has filled in the engineering amount; a quiet move would have left another.
        const QString engineering =
            gCounType == QLatin1String("TFW") ? QStringLiteral("12000") : QStringLiteral("140000");
        if (grid->text(row, InstrumentGrid::AmountCol) == engineering)
            grid->setText(row, InstrumentGrid::AmountCol, kComputerApplicationsDraft);
        return;
    }
    // Other programmes have no draft amount: the row keeps what it held.
    if (m_amountBeforeMove && m_amountBeforeMove->first == row)
        grid->setText(row, InstrumentGrid::AmountCol, m_amountBeforeMove->second);
}

} // namespace counsel
