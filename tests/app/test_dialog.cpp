/*
 * Opens CustomDialog in an app fixture and checks the result its task yields for the ways it can
 * close, as well as its labels, colours, layout, focus and stacking. Showing a dialog puts a route
 * on the navigator, and the fixture's answerer plays the user. answerNext() is called before
 * show(), for a test that waits for the result at once; answerOpen() acts on a dialog that is
 * already open. Tests that look into the view keep the task pending, wait for openDialog(), and
 * have to answer before they wait for the task, since the answer is what ends it.
 */
#include <QLineEdit>
#include <QTest>

#include <qcoro/qcorotask.h>

#include "support/wait.h"

#include "app/widgets/common/custom_text.h"
#include "support/app_fixture.h"

using namespace velk;
using Answer = test::DialogAnswerer::Answer;

// Makes the two enums usable as column types in QTest data tables. The macro belongs outside any
// namespace, hence the full names.
Q_DECLARE_METATYPE(velk::DialogType)
Q_DECLARE_METATYPE(velk::test::DialogAnswerer::Answer)

namespace {
// Reads one pixel from a rendering of the button. The grabbed image counts device pixels, so the
// logical point is scaled: on a button 100 wide at ratio 2, (50, 3) becomes (100, 6).
QColor fillOf(CustomButton* button)
{
    // Near the top, middle: the gradient's first colour, clear of label, corners and focus ring.
    return button->grab().toImage().pixelColor(QPoint(button->width() / 2, 3) * button->devicePixelRatioF());
}

// Allows a difference of 4 per channel, because the sampled row lies slightly below the start of
// the gradient. A red of 0x62 (98) accepts 94 to 102. Alpha is not compared.
bool near(const QColor& a, const QColor& b)
{
    return qAbs(a.red() - b.red()) <= 4 && qAbs(a.green() - b.green()) <= 4 && qAbs(a.blue() - b.blue()) <= 4;
}
} // namespace

class TestDialog : public QObject {
    Q_OBJECT
private slots:
    // Each data row gets a new fixture too, so the answerer's message list and the navigator's
    // routes start afresh and can be compared exactly.
    void init() { m_app = std::make_unique<test::AppFixture>(); }
    void cleanup() { m_app.reset(); }

    void resultOfEachWayToClose_data()
    {
        QTest::addColumn<DialogType>("type");
        QTest::addColumn<bool>("dismissible");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("result");
        QTest::newRow("alert confirmed") << DialogType::alert << true << Answer::confirm << true;
        QTest::newRow("alert clicked outside") << DialogType::alert << true << Answer::clickOutside << false;
        QTest::newRow("confirm confirmed") << DialogType::confirm << true << Answer::confirm << true;
        // Not dismissible on purpose: that setting blocks the click outside, while the cancel
        // button still closes the dialog.
        QTest::newRow("confirm cancelled") << DialogType::confirm << false << Answer::cancel << false;
        QTest::newRow("confirm clicked outside")
            << DialogType::confirm << true << Answer::clickOutside << false;
    }
    void resultOfEachWayToClose()
    {
        QFETCH(DialogType, type);
        QFETCH(bool, dismissible);
        QFETCH(Answer, answer);
        // The answer is queued before the dialog exists, because waitFor() returns only once the
        // dialog has been closed.
        m_app->answerer->answerNext(answer);
        const bool result = test::waitFor(CustomDialog::show(m_app->navigator(), QStringLiteral("Paused."),
                                                             type, DialogOptions().dismissible(dismissible)));
        // Compares with the "result" column of the current data row.
        QTEST(result, "result");
        QCOMPARE(m_app->answerer->messages(), QStringList{QStringLiteral("Paused.")});
        QCOMPARE(m_app->navigator()->routes().size(), 1); // the dialog has gone
    }

    void clickOutsideIsIgnoredWhenNotDismissible()
    {
        auto pending = CustomDialog::show(m_app->navigator(), QStringLiteral("Login failed."),
                                          DialogType::alert, DialogOptions().dismissible(false).withIcon());
        QTRY_VERIFY(m_app->answerer->openDialog());
        DialogView* view = m_app->answerer->openDialog();
        m_app->answerer->answerOpen(Answer::clickOutside);
        QTest::keyClick(view, Qt::Key_Escape);
        // Runs the event loop for a moment, so that a wrongly accepted click or Escape could
        // complete the task. Without the wait, isReady() might be false merely because the result
        // was still on its way.
        QTest::qWait(20);
        QVERIFY(!pending.isReady());
        m_app->answerer->answerOpen(Answer::confirm);
        QVERIFY(test::waitFor(std::move(pending)));
    }

    void labelsDefaultToTheCatalog()
    {
        auto pending = CustomDialog::show(m_app->navigator(), QStringLiteral("?"), DialogType::confirm);
        QTRY_VERIFY(m_app->answerer->openDialog());
        DialogView* view = m_app->answerer->openDialog();
        QCOMPARE(view->confirmButton()->labelText()->text(), QStringLiteral("Confirm"));
        QCOMPARE(view->cancelButton()->labelText()->text(), QStringLiteral("Cancel"));
        // Equal widths, confirm on the left.
        QCOMPARE(view->confirmButton()->width(), view->cancelButton()->width());
        // Confirm has to be on the left. Answering with cancel then ends the task with false.
        QVERIFY(view->confirmButton()->x() < view->cancelButton()->x());
        m_app->answerer->answerOpen(Answer::cancel);
        QVERIFY(!test::waitFor(std::move(pending)));
    }

