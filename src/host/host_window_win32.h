#pragma once

#include <functional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "host/first_frame.h"
#include "host/screen_fit.h"
#include "platform/win32/win32_window.h"
#include "platform/window_frame.h"

namespace velk {

// The launcher's window on Windows: a native window of the launcher's class (the one a second
// start finds by its title, with the program's icon and the system theme) that holds the module's
// Qt content as a child window over its whole client area. Hidden until the content has drawn its
// first frame. A translucent background becomes a window region of the content's opaque part: a
// child window cannot be see-through, so the soft shadow around the frame is not shown here.
class HostWindow : public QObject, public win32::Win32Window, public WindowFrame {
    Q_OBJECT
public:
    HostWindow();
    ~HostWindow() override;

    // Makes the window, hidden, with size in logical pixels, centred on the screen that holds the
    // pointer.
    bool Open(const QString& title, QPoint origin, QSize size);
    bool ShowNormal();
    void SetQuitWhenDestroyed(bool quit) { m_quitWhenDestroyed = quit; }

    void setContent(QWidget* root) override;
    QWidget* content() const override { return m_content; }
    void afterFirstFrame(std::function<void()> action) override;
    void setFrameless() override;
    void setTransparentBackground() override;
    void setMinimumSize(QSize size) override;
    void setSize(QSize size) override;
    void setTitle(const QString& title) override;
    QString title() const override;
    void show() override;
    void hide() override;
    void minimize() override;
    void close() override;
    bool isVisible() const override;
    void startDrag() override;

    bool hasDrawnFirstFrame() const { return m_firstFrame.isDrawn(); }
    // The factor the content is drawn at below its monitor's scale so that the window fits the work
    // area (1 where it fits as it is).
    qreal fitFactor() const { return m_fit.factor(); }

signals:
    void titleChanged(const QString& title);
    // A second start handed its arguments over.
    void argumentsReceived(const QStringList& arguments);

protected:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool AfterCreate() override;
    void BeforeDestroy() override;

private:
    // Logical to physical pixels for the content: the monitor's scale, lowered where the window
    // would not fit its work area.
    qreal scale() const;
    qreal monitorScale() const;
    void centre();
    void centreOn(HMONITOR monitor);
    // Fits the window's asked size to the work area of its monitor; true when its scale changed.
    bool fitMonitor();
    void resizeToScale();
    void fitContent();
    void drawFirstFrame();
    QImage drawContent();
    void scheduleRegion();
    void updateRegion();

    QWidget m_root;
    QPointer<QWidget> m_content;
    FirstFrame m_firstFrame;
    QSize m_minimumSize;
    ScreenFit m_fit;
    // The size the module asked for, in logical pixels.
    QSize m_wantedSize;
    bool m_translucent = false;
    bool m_regionScheduled = false;
    bool m_quitWhenDestroyed = false;
};

} // namespace velk
