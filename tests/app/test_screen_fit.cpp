// The launcher's window on a 1920 × 1080 laptop screen beside a 3840 × 2160 monitor, at the display
// scale CTest asks for (QT_SCALE_FACTOR, or the screens' dpi): where the window at that scale is larger than
// the screen's work area, its content is drawn at the largest scale that fits, centred; elsewhere nothing
// changes.
#include <memory>

#include <QAccessible>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <qpa/qplatformwindow.h>

#include "app/main.h"
#include "host/screen_fit.h"
#include "support/app_fixture.h"

using namespace velk;

namespace {

QScreen* screenNamed(const QString& name)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name) {
            return screen;
        }
    }
    return nullptr;
}

// The window's place on the screens in device pixels, as the system holds it.
QRect deviceGeometry(const QWidget* window)
{
    return window->windowHandle()->handle()->geometry();
}

// The scale asked for by the person (QT_SCALE_FACTOR) times the screens' own (their dpi).
qreal askedScale()
{
    return qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble() *
           qEnvironmentVariable("VELK_SCREEN_DPI", QStringLiteral("96")).toDouble() / 96.0;
}

bool fitsAsItIs(QSize screen)
{
    return kWindowSize.width() * askedScale() <= screen.width() &&
           kWindowSize.height() * askedScale() <= screen.height();
}

} // namespace

