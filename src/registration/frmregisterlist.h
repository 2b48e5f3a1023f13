#pragma once

#include "common/candidatehandoff.h"
#include "common/childform.h"
#include "registration/registerliststore.h"

#include <QPointer>
#include <QString>

class QLineEdit;

namespace counsel {

class SpreadGrid;

// The registration desk's work queue: the candidates of the running programme still to be
// registered within a window of ranks, in rank order; a row's "Register" button hands the
// candidate to the registration form through the main window.
class frmregisterlist : public ChildForm {
    Q_OBJECT
public:
    explicit frmregisterlist(CandidateHandOff* mainWindow, QWidget* parent = nullptr);

    static constexpr int kTestIdCol = 1;
    static constexpr int kAppNoCol = 2;
    static constexpr int kNameCol = 3;
    static constexpr int kFatherCol = 4;
    static constexpr int kRankCol = 5;
    static constexpr int kStatusCol = 6;

    // Each activation reloads a window of at most 2000 ranks, so that candidates registered
    // meanwhile, here or at another desk, drop out.
    void formActivate() override;
    // Fills the grid with the pending candidates of the typed window.
    void loadList();
    // The "Register" button of a row: hands its candidate to the registration form.
    void registerRow(int col, int row);

    // The control row's window as read when the form loaded; empty when that read failed.
    const ScheduledRanks& scheduledRanks() const { return m_scheduled; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void readSchedule();
    void listCandidates();
    void gridKeyDown(int key, Qt::KeyboardModifiers modifiers);

    CandidateHandOffLink m_mainWindow;
    RegisterListStore m_store;
    ScheduledRanks m_scheduled;
    bool m_loading = false;

    QLineEdit* m_fromRank = nullptr;
    QLineEdit* m_toRank = nullptr;
    SpreadGrid* m_spread = nullptr;
};

} // namespace counsel
