#pragma once

#include <functional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "platform/window_frame.h"

namespace velk {

// The launcher's top-level window. It stays hidden until the module shows it, and counts as
// having drawn its first frame once its content has been painted completely, offscreen.
class HostWindow : public QWidget, public WindowFrame {
    Q_OBJECT
public:
    HostWindow(const QString& initialTitle, QPoint origin, QSize size);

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

    bool hasDrawnFirstFrame() const { return m_firstFrameDrawn; }

signals:
    // The window was closed: the launcher ends.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void scheduleFirstFrame();
    void drawFirstFrame();

    QPointer<QWidget> m_content;
    std::vector<std::function<void()>> m_firstFrameActions;
    bool m_firstFrameDrawn = false;
    bool m_firstFrameScheduled = false;
};

} // namespace velk
