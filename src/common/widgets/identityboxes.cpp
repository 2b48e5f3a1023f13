/*
 * Fills a form's identity boxes from one looked-up candidate, skipping each box the form left
 * null.
 */
#include "common/identityboxes.h"

#include <QLineEdit>

#include <utility>

#include "common/candidaterow.h"
#include "common/childform.h"
#include "common/datebox.h"

namespace counsel {

void IdentityBoxes::show(const CandidateIdentity& candidate, const QString& photoRoot) const
{
    // Each box is paired with the candidate field it shows, so one loop fills all six.
    const std::pair<QLineEdit*, const QString*> texts[] = {
        {appNo, &candidate.appNo},           {testId, &candidate.testId},
        {rank, &candidate.rank},             {name, &candidate.name},
        {motherName, &candidate.motherName}, {fatherName, &candidate.fatherName},
    };
    for (const auto& [box, text] : texts) {
        if (box)
            box->setText(*text);
    }
    // The date box is filled through setFromDatabase rather than as plain text.
    if (dob)
        dob->setFromDatabase(candidate.dob);
    if (photo)
        ShowCandidatePhoto(photo, photoRoot, candidate.photoPath);
}

} // namespace counsel
