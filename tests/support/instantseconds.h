#pragma once

#include "common/helpers.h"

#include <QCoreApplication>

#include <atomic>

namespace counsel::test {

// While one lives, WaitOneSecond hands pending events on at once instead of waiting a real
// second, and counts how often it was asked to wait. The real wait comes back when it goes.
class InstantSeconds {
public:
    InstantSeconds() : m_previous(SetOneSecondWait(&InstantSeconds::wait)) { s_waits = 0; }
    ~InstantSeconds() { SetOneSecondWait(m_previous); }
    InstantSeconds(const InstantSeconds&) = delete;
    InstantSeconds& operator=(const InstantSeconds&) = delete;

    // The waits asked for since this one was made.
    static int waits() { return s_waits; }

private:
    static void wait()
    {
        ++s_waits;
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    }

    static inline std::atomic<int> s_waits{0};
    OneSecondWait m_previous;
};

} // namespace counsel::test
