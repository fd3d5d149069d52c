/*
 * Checks the launcher's widgets by building them directly, reading their resolved sizes and texts,
 * and sampling the pixels they paint. Slots that have a partner ending in _data run once per row
 * of its table; the others build their own case. Colour checks render the widget into an image and
 * allow small differences where a gradient is sampled. Input is simulated or signalled by hand,
 * and callbacks count or record what reaches them. The widgets are built anew in each run of a
 * slot, so the slots don't depend on one another's order.
 */
#include <cmath>

#include <QFontMetricsF>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "app/config/svg_icons.h"
#include "app/i18n/messages_all_locales.h"
#include "app/widgets/circular_progress.h"
#include "app/widgets/common/custom_button.h"
#include "app/widgets/common/custom_text.h"
#include "app/widgets/common/dropdown_button.h"
#include "app/widgets/common/text_input.h"
#include "app/widgets/content_wrapper.h"

using namespace velk;

// QTest stores table values by metatype, so this lets addColumn and QFETCH carry a ButtonType.
Q_DECLARE_METATYPE(velk::ButtonType)

namespace {
// Renders the widget afresh on each call, so a state change made just before is seen. The point is
// in logical pixels and is scaled to the image: at a ratio of 2, (60, 38) reads pixel (120, 76).
QColor pixelAt(QWidget* widget, QPoint point)
{
    return widget->grab().toImage().pixelColor(point * widget->devicePixelRatioF());
}
} // namespace

class TestWidgets : public QObject {
    Q_OBJECT
private slots:
    // One padding column serves both directions, because the defaults are the same vertically and
    // horizontally for these types.
    void buttonResolvesDefaults_data()
    {
        QTest::addColumn<ButtonType>("type");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("fontSize");
        QTest::addColumn<int>("radius");
        QTest::addColumn<int>("padding");
        QTest::newRow("gradient") << ButtonType::gradient << 40 << 20 << 12 << 8;
        QTest::newRow("text") << ButtonType::text << 20 << 14 << 0 << 0;
        QTest::newRow("widget") << ButtonType::widget << 40 << 20 << 0 << 0;
    }
    // Sets nothing but the label, so the sizes must come from the button's type. With no width
    // given the minimum is a square of the height, for example 40 x 40 for a gradient button.
    void buttonResolvesDefaults()
    {
        QFETCH(ButtonType, type);
        CustomButton button(type, ButtonOptions{.label = QStringLiteral("Run")});
        // QTEST compares with the named column of the current row, which saves a QFETCH for each
        // expected value.
        QTEST(button.resolvedHeight(), "height");
        QTEST(button.resolvedFontSize(), "fontSize");
        QTEST(button.resolvedRadius(), "radius");
        QTEST(button.resolvedVerticalPadding(), "padding");
        QTEST(button.resolvedHorizontalPadding(), "padding");
        QFETCH(int, height);
        QCOMPARE(button.resolvedMinimumSize(), QSize(height, height));
        QCOMPARE(button.minimumSizeHint(), QSize(height, height));
        // Takes the size from the size hint without showing the button, so the real height is
        // checked as well as the resolved one.
        button.adjustSize();
        QCOMPARE(button.height(), height);
        QTEST(button.labelText()->style().size, "fontSize");
        QCOMPARE(button.labelText()->style().maxLines, 1);
        QCOMPARE(button.labelText()->style().overflow, TextOverflow::ellipsis);
    }

    void buttonHonoursGivenSizes()
    {
        CustomButton button(ButtonType::gradient, ButtonOptions{.label = QStringLiteral("Install"),
                                                                .width = 240,
                                                                .height = 56,
                                                                .fontSize = 18,
                                                                .radius = 4,
                                                                .horizontalPadding = 2});
        QCOMPARE(button.resolvedMinimumSize(), QSize(240, 56));
        QCOMPARE(button.resolvedFontSize(), 18);
        QCOMPARE(button.resolvedRadius(), 4);
        QCOMPARE(button.resolvedHorizontalPadding(), 2);
        // Vertical padding is not among the options, so it keeps the gradient default of 8
        // although the horizontal one was set to 2: the two are resolved separately.
        QCOMPARE(button.resolvedVerticalPadding(), 8);
        button.show();
        QCOMPARE(button.size(), QSize(240, 56));
    }

