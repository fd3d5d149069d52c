#include "host/host_window.h"

#include <QImage>
#include <QLayout>
#include <QLoggingCategory>
#include <QTimer>
#include <QWindow>

Q_LOGGING_CATEGORY(lcHost, "velk.host")

namespace velk {

HostWindow::HostWindow() = default;

bool HostWindow::AfterCreate()
{
    // The window becomes visible only when its content has drawn its first frame.
    afterFirstFrame([this] { ShowNormal(); });
    return true;
}

void HostWindow::BeforeDestroy()
{
    m_firstFrameActions.clear();
}

void HostWindow::setContent(QWidget* root)
{
    if (m_content) {
        m_content->deleteLater();
    }
    m_content = root;
    AttachContent(root);
    scheduleFirstFrame();
}

void HostWindow::afterFirstFrame(std::function<void()> action)
{
    if (m_firstFrameDrawn) {
        action();
        return;
    }
    m_firstFrameActions.push_back(std::move(action));
    scheduleFirstFrame();
}

void HostWindow::scheduleFirstFrame()
{
    if (m_firstFrameDrawn || m_firstFrameScheduled || !m_content) {
        return;
    }
    m_firstFrameScheduled = true;
    // After the events already queued, so that the content has settled its layout.
    QTimer::singleShot(0, this, &HostWindow::drawFirstFrame);
}

void HostWindow::drawFirstFrame()
{
    // The window is still hidden, so draw it once into an image: every widget is polished, laid
    // out and painted, and whatever the window shows next is complete.
    layout()->activate();
    QImage frame(size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(devicePixelRatio());
    frame.fill(Qt::transparent);
    render(&frame, QPoint(), QRegion(), QWidget::DrawChildren);
    m_firstFrameDrawn = true;
    qCDebug(lcHost) << "first frame drawn";
    for (auto& action : std::exchange(m_firstFrameActions, {})) {
        action();
    }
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
    QWidget::resize(size);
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
