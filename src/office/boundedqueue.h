#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace counsel::office {

// The hand-over between a thread that makes items (the pieces of a file read ahead, statements
// read ahead, pieces to compress) and the one thread that takes them, holding at most `capacity`
// at a time so that memory stays bounded however far the maker could run ahead. The maker waits
// while it is full and ends it with close(), giving a fault when it could not make the rest; the
// taker waits while it is empty and gets every item made before the end, then std::nullopt.
// cancel() ends it at once from either side (the taker gives up, or the owner tears both down):
// what waits is dropped, and a maker held at a full queue or a taker at an empty one wakes.
template <typename T, typename Fault = std::monostate>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : m_capacity(capacity) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Waits for room. False once the queue was cancelled: `item` is dropped, and the maker stops.
    bool push(T item)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_cancelled || m_items.size() < m_capacity; });
        if (m_cancelled)
            return false;
        m_items.push_back(std::move(item));
        lock.unlock();
        m_changed.notify_all();
        return true;
    }

    // The maker made its last item; `fault`, when given, is why there are no more.
    void close(std::optional<Fault> fault = std::nullopt)
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            m_fault = std::move(fault);
        }
        m_changed.notify_all();
    }

    // Waits for an item; std::nullopt once every item before close() was taken, or the queue was
    // cancelled.
    std::optional<T> pop()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_cancelled || m_closed || !m_items.empty(); });
        if (m_cancelled || m_items.empty())
            return std::nullopt;
        std::optional<T> item(std::move(m_items.front()));
        m_items.pop_front();
        lock.unlock();
        m_changed.notify_all();
        return item;
    }

    void cancel()
    {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
            m_items.clear();
        }
        m_changed.notify_all();
    }

    // What close() was given; read once pop() said the end.
    std::optional<Fault> fault() const
    {
        std::lock_guard lock(m_mutex);
        return m_fault;
    }

private:
    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    // Both sides wait on the one variable: a queue has one maker and one taker.
    std::condition_variable m_changed;
    std::deque<T> m_items;
    bool m_closed = false;
    bool m_cancelled = false;
    std::optional<Fault> m_fault;
};

} // namespace counsel::office
