/*
 * Shows the chosen install folder and lets the player change it. A press on the path button starts
 * a coroutine that awaits the system's picker, turns the picked folder into a base root, hands
 * that to the callback and refreshes both texts. m_base is the source and m_displayed is derived
 * from it in redraw(), so a change of the base has to be followed by redraw(). The control may be
 * destroyed while the picker is open.
 */
#include "app/widgets/folder_input.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "app/i18n/messages.h"
#include "app/module/client_patch.h"
#include "app/widgets/common/accessibility.h"
#include "app/widgets/common/custom_button.h"
#include "app/widgets/common/custom_text.h"
#include "platform/shell.h"
#include "platform/task.h"

namespace velk {

namespace {
// The field look of the path button: it reads as an input, not as one more action button. It
// covers the whole button, so it also shows the button's keyboard focus.
class PathField : public QWidget {
public:
    explicit PathField(CustomText* text)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 0, 12, 0);
        layout->addWidget(text);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        // A 1-pixel pen is centred on its path, so the half-pixel inset keeps the whole outline
        // inside the widget instead of clipping its outer half.
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(box, QColor(0x2E3354));
        if (auto* button = qobject_cast<CustomButton*>(parentWidget()); button && button->isFocusShown()) {
            painter.fillPath(box, QColor(255, 255, 255, 28));
        }
        painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
        painter.drawPath(box);
    }
};
} // namespace

FolderInput::FolderInput(QString base, std::function<void(const QString&)> onChosen, QWidget* parent)
    : QWidget(parent)
    , m_base(std::move(base))
    , m_onChosen(std::move(onChosen))
    , m_pathText(new CustomText(QString(), TextStyle{.size = 14,
                                                     .alignment = Qt::AlignLeft | Qt::AlignVCenter,
                                                     .overflow = TextOverflow::ellipsis,
                                                     .maxLines = 1}))
    , m_selected(new CustomText(QString(), TextStyle{.colour = QColor(0xBEBEC0), .size = 12, .height = 1.4}))
{
    // With the width hint ignored, a long path is cut with an ellipsis instead of widening the
    // dialog.
    m_pathText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_button = new CustomButton(
        ButtonType::widget,
        ButtonOptions{
            .onPressed = [this] { startTask(pick(), QStringLiteral("picking the install folder")); },
            .child = new PathField(m_pathText)},
        this);
    m_button->setObjectName(QStringLiteral("folderButton"));
    accessibility::setNameKey(m_button, "a11yInstallFolder");
    m_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_button);
    layout->addWidget(m_selected);
    // Needs m_button and both texts, so it comes last.
    redraw();
}

QString FolderInput::baseForPicked(QString picked)
{
    picked.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Checked after the replacement, so a drive root keeps its single slash: "D:\" gives
    // "D:/velk_world".
    if (!picked.endsWith(QLatin1Char('/'))) {
        picked += QLatin1Char('/');
    }
    return picked + QStringLiteral("velk_world");
}

QCoro::Task<void> FolderInput::pick()
{
    // One picker at a time: a second press while it is open would stack another.
    if (m_picking) {
        co_return;
    }
    m_picking = true;
    // Turns null if the control is destroyed during the await; until it has been checked, no
    // member may be touched, not even m_picking.
    QPointer<FolderInput> self(this);
    const std::optional<QString> picked = co_await shell::pickFolder(Messages::text("selectDir"), this);
    if (!self) {
        co_return;
    }
    // Cleared before the check for a cancelled picker, or a cancel would leave the button dead.
    m_picking = false;
    if (!picked) {
        co_return;
    }
    m_base = baseForPicked(*picked);
    if (m_onChosen) {
        m_onChosen(m_base);
    }
    redraw();
    // Comes after redraw(), which is what brings m_displayed up to date.
    accessibility::announceValue(m_button, m_displayed);
}

void FolderInput::redraw()
{
    m_displayed = ClientPatchModule::mainSaveDirectoryEnv(m_base);
    m_pathText->setText(m_displayed);
    m_selected->setText(Messages::text("selectedPath") + m_displayed);
    accessibility::setValueText(m_button, m_displayed);
    updateGeometry();
}

} // namespace velk
