#include "host/host_window_win32.h"

#include <utility>

#include <QBitmap>
#include <QCoreApplication>
#include <QImage>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "host/host_log_categories.h"
#include "platform/win32/instance_win32.h"

namespace velk {

HostWindow::HostWindow()
    : m_firstFrame(
          this, [this] { drawFirstFrame(); }, [this] { return !m_content.isNull(); })
{
    auto* layout = new QVBoxLayout(&m_root);
    layout->setContentsMargins(0, 0, 0, 0);
}

HostWindow::~HostWindow()
{
    DestroyFrame();
}

bool HostWindow::Open(const QString& title, QPoint origin, QSize size)
{
    if (!Win32Window::Open(title.toStdWString(), POINT{origin.x(), origin.y()},
                           SIZE{size.width(), size.height()})) {
        return false;
    }
    centre();
    return true;
}

bool HostWindow::AfterCreate()
{
    // The content becomes a child window of ours: Qt is told it is embedded, so focus and
    // activation pass between the two as between a native parent and child.
    const auto parent = reinterpret_cast<WId>(Handle());
    m_root.setWindowFlags(Qt::FramelessWindowHint);
    m_root.setProperty("_q_embedded_native_parent_handle", parent);
    const auto child = reinterpret_cast<HWND>(m_root.winId());
    SetWindowLongPtrW(child, GWL_STYLE, WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS);
    if (QWindow* window = m_root.windowHandle()) {
        window->setProperty("_q_embedded_native_parent_handle", parent);
        window->setFlags(Qt::FramelessWindowHint);
    }
    AttachContent(child);
    fitContent();
    QEvent embedding(QEvent::EmbeddingControl);
    QCoreApplication::sendEvent(&m_root, &embedding);
    m_root.show();
    // The window becomes visible only when its content has drawn its first frame.
    afterFirstFrame([this] { ShowNormal(); });
    return true;
}

void HostWindow::BeforeDestroy()
{
    m_firstFrame.clear();
    // The content's window leaves ours before ours goes, so that Qt destroys it itself, later.
    m_root.hide();
    SetParent(reinterpret_cast<HWND>(m_root.winId()), nullptr);
}

qreal HostWindow::monitorScale() const
{
    const UINT dpi = Handle() ? GetDpiForWindow(Handle()) : 0;
    return dpi ? dpi / 96.0 : 1.0;
}

qreal HostWindow::scale() const
{
    return monitorScale() * m_fit.factor();
}

bool HostWindow::fitMonitor()
{
    if (m_wantedSize.isEmpty() || !Handle()) {
        return false;
    }
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromWindow(Handle(), MONITOR_DEFAULTTONEAREST), &monitor)) {
        return false;
    }
    const RECT& bounds = monitor.rcMonitor;
    QScreen* screen = ScreenFit::screenWithDeviceGeometry(
        QRect(bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top));
    if (!screen) {
        return false;
    }
    const qreal before = m_fit.factor();
    // The content's own screen is told the lowered scale, so that it lays out and draws for the
    // pixels it really gets; the monitor's work area, as the system has it now, is what it must fit.
    const RECT& work = monitor.rcWork;
    m_fit.fit(screen, m_wantedSize, QSize(work.right - work.left, work.bottom - work.top));
    return !qFuzzyCompare(before, m_fit.factor());
}

