/*
 * Feeds TransferRate made-up downloads on a simulated clock and checks the speed and remaining
 * time it derives, then checks the two functions that turn such figures into text. Run owns the
 * clock, the byte count and the estimator, and its play() moves all three forward, so minutes of
 * transfer take no real time. Successive play() calls on one Run continue the same transfer. The
 * text slots do not use Run, but the time-left texts depend on the messages loaded for the row's
 * language.
 */
#include <QList>
#include <QPointF>
#include <QTest>

#include "support/wait.h"

#include "app/i18n/localizations.h"
#include "app/i18n/messages_all_locales.h"
#include "app/patch/transfer_rate.h"

using namespace velk;

namespace {
// Drives an estimator through phases of steady transfer, reporting every tenth of a second as the
// engine does while bytes flow; a phase of rate 0 sends no report at all, as a stalled transfer.
struct Run {
    qint64 now = 0;
    qint64 received = 0;
    // The estimator reads the clock through this object's address, so a Run must not be copied or
    // moved. Since now is the one source of time, a stall needs nothing more than a larger value.
    TransferRate rate{[this] { return now; }};

    // Each point is one phase, with its length in milliseconds as x and its bytes per second as y.
    // A negative total stands for an unknown size.
    void play(const QList<QPointF>& phases, qint64 total)
    {
        for (const QPointF& phase : phases) {
            const qint64 end = now + static_cast<qint64>(phase.x());
            const double bytesPerSecond = phase.y();
            if (bytesPerSecond <= 0) {
                now = end;
                continue;
            }
            const qint64 start = now;
            const qint64 startBytes = received;
            while (now < end) {
                // The last step is cut to the end of the phase, so a phase of 33 ms still makes
                // one report, at 33 ms.
                now = std::min(now + 100, end);
                // Counted from the start of the phase and not step by step, so the fractions cut
                // off do not add up.
                received = startBytes +
                           static_cast<qint64>(bytesPerSecond * static_cast<double>(now - start) / 1000.0);
                // The estimator gets the bytes still to come, not the total: -1 when unknown, and
                // never below zero if a phase runs past the total.
                rate.add(received, total < 0 ? -1 : std::max<qint64>(total - received, 0));
            }
        }
    }
};
} // namespace

class TestTransferRate : public QObject {
    Q_OBJECT
private slots:
    // The loaded messages are global and would otherwise outlast the slots that chose a language.
    void cleanupTestCase() { i18n::resetMessages(); }

