#include "frmsignup.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace counsel {

FrmSignUp::FrmSignUp(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmSignUp"));
    setWindowTitle(QStringLiteral("Login"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Sign-in is not available in this build yet."), this));
    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(close);
}

} // namespace counsel
