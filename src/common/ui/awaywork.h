#pragma once

#include <QThread>

#include <functional>
#include <memory>

namespace counsel {

// Work of a form that holds no widget (a document laid out and rendered, a file written) done on
// a thread of its own, while the window's thread waits for it as one of the window's waits
// (WindowWait): the window draws, its timers tick, the operator's input is dropped, and the busy
// pointer shows. What the work uses must live on its thread meanwhile: objects are moved to
// `thread()` before `run`, and moved back by the work itself before it ends.
class AwayWork {
public:
    AwayWork();
    ~AwayWork();
    AwayWork(const AwayWork&) = delete;
    AwayWork& operator=(const AwayWork&) = delete;

    // The thread the work runs on; without an application's window thread to keep answering
    // (a command-line run), the caller's own.
    QThread* thread() const;
    // The thread that waits: the caller's, where the work's objects go back to.
    QThread* caller() const { return m_caller; }
    // Runs `work` and waits for it; whatever it throws is thrown here. Once only.
    void run(const std::function<void()>& work);
    // Work runs away from the window's thread, which waits for it now.
    static bool running();

private:
    QThread* m_caller;
    std::unique_ptr<QThread> m_thread;
    std::function<void()> m_work;
};

} // namespace counsel
