#pragma once

#include "common/instrumentgrid.h"
#include "registration/frmregister.h"

#include <QLineEdit>
#include <QString>

namespace counsel::test {

// What the registration tests type into the form of either edition.

// The instrument grid of the form.
inline InstrumentGrid* instrumentGrid(frmregister& form)
{
    return form.findChild<InstrumentGrid*>(QStringLiteral("spread"));
}

// A look-up as the operator starts it: the application number and test id typed, then the
// look-up by the number, or by the test id when no number was typed.
inline void lookUpCandidate(frmregister& form, const QString& appNo, const QString& testId = {})
{
    form.findChild<QLineEdit*>(QStringLiteral("text(0)"))->setText(appNo);
    form.findChild<QLineEdit*>(QStringLiteral("text(1)"))->setText(testId);
    form.lookUp(appNo.isEmpty() ? frmregister::LookupFrom::TestId : frmregister::LookupFrom::AppNo);
}

// One instrument typed into a row of the grid, dated 01/06/2024.
inline void typeInstrumentRow(InstrumentGrid* grid, int row, const char* type, const char* number, const char* bank,
                              const char* amount)
{
    grid->setText(row, InstrumentGrid::TypeCol, QLatin1String(type));
    grid->setText(row, InstrumentGrid::NumberCol, QLatin1String(number));
    grid->setText(row, InstrumentGrid::DateCol, QStringLiteral("01/06/2024"));
    grid->setText(row, InstrumentGrid::BankCol, QLatin1String(bank));
    grid->setText(row, InstrumentGrid::AmountCol, QLatin1String(amount));
}

} // namespace counsel::test
