#pragma once

#include "common/documentbuilder.h"

#include <QList>

#include <gtest/gtest.h>

#include <vector>

namespace counsel::test {

// The format and alignment one paragraph of a laid-out document must have, found by its index
// and named for the trace.
struct ParagraphFormat {
    const char* name;
    int paragraph;
    TextFormat format;
    Align alignment;
};

// Each expected paragraph of `paragraphs` in its format and alignment.
inline void expectParagraphFormats(const QList<Paragraph>& paragraphs, const std::vector<ParagraphFormat>& expected)
{
    for (const ParagraphFormat& p : expected) {
        SCOPED_TRACE(p.name);
        ASSERT_LT(p.paragraph, paragraphs.size());
        EXPECT_EQ(paragraphs[p.paragraph].format, p.format);
        EXPECT_EQ(paragraphs[p.paragraph].alignment, p.alignment);
    }
}

} // namespace counsel::test
