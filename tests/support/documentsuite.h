#pragma once

#include "support/pdffile.h"
#include "support/previews.h"
#include "support/testdatabase.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace counsel::test {

// A suite whose terminal, in the 2026 round, saves its documents to the folder Document of a
// temporary folder of the suite's own (m_folder), each opened with kOpenPassword and protected
// with kWritePassword; its install root, where photos and logos are looked up, is the folder
// root beside it (a case makes it when it needs it). The previews a case opens go with it.
class DocumentSuite : public TerminalSuite {
protected:
    static constexpr const char* kOpenPassword = "open-secret";
    static constexpr const char* kWritePassword = "write-secret";

    void SetUp() override
    {
        TerminalSuite::SetUp();
        ASSERT_TRUE(m_folder.isValid());
        useDocumentFolder(settings, m_folder, kOpenPassword, kWritePassword);
        terminal.year = QStringLiteral("2026");
        terminal.installRoot = m_folder.filePath(QStringLiteral("root"));
    }
    void TearDown() override
    {
        deletePreviews();
        TerminalSuite::TearDown();
    }

    QTemporaryDir m_folder;
};

} // namespace counsel::test
