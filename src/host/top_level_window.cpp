#include "host/top_level_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace velk {

Win32Window::Win32Window()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

Win32Window::~Win32Window() = default;

bool Win32Window::Open(const QString& title, QPoint origin, QSize size)
{
    setWindowTitle(title);
    resize(size);
    QRect frame(origin, size);
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) {
        frame.moveCenter(screen->availableGeometry().center());
    }
    move(frame.topLeft());
    m_destroyed = false;
    return AfterCreate();
}

bool Win32Window::ShowNormal()
{
    showNormal();
    raise();
    activateWindow();
    return isVisible();
}

void Win32Window::AttachContent(QWidget* child)
{
    layout()->addWidget(child);
    child->setFocus();
}

void Win32Window::DestroyFrame()
{
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    BeforeDestroy();
    QWidget::hide();
    emit destroyedFrame();
    if (m_quitWhenDestroyed) {
        QCoreApplication::quit();
    }
}

void Win32Window::closeEvent(QCloseEvent* event)
{
    event->accept();
    DestroyFrame();
}

} // namespace velk
