#include "host/host_window.h"

#include <QEvent>
#include <QImage>
#include <QLayout>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace velk {

HostWindow::HostWindow()
    : m_firstFrame(
          this, [this] { drawFirstFrame(); }, [this] { return !m_content.isNull(); })
{
}

bool HostWindow::AfterCreate()
{
    // The window becomes visible only when its content has drawn its first frame.
    afterFirstFrame([this] { ShowNormal(); });
    return true;
}

void HostWindow::BeforeDestroy()
{
    m_firstFrame.clear();
}

void HostWindow::setContent(QWidget* root)
{
    if (m_content) {
        m_content->deleteLater();
    }
    m_content = root;
    AttachContent(root);
    m_firstFrame.schedule();
}

void HostWindow::afterFirstFrame(std::function<void()> action)
{
    m_firstFrame.after(std::move(action));
}

void HostWindow::drawFirstFrame()
{
    // The window is still hidden, so draw it once: every widget is polished and laid out (its
    // fonts loaded, its texts shaped), and whatever the window shows next is complete. The pixels
    // are the window's own job once it shows, so they go to a single pixel: a whole frame would
    // cost megabytes of fresh memory and its filling before the window could appear.
    layout()->activate();
    QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
    probe.setDevicePixelRatio(devicePixelRatio());
    render(&probe, QPoint(), QRegion(), QWidget::DrawChildren);
}

void HostWindow::setFrameless()
{
    setWindowFlag(Qt::FramelessWindowHint, true);
}

void HostWindow::setTransparentBackground()
{
    setAttribute(Qt::WA_TranslucentBackground, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
}

void HostWindow::setMinimumSize(QSize size)
{
    QWidget::setMinimumSize(size);
}

void HostWindow::setSize(QSize size)
{
    m_wantedSize = size;
    QWidget::resize(size);
    fitScreen();
}

bool HostWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WinIdChange) {
        watchScreen();
    }
    return Win32Window::event(event);
}

void HostWindow::watchScreen()
{
    QWindow* window = windowHandle();
    if (!window) {
        return;
    }
    connect(window, &QWindow::screenChanged, this, &HostWindow::scheduleFit, Qt::UniqueConnection);
    if (m_watchedScreen == window->screen()) {
        return;
    }
    if (m_watchedScreen) {
        disconnect(m_watchedScreen, nullptr, this, nullptr);
    }
    m_watchedScreen = window->screen();
    if (m_watchedScreen) {
        connect(m_watchedScreen, &QScreen::availableGeometryChanged, this, &HostWindow::scheduleFit);
        connect(m_watchedScreen, &QScreen::logicalDotsPerInchChanged, this, &HostWindow::scheduleFit);
        connect(m_watchedScreen, &QScreen::physicalDotsPerInchChanged, this, &HostWindow::scheduleFit);
    }
}

void HostWindow::scheduleFit()
{
    if (m_fitScheduled) {
        return;
    }
    m_fitScheduled = true;
    // Setting a screen's factor moves its geometry, which reports back here: once, after the change.
    QTimer::singleShot(0, this, [this] {
        m_fitScheduled = false;
        fitScreen();
    });
}

void HostWindow::fitScreen()
{
    watchScreen();
    QScreen* screen = this->screen();
    if (m_wantedSize.isEmpty() || !screen) {
        return;
    }
    const qreal before = m_fit.factor();
    const qreal factor = m_fit.fit(screen, m_wantedSize, ScreenFit::deviceWorkArea(screen).size());
    if (qFuzzyCompare(before, factor)) {
        return;
    }
    // The logical size stays; the window's device size follows the new scale only when told again,
    // because for the widget nothing changed. Centred on the work area, where it now just fits.
    QRect frame(geometry().topLeft(), m_wantedSize);
    if (factor < 1.0) {
        frame.moveCenter(screen->availableGeometry().center());
    }
    if (QWindow* window = windowHandle()) {
        window->setGeometry(frame);
    } else {
        setGeometry(frame);
    }
    update();
}

void HostWindow::setTitle(const QString& title)
{
    if (title == windowTitle()) {
        return;
    }
    setWindowTitle(title);
    emit titleChanged(title);
}

void HostWindow::show()
{
    ShowNormal();
}

void HostWindow::hide()
{
    QWidget::hide();
}

void HostWindow::minimize()
{
    showMinimized();
}

void HostWindow::close()
{
    QWidget::close();
}

void HostWindow::startDrag()
{
    if (QWindow* window = windowHandle()) {
        window->startSystemMove();
    }
}

} // namespace velk
