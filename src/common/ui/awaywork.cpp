#include "common/awaywork.h"

#include "common/busypointer.h"
#include "common/windowwait.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <exception>

namespace counsel {

namespace {

bool onWindowThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

// The works the window's thread waits for now; that thread alone reads and writes it.
int t_running = 0;

} // namespace

bool AwayWork::running()
{
    return onWindowThread() && t_running > 0;
}

AwayWork::AwayWork() : m_caller(QThread::currentThread())
{
    if (onWindowThread())
        m_thread.reset(QThread::create([this] { m_work(); }));
}

AwayWork::~AwayWork()
{
    // A thread that was given no work never started; one that ran was waited for.
    if (m_thread && m_thread->isRunning())
        m_thread->wait();
}

QThread* AwayWork::thread() const
{
    return m_thread ? m_thread.get() : m_caller;
}

void AwayWork::run(const std::function<void()>& work)
{
    if (!m_thread) {
        work();
        return;
    }
    std::exception_ptr failure;
    m_work = [&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    const BusyPointer busy;
    {
        // The window's wait from before the start to the end: nothing the operator gives
        // meanwhile acts, nothing of the window's own that would wait starts inside it.
        const WindowWait wait;
        ++t_running;
        QEventLoop loop;
        QObject::connect(m_thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
        m_thread->start();
        if (!m_thread->isFinished())
            loop.exec();
        m_thread->wait();
        --t_running;
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace counsel