    void buttonWithoutWidthFitsItsLabel()
    {
        CustomButton shortLabel(ButtonType::gradient, ButtonOptions{.label = QString()});
        CustomButton longLabel(ButtonType::gradient,
                               ButtonOptions{.label = QStringLiteral("Reinstall VELK WORLD right now")});
        QCOMPARE(shortLabel.sizeHint().width(), 40); // never narrower than it is high
        // A loose bound, since the exact text width depends on the fonts of the machine.
        QVERIFY(longLabel.sizeHint().width() > 200);
    }

    // Follows one button from disabled to enabled. Both states are checked twice: by the gradient
    // it resolves and by the colour it really paints.
    void disabledGradientButtonIsGreyAndIgnoresPresses()
    {
        int presses = 0;
        CustomButton button(ButtonType::gradient, ButtonOptions{.label = QStringLiteral("Run"),
                                                                .onPressed = [&presses] { ++presses; },
                                                                .width = 120,
                                                                .disabled = true});
        button.show();
        QCOMPARE(button.resolvedGradient(), GradientColors::grey());
        // Away from the label and the rounded corners: the fill itself.
        const QColor top = pixelAt(&button, QPoint(60, 1));
        const QColor bottom = pixelAt(&button, QPoint(60, 38));
        // 0x9B is 155, so a red of 152 to 158 passes; equal channels make it a true grey. The
        // tolerance is needed because row 1 may already lie a little way into the gradient.
        QVERIFY2(qAbs(top.red() - 0x9B) <= 3 && top.red() == top.green() && top.green() == top.blue(),
                 qPrintable(top.name()));
        QVERIFY2(qAbs(bottom.red() - 0x8C) <= 3, qPrintable(bottom.name()));
        // Qt's buttons react to a click and to the space key, so both ways in are tried.
        QTest::mouseClick(&button, Qt::LeftButton);
        QTest::keyClick(&button, Qt::Key_Space);
        QCOMPARE(presses, 0);

        button.setDisabled(false);
        QCOMPARE(button.resolvedGradient(), GradientColors::purple());
        QVERIFY(qAbs(pixelAt(&button, QPoint(60, 1)).blue() - 0xFC) <= 3);
        QTest::mouseClick(&button, Qt::LeftButton);
        // Exactly one: the presses refused while the button was disabled were not kept and
        // delivered later.
        QCOMPARE(presses, 1);
    }

    // The disabled rule must also hold for a button that shows a child widget in place of a label.
    // QTest sends the click to the button itself, so the child cannot be what stops it.
    void disabledWidgetButtonIgnoresPresses()
    {
        int presses = 0;
        CustomButton button(ButtonType::widget, ButtonOptions{.onPressed = [&presses] { ++presses; },
                                                              .disabled = true,
                                                              .child = new QLabel(QStringLiteral("icon"))});
        button.show();
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(presses, 0);
    }

    void pressedButtonIsLighter()
    {
        CustomButton button(ButtonType::gradient,
                            ButtonOptions{.label = QStringLiteral("Run"), .width = 120});
        button.show();
        // Both samples come from the same point, so whatever is drawn there, the pressed state is
        // the sole difference. Blue is not compared: the purple fill has it near 252 of 255 at its
        // top, which leaves little room to rise.
        const QColor idle = pixelAt(&button, QPoint(60, 20));
        button.setDown(true);
        const QColor pressed = pixelAt(&button, QPoint(60, 20));
        QVERIFY2(pressed.red() > idle.red() && pressed.green() > idle.green(),
                 qPrintable(idle.name() + " -> " + pressed.name()));
    }