void HostWindow::resizeToScale()
{
    const qreal factor = scale();
    SetWindowPos(Handle(), nullptr, 0, 0, qRound(m_wantedSize.width() * factor),
                 qRound(m_wantedSize.height() * factor), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    fitContent();
    m_root.update();
}

void HostWindow::fitContent()
{
    // Qt learns the child window's size from the system only once it shows; told now, the content
    // lays itself out for the first frame.
    const RECT area = ClientArea();
    const qreal factor = scale();
    const QSize size(qRound((area.right - area.left) / factor), qRound((area.bottom - area.top) / factor));
    m_root.resize(size);
    // A new scale with the same logical size is no change to the widget, but the child window's
    // pixels are: told again, Qt gives it the size at the new scale.
    if (QWindow* window = m_root.windowHandle(); window && window->handle()) {
        window->setGeometry(QRect(QPoint(), size));
    }
}

void HostWindow::centre()
{
    POINT pointer{};
    GetCursorPos(&pointer);
    centreOn(MonitorFromPoint(pointer, MONITOR_DEFAULTTONEAREST));
}

void HostWindow::centreOn(HMONITOR on)
{
    RECT frame{};
    GetWindowRect(Handle(), &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(on, &monitor)) {
        return;
    }
    const RECT& area = monitor.rcWork;
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    SetWindowPos(Handle(), nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool HostWindow::ShowNormal()
{
    // The content comes back with the window (see hide()).
    m_root.show();
    const bool shown = Win32Window::ShowNormal();
    SetForegroundWindow(Handle());
    return shown || IsWindowVisible(Handle());
}

void HostWindow::setContent(QWidget* root)
{
    if (m_content) {
        m_content->deleteLater();
    }
    m_content = root;
    m_root.layout()->addWidget(root);
    root->setFocus();
    m_firstFrame.schedule();
    scheduleRegion();
}

void HostWindow::afterFirstFrame(std::function<void()> action)
{
    m_firstFrame.after(std::move(action));
}

QImage HostWindow::drawContent()
{
    m_root.layout()->activate();
    const qreal ratio = m_root.devicePixelRatioF();
    QImage frame(m_root.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    m_root.render(&frame, QPoint(), QRegion(), QWidget::DrawChildren);
    return frame;
}

void HostWindow::drawFirstFrame()
{
    // The window is still hidden, so draw it once into an image: every widget is polished, laid
    // out and painted, and whatever the window shows next is complete.
    if (!m_root.size().isEmpty()) {
        drawContent();
    }
    if (m_translucent) {
        updateRegion();
    }
}

void HostWindow::scheduleRegion()
{
    if (!m_translucent || m_regionScheduled || !m_content) {
        return;
    }
    m_regionScheduled = true;
    // Once Qt has taken the child window's new size.
    QTimer::singleShot(0, this, &HostWindow::updateRegion);
}

void HostWindow::updateRegion()
{
    m_regionScheduled = false;
    if (!Handle() || !m_translucent || m_root.size().isEmpty()) {
        return;
    }
    // What the content covers completely: its frame, without the shadow that fades out around it
    // (whose rings add up to more than half near the frame).
    const QImage coverage = drawContent().convertToFormat(QImage::Format_Alpha8);
    QImage shape(coverage.size(), QImage::Format_ARGB32);
    for (int y = 0; y < coverage.height(); ++y) {
        const uchar* alpha = coverage.constScanLine(y);
        auto* pixel = reinterpret_cast<QRgb*>(shape.scanLine(y));
        for (int x = 0; x < coverage.width(); ++x) {
            pixel[x] = alpha[x] == 255 ? qRgba(0, 0, 0, 255) : qRgba(0, 0, 0, 0);
        }
    }
    const QRegion opaque(QBitmap::fromImage(shape.createAlphaMask()));
    // The system owns the region from here on.
    SetWindowRgn(Handle(), opaque.isEmpty() ? nullptr : opaque.toHRGN(), IsWindowVisible(Handle()));
}

void HostWindow::setFrameless()
{
    // A popup window keeps its taskbar button, Alt+Tab and the minimise from the taskbar.
    SetWindowLongPtrW(Handle(), GWL_STYLE, WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN);
    SetWindowPos(Handle(), nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void HostWindow::setTransparentBackground()
{
    m_translucent = true;
    scheduleRegion();
}

void HostWindow::setMinimumSize(QSize size)
{
    m_minimumSize = size;
    m_root.setMinimumSize(size);
}

void HostWindow::setSize(QSize size)
{
    const bool shown = IsWindowVisible(Handle());
    m_wantedSize = size;
    fitMonitor();
    resizeToScale();
    if (!shown) {
        centre();
    } else if (m_fit.factor() < 1.0) {
        centreOn(MonitorFromWindow(Handle(), MONITOR_DEFAULTTONEAREST));
    }
}

void HostWindow::setTitle(const QString& title)
{
    if (title == this->title()) {
        return;
    }
    SetWindowTextW(Handle(), title.toStdWString().c_str());
    emit titleChanged(title);
}

QString HostWindow::title() const
{
    const int length = GetWindowTextLengthW(Handle());
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(Handle(), text.data(), length + 1)));
    return QString::fromStdWString(text);
}

void HostWindow::show()
{
    ShowNormal();
}

void HostWindow::hide()
{
    ShowWindow(Handle(), SW_HIDE);
    // Hiding the native window alone leaves the content believing it is on screen: its animations
    // would run on and its pictures stay decoded all the while the game runs.
    m_root.hide();
}

void HostWindow::minimize()
{
    ShowWindow(Handle(), SW_MINIMIZE);
}

void HostWindow::close()
{
    PostMessageW(Handle(), WM_CLOSE, 0, 0);
}

bool HostWindow::isVisible() const
{
    return Handle() && IsWindowVisible(Handle());
}

void HostWindow::startDrag()
{
    // The press went to the content's window, which holds the mouse: give it up and let the
    // system move the whole window as if its caption had been pressed.
    ReleaseCapture();
    PostMessageW(Handle(), WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
}

LRESULT HostWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_COPYDATA: {
        auto arguments = win32::ReceiveHandOver(wparam, lparam);
        if (!arguments) {
            return FALSE;
        }
        QStringList handed;
        for (const std::string& argument : *arguments) {
            handed.append(QString::fromStdString(argument));
        }
        qCInfo(lcHost) << "hand-over received:" << handed.size() << "argument(s)";
        // The sender waits for this answer: the launcher acts on the arguments after it.
        QMetaObject::invokeMethod(
            this, [this, handed] { emit argumentsReceived(handed); }, Qt::QueuedConnection);
        return TRUE;
    }
    case WM_GETMINMAXINFO:
        if (!m_minimumSize.isEmpty()) {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            limits->ptMinTrackSize.x = qRound(m_minimumSize.width() * scale());
            limits->ptMinTrackSize.y = qRound(m_minimumSize.height() * scale());
        }
        return 0;
    case WM_SIZE: {
        const LRESULT result = Win32Window::HandleMessage(window, message, wparam, lparam);
        scheduleRegion();
        return result;
    }
    case WM_DPICHANGED:
    case WM_EXITSIZEMOVE:
    case WM_DISPLAYCHANGE:
    case WM_SETTINGCHANGE: {
        // Another monitor, another scale or another work area (a taskbar moved): the window fits again.
        const LRESULT result = Win32Window::HandleMessage(window, message, wparam, lparam);
        if (message == WM_SETTINGCHANGE && wparam != SPI_SETWORKAREA) {
            return result;
        }
        if (fitMonitor()) {
            resizeToScale();
            if (m_fit.factor() < 1.0) {
                centreOn(MonitorFromWindow(Handle(), MONITOR_DEFAULTTONEAREST));
            }
        }
        return result;
    }
    case WM_DESTROY: {
        const LRESULT result = Win32Window::HandleMessage(window, message, wparam, lparam);
        if (m_quitWhenDestroyed) {
            QCoreApplication::quit();
        }
        return result;
    }
    default:
        return Win32Window::HandleMessage(window, message, wparam, lparam);
    }
}

} // namespace velk
