#pragma once

#include "common/blocklist.h"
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
    frmregisterlist(const FormContext& context, CandidateHandOff* mainWindow, QWidget* parent = nullptr);

    enum Column { kTestIdCol = 1, kAppNoCol, kNameCol, kFatherCol, kRankCol, kStatusCol };

    // Each activation reloads a window of at most 2000 ranks, so that candidates registered
    // meanwhile, here or at another desk, drop out.
    void formActivate() override;
    // Shows the first block of the pending candidates of the typed window; the grid reads the
    // next blocks as the operator scrolls.
    void loadList();
    // The "Register" button of a row: hands its candidate to the registration form.
    void registerRow(int col, int row);

    // The control row's window as read when the form loaded; empty when that read failed.
    const ScheduledRanks& scheduledRanks() const { return m_scheduled; }
    // The blocks of the list shown.
    BlockList& blocks() { return *m_blocks; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void readSchedule();
    void listCandidates();
    void endBusy();
    std::optional<std::vector<ListKey>> readBlock(BlockSide side, const std::optional<ListKey>& boundary, int limit);

    CandidateHandOffLink m_mainWindow;
    RegisterListStore m_store;
    ScheduledRanks m_scheduled;
    // The first centre's name, read when the form loaded; empty when that read failed.
    QString m_firstCentre;
    // The window of the last load; its later blocks keep it whatever the boxes hold since.
    PendingFilter m_filter;
    bool m_loading = false;
    bool m_busy = false; // the busy pointer of a load is up

    QLineEdit* m_fromRank = nullptr;
    QLineEdit* m_toRank = nullptr;
    SpreadGrid* m_spread = nullptr;
    BlockList* m_blocks = nullptr;
};

} // namespace counsel
