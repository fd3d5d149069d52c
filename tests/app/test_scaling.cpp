// The screens at the display scale this program runs under (QT_SCALE_FACTOR; CTest runs it at 100,
// 125, 150 and 200 %, and once on screens of several scales): pictures drawn at the screen's device
// pixels, no text cut.
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "support/wait.h"

#include "app/app_preference/app_instance.h"
#include "app/module/auth.h"
#include "app/module/client_patch.h"
#include "app/module/login_link.h"
#include "app/page/launcher_main.h"
#include "app/page/login.h"
#include "app/routes/custom_navigator.h"
#include "app/widgets/common/circle_image.h"
#include "app/widgets/common/custom_dialog.h"
#include "app/widgets/common/custom_text.h"
#include "app/widgets/network_image.h"
#include "platform/task.h"
#include "sim/services.h"
#include "support/app_fixture.h"
#include "support/sim_hosts.h"
#include "support/test_home.h"

using namespace velk;

namespace {

QSize deviceSize(QSize logical, qreal ratio)
{
    return QSize(static_cast<int>(std::ceil(logical.width() * ratio)),
                 static_cast<int>(std::ceil(logical.height() * ratio)));
}

// Black and white stripes one pixel wide.
QImage stripes(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            image.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        }
    }
    return image;
}

// Black and white squares one pixel wide: half grey once shrunk evenly.
QImage checkerboard(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            image.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        }
    }
    return image;
}

bool isShown(const QWidget* widget, const QWidget* window)
{
    return widget->isVisibleTo(window) && !widget->size().isEmpty();
}

QScreen* screenNamed(const QString& name)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name) {
            return screen;
        }
    }
    return nullptr;
}

// The labels of the window that show a picture.
QList<const QLabel*> shownPictures(const QWidget* window)
{
    QList<const QLabel*> shown;
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->pixmap().isNull() && isShown(label, window)) {
            shown << label;
        }
    }
    return shown;
}

// The shown pictures that are not drawn for the window's screen now, or that no longer fit their
// label.
QStringList picturesNotForTheScreen(const QWidget* window)
{
    const qreal ratio = window->devicePixelRatioF();
    QStringList wrong;
    for (const QLabel* label : shownPictures(window)) {
        const QPixmap pixmap = label->pixmap();
        const QSizeF logical = pixmap.deviceIndependentSize();
        if (pixmap.devicePixelRatio() != ratio || logical.width() > label->width() ||
            logical.height() > label->height()) {
            wrong << QStringLiteral("%1 in %2: ratio %3, %4 × %5")
                         .arg(label->objectName(), label->parentWidget()->metaObject()->className())
                         .arg(pixmap.devicePixelRatio())
                         .arg(logical.width())
                         .arg(logical.height());
        }
    }
    return wrong;
}

} // namespace

