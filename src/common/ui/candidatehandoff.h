#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

namespace counsel {

// Where a pending list sends the candidate of a row: the entry form opened from a menu item,
// with the row's identifiers as that form's tag. The main window implements it; a list knows
// only this, so stages never depend on the window that knows every stage.
class CandidateHandOff {
public:
    virtual ~CandidateHandOff() = default;
    // Shows the form of menuItem with tag as its hand-off; false when the candidate was not
    // handed over (the form cannot be opened, or the signed-in user may not open it).
    virtual bool handOff(const QString& menuItem, const QString& tag) = 0;
};

// A list's link to its hand-off target. The target is a window that can go before the list
// (at shut-down, or in a test); a target that is also a QObject is then seen as gone.
class CandidateHandOffLink {
public:
    explicit CandidateHandOffLink(CandidateHandOff* target = nullptr)
        : m_target(target)
        , m_guard(dynamic_cast<QObject*>(target))
        , m_guarded(m_guard != nullptr)
    {
    }

    CandidateHandOff* get() const { return m_guarded && !m_guard ? nullptr : m_target; }
    CandidateHandOff* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    CandidateHandOff* m_target;
    QPointer<QObject> m_guard;
    bool m_guarded;
};

} // namespace counsel
