#pragma once

#include "common/childform.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace counsel {

class MdiMainMenu;

// The signed-in user changes their own password; the new one counts from the next login.
class frmpasswd : public ChildForm {
    Q_OBJECT
public:
    explicit frmpasswd(const FormContext& context, QWidget* parent = nullptr);

    // The main menu's factory for the Password item.
    static QWidget* create(MdiMainMenu* window);

    // Empties the three password boxes.
    void clearscr();
    // OK: checks the old password and stores the new one.
    void changePassword();

protected:
    void formActivate() override;

private:
    void showHint(QWidget* now);

    QLineEdit* m_text[3] = {};
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QLabel* m_panel = nullptr;
};

} // namespace counsel
