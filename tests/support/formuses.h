#pragma once

#include "support/messagerecorder.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace counsel::test {

// One way of using a form (open it, look a candidate up, list, save a document...) and what it
// should then show, as one line of text.
struct FormUse {
    const char* name;
    std::function<QString()> use;
    QString expected;
};

// Each use shows what it should, and not one message box comes up on the way: a form that reads
// what it was not handed (the suite's emptied terminal, its closed connection) says so in a box.
inline void expectEachUseShows(const std::vector<FormUse>& uses)
{
    for (const FormUse& u : uses) {
        SCOPED_TRACE(u.name);
        MessageRecorder messages;
        EXPECT_EQ(u.use(), u.expected);
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    }
}

} // namespace counsel::test
