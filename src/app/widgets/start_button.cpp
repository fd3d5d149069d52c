/*
 * Lays out the main button beside the settings button and runs the popup menu that the settings
 * button opens. The menu is created at the first opening as a child of the surrounding screen,
 * then kept and merely shown, hidden and placed again. Choosing an entry closes the menu and then
 * starts a task that nobody here waits for. While the menu is open, a filter on the whole
 * application looks for presses outside it; closeMenu() takes that filter off, so code that closes
 * the menu should call it rather than hide the menu directly.
 */
#include "app/widgets/start_button.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/config/svg_icons.h"
#include "app/i18n/messages.h"
#include "app/module/common_method.h"
#include "app/module/patch.h"
#include "app/routes/navigator.h"
#include "app/widgets/common/accessibility.h"
#include "app/widgets/common/custom_button.h"
#include "app/widgets/common/custom_dialog.h"
#include "app/widgets/common/custom_text.h"
#include "app/widgets/common/icon_label.h"
#include "app/widgets/download_settings_dialog.h"
#include "platform/task.h"

namespace velk {

namespace {
constexpr int kMenuGap = 8;
constexpr int kMenuPadding = 6;
constexpr int kMenuRadius = 12;
constexpr int kMainButtonWidth = 148;

void startAction(const std::function<QCoro::Task<void>()>& action, const QString& what)
{
    // An action left unset makes its entry do nothing; calling an empty std::function would throw.
    if (action) {
        startTask(action(), what);
    }
}
} // namespace

SettingsMenuEntry::SettingsMenuEntry(const QString& label, QWidget* parent)
    : QAbstractButton(parent)
{
    // Kept as the button's own text, so that paintEvent() can draw it and screen readers can
    // announce it.
    setText(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QColor SettingsMenuEntry::textColour() const
{
    return hasFocus() ? QColor(Qt::white) : QColor(0xBEBEC0);
}

QSize SettingsMenuEntry::sizeHint() const
{
    // The menu's width between its paddings: 240 - 2 * 6 = 228 pixels.
    return QSize(SettingsMenu::kWidth - 2 * kMenuPadding, kHeight);
}

void SettingsMenuEntry::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isHighlighted()) {
        QPainterPath box;
        // Two pixels stay free above and below, so a 40-pixel entry gets a 36-pixel highlight that
        // does not touch its neighbour's.
        box.addRoundedRect(QRectF(rect()).adjusted(0, 2, 0, -2), 8, 8);
        painter.fillPath(box, QColor(255, 255, 255, isDown() ? 36 : 20));
    }
    painter.setFont(CustomText::launcherFont(14, hasFocus() ? 700 : 500));
    painter.setPen(textColour());
    // The 14-pixel insets on both sides are the 28 taken off the eliding width: in a 228-pixel
    // entry, text longer than 200 pixels ends in an ellipsis.
    painter.drawText(rect().adjusted(14, 0, -14, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, width() - 28));
}

void SettingsMenuEntry::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    // isHighlighted() asks for the pointer's position only while painting, so crossing the edge
    // has to cause a repaint.
    update();
}

void SettingsMenuEntry::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    update();
}

void SettingsMenuEntry::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Holding the key down clicks once. The repeats are still accepted below, so they do not
        // travel on to the menu.
        if (!event->isAutoRepeat()) {
            click();
        }
        event->accept();
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
        // A button would move the focus along the window's tab chain, out of the menu; the menu
        // moves it between its entries.
        event->ignore();
        return;
    default:
        // Escape comes through here as well: unless the entry is being held down, the base class
        // ignores it, and it travels up to SettingsMenu::keyPressEvent().
        QAbstractButton::keyPressEvent(event);
    }
}

SettingsMenu::SettingsMenu(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsMenu"));
    // paintEvent() fills only a rounded box, so the screen has to show through at the corners.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMenuPadding, kMenuPadding, kMenuPadding, kMenuPadding);
    // Room for the divider line between neighbours.
    layout->setSpacing(1);
}

SettingsMenuEntry* SettingsMenu::addEntry(const QString& objectName, const QString& label)
{
    // The order of calls is the order on screen and the order the arrow keys follow. The menu owns
    // the entry as its Qt parent; m_entries only refers to it.
    auto* entry = new SettingsMenuEntry(label, this);
    entry->setObjectName(objectName);
    layout()->addWidget(entry);
    m_entries.append(entry);
    adjustSize();
    return entry;
}

void SettingsMenu::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // The half-pixel inset puts the one-pixel outline on pixel centres, which keeps it sharp and
    // inside the widget.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kMenuRadius, kMenuRadius);
    painter.fillPath(box, QColor(0x2E3354));
    painter.setPen(QPen(QColor(255, 255, 255, 26), 1));
    painter.drawPath(box);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Starts at the second entry, since a divider lies in the one-pixel gap above an entry. With a
    // padding of 6, the first entry covers rows 6 to 45, the second begins at 47 and the line is
    // drawn at 46.
    for (qsizetype i = 1; i < m_entries.size(); ++i) {
        const int y = m_entries[i]->geometry().top() - 1;
        painter.fillRect(QRect(kMenuPadding + 8, y, width() - 2 * (kMenuPadding + 8), 1),
                         QColor(255, 255, 255, 26));
    }
}

