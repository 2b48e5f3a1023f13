#pragma once

#include "admission/admissionstore.h"
#include "common/blocklist.h"
#include "common/childform.h"
#include "common/documentoutput.h"

#include <functional>

class QCloseEvent;
class QComboBox;
class QLineEdit;
class QPrinter;
class QPushButton;

namespace counsel {

class DocumentBuilder;
class SpreadGrid;

// The centre's allotted and paid candidates of the round, by rank window, with the admission
// order pending or issued. A row's "Adm. Order" offers the provisional admission letter, whose
// print records the order as issued, and outside the BRC round the admission undertaking and
// the scholarship and tuition-fee-waiver undertakings. The letters of a press belong to the
// candidate of its row: the form refuses another press until they are done.
class frmadmlist : public ChildForm {
    Q_OBJECT
public:
    explicit frmadmlist(const FormContext& context, QWidget* parent = nullptr);

    // The look-up of the list for the two rank boxes and the status selector.
    void loadList();
    BlockList& blocks() { return *m_blocks; }
    // The grid's button cell of a row: the letters of that row's candidate, printed. After an
    // admission letter the undertakings are offered only once its job completed and its order
    // is recorded.
    void admissionOrder(int row);
    // From a press until its last letter has printed (or failed): a further press is refused
    // and the form does not close.
    bool busy() const { return m_busy || m_printsUnderWay > 0; }
    // The candidate of the last press: test id, ",", application number.
    QString selectedCandidate() const { return m_selectedCandidate; }

    // The letters, each for the candidate captured by the caller; "print" saves the letter
    // protected in the document folder (every copy kept: a reprint never replaces the first),
    // then prints page 1 on the printer; anything else previews and never saves or prints. The
    // admission order is recorded when the print system says the letter's job completed, also
    // when the form was closed meanwhile.
    void Gen_Report_Data(const QString& appNo, const QString& testId, const QString& lprev);
    void Gen_Report_Data_Ver(const QString& appNo, const QString& testId, const QString& lprev);
    void Gen_Report_Data_SC_Under(const QString& appNo, const QString& testId, const QString& lprev);
    void Gen_Report_Data_TFW_Under(const QString& appNo, const QString& testId, const QString& lprev);

    // Seams for what a test cannot touch: the printer the letters go to (null: the default
    // printer) and the folder the logo is looked for in (empty: the program folder).
    void setPrinter(QPrinter* printer) { m_printer = printer; }
    void setProgramFolder(const QString& folder) { m_programFolder = folder; }

    // Each activation refreshes the list (tests call it directly).
    void formActivate() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::optional<std::vector<ListKey>> readBlock(BlockSide side, const std::optional<ListKey>& boundary, int limit);
    void concessionLetter(const QString& appNo, const QString& testId, bool waiver, const QString& lprev);
    // Saves (print mode) then prints, or previews, one built letter; false when the save or
    // the print failed (the operator was told).
    // In print mode `printed` runs once the letter's job completed, whether or not the form
    // still exists by then.
    bool output(DocumentBuilder& builder, DocumentMode mode, const QString& prefix, const QString& jobLabel,
                const QString& appNo, const QString& testId, std::function<void()> printed = {});
    void noCandidates();
    // The verification sheet and the concession undertakings of a press, each offered in turn.
    void undertakings(const QString& appNo, const QString& testId);

    AdmissionListStore m_store;
    AdmissionLetterStore m_letters;
    QLineEdit* m_text[2] = {};
    QComboBox* m_status = nullptr;
    QPushButton* m_go = nullptr;
    SpreadGrid* m_spread = nullptr;
    BlockList* m_blocks = nullptr;
    RoundListFilter m_filter;
    OrderStatus m_orderStatus = OrderStatus::Pending;
    QString m_selectedCandidate;
    bool m_busy = false;
    int m_printsUnderWay = 0;
    // What follows the admission letter of a press, run once its job completed and its order
    // is recorded; taken by the first letter built.
    std::function<void()> m_afterLetter;
    QPrinter* m_printer = nullptr;
    QString m_programFolder;
};

} // namespace counsel
