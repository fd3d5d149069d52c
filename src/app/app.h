#pragma once

#include <memory>

#include <QWidget>

#include <qcoro/qcorotask.h>

#include "app/i18n/localizations.h"
#include "app/module/tray.h"

class QMenu;
class QSystemTrayIcon;

namespace velk {

class Navigator;
class TitleBar;
class WindowFrame;

// The root of the launcher's UI: the rounded window frame with its shadow, the title bar on
// top, and the navigator with the screens inside.
class MyApp : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMargin = 16;
    static constexpr int kRadius = 20;

    // The launcher speaks English; locale exists so that the Korean catalog can be shown too.
    explicit MyApp(WindowFrame* frame, Locale locale = {QStringLiteral("en"), QString()},
                   QWidget* parent = nullptr);
    ~MyApp() override;

    Navigator* navigator() const { return m_navigator; }
    WindowFrame* frame() const { return m_frame; }
    TitleBar* titleBar() const { return m_titleBar; }
    QString versionText() const { return m_versionText; }
    const TrayObjects& tray() const { return m_tray; }

    // The version without its build number, into the title bar.
    QCoro::Task<void> initVersion();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QCoro::Task<void> build(Locale locale);
    QRect borderRect() const;

    WindowFrame* m_frame;
    QString m_versionText;
    TitleBar* m_titleBar;
    Navigator* m_navigator;
    QWidget* m_cornerClip;
    std::unique_ptr<QMenu> m_trayMenu;
    TrayObjects m_tray;
};

} // namespace velk
