#pragma once

class QWidget;

namespace counsel {

// Empties every control of a form once, in creation order, and restores the entry colour:
// boxes, check boxes, combos, lists, trees, grids, date and other masked boxes, pictures.
// Labels, frames and buttons are left as they are.
void ClearForm(QWidget* form);

} // namespace counsel