void SettingsMenu::keyPressEvent(QKeyEvent* event)
{
    const qsizetype count = m_entries.size();
    // -1 means that no entry has the focus. Down then goes to (-1 + 1) % count, the first entry,
    // and Up to the last. Both wrap around: with seven entries, Down from index 6 gives 7 % 7 = 0.
    qsizetype at = -1;
    for (qsizetype i = 0; i < count; ++i) {
        if (m_entries[i]->hasFocus()) {
            at = i;
        }
    }
    switch (event->key()) {
    case Qt::Key_Down:
        if (count > 0) {
            m_entries[(at + 1) % count]->setFocus(Qt::TabFocusReason);
        }
        break;
    case Qt::Key_Up:
        if (count > 0) {
            m_entries[at <= 0 ? count - 1 : at - 1]->setFocus(Qt::BacktabFocusReason);
        }
        break;
    case Qt::Key_Escape:
        // The menu does not hide itself, because its owner also has a filter to remove and a focus
        // to restore.
        emit escapePressed();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

StartButton::StartButton(QString label, std::function<void()> onPressed, StartButtonActions actions,
                         QWidget* parent)
    : QWidget(parent)
    , m_label(std::move(label))
    , m_onPressed(std::move(onPressed))
    , m_actions(std::move(actions))
{
    // The callback looks up m_onPressed at the moment of the press, so setOnPressed() can change
    // the action without touching the button.
    m_main = new CustomButton(ButtonType::gradient,
                              ButtonOptions{.label = m_label,
                                            .onPressed =
                                                [this] {
                                                    // Copied: the action may hand the controller a new one.
                                                    const std::function<void()> action = m_onPressed;
                                                    if (action) {
                                                        action();
                                                    }
                                                },
                                            .width = kMainButtonWidth,
                                            .fontSize = 16,
                                            .fontWeight = 700},
                              this);
    m_main->setObjectName(QStringLiteral("mainButton"));

    auto* icon = new IconLabel(CustomIcons::setting());
    m_setting = new CustomButton(
        ButtonType::gradient,
        ButtonOptions{
            .onPressed = [this] { toggleMenu(); }, .width = 40, .horizontalPadding = 0, .child = icon},
        this);
    m_setting->setObjectName(QStringLiteral("settingButton"));
    accessibility::setNameKey(m_setting, "a11ySettings");
    m_setting->setFocusPolicy(Qt::StrongFocus);
    m_setting->installEventFilter(this);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(m_main);
    row->addWidget(m_setting);
}

// Either the screen or this control may be destroyed first. A screen that went earlier has deleted
// the menu as its child, which cleared m_menu, and the delete then does nothing.
StartButton::~StartButton()
{
    qApp->removeEventFilter(this);
    // The menu lives on the screen, not inside this control; it goes with it.
    delete m_menu.data();
}

void StartButton::setLabel(const QString& label)
{
    if (label == m_label) {
        return;
    }
    m_label = label;
    m_main->setLabel(label);
}

void StartButton::setOnPressed(std::function<void()> onPressed)
{
    m_onPressed = std::move(onPressed);
}

QWidget* StartButton::overlayHost() const
{
    // The screen that holds the control: dialogs pushed above it then cover the menu too.
    QWidget* host = window();
    // Climbs until it reaches a direct child of a Navigator, which is the screen. Without a
    // Navigator above, the window itself holds the menu.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (qobject_cast<Navigator*>(w->parentWidget())) {
            return w;
        }
    }
    return host;
}

// Runs whenever openMenu() finds no menu: at the first opening, or after the screen took the old
// menu with it.
void StartButton::buildMenu()
{
    m_menu = new SettingsMenu(overlayHost());
    accessibility::setNameKey(m_menu, "a11ySettings");
    // The key serves twice, as the entry's object name and as the key of its translated label.
    auto entry = [this](const char* key, std::function<void()> action) {
        SettingsMenuEntry* item = m_menu->addEntry(QString::fromLatin1(key), Messages::text(key));
        connect(item, &QAbstractButton::clicked, this,
                [this, action = std::move(action)] { choose(action); });
    };
    entry("createShortcut", [] {
        startTask(CommonMethodModule::createShortcut(PatchModule::launcherRoot()),
                  QStringLiteral("creating the desktop shortcut"));
    });
    entry("manualPatch",
          [this] { startAction(m_actions.manualPatch, QStringLiteral("checking the files")); });
    entry("reset", [this] { startAction(m_actions.unInstallAndInstall, QStringLiteral("reinstalling")); });
    entry("showVersion", [this] { startTask(showVersion(), QStringLiteral("showing the versions")); });
    entry("deleteProgram",
          [this] { startAction(m_actions.unInstallProgram, QStringLiteral("uninstalling")); });
    entry("logOut", [this] { startAction(m_actions.logout, QStringLiteral("logging out")); });
    entry("downloadSettings", [this] {
        startTask(showDownloadSettings(this), QStringLiteral("changing the download settings"));
    });
    // closeMenu() returns the focus only if it was inside the menu; Escape returns it in either
    // case.
    connect(m_menu, &SettingsMenu::escapePressed, this, [this] {
        closeMenu();
        m_setting->setFocus(Qt::OtherFocusReason);
    });
    m_menu->hide();
}

