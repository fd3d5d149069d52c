/*
 * Extends a combo box to pass the player's choice to a callback and to paint a focus tint beneath,
 * and an underline above, the stock drawing.
 */
#include "app/widgets/common/dropdown_button.h"

#include <QPainter>

#include "app/widgets/common/custom_text.h"

namespace velk {

SimpleDropdownButton::SimpleDropdownButton(const QString& current, const QStringList& labels,
                                           std::function<void(int)> onChanged, QWidget* parent)
    : QComboBox(parent)
    , m_labels(labels)
    , m_onChanged(std::move(onChanged))
{
    setFont(CustomText::launcherFont(14));
    addItems(m_labels);
    // A current label missing from the list gives -1, which is raised to 0, the first entry.
    setCurrentIndex(std::max<qsizetype>(0, m_labels.indexOf(current)));
    setStyleSheet(
        QStringLiteral("QComboBox { background: transparent; color: white; border: none; padding: 2px 4px; }"
                       "QComboBox::drop-down { border: none; width: 16px; }"
                       "QComboBox QAbstractItemView { background: #2E3354; color: white;"
                       " selection-background-color: #5B4EFB; border: none; }"));
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (m_onChanged && index >= 0) {
            // With labels A, B, A, choosing row 2 looks up A and reports 0.
            m_onChanged(static_cast<int>(m_labels.indexOf(m_labels.value(index))));
        }
    });
}

void SimpleDropdownButton::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (hasFocus()) {
        painter.fillRect(rect(), QColor(255, 255, 255, 28));
    }
    // The base class opens its own painter on this widget, and two may not be active at once.
    painter.end();
    QComboBox::paintEvent(event);
    painter.begin(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), Qt::white);
}

} // namespace velk
