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

#include <functional>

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

// Submit of A1, verified, on a new `Form` after `change` spoilt what was entered: refused with
// the one warning `message`, the focus left in `focus`.
template <class Form>
void expectSubmitRefused(const FormContext& context, const std::function<void(Form&)>& change, const QString& message,
                         const QString& focus)
{
    MessageRecorder messages;
    Form f{context};
    readyToSubmit(f, QStringLiteral("A1"));
    change(f);
    f.form.submit();
    EXPECT_EQ(messages.texts(), QStringList{message});
    EXPECT_EQ(messages.requests().value(0).icon, Messages::Icon::Warning);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), focus);
}

// A statement of Submit refused by the server: every `event` ("insert", "update") on `table`
// signals `refusal`.
struct RefusedStatement {
    const char* name;
    const char* event;
    const char* table;
};

// Submit of A1, verified, on a new `Form` while the server refuses `statement`: the one message
// shown names the refusal and the form keeps what was typed. The refusing trigger is gone
// afterwards.
template <class Form>
void expectSubmitStoppedBy(const FormContext& context, Db& db, const RefusedStatement& statement, const QString& refusal)
{
    db.exec(QStringLiteral("create trigger refuse before %1 on %2 for each row signal sqlstate '45000'"
                           " set message_text = '%3'")
                .arg(QLatin1String(statement.event), QLatin1String(statement.table), refusal));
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