void StartButton::placeMenu()
{
    QWidget* host = m_menu->parentWidget();
    m_menu->adjustSize();
    const QSize size = m_menu->size();
    // All positions are in the host's coordinates, and mapTo() requires the host to be an ancestor
    // of the button.
    const QPoint buttonTopRight = m_setting->mapTo(host, QPoint(m_setting->width(), 0));
    const QPoint buttonBottomRight = m_setting->mapTo(host, QPoint(m_setting->width(), m_setting->height()));
    // Above the button, where the screen has room; the control sits at the bottom of the screen.
    int y = buttonTopRight.y() - kMenuGap - size.height();
    // Seven entries make the menu 7 * 40 + 6 * 1 + 2 * 6 = 298 pixels high. With the button's top
    // at 500 it starts at 500 - 8 - 298 = 194; with the top at 200 the result is -106, so it goes
    // below the button instead.
    if (y < 0) {
        y = buttonBottomRight.y() + kMenuGap;
    }
    // Right edges line up, unless that would push the menu past the host's left edge.
    const int x = std::max(0, buttonTopRight.x() - size.width());
    m_menu->move(x, y);
}

void StartButton::toggleMenu()
{
    if (isMenuOpen()) {
        closeMenu();
    } else {
        openMenu();
    }
}

void StartButton::openMenu()
{
    if (!m_menu) {
        buildMenu();
    }
    // Placed at each opening, since the button may have moved while the menu was hidden.
    placeMenu();
    m_menu->show();
    m_menu->raise();
    qApp->installEventFilter(this);
    if (QWidget* host = m_menu->parentWidget()) {
        host->installEventFilter(this);
    }
}

void StartButton::closeMenu()
{
    // Comes before the early return, so the filter is removed even if the menu is already hidden
    // or destroyed. That makes a call with no open menu harmless.
    qApp->removeEventFilter(this);
    if (!m_menu || !m_menu->isVisible()) {
        return;
    }
    // Has to be read before hide(), which moves the focus out of the menu. If the focus was
    // elsewhere, it is left there.
    const bool hadFocus = m_menu->isAncestorOf(QApplication::focusWidget());
    m_menu->hide();
    if (hadFocus) {
        m_setting->setFocus(Qt::OtherFocusReason);
    }
}

void StartButton::choose(std::function<void()> action)
{
    closeMenu();
    action();
}

QCoro::Task<void> StartButton::showVersion()
{
    const QString text = co_await CommonMethodModule::getCurrentVersion(true);
    co_await CustomDialog::show(this, text, DialogType::alert,
                                DialogOptions().dismissible(true).withFontSize(18));
}

bool StartButton::eventFilter(QObject* watched, QEvent* event)
{
    // Opening the menu leaves the focus on the settings button, so the first Down arrives here and
    // enters the menu at its top entry. From there SettingsMenu handles the arrows.
    if (watched == m_setting && event->type() == QEvent::KeyPress && isMenuOpen()) {
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down && !m_menu->entries().isEmpty()) {
            m_menu->entries().first()->setFocus(Qt::TabFocusReason);
            return true;
        }
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            closeMenu();
            return true;
        }
    }
    if (m_menu && watched == m_menu->parentWidget() && event->type() == QEvent::Resize && isMenuOpen()) {
        placeMenu();
    }
    if (event->type() == QEvent::MouseButtonPress && isMenuOpen()) {
        // A press anywhere but on the menu or its button closes it, as menus do.
        auto* target = qobject_cast<QWidget*>(watched);
        // The settings button is left out because its click calls toggleMenu(): closing on the
        // press would make the following click open the menu again. The application filter also
        // sees objects that are not widgets, for which target is null.
        if (target && target != m_menu && !m_menu->isAncestorOf(target) && target != m_setting &&
            !m_setting->isAncestorOf(target)) {
            closeMenu();
        }
    }
    // The press that closed the menu is not consumed, so it still reaches the widget under the
    // pointer.
    return QWidget::eventFilter(watched, event);
}

void StartButton::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Hiding the launcher window (into the tray) must not hide the control's own menu state:
    // only a control that leaves its screen closes the menu.
    if (!isVisibleTo(window())) {
        closeMenu();
    }
}

} // namespace velk