class TestScaling : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        test::startServices(m_services, "5");
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0+1"));
        m_services.setPatchInfo("live",
                                sim::PatchInfo{sim::PatchEntry{"http://127.0.0.1:1/x", "1.0.0+1"}, {}});
        // An installed client the services announce, so that the main screen settles on Run.
        QDir().mkpath(m_client.path() + QStringLiteral("/Data"));
        QFile file(m_client.path() + QStringLiteral("/Data/a.pak"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("client");
        file.close();
        m_services.addClientVersion("1.0.3", m_client.path().toStdString());
        const QString base = m_home.path() + QStringLiteral("/Games/velk_world");
        QDir().mkpath(base);
        QFile version(base + QStringLiteral("/client_1.0.3.txt"));
        QVERIFY(version.open(QIODevice::WriteOnly));
        version.close();
        test::waitFor(AppInstance::setDownloadPath(base));
        ClientPatchModule::reset();
    }

    void cleanup()
    {
        m_app.reset();
        AuthModule::reset();
    }

    // The program really runs at the scale CTest asked for; otherwise the cases below prove nothing.
    void runsAtTheAskedScale()
    {
        m_app = std::make_unique<test::AppFixture>();
        const qreal asked = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
        QCOMPARE(m_app->window->devicePixelRatioF(), asked);
    }

    // A picture is drawn 1:1 onto the screen's pixels: one made for the box's device pixels keeps
    // its finest lines, and a much larger one shrinks evenly instead of showing a few of its pixels.
    void coverImageDrawsDevicePixels_data()
    {
        QTest::addColumn<double>("enlarge");
        QTest::addColumn<bool>("fine");
        QTest::newRow("at the box's device pixels stays sharp") << 1.0 << true;
        QTest::newRow("four times larger shrinks evenly") << 4.0 << false;
        QTest::newRow("3.3 times larger shrinks evenly") << 3.3 << false;
    }
    void coverImageDrawsDevicePixels()
    {
        QFETCH(double, enlarge);
        QFETCH(bool, fine);
        m_app = std::make_unique<test::AppFixture>();
        auto* image = new CoverImage;
        m_app->navigator()->replaceTop(new Route(QStringLiteral("/test"), Route::Kind::page, image));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QVERIFY(!image->size().isEmpty());
        const qreal ratio = image->devicePixelRatioF();
        const QSize device = deviceSize(image->size(), ratio);
        image->setImage(fine ? stripes(device * enlarge) : checkerboard(device * enlarge));

        const QImage shown = image->shownImage(ratio);
        QCOMPARE(shown.size(), device);
        QCOMPARE(shown.devicePixelRatio(), ratio);

        const QImage grabbed = image->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(grabbed.size(), deviceSize(image->size(), ratio));
        // Away from the edges, where the window's own rounding may blend.
        int worst = 0;
        for (int y = 8; y < grabbed.height() - 8; y += 3) {
            for (int x = 8; x < grabbed.width() - 8; ++x) {
                const int grey = qGray(grabbed.pixel(x, y));
                worst = std::max(worst, fine ? std::min(grey, 255 - grey) : std::abs(grey - 128));
            }
        }
        QVERIFY2(worst <= (fine ? 8 : 24), qPrintable(QStringLiteral("off by %1").arg(worst)));
    }

    // Every picture of the login and the main screen is drawn at the screen's device pixels, and
    // every text has the room its lines need.
    void screensAreSharpAndUncut_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("language");
        QTest::newRow("login, English") << "login"
                                        << "en";
        QTest::newRow("login, Korean") << "login"
                                       << "ko";
        QTest::newRow("main, English") << "main"
                                       << "en";
        QTest::newRow("main, Korean") << "main"
                                      << "ko";
    }
    void screensAreSharpAndUncut()
    {
        QFETCH(QString, screen);
        QFETCH(QString, language);
        m_app = std::make_unique<test::AppFixture>(Locale{language, QString()});
        QWidget* page = screen == QLatin1String("login") ? static_cast<QWidget*>(showLogin()) : showMain();
        QVERIFY(page);
        QWidget* window = m_app->window.get();
        const qreal ratio = window->devicePixelRatioF();

        int pictures = 0;
        for (const QLabel* label : page->findChildren<QLabel*>()) {
            const QPixmap pixmap = label->pixmap();
            if (pixmap.isNull() || !isShown(label, window)) {
                continue;
            }
            ++pictures;
            QCOMPARE(pixmap.devicePixelRatio(), ratio);
            const QSizeF logical = pixmap.deviceIndependentSize();
            QVERIFY2(logical.width() <= label->width() && logical.height() <= label->height(),
                     qPrintable(label->objectName()));
        }
        for (const CoverImage* image : page->findChildren<CoverImage*>()) {
            if (image->image().isNull() || !isShown(image, window)) {
                continue;
            }
            ++pictures;
            QCOMPARE(image->shownImage(ratio).size(), deviceSize(image->size(), ratio));
        }
        for (const CircleImage* image : page->findChildren<CircleImage*>()) {
            if (!isShown(image, window)) {
                continue;
            }
            ++pictures;
            QCOMPARE(image->shownImage(ratio).size(), deviceSize(image->size(), ratio));
            QCOMPARE(image->shownImage(ratio).devicePixelRatio(), ratio);
        }
        QVERIFY(pictures > 0);

        int texts = 0;
        QStringList cut;
        for (const CustomText* text : page->findChildren<CustomText*>()) {
            if (text->text().isEmpty() || !isShown(text, window)) {
                continue;
            }
            ++texts;
            // An ellipsis is the text's own way to end early; any other text shows all its lines.
            TextStyle whole = text->style();
            if (whole.overflow != TextOverflow::ellipsis) {
                whole.maxLines = 0;
            }
            const CustomText measured(text->text(), whole);
            const int needed = measured.heightForWidth(text->width());
            // The glyph box is rounded up to whole pixels: a fraction of a pixel past the widget
            // holds no ink. A line that does not fit is a line distance past it.
            if (needed > text->height() + 1) {
                cut << QStringLiteral("\"%1\" needs %2 px, has %3 × %4")
                           .arg(text->text())
                           .arg(needed)
                           .arg(text->width())
                           .arg(text->height());
            }
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        QVERIFY(texts > 0);

        const QString folder = qEnvironmentVariable("VELK_SCALING_SCREENS");
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            window->grab().save(QStringLiteral("%1/%2-%3-%4.png")
                                    .arg(folder, screen, language)
                                    .arg(std::lround(ratio * 100)));
        }
    }

    // A window dragged between screens of different scales draws its icons again for the screen it
    // is on: pixels drawn for the first screen would be blurred on a finer one. Only the run on
    // several screens has the screens to drag to.
    void iconsFollowTheWindowsScreen_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QStringList>("stops");
        QTest::newRow("login with a dialog, 100 → 200 → 100 %")
            << "login" << QStringList{"laptop", "monitor", "laptop"};
        QTest::newRow("main, 100 → 150 → 200 %") << "main" << QStringList{"laptop", "projector", "monitor"};
    }
    void iconsFollowTheWindowsScreen()
    {
        QFETCH(QString, screen);
        QFETCH(QStringList, stops);
        for (const QString& stop : stops) {
            if (!screenNamed(stop)) {
                QSKIP("needs the screens of the several-screen run");
            }
        }
        m_app = std::make_unique<test::AppFixture>();
        const bool login = screen == QLatin1String("login");
        QVERIFY(login ? static_cast<QWidget*>(showLogin()) : showMain());
        std::optional<QCoro::Task<bool>> dialog;
        if (login) {
            dialog = CustomDialog::show(m_app->navigator(), QStringLiteral("Paused."), DialogType::alert,
                                        DialogOptions().dismissible(false).withIcon());
            QTRY_VERIFY(m_app->answerer->openDialog());
        }
        QWidget* window = m_app->window.get();
        QVERIFY(!shownPictures(window).isEmpty());

        for (const QString& stop : stops) {
            QScreen* target = screenNamed(stop);
            window->move(target->geometry().topLeft() + QPoint(20, 20));
            QTRY_COMPARE(window->screen(), target);
            QCOMPARE(window->devicePixelRatioF(), target->devicePixelRatio());
            QTRY_VERIFY2(picturesNotForTheScreen(window).isEmpty(),
                         qPrintable(stop + QStringLiteral(": ") +
                                    picturesNotForTheScreen(window).join(QStringLiteral("; "))));
        }

        if (dialog) {
            m_app->answerer->answerOpen(test::DialogAnswerer::Answer::confirm);
            QVERIFY(test::waitFor(std::move(*dialog)));
        }
    }

