#pragma once

#include "common/db.h"

#include <QString>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace counsel::test {

// Each column named holds the text given (a NULL reads as ""); a failure names the column.
inline void expectColumns(const DbRow& row, std::initializer_list<std::pair<const char*, QString>> columns)
{
    for (const auto& [column, text] : columns)
        EXPECT_EQ(row.value(QLatin1String(column)), text) << column;
}

} // namespace counsel::test
