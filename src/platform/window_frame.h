#pragma once

#include <functional>

#include <QSize>
#include <QString>

class QWidget;

namespace velk {

// The launcher's top-level window as the application module sees it. The host implements it over
// its frameless, translucent window; the module never touches the window object itself.
class WindowFrame {
public:
    virtual ~WindowFrame() = default;

    // The application root, stretched over the whole window. The frame takes ownership.
    virtual void setContent(QWidget* root) = 0;
    virtual QWidget* content() const = 0;

    // Runs once, after the content has been drawn for the first time.
    virtual void afterFirstFrame(std::function<void()> action) = 0;

    // The launcher draws its own rounded frame and shadow.
    virtual void setFrameless() = 0;
    virtual void setTransparentBackground() = 0;

    virtual void setMinimumSize(QSize size) = 0;
    virtual void setSize(QSize size) = 0;
    virtual void setTitle(const QString& title) = 0;
    virtual QString title() const = 0;

    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void minimize() = 0;
    // Closing the window ends the launcher.
    virtual void close() = 0;
    virtual bool isVisible() const = 0;

    // Lets the window manager move the window with the pointer that is pressed now.
    virtual void startDrag() = 0;
};

} // namespace velk
