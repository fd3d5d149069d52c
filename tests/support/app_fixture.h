#pragma once

#include <memory>

#include <QTest>

#include "app/app.h"
#include "app/i18n/messages_all_locales.h"
#include "app/routes/custom_navigator.h"
#include "app/routes/navigator.h"
#include "host/host_window.h"
#include "support/dialog_answerer.h"

namespace velk::test {

// The launcher's real window with its root, shown. An inert fixture puts an empty screen in place of
// the splash screen before the splash can start, so that tests of other parts see no screen logic.
class AppFixture {
public:
    explicit AppFixture(Locale locale = {QStringLiteral("en"), QString()}, bool inert = true)
        : window(std::make_unique<HostWindow>())
    {
        window->Open(QStringLiteral("test"), QPoint(0, 0), QSize(1252, 784));
        i18n::resetMessages();
        root = new MyApp(window.get(), std::move(locale));
        window->setContent(root);
        answerer = std::make_unique<DialogAnswerer>(root->navigator());
        if (!root->navigator()->top()) {
            qFatal("the root did not open its first screen");
        }
        if (inert) {
            root->navigator()->replaceTop(new Route(QStringLiteral("/test"), Route::Kind::page, new QWidget));
        }
        window->QWidget::show();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get())) {
            qFatal("the launcher window did not become active");
        }
    }

    Navigator* navigator() const { return root->navigator(); }

    std::unique_ptr<HostWindow> window;
    MyApp* root = nullptr;
    std::unique_ptr<DialogAnswerer> answerer;
};

} // namespace velk::test