    // An icon keeps its size in logical pixels at every screen scale; only its pixels grow.
    void svgIconSizeRule_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("100 %") << 1.0;
        QTest::newRow("150 %") << 1.5;
        QTest::newRow("200 %") << 2.0;
    }
    // At 150 % a 16 x 16 icon must have 24 x 24 pixels and still report 16 x 16 logical ones. The
    // 8 x 12 icon is not square, so swapped sides would show.
    void svgIconSizeRule()
    {
        QFETCH(qreal, ratio);
        const QPixmap bySize =
            CustomIcons::svgIcon(QStringLiteral("ic16close"), Qt::red, {16, 40, 50}, ratio);
        QCOMPARE(bySize.deviceIndependentSize().toSize(), QSize(16, 16));
        QCOMPARE(bySize.size(), QSize(16, 16) * ratio);
        const QPixmap byWidthHeight = CustomIcons::prev(Qt::red).pixmap(ratio);
        QCOMPARE(byWidthHeight.deviceIndependentSize().toSize(), QSize(8, 12));
        QCOMPARE(byWidthHeight.devicePixelRatio(), ratio);
        QCOMPARE(CustomIcons::notice().pixmap(ratio).deviceIndependentSize().toSize(), QSize(32, 32));
        const QPixmap token = CustomIcons::velkToken().pixmap(ratio);
        QCOMPARE(token.deviceIndependentSize().toSize(), QSize(24, 24));
        QCOMPARE(token.size(), QSize(24, 24) * ratio);
    }

    void svgIconIsTinted()
    {
        const QImage image = CustomIcons::close().pixmap(1.0).toImage();
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Half-transparent edge pixels are skipped, since their colour is subject to
                // rounding. The masks below drop the alpha byte and compare red, green and blue
                // alone.
                if (c.alpha() == 255) {
                    ++drawn;
                    QCOMPARE(c.rgb() & 0xFFFFFF, QColor(0xBEBEC0).rgb() & 0xFFFFFF);
                }
            }
        }
        // Without this an empty image would pass, because the loop would have compared nothing.
        QVERIFY(drawn > 10);
    }

    // Equal labels count as one choice: "qa" stands at 1 and 2, so picking 2 reports 1, while
    // "dev" still reports 3. Choosing the current entry again is reported too. The signal is
    // emitted by hand, so no popup has to open.
    void dropdownReportsFirstOccurrence()
    {
        QList<int> reported;
        SimpleDropdownButton dropdown(QStringLiteral("qa"), {"live", "qa", "qa", "dev"},
                                      [&reported](int index) { reported.append(index); });
        QCOMPARE(dropdown.currentIndex(), 1);
        emit dropdown.activated(2);
        emit dropdown.activated(1);
        emit dropdown.activated(3);
        QCOMPARE(reported, QList<int>({1, 1, 3}));
    }

    void passwordInputHidesCharacters()
    {
        TextInput password(InputType::password);
        password.setText(QStringLiteral("Secret#123"));
        QCOMPARE(password.echoMode(), QLineEdit::Password);
        // Ten characters typed, ten bullets shown. The mask character is pinned because a line
        // edit otherwise takes it from the style.
        QCOMPARE(password.displayText(), QString(10, QChar(0x2022)));
        TextInput plain;
        plain.setText(QStringLiteral("player01"));
        QCOMPARE(plain.displayText(), QStringLiteral("player01"));
    }

    void textKeepsItsLineDistance()
    {
        // The height is a factor of the font size: 18 * (32 / 18) gives a line distance of 32, and
        // three lines make 96.
        CustomText text(QStringLiteral("one\ntwo\nthree"), TextStyle{.size = 18, .height = 32.0 / 18});
        QCOMPARE(text.lineDistance(), 32.0);
        QCOMPARE(text.sizeHint().height(), 96);
        // One line of a 14 px text with line distance 1: the line box and room for the glyphs.
        CustomText cut(QStringLiteral("one\ntwo\nthree"), TextStyle{.maxLines = 1});
        // The larger of the two counts, rounded up: a font 16.4 high would give 17, not 14, so the
        // glyphs are not cut off.
        QCOMPARE(cut.sizeHint().height(),
                 static_cast<int>(std::ceil(std::max(14.0, QFontMetricsF(cut.font()).height()))));
    }

    void busyViewShowsProgressOnlyWhenGiven()
    {
        // The notice compared at the end comes from messages shared by the whole process, so they
        // are reset before the widget is built.
        i18n::resetMessages();
        CustomCircularProgress busy;
        // isVisible is false for a child of a hidden parent, so without show the first check would
        // pass for the wrong reason.
        busy.show();
        QVERIFY(!busy.percentText()->isVisible());
        busy.setProgress(QStringLiteral("42.5"));
        QVERIFY(busy.percentText()->isVisible());
        QCOMPARE(busy.percentText()->text(), QStringLiteral("42.5%"));
        QCOMPARE(busy.noticeText()->text(), QStringLiteral("업데이트가 완료되면 런처가 재실행됩니다."));
    }

    void contentWrapperRoundsOneBottomCorner_data()
    {
        QTest::addColumn<bool>("onRight");
        QTest::newRow("left") << false;
        QTest::newRow("right") << true;
    }
    // The rounded corner is on the side named by the row; the opposite one must still show the
    // panel colour at its edge. For the rounded one any other colour will do.
    void contentWrapperRoundsOneBottomCorner()
    {
        QFETCH(bool, onRight);
        QWidget host;
        host.resize(200, 120);
        auto* wrapper = new ContentWrapper(nullptr, onRight, 100, &host);
        wrapper->setGeometry(0, 0, 200, 100);
        host.show();
        const QImage image = wrapper->grab().toImage();
        const QPoint bottomLeft(1, 98);
        const QPoint bottomRight(198, 98);
        const QColor panel(0x22263A);
        QCOMPARE(image.pixelColor(onRight ? bottomLeft : bottomRight).rgb(), panel.rgb());
        QVERIFY(image.pixelColor(onRight ? bottomRight : bottomLeft).rgb() != panel.rgb());
        QCOMPARE(image.pixelColor(QPoint(1, 1) * image.devicePixelRatio()).alpha(), 255);
    }

    // The panel's soft shadow falls below it, through its cut corner too, goes where the panel goes
    // and shows only while the panel does.
    void contentWrapperCastsItsShadowBelow_data()
    {
        QTest::addColumn<bool>("onRight");
        QTest::newRow("left") << false;
        QTest::newRow("right") << true;
    }
    // Works on a pure white host, where a grey of 255 means neither panel nor shadow. The panel
    // first covers x 20 to 219 and y 20 to 119, and the sample points follow from that.
    void contentWrapperCastsItsShadowBelow()
    {
        QFETCH(bool, onRight);
        QWidget host;
        host.resize(240, 200);
        QPalette white = host.palette();
        white.setColor(QPalette::Window, Qt::white);
        host.setPalette(white);
        host.setAutoFillBackground(true);
        auto* wrapper = new ContentWrapper(nullptr, onRight, 100, &host);
        wrapper->setGeometry(20, 20, 200, 100);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Grabs the host, not the panel, because the shadow lies outside the panel's own
        // rectangle. A new grab per call picks up each move and resize.
        const auto grey = [&host](int x, int y) {
            const QImage image = host.grab().toImage();
            return qGray(image.pixel(QPoint(x, y) * image.devicePixelRatio()));
        };

        // Three pixels below the panel there is shadow, lighter than the panel itself; 8 above and
        // 20 below there is none.
        QVERIFY2(grey(120, 122) < 235 && grey(120, 122) > 120, qPrintable(QString::number(grey(120, 122))));
        QCOMPARE(grey(120, 12), 255);
        QCOMPARE(grey(120, 140), 255);
        QVERIFY(grey(onRight ? 218 : 21, 118) < 255);
        // The square corner shows the panel: 0x22263A has a grey of about 39, well under 60.
        QVERIFY(grey(onRight ? 21 : 218, 118) < 60);

        // The panel now covers y 60 to 159. Row 162 takes the shadow, and row 122, shadow before,
        // lies inside the panel.
        wrapper->move(20, 60);
        QVERIFY(grey(120, 162) < 235);
        QVERIFY(grey(120, 122) < 60);
        QCOMPARE(grey(120, 52), 255);
        // With a height of 60 the panel ends at row 119 again, so the shadow must return to row
        // 122 and leave row 162.
        wrapper->setFixedHeight(60);
        QVERIFY(grey(120, 122) < 235);
        QCOMPARE(grey(120, 162), 255);
        wrapper->hide();
        QCOMPARE(grey(120, 122), 255);
    }
};

// Widgets need a QApplication, which this main creates before the slots run.
QTEST_MAIN(TestWidgets)
#include "test_widgets.moc"
