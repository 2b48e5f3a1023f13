#pragma once

#include "common/formcontext.h"

namespace counsel::test {

// The context of a form whose test exercises conventions that read nothing of a terminal (focus,
// keys, frames): an empty terminal, default settings and a connection that is never opened.
inline FormContext detachedContext()
{
    static const TerminalContext terminal;
    static const Settings settings;
    static Db db;
    return {terminal, settings, db};
}

} // namespace counsel::test