private:
    LoginPage* showLogin()
    {
        startTask(CustomNavigator::instance().replace(QStringLiteral("/app/login")));
        auto* page = qobject_cast<LoginPage*>(m_app->navigator()->top()->widget());
        if (!page || !QTest::qWaitFor([page] { return !page->isBusy(); })) {
            return nullptr;
        }
        QTest::qWait(100);
        return page;
    }

    LauncherMainPage* showMain()
    {
        const LoginLink login =
            LoginLink::parse(QString::fromStdString(m_services.issueLoginLink("live", "player01")));
        AuthModule::setCurrentEnv(login.environment);
        AuthModule::setAccessKey(login.accessKey);
        auto* page = new LauncherMainPage;
        m_app->navigator()->replaceTop(new Route(QStringLiteral("/app/main"), Route::Kind::page, page));
        const bool settled = QTest::qWaitFor(
            [page] {
                if (page->isBusy() || !page->balance()) {
                    return false;
                }
                for (const NetworkImage* image : page->findChildren<NetworkImage*>()) {
                    if (image->state() == NetworkImage::State::loading) {
                        return false;
                    }
                }
                return true;
            },
            10000);
        return settled ? page : nullptr;
    }

    test::TestHome m_home;
    QTemporaryDir m_client;
    sim::Services m_services;
    std::unique_ptr<test::AppFixture> m_app;
};

QTEST_MAIN(TestScaling)
#include "test_scaling.moc"