class TestScreenFit : public QObject {
    Q_OBJECT
private slots:
    void factorToFit_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("workArea");
        QTest::addColumn<bool>("shrinks");
        QTest::newRow("100 % on 1920 × 1080") << 1.0 << QSize(1920, 1080) << false;
        QTest::newRow("125 % on 1920 × 1080") << 1.25 << QSize(1920, 1080) << false;
        QTest::newRow("150 % on 1920 × 1080") << 1.5 << QSize(1920, 1080) << true;
        QTest::newRow("150 % on 1920 × 1040, a taskbar below") << 1.5 << QSize(1920, 1040) << true;
        QTest::newRow("200 % on 1920 × 1080") << 2.0 << QSize(1920, 1080) << true;
        QTest::newRow("200 % on 3840 × 2160") << 2.0 << QSize(3840, 2160) << false;
        QTest::newRow("100 % on 1366 × 728, too narrow and too low") << 1.0 << QSize(1366, 728) << true;
        QTest::newRow("100 % on 1200 × 1000, too narrow only") << 1.0 << QSize(1200, 1000) << true;
        QTest::newRow("exactly the window") << 1.5 << QSize(1878, 1176) << false;
    }
    void factorToFit()
    {
        QFETCH(double, scale);
        QFETCH(QSize, workArea);
        QFETCH(bool, shrinks);
        const qreal factor = ScreenFit::factorToFit(kWindowSize, scale, workArea);
        if (!shrinks) {
            QCOMPARE(factor, 1.0);
            return;
        }
        QVERIFY(factor < 1.0);
        // It fits, whole pixels rounded as the system rounds them, and a pixel more would not.
        const QSize device(qRound(kWindowSize.width() * scale * factor),
                           qRound(kWindowSize.height() * scale * factor));
        QVERIFY2(workArea.expandedTo(device) == workArea,
                 qPrintable(QStringLiteral("%1 × %2").arg(device.width()).arg(device.height())));
        QVERIFY(device.width() >= workArea.width() - 1 || device.height() >= workArea.height() - 1);
    }

    // Through a screen reader's eyes too: a control's place is where it is drawn.
    void windowFitsTheLaptopAndFollowsTheScreens()
    {
        QScreen* laptop = screenNamed(QStringLiteral("laptop"));
        QScreen* monitor = screenNamed(QStringLiteral("monitor"));
        if (!laptop || !monitor) {
            QSKIP("needs the screens of screens_fit.json");
        }
        const QRect laptopArea = ScreenFit::deviceWorkArea(laptop);
        QCOMPARE(laptopArea.size(), QSize(1920, 1080));

        test::AppFixture app;
        HostWindow* window = app.window.get();
        // As the launcher has it: no frame of the system's around the window.
        window->setFrameless();
        window->QWidget::show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->move(laptop->availableGeometry().topLeft() + QPoint(10, 10));
        QTRY_COMPARE(window->screen(), laptop);
        window->setSize(kWindowSize);

        const bool fits = fitsAsItIs(laptopArea.size());
        QCOMPARE(window->fitFactor() < 1.0, !fits);
        QTRY_VERIFY2(laptopArea.contains(deviceGeometry(window)),
                     qPrintable(QStringLiteral("%1 × %2 at %3, %4")
                                    .arg(deviceGeometry(window).width())
                                    .arg(deviceGeometry(window).height())
                                    .arg(deviceGeometry(window).x())
                                    .arg(deviceGeometry(window).y())));
        // Its layout as it is, only drawn smaller: the same logical size, a finer device pixel ratio.
        QCOMPARE(window->size(), kWindowSize);
        QCOMPARE(app.root->size(), kWindowSize);
        // The toolkit keeps the ratio to a few binary places.
        QVERIFY(qAbs(window->devicePixelRatioF() - askedScale() * window->fitFactor()) < 0.001);
        if (fits) {
            QCOMPARE(deviceGeometry(window).size(), kWindowSize * askedScale());
        } else {
            // Centred on the work area, and as large as it may be.
            QVERIFY(qAbs(deviceGeometry(window).center().x() - laptopArea.center().x()) <= 1);
            QVERIFY(qAbs(deviceGeometry(window).center().y() - laptopArea.center().y()) <= 1);
            QVERIFY(deviceGeometry(window).height() >= laptopArea.height() - 1);
            // Drawn for its device pixels: a grab holds as many as the window has.
            const QPixmap drawn = window->grab();
            QCOMPARE(drawn.size(), deviceGeometry(window).size());
            const QString folder = qEnvironmentVariable("VELK_SCALING_SCREENS");
            if (!folder.isEmpty()) {
                drawn.save(folder + QStringLiteral("/fitted-laptop.png"));
            }
        }

        // A control found by its name is pressed where it is.
        QAccessibleInterface* minimise = nullptr;
        for (QWidget* control : window->findChildren<QWidget*>()) {
            QAccessibleInterface* candidate = QAccessible::queryAccessibleInterface(control);
            if (candidate && candidate->role() == QAccessible::PushButton &&
                candidate->text(QAccessible::Name) == QStringLiteral("Minimise")) {
                minimise = candidate;
            }
        }
        QVERIFY(minimise);
        const QRect place = minimise->rect();
        QVERIFY(window->geometry().contains(place));
        QWidget* hit = QApplication::widgetAt(place.center());
        QVERIFY(hit);
        QCOMPARE(QAccessible::queryAccessibleInterface(hit)->text(QAccessible::Name),
                 QStringLiteral("Minimise"));

        // To a screen where it fits: the whole size again, and the laptop back at its own scale.
        window->move(monitor->geometry().topLeft() + QPoint(40, 40));
        QTRY_COMPARE(window->screen(), monitor);
        QTRY_COMPARE(window->fitFactor(), 1.0);
        QTRY_COMPARE(deviceGeometry(window).size(), kWindowSize * askedScale());
        QCOMPARE(window->devicePixelRatioF(), askedScale());
        QCOMPARE(laptop->devicePixelRatio(), askedScale());

        // And back: it fits again.
        window->move(laptop->availableGeometry().topLeft() + QPoint(10, 10));
        QTRY_COMPARE(window->screen(), laptop);
        QTRY_COMPARE(window->fitFactor() < 1.0, !fits);
        QTRY_VERIFY(laptopArea.contains(deviceGeometry(window)));
        QCOMPARE(window->size(), kWindowSize);
    }

    // A window that never asked for its size (every other test's fixture) is left as it is.
    void windowWithoutAskedSizeIsLeftAlone()
    {
        test::AppFixture app;
        QCOMPARE(app.window->fitFactor(), 1.0);
        QCOMPARE(app.window->devicePixelRatioF(), askedScale());
    }
};

QTEST_MAIN(TestScreenFit)
#include "test_screen_fit.moc"
