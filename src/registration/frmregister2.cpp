#include "frmregister2.h"

#include <QCheckBox>

#include "common/codes.h"
#include "common/instrumentgrid.h"

namespace counsel {

namespace {

const QString kComputerApplicationsDraft = QStringLiteral("240000");

} // namespace

frmregister::Edition frmregister2::secondEdition()
{
    Edition e = firstEdition();
    e.objectName = QStringLiteral("frmregister2");
    e.statements = RegistrationEdition::Second;
    e.missingBoxes = {
        {0, QStringLiteral("No DD"), twipsRect(315, 345, 1800, 390), 12, {}},
        {1, QStringLiteral("No 10th MC"), twipsRect(300, 840, 1920, 390), 12, {}},
        {3, QStringLiteral("No 12th MC"), twipsRect(300, 1350, 1950, 390), 12, {}},
        {4, QStringLiteral("No Appl. Form"), twipsRect(300, 1845, 1980, 390), 12, {}},
    };
    e.missingPanel = twipsRect(13140, 2850, 2400, 2505);
    e.nonIt.reset();
    // The photo sits 180 twips lower, in the room Non IT Only leaves.
    e.photo.translate(0, twips(570 - 390));
    e.buttonPanel = twipsRect(13215, 5460, 2415, 2460);
    const QRect clear = twipsRect(495, 1065, 1425, 540);
    e.buttons = {twipsRect(495, 450, 1425, 540), clear, clear, twipsRect(495, 1680, 1425, 540)};
    e.secondInstrumentUnderGeneral = false;
    e.dateOfBirthOnlyWhenPresent = false;
    return e;
}

frmregister2::frmregister2(const FormContext& context, QWidget* parent) : frmregister(context, secondEdition(), parent)
{
    // The draft amount follows the programme: the round's amount for engineering, a fixed one
    // for computer applications; any other programme keeps what the row holds.
    instrumentGrid()->setDraftAmount([this]() -> std::optional<QString> {
        if (terminal().subCode == codes::kProgrammeEngineering)
            return roundDraftAmount(terminal().counType);
        if (terminal().subCode == codes::kProgrammeComputerApplications)
            return kComputerApplicationsDraft;
        return std::nullopt;
    });
}

void frmregister2::editionActivated()
{
    if (terminal().subCode == codes::kProgrammeEngineering)
        checkBox(3)->setText(QStringLiteral("No 12th MC"));
    else if (terminal().subCode == codes::kProgrammeComputerApplications)
        checkBox(3)->setText(QStringLiteral("No Degree MC"));
}

} // namespace counsel
