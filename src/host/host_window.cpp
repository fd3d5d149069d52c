#include "host/host_window.h"

#include <QImage>
#include <QLayout>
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
