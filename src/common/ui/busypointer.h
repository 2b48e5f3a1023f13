#pragma once

namespace counsel {

// Shows the busy pointer for its lifetime, so every way out of a slow step (a return, a throw)
// restores it. Without a GUI application (a command-line run, a test) it does nothing.
class BusyPointer {
public:
    BusyPointer();
    ~BusyPointer();
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;

private:
    bool m_shown;
};

} // namespace counsel
