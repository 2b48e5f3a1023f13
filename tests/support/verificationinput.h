#pragma once

#include "common/db.h"
#include "common/formcontext.h"
#include "support/messagerecorder.h"
#include "verification/verificationstore.h"

#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace counsel::test {

// Keys sent straight to a box as events, each press followed by its release unless `release` is
// false: the verification forms filter a box's text at the press and run their marks rules at the
// release, so a test can stop between the two.
inline void sendKeys(QWidget* box, const QString& keys, bool release = true)
{
    for (const QChar ch : keys) {
        const int code = int(ch.toUpper().unicode());
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(box, &press);
        if (release) {
            QKeyEvent up(QEvent::KeyRelease, code, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(box, &up);
        }
    }
}

// A verification form (a suite's driver with `lookUp` and `completeEntry`) ready for Submit: the
// candidate looked up, everything a Submit needs entered, and Verified ticked as asked.
template <class Form>
void readyToSubmit(Form& f, const QString& appNo, bool verified = true)
{
    f.lookUp(appNo);
    f.completeEntry();
    f.chk(9)->setChecked(verified);
}

// The verification the store is asked to file for candidate A1 (test id K1), as a terminal's
// Submit sends it after a look-up that read `version`: the details every Submit carries, a
// General Merit male born 12/03/2005, Verified ticked. A case adds its marks and documents.
inline Verification verificationOfA1(const VerifyRound& round, const QString& version, const QString& user,
                                     const QString& name)
{
    Verification e;
    e.appNo = QStringLiteral("A1");
    e.testId = QStringLiteral("K1");
    e.version = version;
    e.round = round;
    e.user = user;
    e.name = name;
    e.gender = QStringLiteral("Male");
    e.dob = QDate(2005, 3, 12);
    e.categoryCode = QStringLiteral("GM");
    e.verified = true;
    return e;
}

// The one warning a refused Submit showed, and the box it left the focus in.
inline void expectWarnedAt(const MessageRecorder& messages, const QString& message, const QString& focus)
{
    EXPECT_EQ(messages.texts(), QStringList{message});
    EXPECT_EQ(messages.requests().value(0).icon, Messages::Icon::Warning);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), focus);
}

// Submit of A1, verified, on a new `Form` while `trigger` (a trigger named refuse, signalling a
// text holding `refusal`) stops one of its statements: the one message shown names the refusal
// and the form keeps what was typed. The trigger is gone afterwards.
template <class Form>
void expectSubmitStoppedByTrigger(const FormContext& context, Db& db, const char* trigger, const QString& refusal)
{
    db.exec(QLatin1String(trigger));
    MessageRecorder messages;
    Form f{context};
    readyToSubmit(f, QStringLiteral("A1"));
    f.form.submit();
    db.exec(QStringLiteral("drop trigger refuse"));
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.texts().front().contains(refusal)) << messages.texts().front().toStdString();
    EXPECT_EQ(f.text(0)->text(), QStringLiteral("A1")) << "the form keeps what was typed";
}

} // namespace counsel::test
