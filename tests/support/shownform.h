#pragma once

#include "common/datebox.h"
#include "common/formcontext.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <gtest/gtest.h>

namespace counsel::test {

// A form shown and made the active window at once, then activated here: activation the platform
// reports later (after earlier forms were shown or destroyed) would otherwise move the focus in
// the middle of a case. Construct a MessageRecorder before it: a message the form shows while no
// recorder lives would wait for an operator that never comes. Its controls are found by their
// indexed names, "text(3)" and the like. The form works with `context`: its terminal, settings
// and connection.
template <class F>
struct ShownForm {
    F form;
    explicit ShownForm(const FormContext& context)
        : form(context)
    {
        form.show();
        QCoreApplication::processEvents();
        QApplication::setActiveWindow(&form);
        EXPECT_EQ(QApplication::activeWindow(), &form);
        form.formActivate();
    }
    template <class T>
    T* control(const char* family, int i)
    {
        return form.template findChild<T*>(QStringLiteral("%1(%2)").arg(QLatin1String(family)).arg(i));
    }
    QLineEdit* text(int i) { return control<QLineEdit>("text", i); }
    QCheckBox* chk(int i) { return control<QCheckBox>("chk", i); }
    QPushButton* cmd(int i) { return control<QPushButton>("cmd", i); }
    QComboBox* combo(int i) { return control<QComboBox>("cmb", i); }
    DateBox* dob() { return control<DateBox>("mskdt", 0); }
    QString status() { return form.template findChild<QLabel*>(QStringLiteral("lbstatus"))->text(); }
};

} // namespace counsel::test
