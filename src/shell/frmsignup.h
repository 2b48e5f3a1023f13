#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace counsel {

class MdiMainMenu;
struct SignedInUser;

// The login: checks the user's password, settles an unregistered terminal, lets ADMIN choose
// the centre, fills the user's status panels and enables the permitted menu items.
class FrmSignUp : public QDialog {
    Q_OBJECT
public:
    explicit FrmSignUp(MdiMainMenu* mainWindow, QWidget* parent = nullptr);

    // Whether the client must end (a cancel or a refusal); the exit code it ends with.
    bool endsClient() const { return m_endsClient; }
    int exitCode() const { return m_exitCode; }

    bool Validate_data();
    void login();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void endClient(int code);
    void cancel();
    // A user still holding his first password chooses another, typed twice. True when it was
    // replaced and the login goes on; otherwise the login has been ended or left open for
    // another attempt, as the boxes told the user.
    bool replaceFirstPassword(const SignedInUser& user);

    MdiMainMenu* m_mainWindow;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_endsClient = false;
    int m_exitCode = 0;
};

} // namespace counsel
