#pragma once

#include <QDialog>

namespace counsel {

// The login. Until sign-in is built it tells the operator so and the client ends.
class FrmSignUp : public QDialog {
    Q_OBJECT
public:
    explicit FrmSignUp(QWidget* parent = nullptr);
};

} // namespace counsel
