#pragma once

#include "allotment/allotmentstore.h"
#include "common/childform.h"
#include "common/identityboxes.h"

#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace counsel {

class SeatGrid;
class frmwait;

// The counter's seat allotment form: looks a verified candidate of this centre up, waits for
// his turn in the rank-order queue, shows the seats pending for the chosen branch, lets the
// operator choose one by the leftmost-category rule and allots it under the next number.
class frmseatallot : public ChildForm {
    Q_OBJECT
public:
    explicit frmseatallot(const FormContext& context, QWidget* parent = nullptr);

    // Runs each time the form becomes the active child: the grid is emptied, the seat panel
    // hidden, and a candidate handed over in the tag ("test id,app no") is looked up.
    void formActivate() override;

    // The look-up, as when text(index) (0 or 1) loses the focus forward.
    void lookUp(int index);
    // The seat grid's click and double click on a cell.
    void gridClicked(int row, int col);
    void gridDoubleClicked(int row, int col);
    // The buttons cmd(0) to cmd(2).
    void allot();
    void cancel();
    void search();

    // Tests shorten the queue wait's intervals through this; it sees each wait before it shows.
    std::function<void(frmwait&)> configureWait;

private:
    struct Seat {
        QString collegeCode;
        QString categoryCode;
        QString reserve;
        QString branchCode;
        QString shift;
    };

    void buildControls();
    void showCandidate(const AllotLookUp& found);
    void seatRequest();
    // False when the grid stays empty (the operator was told why).
    bool buildGrid();
    void forgetCandidate();
    void clearAll();
    void hidePanel();
    QString branchCode() const;

    AllotmentStore m_store;
    // The candidate of the last successful look-up; every later step acts on his key only.
    std::optional<AllotCandidate> m_loaded;
    std::optional<Seat> m_chosen;
    bool m_lookingUp = false;

    // The boxes, named once: objectName text(0), text(1), text(2), text(4) and text(8) are the
    // identity boxes; text(6), text(7) and text(11) follow.
    IdentityBoxes m_identity;
    QLineEdit* m_gender = nullptr;
    QLineEdit* m_category = nullptr;
    QLineEdit* m_programme = nullptr;
    std::array<QComboBox*, 2> m_cmb{};
    std::array<QCheckBox*, 2> m_chk{};
    std::array<QPushButton*, 3> m_cmd{};
    std::array<QLabel*, 6> m_final{};
    QLabel* m_paidSeat = nullptr;
    QFrame* m_branchFrame = nullptr;
    QFrame* m_seatPanel = nullptr;
    SeatGrid* m_grid = nullptr;
};

} // namespace counsel