    // Reversing swaps the colours and nothing else: both rows expect the same labels, and
    // confirming yields true in both.
    void buttonColours_data()
    {
        QTest::addColumn<bool>("reverse");
        QTest::addColumn<QColor>("confirmTop");
        QTest::addColumn<QColor>("cancelTop");
        QTest::newRow("normal") << false << QColor(0x6256FC) << QColor(0xC2632F);
        QTest::newRow("reversed") << true << QColor(0xC2632F) << QColor(0x6256FC);
    }
    void buttonColours()
    {
        QFETCH(bool, reverse);
        QFETCH(QColor, confirmTop);
        QFETCH(QColor, cancelTop);
        auto pending = CustomDialog::show(
            m_app->navigator(), QStringLiteral("Notice"), DialogType::confirm,
            DialogOptions().labels(QStringLiteral("Go"), QStringLiteral("Stop")).reversed(reverse));
        QTRY_VERIFY(m_app->answerer->openDialog());
        DialogView* view = m_app->answerer->openDialog();
        QCOMPARE(view->confirmButton()->labelText()->text(), QStringLiteral("Go"));
        QCOMPARE(view->cancelButton()->labelText()->text(), QStringLiteral("Stop"));
        QVERIFY2(near(fillOf(view->confirmButton()), confirmTop),
                 qPrintable(fillOf(view->confirmButton()).name()));
        QVERIFY2(near(fillOf(view->cancelButton()), cancelTop),
                 qPrintable(fillOf(view->cancelButton()).name()));
        m_app->answerer->answerOpen(Answer::confirm);
        QVERIFY(test::waitFor(std::move(pending)));
    }

    // Of the 350 wide box, 314 is left for content, so both sides together take 36. The message
    // has two lines at a distance of 32, which gives the height of 64.
    void widthAndLineDistance()
    {
        auto pending = CustomDialog::show(m_app->navigator(), QStringLiteral("Line one\nLine two"),
                                          DialogType::alert, DialogOptions().withFontSize(18).withWidth(350));
        QTRY_VERIFY(m_app->answerer->openDialog());
        DialogView* view = m_app->answerer->openDialog();
        QCOMPARE(view->box()->width(), 350);
        QCOMPARE(view->contentWidth(), 314);
        QCOMPARE(view->messageText()->width(), 314);
        QCOMPARE(view->messageText()->style().size, 18);
        QCOMPARE(view->messageText()->lineDistance(), 32.0);
        QCOMPARE(view->messageText()->height(), 64);
        QCOMPARE(view->confirmButton()->width(), 314); // alert: one button across the whole width
        m_app->answerer->answerOpen(Answer::confirm);
        test::waitFor(std::move(pending));
    }

    void customControlWithoutMessage()
    {
        auto* field = new QLineEdit;
        auto pending = CustomDialog::show(m_app->navigator(), std::nullopt, DialogType::confirm,
                                          DialogOptions().withCustom(field).withWidth(350));
        QTRY_VERIFY(m_app->answerer->openDialog());
        DialogView* view = m_app->answerer->openDialog();
        // Without a message there is no text widget at all, and the answerer records an empty
        // string in its place.
        QVERIFY(!view->messageText());
        // The box has become the field's parent and so owns it; the test must not delete it.
        QCOMPARE(field->parentWidget(), view->box());
        QCOMPARE(m_app->answerer->messages(), QStringList{QString()});
        m_app->answerer->answerOpen(Answer::confirm);
        QVERIFY(test::waitFor(std::move(pending)));
    }

    void keyboardFocusStaysInTheDialog()
    {
        auto pending = CustomDialog::show(m_app->navigator(), QStringLiteral("?"), DialogType::confirm);
        QTRY_VERIFY(m_app->answerer->openDialog());
        DialogView* view = m_app->answerer->openDialog();
        QCOMPARE(QApplication::focusWidget(), view->confirmButton());
        // Five presses are more than the dialog's two buttons, so the focus has to wrap around
        // instead of leaving for the page beneath. Each key goes to the widget that has the focus
        // at that moment.
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY(view->isAncestorOf(QApplication::focusWidget()));
        }
        m_app->answerer->answerOpen(Answer::cancel);
        test::waitFor(std::move(pending));
    }

    void stackedDialogsCloseTopFirst()
    {
        auto first = CustomDialog::show(m_app->navigator(), QStringLiteral("first"), DialogType::alert);
        auto second = CustomDialog::show(m_app->navigator(), QStringLiteral("second"), DialogType::confirm);
        // Three routes: the fixture's own page and the two dialogs.
        QTRY_COMPARE(m_app->navigator()->routes().size(), 3);
        m_app->answerer->answerOpen(Answer::confirm);
        QVERIFY(test::waitFor(std::move(second)));
        QVERIFY(!first.isReady());
        // With the second dialog gone, the first is the open one again and can be answered.
        QCOMPARE(m_app->answerer->openDialog()->request().message,
                 std::optional<QString>(QStringLiteral("first")));
        // No options were passed to this dialog, so the click outside also shows that dialogs are
        // dismissible by default.
        m_app->answerer->answerOpen(Answer::clickOutside);
        QVERIFY(!test::waitFor(std::move(first)));
    }

private:
    std::unique_ptr<test::AppFixture> m_app;
};

// Needs a full QApplication, as the tests render widgets and move the keyboard focus.
QTEST_MAIN(TestDialog)
#include "test_dialog.moc"
