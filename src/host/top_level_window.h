#pragma once

#include <QWidget>

namespace velk {

// The host's top-level window object. It keeps the names of the launcher's native window so that
// every platform's host reads alike; here it is a Qt top-level widget.
class Win32Window : public QWidget {
    Q_OBJECT
public:
    Win32Window();
    ~Win32Window() override;

    // Makes the window, hidden: size in logical pixels, centred on the screen that holds the
    // pointer (origin is where it would go without that). Returns what AfterCreate says.
    bool Open(const QString& title, QPoint origin, QSize size);
    bool ShowNormal();
    void DestroyFrame();
    // The content fills the whole window and takes the keyboard focus.
    void AttachContent(QWidget* child);
    void SetQuitWhenDestroyed(bool quit) { m_quitWhenDestroyed = quit; }
    QRect ClientArea() const { return rect(); }

signals:
    // The window is gone; with quit-when-destroyed the launcher ends.
    void destroyedFrame();

protected:
    virtual bool AfterCreate() { return true; }
    virtual void BeforeDestroy() {}

    void closeEvent(QCloseEvent* event) override;

private:
    bool m_quitWhenDestroyed = false;
    bool m_destroyed = false;
};

} // namespace velk
