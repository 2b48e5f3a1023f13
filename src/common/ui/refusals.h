#pragma once

#include "common/messages.h"

#include <initializer_list>
#include <vector>

class QWidget;

namespace counsel {

// What a form says when its look-up (or its write's re-check) refuses the candidate entered.
// A refusal that names a state of the candidate clears the form; a number that finds nobody
// leaves what was typed for the operator to correct.
struct Refusal {
    const char* text = nullptr;
    Messages::Icon icon = Messages::Icon::Warning;
    const char* title = nullptr; // none: the application's title
    bool clearsForm = true;
};

// Shows the refusal's box, with its parent.
void showRefusal(QWidget* parent, const Refusal& refusal);

// The refusals the stages share, word for word.
namespace refusals {
inline constexpr Refusal kInvalidNumber{"Invalid Application / Register number", Messages::Icon::Warning, nullptr,
                                        false};
// The forms that open with the candidate's entry number say it as a caution.
inline constexpr Refusal kInvalidNumberCaution{"Invalid Application / Register number.", Messages::Icon::Information,
                                               "Caution", false};
// A look-up that found the candidate's current record where this counter cannot serve him, or
// found him unfit for any stage until an administrator mends his row (see whyNotFound). The
// typed keys stay, as for a number that finds nobody.
inline constexpr Refusal kOtherCentre{"This candidate is registered at the other centre. Send the candidate there!!",
                                      Messages::Icon::Warning, nullptr, false};
inline constexpr Refusal kNoRank{"This candidate has no rank or KESTO Id. on record. Ask the administrator to correct it!!",
                                 Messages::Icon::Warning, nullptr, false};
inline constexpr Refusal kCategoryMissing{
    "The category of this candidate is missing from the category master. Ask the administrator to add it!!",
    Messages::Icon::Warning, nullptr, false};
// The fee counter's look-up: what keeps the candidate's seat from taking a fee (see
// whySeatNotFound). The typed keys stay.
inline constexpr Refusal kNoSeat{"No seat is allotted to this candidate. The fee is taken only for an allotted seat!!",
                                 Messages::Icon::Warning, nullptr, false};
inline constexpr Refusal kSeatCategoryMissing{
    "The category of this candidate's seat is missing from the category master. Ask the administrator to add it!!",
    Messages::Icon::Warning, nullptr, false};
inline constexpr Refusal kNoSeatFee{
    "The course fee of this candidate's seat is not on record. Ask the administrator to add it!!",
    Messages::Icon::Warning, nullptr, false};
inline constexpr Refusal kSuspended{"Seat selection is suspended for the candidate!!"};
inline constexpr Refusal kNotRegistered{"Registration not done!!"};
inline constexpr Refusal kNotVerified{"Document verification pending!!"};
} // namespace refusals

// A stage's outcomes that refuse, each with its refusal; the form declares the rows and looks
// an outcome up after its store's call. An outcome with no row is no refusal.
template <typename Outcome>
class RefusalTable {
public:
    struct Row {
        Outcome outcome;
        Refusal refusal;
    };

    RefusalTable(std::initializer_list<Row> rows) : m_rows(rows) {}

    const Refusal* find(Outcome outcome) const
    {
        for (const Row& row : m_rows) {
            if (row.outcome == outcome)
                return &row.refusal;
        }
        return nullptr;
    }

private:
    std::vector<Row> m_rows;
};

} // namespace counsel
