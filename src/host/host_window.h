#pragma once

#include <functional>
#include <vector>

#include <QPointer>

#include "host/first_frame.h"
#include "host/screen_fit.h"
#include "host/top_level_window.h"
#include "platform/window_frame.h"

namespace velk {

// The launcher's window with the module's content. It stays hidden until the content has drawn
// its first frame (painted completely, offscreen), then shows itself.
class HostWindow : public Win32Window, public WindowFrame {
    Q_OBJECT
public:
    HostWindow();

    void setContent(QWidget* root) override;
    QWidget* content() const override { return m_content; }
    void afterFirstFrame(std::function<void()> action) override;
    void setFrameless() override;
    void setTransparentBackground() override;
    void setMinimumSize(QSize size) override;
    void setSize(QSize size) override;
    void setTitle(const QString& title) override;
    QString title() const override { return windowTitle(); }
    void show() override;
    void hide() override;
    void minimize() override;
    void close() override;
    bool isVisible() const override { return QWidget::isVisible(); }
    void startDrag() override;

    bool hasDrawnFirstFrame() const { return m_firstFrame.isDrawn(); }
    // The factor the content is drawn at below its screen's scale so that the window fits the work
    // area (1 where it fits as it is).
    qreal fitFactor() const { return m_fit.factor(); }

signals:
    void titleChanged(const QString& title);

protected:
    bool AfterCreate() override;
    void BeforeDestroy() override;
    bool event(QEvent* event) override;

private:
    void drawFirstFrame();
    void watchScreen();
    void scheduleFit();
    void fitScreen();

    QPointer<QWidget> m_content;
    FirstFrame m_firstFrame;
    ScreenFit m_fit;
    // The size the module asked for, in logical pixels; the window fits it to its screen.
    QSize m_wantedSize;
    QPointer<QScreen> m_watchedScreen;
    bool m_fitScheduled = false;
};

} // namespace velk
