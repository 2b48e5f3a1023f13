#pragma once

#include <QDialog>

#include "common/formcontext.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace counsel {

// Registers the terminal the client runs on under a centre and a name. Saving, like closing
// the form, ends the client: the registration counts from the next start.
class frmclientreg : public QDialog {
    Q_OBJECT
public:
    explicit frmclientreg(const FormContext& context, QWidget* parent = nullptr);

    void save();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FormContext m_context;
    QComboBox* m_place = nullptr;
    QLineEdit* m_name = nullptr;
    QPushButton* m_register = nullptr;
};

} // namespace counsel
