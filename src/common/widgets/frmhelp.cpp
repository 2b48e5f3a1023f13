#include "common/frmhelp.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QStatusBar>
#include <QVBoxLayout>

#include "common/childform.h"
#include "common/formcommand.h"
#include "common/errorbox.h"
#include "common/helpers.h"
#include "common/lookupstore.h"
#include "common/messages.h"
#include "common/openconnection.h"
#include "common/transactionguard.h"

#include <algorithm>

namespace counsel {

namespace {

const QString kTableNotFound = QStringLiteral("Table not found.");


// An item carries its code beyond the blanks after its name. Items are laid out no wider than
// the list shows, so there is nothing to scroll sideways to and the code stays out of sight.
class VisibleWidthDelegate : public QStyledItemDelegate {
public:
    explicit VisibleWidthDelegate(QListWidget* list) : QStyledItemDelegate(list), m_list(list) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setWidth(std::min(size.width(), m_list->viewport()->width()));
        return size;
    }

private:
    QListWidget* m_list;
};

} // namespace

frmHelp::frmHelp(Db& db, QString table, QString fields, QWidget* parent, QString condition)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint)
    , m_db(db)
    , m_table(std::move(table))
    , m_fields(std::move(fields))
    , m_condition(std::move(condition))
{
    setObjectName(QStringLiteral("frmHelp"));
    setWindowTitle(QStringLiteral("Help"));
    setModal(true);
    setFixedSize(ChildForm::twips(10845), ChildForm::twips(5700));

    QFont face(QStringLiteral("Liberation Mono"));
    face.setStyleHint(QFont::TypeWriter);
    face.setFixedPitch(true);
    face.setPointSize(10);
    face.setBold(true);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("text(0)"));
    m_search->setFont(face);
    m_search->installEventFilter(this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("List1"));
    m_list->setFont(face);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    setBackColour(m_list, kFrameColour);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setTextElideMode(Qt::ElideNone);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setItemDelegate(new VisibleWidthDelegate(m_list));
    m_list->installEventFilter(this);
    m_status = new QStatusBar(this);
    m_status->setObjectName(QStringLiteral("StatusBar1"));
    m_status->setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_search);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_status);

    connect(m_list, &QListWidget::itemDoubleClicked, this, &frmHelp::choose);

    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->geometry();
        move(area.x() + area.width() - width(), area.y());
    }
}

void frmHelp::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A modal window becomes active once per showing: no other window of the client can be
    // activated over it. The activation runs from the event loop, so that exec() is already
    // waiting when a refused look-up closes the window again.
    if (event->spontaneous() || m_activationPending)
        return;
    m_activationPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_activationPending = false;
            if (isVisible())
                formActivate();
        },
        Qt::QueuedConnection);
}

void frmHelp::formActivate()
{
    m_search->setFocus();
    QPointer<frmHelp> self(this);
    // The pick list is opened from long-lived forms; a fresh connection spares it a
    // connection that the server has meanwhile dropped.
    OpenConnection(m_db, m_db.settings(), this);
    if (!self)
        return;
    runQuery();
}

void frmHelp::runQuery()
{
    // What the list stood on belongs to the rows listed before; the new rows are chosen afresh.
    m_choice.reset();
    // A condition or a look-up outside the known set would have to become statement text;
    // neither is taken.
    if (m_table.isEmpty() || !m_condition.trimmed().isEmpty() || !LookupStore::isKnown(m_table, m_fields)) {
        fail(kTableNotFound);
        return;
    }
    std::vector<LookupEntry> entries;
    try {
        entries = LookupStore(m_db).entries(m_table, m_fields, m_search->text());
    } catch (const std::exception& error) {
        fail(errorDescription(error));
        return;
    }
    m_list->clear();
    for (const LookupEntry& entry : entries)
        m_list->addItem(WithCodeTail(entry.name, entry.code, kCodeBlanks));
}

void frmHelp::takeSelection()
{
    const QListWidgetItem* item = m_list->currentItem();
    if (!item || !item->isSelected())
        return;
    m_choice = LookupEntry{CodeTail(item->text(), kCodeLength), item->text().left(kNameLength).trimmed()};
}

void frmHelp::choose()
{
    const QListWidgetItem* item = m_list->currentItem();
    const QString text = item && item->isSelected() ? item->text() : QString();
    m_choice = LookupEntry{CodeTail(text, kCodeLength), text.left(kNameLength).trimmed()};
    accept();
}

void frmHelp::dismiss()
{
    m_choice.reset();
    reject();
}

void frmHelp::fail(const QString& text)
{
    QPointer<frmHelp> self(this);
    Messages::plain(this, text);
    if (!self)
        return;
    dismiss();
}

bool frmHelp::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return QDialog::eventFilter(watched, event);
    const auto* keyEvent = static_cast<QKeyEvent*>(event);
    const int key = keyEvent->key();
    const bool press = event->type() == QEvent::KeyPress;
    if (watched == m_search) {
        if (press && (key == Qt::Key_Down || isEnterKey(key))) {
            m_list->setFocus();
            // The list arrives with its first bank chosen, so one more Enter takes it even
            // when the typed text left a single match (Down would have nowhere to go).
            if (m_list->count() > 0 && m_list->selectedItems().isEmpty())
                m_list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
            return true;
        }
        if (press && key == Qt::Key_Escape) {
            dismiss();
            return true;
        }
        // A release can still arrive after the key that closed the window.
        if (!press && isVisible() && key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Shift)
            runQuery();
        return false;
    }
    if (watched == m_list) {
        if (press && key == Qt::Key_Up && m_list->currentRow() == 0 && m_list->currentItem()->isSelected()) {
            m_search->setFocus();
            return true;
        }
        if (press && isEnterKey(key)) {
            choose();
            return true;
        }
        if (press && key == Qt::Key_Escape) {
            dismiss();
            return true;
        }
        if (!press)
            takeSelection();
        return false;
    }
    return QDialog::eventFilter(watched, event);
}

std::optional<LookupEntry> ShowLookup(Db& db, const QString& table, const QString& fields, QWidget* parent)
{
    assertNoOpenTransaction("the pick list");
    QPointer<frmHelp> dialog = new frmHelp(db, table, fields, parent);
    {
        // The key that opened the list, held down, picks nothing in it.
        const HeldKeys held(dialog);
        dialog->exec();
    }
    // The caller's window may have gone while the pick list waited, taking its child with it.
    if (!dialog)
        return std::nullopt;
    std::optional<LookupEntry> choice = dialog->choice();
    delete dialog.data();
    if (choice && choice->code.trimmed().isEmpty())
        return std::nullopt;
    return choice;
}

std::optional<LookupEntry> PickBank(Db& db, QWidget* parent)
{
    return ShowLookup(db, QStringLiteral("masbank"), QStringLiteral("fbankcode, fbankname"), parent);
}

} // namespace counsel