    void estimates_data()
    {
        QTest::addColumn<QList<QPointF>>("phases"); // milliseconds, bytes per second
        QTest::addColumn<qint64>("total");          // bytes of the run; -1 unknown
        QTest::addColumn<double>("rateFrom");       // -1: no rate yet
        QTest::addColumn<double>("rateTo");
        QTest::addColumn<qint64>("leftFrom"); // -1: no time left
        QTest::addColumn<qint64>("leftTo");

        const qint64 gig = 1'000'000'000;
        // 10 s at 1 MB/s: 10 MB received, 990 MB left.
        QTest::newRow("steady") << QList<QPointF>{{10000, 1e6}} << gig << 0.99e6 << 1.01e6 << qint64(980)
                                << qint64(1000);
        QTest::newRow("nothing before the first second")
            << QList<QPointF>{{800, 5e6}} << gig << -1.0 << -1.0 << qint64(-1) << qint64(-1);
        QTest::newRow("the first second is its plain average")
            << QList<QPointF>{{1100, 2e6}} << gig << 1.98e6 << 2.02e6 << qint64(490) << qint64(510);
        QTest::newRow("size of the rest unknown")
            << QList<QPointF>{{5000, 1e6}} << qint64(-1) << 0.99e6 << 1.01e6 << qint64(-1) << qint64(-1);
        // Four seconds without a byte: a third of the rate is left, and the time left grows.
        QTest::newRow("stall") << QList<QPointF>{{10000, 1e6}, {4000, 0}} << gig << 0.34e6 << 0.40e6
                               << qint64(2450) << qint64(2900);
        QTest::newRow("stall too long for a time left")
            << QList<QPointF>{{10000, 1e6}, {6000, 0}} << gig << 0.20e6 << 0.25e6 << qint64(-1) << qint64(-1);
        // Half a megabyte in two seconds is a plain average of 0.25 MB/s. The expected range lies
        // below that because the recent, silent part weighs more.
        QTest::newRow("stall in the first second") << QList<QPointF>{{500, 1e6}, {1500, 0}} << gig << 0.20e6
                                                   << 0.22e6 << qint64(4600) << qint64(4900);
        QTest::newRow("long stall stands still")
            << QList<QPointF>{{10000, 1e6}, {70000, 0}} << gig << 0.0 << 1.0 << qint64(-1) << qint64(-1);
        // Five megabytes in a fifth of a second within a steady megabyte a second: the figure
        // moves, but nowhere near the 26 MB/s of that moment.
        QTest::newRow("burst") << QList<QPointF>{{10000, 1e6}, {200, 25e6}} << gig << 1.5e6 << 2.5e6
                               << qint64(300) << qint64(700);
        QTest::newRow("burst fades") << QList<QPointF>{{10000, 1e6}, {200, 25e6}, {8000, 1e6}} << gig << 1.0e6
                                     << 1.25e6 << qint64(750) << qint64(1000);
        // After 4 s the rate has covered about 63 % of the step from 1 to 3 MB/s, so it stands
        // near 2.26 MB/s. After 16 s, in the next row, about 2 % of the step is missing.
        QTest::newRow("rate change, one time constant on") << QList<QPointF>{{10000, 1e6}, {4000, 3e6}} << gig
                                                           << 2.1e6 << 2.4e6 << qint64(380) << qint64(460);
        QTest::newRow("rate change, settled") << QList<QPointF>{{10000, 1e6}, {16000, 3e6}} << gig << 2.9e6
                                              << 3.0e6 << qint64(310) << qint64(330);
        // Zero seconds is an answer of its own, distinct from the -1 that stands for no answer.
        QTest::newRow("everything fetched")
            << QList<QPointF>{{2000, 1e6}} << qint64(2'000'000) << 0.99e6 << 1.01e6 << qint64(0) << qint64(0);
    }

    void estimates()
    {
        QFETCH(QList<QPointF>, phases);
        QFETCH(qint64, total);
        QFETCH(double, rateFrom);
        QFETCH(double, rateTo);
        QFETCH(qint64, leftFrom);
        QFETCH(qint64, leftTo);
        Run run;
        run.play(phases, total);

        const std::optional<double> rate = run.rate.bytesPerSecond();
        if (rateFrom < 0) {
            QVERIFY(!rate);
        } else {
            QVERIFY(rate);
            QVERIFY2(*rate >= rateFrom && *rate <= rateTo, qPrintable(QString::number(*rate)));
        }
        const std::optional<qint64> left = run.rate.secondsLeft();
        if (leftFrom < 0) {
            QVERIFY(!left);
        } else {
            QVERIFY(left);
            QVERIFY2(*left >= leftFrom && *left <= leftTo, qPrintable(QString::number(*left)));
        }
        // This is the first call of reading() in the run, so no earlier figures are being held and
        // it has to match the live ones.
        QCOMPARE(run.rate.reading(), (TransferRate::Reading{rate, left}));
    }

    void aNewRunStartsOver()
    {
        Run run;
        run.play({{5000, 1e6}}, -1);
        QVERIFY(run.rate.bytesPerSecond());
        // Fewer bytes than before: another run.
        run.received = 0;
        // The first report of this phase is 400,000 bytes after 5,000,000, which marks the new
        // run. After 500 ms there is no rate yet; a second later it is above 3.9 MB/s, so nothing
        // of the old 1 MB/s was mixed in.
        run.play({{500, 4e6}}, -1);
        QVERIFY(!run.rate.bytesPerSecond());
        run.play({{1000, 4e6}}, -1);
        QVERIFY(*run.rate.bytesPerSecond() > 3.9e6);
        run.rate.reset();
        QVERIFY(!run.rate.bytesPerSecond());
        // reset() has to clear the held figures along with the live rate, or the old speed would
        // stay on show.
        QCOMPARE(run.rate.reading(), TransferRate::Reading{});
    }

