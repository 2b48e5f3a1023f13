#include "common/clearform.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QStringList>
#include <QTreeWidget>

#include "common/childform.h"
#include "common/flexgrid.h"
#include "common/spreadgrid.h"

namespace counsel {

namespace {

// A mask written with '#' for a digit and '?' for a letter, to compare with the shapes that
// a cleared form empties.
QString maskShape(const QString& inputMask)
{
    QString shape;
    const QString mask = inputMask.section(u';', 0, 0);
    for (qsizetype i = 0; i < mask.size(); ++i) {
        const QChar c = mask.at(i);
        if (c == u'\\' && i + 1 < mask.size()) {
            shape += mask.at(++i);
        } else if (QStringLiteral("90Dd#").contains(c)) {
            shape += u'#';
        } else if (c == u'A' || c == u'a') {
            shape += u'?';
        } else if (c != u'<' && c != u'>' && c != u'!') {
            shape += c;
        }
    }
    return shape;
}

// Boxes with any other mask hold a value the form keeps across a clear.
bool isClearedMask(const QString& inputMask)
{
    static const QStringList shapes{QStringLiteral("##/##/####"), QStringLiteral("##:##"),
                                    QStringLiteral("##:## ??"), QStringLiteral("##/####"), QString()};
    return shapes.contains(maskShape(inputMask));
}

// Returns true when the control is a whole control of its own, whose inner widgets (a grid's
// editors, a combo's line edit) are not to be visited separately.
bool clearControl(QWidget* widget)
{
    if (auto* spread = qobject_cast<SpreadGrid*>(widget)) {
        ResetSpread(*spread);
        return true;
    }
    if (auto* flex = qobject_cast<FlexGrid*>(widget)) {
        flex->clearToOneRow();
        return true;
    }
    if (auto* list = qobject_cast<QListWidget*>(widget)) {
        list->clear();
        return true;
    }
    if (auto* tree = qobject_cast<QTreeWidget*>(widget)) {
        tree->clear();
        return true;
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        combo->setCurrentIndex(-1);
        setBackColour(combo, kEntryColour);
        return true;
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        if (edit->inputMask().isEmpty()) {
            edit->clear();
            setBackColour(edit, kEntryColour);
        } else if (isClearedMask(edit->inputMask())) {
            edit->clear();
        }
        return true;
    }
    if (auto* check = qobject_cast<QCheckBox*>(widget)) {
        check->setChecked(false);
        return true;
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (!label->pixmap().isNull())
            label->setPixmap(QPixmap());
        return true;
    }
    return qobject_cast<QAbstractItemView*>(widget) || qobject_cast<QAbstractSpinBox*>(widget);
}

void clearChildren(QWidget* parent)
{
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && !widget->isWindow() && !clearControl(widget))
            clearChildren(widget);
    }
}

} // namespace

void ClearForm(QWidget* form)
{
    clearChildren(form);
}

} // namespace counsel
