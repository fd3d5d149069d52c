/*
 * Builds the window's top bar and turns mouse input on it into calls on the window frame, which
 * does the dragging, minimising, hiding and closing. The version is kept as a plain value and
 * retranslate() formats it together with the name, so a new version and a change of language take
 * the same path to the screen.
 */
#include "app/widgets/title_bar.h"

#include <QHBoxLayout>
#include <QMouseEvent>

#include "app/config/svg_icons.h"
#include "app/i18n/messages.h"
#include "app/widgets/common/accessibility.h"
#include "app/widgets/common/custom_button.h"
#include "app/widgets/common/custom_text.h"
#include "app/widgets/common/icon_label.h"
#include "platform/shell.h"
#include "platform/window_frame.h"

namespace velk {

namespace {
CustomButton* iconButton(Icon icon, std::function<void()> onPressed, QWidget* parent)
{
    auto* image = new IconLabel(std::move(icon));
    return new CustomButton(
        ButtonType::widget,
        ButtonOptions{.onPressed = std::move(onPressed), .width = 32, .height = 32, .child = image}, parent);
}
} // namespace

// The frame is not owned here. The button callbacks use it when pressed, so it has to exist for as
// long as the bar can be clicked.
TitleBar::TitleBar(WindowFrame* frame, const QString& version, QWidget* parent)
    : QWidget(parent)
    , m_frame(frame)
    , m_versionValue(version)
    , m_name(new CustomText(QString(), TextStyle{.size = 14, .weight = 700, .alignment = Qt::AlignVCenter},
                            this))
    , m_version(new CustomText(
          QString(), TextStyle{.colour = QColor(0xBEBEC0), .size = 12, .alignment = Qt::AlignVCenter}, this))
    , m_minimize(iconButton(
          CustomIcons::minimize(), [this] { m_frame->minimize(); }, this))
    , m_close(iconButton(
          CustomIcons::close(), [this] { onClose(); }, this))
{
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    m_minimize->setObjectName(QStringLiteral("minimizeButton"));
    m_close->setObjectName(QStringLiteral("closeButton"));
    accessibility::setNameKey(m_minimize, "a11yMinimize");
    accessibility::setNameKey(m_close, "a11yClose");

    auto* logo = new IconLabel(CustomIcons::logo(), this);
    // Presses on the logo and the two texts fall through to the bar, so a drag can start there as
    // well.
    logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_version->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 10, 0);
    row->setSpacing(8);
    row->addWidget(logo);
    // The name takes all spare width, which keeps the version and the buttons at the right edge.
    row->addWidget(m_name, 1);
    row->addWidget(m_version);
    row->addSpacing(8);
    row->addWidget(m_minimize);
    row->addWidget(m_close);
    // Both texts were created empty and get their first content here.
    retranslate();
}

void TitleBar::onClose()
{
    // The launcher waits in the tray; where the desktop has none, a hidden window could never be
    // brought back, so closing ends the launcher (a running game is not ours to end).
    if (shell::hasSystemTray()) {
        m_frame->hide();
    } else {
        m_frame->close();
    }
}

void TitleBar::setVersion(const QString& version)
{
    m_versionValue = version;
    retranslate();
}

void TitleBar::retranslate()
{
    m_name->setText(Messages::text("appName"));
    m_version->setText(Messages::appVersion(m_versionValue));
}

void TitleBar::mousePressEvent(QMouseEvent* event)
{
    // Other buttons go to the base class, which leaves the event for the parent.
    if (event->button() == Qt::LeftButton && m_frame) {
        m_frame->startDrag();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click on the bar must not maximise the fixed-size launcher.
    event->accept();
}

} // namespace velk