    void shownFiguresChangeAtMostOnceASecond()
    {
        Run run;
        run.play({{900, 1e6}}, 1'000'000'000);
        QCOMPARE(run.rate.reading(), TransferRate::Reading{});
        // The first figures show as soon as there are any, not a hold later.
        run.play({{200, 1e6}}, 1'000'000'000);
        QVERIFY(run.rate.reading().bytesPerSecond);

        // A rising rate, looked at as often as the view redraws.
        int changes = 0;
        qint64 lastChange = run.now;
        TransferRate::Reading shown = run.rate.reading();
        // 200 steps of 33 ms are 6.6 s, with the speed rising from 1 to 40.8 MB/s. That leaves
        // room for about six changes a second apart; asking for five shows that the figures do
        // move on.
        for (int i = 0; i < 200; ++i) {
            run.play({{33, 1e6 + 2e5 * i}}, 1'000'000'000);
            const TransferRate::Reading now = run.rate.reading();
            if (!(now == shown)) {
                QVERIFY2(run.now - lastChange >= TransferRate::kHoldMs, qPrintable(QString::number(run.now)));
                ++changes;
                lastChange = run.now;
                shown = now;
            }
        }
        QVERIFY(changes >= 5);
    }

    // Units go up in steps of 1000, and the unit is settled after rounding: 999.6 B would read
    // 1000 B, so it becomes 1.0 KB. In the same way 99.96 KB rounds to 100 and loses its decimal.
    // Above gigabytes there is no larger unit, so the number just grows.
    void rateText_data()
    {
        QTest::addColumn<double>("bytesPerSecond");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing") << 0.0 << "0 B/s";
        QTest::newRow("bytes") << 850.4 << "850 B/s";
        QTest::newRow("bytes rounding into kilobytes") << 999.6 << "1.0 KB/s";
        QTest::newRow("kilobytes with a decimal") << 12'440.0 << "12.4 KB/s";
        QTest::newRow("three figures drop the decimal") << 123'456.0 << "123 KB/s";
        QTest::newRow("rounding to a hundred") << 99'960.0 << "100 KB/s";
        QTest::newRow("megabytes") << 12'400'000.0 << "12.4 MB/s";
        QTest::newRow("just under a gigabyte") << 999'700'000.0 << "1.0 GB/s";
        QTest::newRow("gigabytes") << 1.5e9 << "1.5 GB/s";
        QTest::newRow("beyond gigabytes") << 2.5e12 << "2500 GB/s";
    }

    void rateText()
    {
        QFETCH(double, bytesPerSecond);
        QTEST(velk::rateText(bytesPerSecond), "shown");
    }

    // Times are rounded up: 41 s to 45 s, and 58 s to a full minute. Hours are split off after
    // that rounding: 3599 s are 60 minutes and read 1 h 0 min, and 3725 s are 63 minutes and read
    // 1 h 3 min.
    void timeLeftText_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("shown");
        QTest::newRow("en seconds") << "en" << qint64(7) << "7 s left";
        QTest::newRow("en seconds in fives") << "en" << qint64(41) << "45 s left";
        QTest::newRow("en a five stays") << "en" << qint64(45) << "45 s left";
        QTest::newRow("en almost a minute") << "en" << qint64(58) << "1 min left";
        QTest::newRow("en minutes round up") << "en" << qint64(61) << "2 min left";
        QTest::newRow("en just under an hour") << "en" << qint64(3599) << "1 h 0 min left";
        QTest::newRow("en hours and minutes") << "en" << qint64(3725) << "1 h 3 min left";
        QTest::newRow("ko seconds") << "ko" << qint64(7) << "7초 남음";
        QTest::newRow("ko minutes") << "ko" << qint64(100) << "2분 남음";
        QTest::newRow("ko hours and minutes") << "ko" << qint64(7260) << "2시간 1분 남음";
    }

    void timeLeftText()
    {
        QFETCH(QString, language);
        QFETCH(qint64, seconds);
        // The load has to finish before the text is built, because timeLeftText takes no language
        // and uses the messages now in force.
        test::waitFor(AppLocalizations::load(Locale{language, QString()}));
        QTEST(velk::timeLeftText(seconds), "shown");
    }
};

// No widget is made here, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestTransferRate)
#include "test_transfer_rate.moc"
