#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "support/wait.h"

#include "app/app_preference/app_instance.h"
#include "app/app_preference/app_preference.h"
#include "app/i18n/localizations.h"
#include "app/i18n/messages.h"
#include "app/module/download_settings.h"
#include "app/module/auth.h"
#include "app/module/client_patch.h"
#include "app/module/login_link.h"
#include "app/module/sentry_client.h"
#include "app/rest_api/api_method.h"
#include "app/rest_api/cancel_token.h"
#include "app/widgets/common/accessibility.h"
#include "app/widgets/common/custom_button.h"
#include "app/widgets/common/custom_text.h"
#include "app/widgets/folder_input.h"
#include "app/widgets/progress_bar.h"
#include "app/widgets/start_button.h"
#include "channel/method_channel.h"
#include "host/version_channel.h"
#include "platform/native/platform_constants.h"
#include "platform/package_info.h"
#include "platform/shell.h"
#include "platform/task.h"
#include "sim/services.h"
#include "support/app_fixture.h"
#include "support/fake_version_channel.h"
#include "support/files.h"
#include "support/immutable.h"
#include "support/processes.h"
#include "support/sim_hosts.h"
#include "support/test_home.h"

using namespace velk;
using test::mtimeOf;
using test::readAll;
using test::writeFile;
using Answer = test::DialogAnswerer::Answer;
using DownloadState = RunController::DownloadState;
using ProgressState = RunController::ProgressState;
using PendingAction = RunController::PendingAction;

Q_DECLARE_METATYPE(Answer)

namespace {

constexpr qint64 kTime = 1760000000;
constexpr int kDataFiles = 6;
constexpr int kSlow = 120000; // bytes a second: a data file takes about 0.4 s
const std::string kWorldLinkPath = "/env/live/auth/api/v2/user/launcher/genmyworldlinkobj.do";

QString gameName()
{
    return QString::fromLatin1(platform::kGameExecutable) + QString::fromLatin1(platform::kExecutableSuffix);
}

} // namespace

class TestProgressBar : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        test::startServices(m_services, "8");
        // The host starts the game for real; ending games by name is left out, since it would end
        // the games of tests running beside this one.
        m_host.answerWith([](const channel::MethodCall& call, channel::MethodReply& reply) {
            if (call.method == "killProcess") {
                reply.success();
            } else {
                VersionChannel::handle(call, reply);
            }
        });
        installPicker();
        // A client of six data files and the fake game as its executable.
        for (int i = 0; i < kDataFiles; ++i) {
            writeFile(m_client.path() + QStringLiteral("/Data/%1.pak").arg(QChar('a' + i)),
                      QByteArray(48 * 1024, char('a' + i)), kTime + i * 3600);
        }
        QFile::copy(QStringLiteral(VELK_FAKE_GAME), m_client.path() + QLatin1Char('/') + gameName());
        writeFile(m_client.path() + QStringLiteral("/config.ini"), "speed=1", kTime);
        m_services.addClientVersion("1.0.0", m_client.path().toStdString());
        m_services.addUser(sim::User{"player07", "Secret#123", 7007, "Tester", "0xabc"});
    }

    void init()
    {
        // A desktop with a notification area, where the launcher waits while the game runs.
        shell::setSystemTrayCheck([] { return true; });
        m_app = std::make_unique<test::AppFixture>();
        test::resetServices(m_services);
        // One file after the other: the request orders, counts and rates below are written for it.
        DownloadSettingsModule::use(DownloadSettings{.jobs = 1});
        AuthModule::reset();
        m_folder = std::make_unique<QTemporaryDir>();
        // Blanks and Korean in the install path: the game's start command must quote it.
        m_base = m_folder->path() + QStringLiteral("/My Games/벨크 월드/velk_world");
        test::waitFor(AppInstance::setDownloadPath(m_base));
        ClientPatchModule::reset();
        QDir(m_home.path() + QStringLiteral("/VELK")).removeRecursively();
        m_blocked = false;
        m_inspectCalls.clear();
        m_host.forgetCalls();
        m_picked.reset();
        m_pickerTitles.clear();
    }

    void cleanup()
    {
        test::endProcessesRunning(m_base + QLatin1Char('/') + gameName());
        test::waitFor(SentryClient::instance().flush());
        m_app.reset();
    }

    void pickedFolderBecomesBase_data()
    {
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("base");
        QTest::newRow("windows folder") << "D:\\Games"
                                        << "D:/Games/velk_world";
        QTest::newRow("windows drive") << "D:\\"
                                       << "D:/velk_world";
        QTest::newRow("home folder") << "/home/u/Games"
                                     << "/home/u/Games/velk_world";
        QTest::newRow("trailing slash") << "/home/u/Games/"
                                        << "/home/u/Games/velk_world";
    }
    void pickedFolderBecomesBase()
    {
        QFETCH(QString, picked);
        QTEST(FolderInput::baseForPicked(picked), "base");
    }

    // The system picker itself, as the launcher opens it: without an event loop of its own.
    void systemFolderPicker_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("folder chosen") << true;
        QTest::newRow("cancelled") << false;
    }
    void systemFolderPicker()
    {
        QFETCH(bool, accept);
        shell::setFolderPicker({});
        const QString chosen = m_folder->path();
        std::optional<std::optional<QString>> answer;
        startTask(
            [](std::optional<std::optional<QString>>& result) -> QCoro::Task<void> {
                result = co_await shell::pickFolder(QStringLiteral("Pick one"), nullptr);
            }(answer),
            QStringLiteral("picking a folder"));
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Pick one"));
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        QVERIFY(!answer);
        if (accept) {
            dialog->setDirectory(chosen);
            dialog->selectFile(chosen);
            QMetaObject::invokeMethod(dialog, "accept");
        } else {
            dialog->reject();
        }
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, accept ? std::optional<QString>(chosen) : std::nullopt);
        installPicker();
    }

    void firstInstallation_data()
    {
        QTest::addColumn<bool>("pick");
        QTest::newRow("folder picked") << true;
        QTest::newRow("default kept") << false;
    }
    void firstInstallation()
    {
        QFETCH(bool, pick);
        forgetDownloadPath();
        const QString defaultBase = QString::fromStdString(platform::defaultInstallBaseRoot());
        const QString expectedBase =
            pick ? m_folder->path() + QStringLiteral("/Games/velk_world") : defaultBase;
        if (pick) {
            m_picked = QDir::toNativeSeparators(m_folder->path() + QStringLiteral("/Games"));
        }
        ProgressBar* bar = showBar();

        // The default folder holds no client: the folder is asked for, as a notice with one button.
        QTRY_VERIFY(folderInput());
        const DialogRequest request = m_app->answerer->requests().last();
        QCOMPARE(m_app->answerer->messages(), QStringList{Messages::text("selectPath")});
        QCOMPARE(request.type, DialogType::alert);
        QCOMPARE(request.options.barrierDismissible, false);
        QCOMPARE(request.options.width, 350);
        QCOMPARE(request.options.reverseButtonColor, true);
        QCOMPARE(folderInput()->displayedPath(), defaultBase);
        QCOMPARE(bar->startButton()->label(), Messages::text("pauseButton"));
        m_app->answerer->answerOpen(Answer::clickOutside);
        QVERIFY(folderInput());
        if (pick) {
            QTest::mouseClick(folderInput()->pathButton(), Qt::LeftButton);
            QTRY_COMPARE(folderInput()->displayedPath(), expectedBase);
            QCOMPARE(m_pickerTitles, QStringList{Messages::text("selectDir")});
            QCOMPARE(folderInput()->selectedText()->text(), Messages::text("selectedPath") + expectedBase);
        }
        m_app->answerer->answerNext(Answer::confirm); // the download size
        m_app->answerer->answerOpen(Answer::confirm);

        QTRY_COMPARE_WITH_TIMEOUT(bar->controller()->downloadState(), DownloadState::completed, 15000);
        QCOMPARE(m_app->answerer->messages(),
                 (QStringList{Messages::text("selectPath"), Messages::initDownload(QStringLiteral("0.00"))}));
        QCOMPARE(bar->startButton()->label(), Messages::text("startButton"));
        QCOMPARE(AppInstance::downloadPath(), std::optional<QString>(expectedBase));
        QCOMPARE(ClientPatchModule::getBaseRoot(), expectedBase);
        QCOMPARE(bar->controller()->path(), expectedBase);
        QCOMPARE(readAll(expectedBase + QStringLiteral("/Data/c.pak")),
                 readAll(m_client.path() + "/Data/c.pak"));
        QVERIFY(!QFileInfo::exists(expectedBase + QStringLiteral("/temp")));
        QCOMPARE(bar->savedPathLine()->text(), Messages::text("savedPath") + expectedBase);
        QTRY_COMPARE(bar->statusLine()->text(),
                     Messages::envAppName(QString()) + Messages::appVersion("1.0.0"));
    }

    void infoLine_data()
    {
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<double>("percentage");
        QTest::addColumn<QString>("shown");
        QTest::newRow("56.7 with 3 of 120")
            << QStringList{"files 120 3", "progress 56.7"} << 56.7 << "57% (3/120)";
        QTest::newRow("all files done")
            << QStringList{"progress 56.7", "files 120 120"} << 100.0 << "100% (120/120)";
        QTest::newRow("next file starts at 0")
            << QStringList{"progress 56.7", "files 120 3"} << 0.0 << "0% (3/120)";
        QTest::newRow("half rounds up") << QStringList{"files 8 2", "progress 12.5"} << 12.5 << "13% (2/8)";
    }
    void infoLine()
    {
        QFETCH(QStringList, calls);
        m_blocked = true;
        ProgressBar* bar = showBar();
        QTRY_COMPARE(bar->controller()->downloadState(), DownloadState::paused);
        QCOMPARE(bar->progressText(), QString());
        QCOMPARE(bar->percentLine()->text(), QString());
        for (const QString& call : calls) {
            const QStringList parts = call.split(QLatin1Char(' '));
            if (parts[0] == QLatin1String("files")) {
                bar->controller()->onFileUpdated(parts[1].toInt(), parts[2].toInt());
            } else {
                // Thousandths of a 1000-byte file: "56.7" is 567 bytes received.
                bar->controller()->onUpdateProgress(FileProgress{m_base + QStringLiteral("/temp/Data/a.pak"),
                                                                 qRound64(parts[1].toDouble() * 10), 1000});
            }
        }
        QTEST(*bar->controller()->percentage(), "percentage");
        QTRY_COMPARE(bar->percentLine()->text(), bar->progressText());
        QTEST(bar->progressText(), "shown");
        QCOMPARE(bar->statusLine()->text(), QStringLiteral("/temp/Data/a.pak"));
    }

    // While the file check hashes the files there are, the bar goes under the check's name; once it
    // fetches, under the file's.
    void fileCheckShowsItsNameWhileHashing()
    {
        m_blocked = true;
        ProgressBar* bar = showBar();
        QTRY_COMPARE(bar->controller()->downloadState(), DownloadState::paused);
        bar->controller()->onFileUpdated(5, 0);
        bar->controller()->onUpdateProgress(
            FileProgress{.received = 300, .total = 1000, .phase = SyncPhase::verifying});
        QCOMPARE(*bar->controller()->percentage(), 30.0);
        QTRY_COMPARE(bar->statusLine()->text(), Messages::text("manualPatch"));
        bar->controller()->onUpdateProgress(
            FileProgress{m_base + QStringLiteral("/temp/Data/a.pak"), 10, 1000});
        QTRY_COMPARE(bar->statusLine()->text(), QStringLiteral("/temp/Data/a.pak"));
    }

    void speedAndTimeLeftWhileBytesFlow_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("flowing");
        QTest::newRow("en") << "en"
                            << "57% (3/120) \u00B7 1.2 MB/s \u00B7 14 min left";
        QTest::newRow("ko") << "ko"
                            << "57% (3/120) \u00B7 1.2 MB/s \u00B7 14\uBD84 \uB0A8\uC74C";
    }
    void speedAndTimeLeftWhileBytesFlow()
    {
        QFETCH(QString, language);
        QFETCH(QString, flowing);
        test::waitFor(AppLocalizations::load(Locale{language, QString()}));
        const auto english = qScopeGuard([] {
            test::waitFor(AppLocalizations::load(Locale{"en", QString()}));
        });
        m_blocked = true;
        ProgressBar* bar = showBar();
        QTRY_COMPARE(bar->controller()->downloadState(), DownloadState::paused);
        qint64 now = 0;
        bar->controller()->setTransferClock([&now] { return now; });
        bar->controller()->onFileUpdated(120, 3);
        const auto report = [&](qint64 runReceived) {
            bar->controller()->onUpdateProgress(FileProgress{m_base + QStringLiteral("/temp/Data/a.pak"), 567,
                                                             1000, runReceived, 1'000'000'000 - runReceived});
        };
        // Within the first second there is nothing sound to say yet.
        for (int i = 1; i <= 5; ++i) {
            now += 100;
            report(i * 120'000);
        }
        QTRY_COMPARE(bar->percentLine()->text(), QStringLiteral("57% (3/120)"));
        // 1.2 MB/s with a gigabyte to come.
        for (int i = 6; i <= 20; ++i) {
            now += 100;
            report(i * 120'000);
        }
        QTRY_COMPARE(bar->percentLine()->text(), flowing);
        QCOMPARE(bar->progressText(), flowing);

        // Paused: the two figures go at once, and a late report of the stopped transfer does not
        // bring them back.
        bar->controller()->stopProgress(PendingAction::none);
        QTRY_COMPARE(bar->percentLine()->text(), QStringLiteral("57% (3/120)"));
        now += 100;
        report(21 * 120'000);
        QCOMPARE(bar->progressText(), QStringLiteral("57% (3/120)"));
    }

    void progressRedrawsAreThrottled()
    {
        m_blocked = true;
        ProgressBar* bar = showBar();
        QTRY_COMPARE(bar->controller()->downloadState(), DownloadState::paused);
        bar->controller()->onFileUpdated(10, 1);
        QTRY_COMPARE(bar->percentLine()->text(), QStringLiteral("0% (1/10)"));
        QTest::qWait(50);
        for (int i = 1; i <= 200; ++i) {
            bar->controller()->onUpdateProgress(
                FileProgress{m_base + QStringLiteral("/temp/Data/a.pak"), i * 5, 1000});
        }
        // The first report is drawn at once, the burst after it once its interval has passed.
        QCOMPARE(bar->percentLine()->text(), QStringLiteral("1% (1/10)"));
        QTRY_COMPARE(bar->percentLine()->text(), QStringLiteral("100% (1/10)"));
    }

    // A screen reader hears the percentage at a pace it can speak: a figure passes on a ten-point
    // move, at 100 % or a second after the last one, not with each of the thirty redraws a second.
    void progressIsReadOutAtAPace()
    {
        m_blocked = true;
        ProgressBar* bar = showBar();
        QTRY_COMPARE(bar->controller()->downloadState(), DownloadState::paused);
        static QList<std::pair<int, qint64>> announced;
        static QElapsedTimer clock;
        static QWidget* track = nullptr;
        announced.clear();
        clock.start();
        track = bar->bar();
        accessibility::setListener([](QAccessibleEvent* event) {
            if (event->type() == QAccessible::ValueChanged && event->object() == track) {
                announced.append(
                    {static_cast<QAccessibleValueChangeEvent*>(event)->value().toInt(), clock.elapsed()});
            }
        });
        const auto restore = qScopeGuard([] { accessibility::setListener(nullptr); });

        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(bar->bar());
        QCOMPARE(iface->role(), QAccessible::ProgressBar);
        bar->controller()->onFileUpdated(10, 1);
        QStringList drawn;
        for (int permille = 0; permille <= 1000; permille += 25) {
            bar->controller()->onUpdateProgress(
                FileProgress{m_base + QStringLiteral("/temp/Data/a.pak"), permille, 1000});
            QTest::qWait(40);
            if (drawn.isEmpty() || drawn.last() != bar->progressText()) {
                drawn.append(bar->progressText());
            }
            // What the bar reads out is what it shows.
            QCOMPARE(iface->valueInterface()->currentValue().toInt(),
                     qRound(*bar->controller()->percentage()));
            QCOMPARE(iface->text(QAccessible::Value), bar->progressText());
        }
        QVERIFY(!announced.isEmpty());
        QCOMPARE(announced.last().first, 100);
        QVERIFY2(announced.size() < drawn.size(), qPrintable(QString::number(announced.size())));
        for (qsizetype i = 1; i < announced.size(); ++i) {
            const auto [value, at] = announced[i];
            const auto [before, beforeAt] = announced[i - 1];
            QVERIFY2(std::abs(value - before) >= 10 || value == 100 || at - beforeAt >= 950,
                     qPrintable(QStringLiteral("%1 at %2 ms after %3 at %4 ms")
                                    .arg(value)
                                    .arg(at)
                                    .arg(before)
                                    .arg(beforeAt)));
        }
    }

    // Only keys: the size question answered with Enter, Pause pressed with Space, Install with
    // Enter, and the download starts again.
    void keyboardOnlyInstall()
    {
        m_services.faults().setSlowBodies(sim::SlowBodies{kSlow, {}});
        ProgressBar* bar = showBar();
        QTRY_VERIFY(m_app->answerer->openDialog());
        QCOMPARE(m_app->answerer->messages(), QStringList{Messages::initDownload(QStringLiteral("0.00"))});
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(bar->controller()->filesDone() >= 1, 10000);
        QCOMPARE(bar->startButton()->label(), Messages::text("pauseButton"));

        // The main screen puts the keyboard on its start button as it appears.
        bar->startButton()->mainButton()->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->answerer->openDialog(), 10000); // the engine's pause notice
        QCOMPARE(m_app->answerer->messages().last(), Messages::text("defaultPauseMsg"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(bar->startButton()->label(), Messages::text("installButton"), 10000);
        QTRY_VERIFY(!m_app->answerer->openDialog());
        // The dialog gave the focus back to the button it came from.
        QCOMPARE(QApplication::focusWidget(), bar->startButton()->mainButton());
        m_services.faults().setSlowBodies({});
        m_services.clearRequests();

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(m_app->answerer->openDialog()); // the download size again
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!fileRequests().isEmpty(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(bar->controller()->downloadState(), DownloadState::completed, 10000);
        QCOMPARE(readAll(m_base + QStringLiteral("/Data/a.pak")), readAll(m_client.path() + "/Data/a.pak"));
    }

    void maintenanceKeepsTheInstallButton()
    {
        m_blocked = true;
        ProgressBar* bar = showBar();
        QTRY_COMPARE(bar->startButton()->label(), Messages::text("installButton"));
        QCOMPARE(m_inspectCalls, QList<bool>{false});
        QTest::mouseClick(bar->startButton()->mainButton(), Qt::LeftButton);
        QTRY_COMPARE(m_inspectCalls, (QList<bool>{false, false}));
        QCOMPARE(bar->startButton()->label(), Messages::text("installButton"));
        QCOMPARE(patchInfoRequests(), 0u);
    }

    // The controller drops results while its screen does not hold the control, but not while the
    // launcher waits in the tray: screens are covered and uncovered there too.
    void controllerKnowsWhetherTheScreenHoldsTheControl()
    {
        m_blocked = true;
        ProgressBar* bar = showBar();
        RunController* controller = bar->controller();
        QTRY_COMPARE(controller->downloadState(), DownloadState::paused);
        QVERIFY(controller->isShown());
        m_app->window->hide();
        QVERIFY(controller->isShown());
        auto* cover = new Route(QStringLiteral("/test/cover"), Route::Kind::page, new QWidget);
        m_app->navigator()->push(cover);
        QVERIFY(!controller->isShown());
        controller->onFileUpdated(5, 1);
        QCOMPARE(controller->percentage(), std::nullopt);
        m_app->navigator()->remove(cover);
        QVERIFY(controller->isShown());
        m_app->window->QWidget::show();
        QVERIFY(controller->isShown());
        m_app->navigator()->push(new Route(QStringLiteral("/test/cover"), Route::Kind::page, new QWidget));
        QVERIFY(!controller->isShown());
    }

    void manualCheck_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::newRow("confirmed") << Answer::confirm;
        QTest::newRow("declined") << Answer::cancel;
    }
    void manualCheck()
    {
        QFETCH(Answer, answer);
        ProgressBar* bar = installed();
        QVERIFY(bar);
        const QString stale = m_base + QStringLiteral("/Data/b.pak");
        writeFile(stale, "broken", kTime - 3600);
        m_app->answerer->answerNext(answer);
        m_app->answerer->answerNext(Answer::confirm);
        choose(bar, "manualPatch");
        const QString done = Messages::completeMsg(Messages::text("caseManualPatch"));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->answerer->messages().size(), 2, 10000);
        QCOMPARE(m_app->answerer->messages(), (QStringList{Messages::text("startInspect"), done}));
        QCOMPARE(m_app->answerer->requests().last().options.showIcon, false);
        QTRY_VERIFY(!m_app->answerer->openDialog());
        QCOMPARE(bar->controller()->isTask(), false);
        QCOMPARE(bar->startButton()->label(), Messages::text("startButton"));
        if (answer == Answer::confirm) {
            QCOMPARE(fileRequests(), QStringList{QStringLiteral("Data/b.pak")});
            QCOMPARE(m_host.calls(), QStringList{QStringLiteral("killProcess ") + gameName()});
            QCOMPARE(readAll(stale), readAll(m_client.path() + QStringLiteral("/Data/b.pak")));
        } else {
            QCOMPARE(fileRequests(), QStringList());
            QCOMPARE(m_host.calls(), QStringList());
            QCOMPARE(readAll(stale), QByteArray("broken"));
        }
    }

    void pauseAndResumeWithTheFirstMissingFile()
    {
        m_services.faults().setSlowBodies(sim::SlowBodies{kSlow, {}});
        m_app->answerer->answerNext(Answer::confirm); // the download size
        ProgressBar* bar = showBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->controller()->filesDone() >= 2, 10000);
        // The services send 120 KB a second.
        QTRY_VERIFY_WITH_TIMEOUT(bar->controller()->transferReading() &&
                                     bar->controller()->transferReading()->bytesPerSecond,
                                 10000);
        const double rate = *bar->controller()->transferReading()->bytesPerSecond;
        QVERIFY2(rate > 10'000 && rate < 200'000, qPrintable(QString::number(rate)));
        QTRY_VERIFY(bar->percentLine()->text().contains(QStringLiteral(" KB/s")));
        QCOMPARE(bar->startButton()->label(), Messages::text("pauseButton"));
        m_app->answerer->answerNext(Answer::confirm); // the engine's pause notice
        QTest::mouseClick(bar->startButton()->mainButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(bar->startButton()->label(), Messages::text("installButton"), 10000);
        QCOMPARE(bar->controller()->downloadState(), DownloadState::paused);
        QCOMPARE(m_app->answerer->messages().last(), Messages::text("defaultPauseMsg"));
        QCOMPARE(bar->controller()->percentage(), std::nullopt);
        QCOMPARE(bar->progressText(), QString());
        QVERIFY(!bar->controller()->transferReading());
        QCOMPARE(bar->controller()->pendingAction(), PendingAction::none);

        QStringList waiting = clientFiles();
        for (const QString& file : clientFiles()) {
            if (QFileInfo::exists(m_base + QStringLiteral("/temp/") + file)) {
                waiting.removeOne(file);
            }
        }
        QVERIFY2(waiting.size() < clientFiles().size() - 1, "two files had arrived before the pause");
        QVERIFY(!QFileInfo::exists(m_base + QStringLiteral("/Data/a.pak")));
        m_services.faults().setSlowBodies({});
        m_services.clearRequests();

        m_app->answerer->answerNext(Answer::confirm); // the download size
        QTest::mouseClick(bar->startButton()->mainButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(bar->controller()->downloadState(), DownloadState::completed, 10000);
        QCOMPARE(fileRequests(), waiting);
        QCOMPARE(bar->controller()->progressState(), ProgressState::normal);
        QVERIFY(!bar->controller()->transferReading());
        for (const QString& file : clientFiles()) {
            QCOMPARE(readAll(m_base + QLatin1Char('/') + file),
                     readAll(m_client.path() + QLatin1Char('/') + file));
        }
    }

    void deferredMenuAction_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QStringList>("after"); // what the player sees after the size notice
        const QString check = Messages::text("caseManualPatch");
        QTest::newRow("file check, continue")
            << "manualPatch" << Answer::confirm
            << QStringList{Messages::text("confirmContinue"), Messages::text("defaultPauseMsg"),
                           Messages::text("startInspect"), Messages::completeMsg(check)};
        QTest::newRow("file check, cancel")
            << "manualPatch" << Answer::cancel << QStringList{Messages::text("confirmContinue")};
        QTest::newRow("logout, continue")
            << "logOut" << Answer::confirm
            << QStringList{Messages::text("confirmContinue"), Messages::text("defaultPauseMsg")};
    }
    void deferredMenuAction()
    {
        QFETCH(QString, entry);
        QFETCH(Answer, answer);
        QFETCH(QStringList, after);
        m_services.faults().setSlowBodies(sim::SlowBodies{kSlow, {}});
        m_app->answerer->answerNext(Answer::confirm); // the download size
        QPointer<ProgressBar> bar = showBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->controller()->filesDone() >= 1, 10000);

        m_app->answerer->answerNext(answer);
        for (int i = 0; i < 3; ++i) {
            m_app->answerer->answerNext(Answer::confirm);
        }
        choose(bar, entry.toLatin1().constData());
        QTRY_COMPARE_WITH_TIMEOUT(m_app->answerer->messages().size(), after.size() + 1, 10000);
        const DialogRequest question = m_app->answerer->requests()[1];
        QCOMPARE(question.type, DialogType::confirm);
        QCOMPARE(question.options.confirmButton, std::optional<QString>(Messages::text("continueButton")));
        QCOMPARE(question.options.showIcon, true);
        if (answer == Answer::cancel) {
            // Nothing changes: the download goes on to its end.
            m_services.faults().setSlowBodies({});
            QTRY_COMPARE_WITH_TIMEOUT(bar->controller()->downloadState(), DownloadState::completed, 10000);
            QCOMPARE(bar->controller()->pendingAction(), PendingAction::none);
        } else if (entry == QLatin1String("logOut")) {
            QTRY_COMPARE(m_app->navigator()->top()->name(), QStringLiteral("/app/login"));
        } else {
            m_services.faults().setSlowBodies({});
            QTRY_COMPARE_WITH_TIMEOUT(m_app->answerer->messages().size(), after.size() + 1, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(bar->controller()->downloadState(), DownloadState::completed, 10000);
            QCOMPARE(bar->controller()->progressState(), ProgressState::normal);
            QVERIFY(QFileInfo::exists(m_base + QStringLiteral("/Data/f.pak")));
        }
        QCOMPARE(m_app->answerer->messages().mid(1), after);
    }

    void questionAnsweredAfterTheRunEnded()
    {
        m_services.faults().setSlowBodies(sim::SlowBodies{kSlow, {}});
        m_app->answerer->answerNext(Answer::confirm); // the download size
        ProgressBar* bar = showBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->controller()->filesDone() >= 1, 10000);
        choose(bar, "manualPatch");
        QTRY_COMPARE(m_app->answerer->messages().size(), 2);
        m_services.faults().setSlowBodies({});
        QTRY_COMPARE_WITH_TIMEOUT(bar->controller()->downloadState(), DownloadState::completed, 10000);
        // Nothing is left to stop: the file check runs at once, and its own transfers go through.
        m_app->answerer->answerNext(Answer::confirm);
        m_app->answerer->answerNext(Answer::confirm);
        m_app->answerer->answerOpen(Answer::confirm);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->answerer->messages().size(), 4, 10000);
        QCOMPARE(m_app->answerer->messages().mid(1),
                 (QStringList{Messages::text("confirmContinue"), Messages::text("startInspect"),
                              Messages::completeMsg(Messages::text("caseManualPatch"))}));
        QCOMPARE(bar->controller()->pendingAction(), PendingAction::none);
    }

    void reinstallDeletesTheOldRootFirst()
    {
        ProgressBar* bar = installed();
        QVERIFY(bar);
        writeFile(m_base + QStringLiteral("/Mods/mine.txt"), "kept by nobody");
        m_services.clearRequests();
        choose(bar, "reset");
        QTRY_VERIFY(folderInput());
        const DialogRequest request = m_app->answerer->requests().last();
        QCOMPARE(request.type, DialogType::confirm);
        QCOMPARE(request.options.barrierDismissible, true);
        QCOMPARE(folderInput()->displayedPath(), m_base);
        m_app->answerer->answerNext(Answer::confirm); // the download size
        m_app->answerer->answerNext(Answer::confirm); // the result
        m_app->answerer->answerOpen(Answer::confirm);
        const QString done = Messages::completeMsg(Messages::text("caseReinstall"));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->answerer->messages().size(), 3, 10000);
        QCOMPARE(m_app->answerer->messages(),
                 (QStringList{Messages::text("selectPath"), Messages::initDownload(QStringLiteral("0.00")),
                              done}));
        QVERIFY(!QFileInfo::exists(m_base + QStringLiteral("/Mods")));
        // Every file again, none of them asked conditionally.
        QCOMPARE(fileRequests(), clientFiles());
        for (const sim::RequestRecord& record : m_services.requests()) {
            if (record.path.starts_with("/files/")) {
                QVERIFY(!record.header("if-modified-since"));
            }
        }
        QCOMPARE(bar->startButton()->label(), Messages::text("startButton"));
    }

    void declinedReinstallKeepsEverything()
    {
        ProgressBar* bar = installed();
        QVERIFY(bar);
        m_services.clearRequests();
        choose(bar, "reset");
        QTRY_VERIFY(folderInput());
        m_app->answerer->answerOpen(Answer::cancel);
        QTRY_COMPARE(bar->controller()->isTask(), false);
        QVERIFY(QFileInfo::exists(m_base + QStringLiteral("/Data/a.pak")));
        QCOMPARE(patchInfoRequests(), 0u);
        QCOMPARE(bar->startButton()->label(), Messages::text("startButton"));
    }

    void uninstall_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::newRow("confirmed") << Answer::confirm;
        QTest::newRow("declined") << Answer::cancel;
    }
    void uninstall()
    {
        QFETCH(Answer, answer);
        ProgressBar* bar = installed();
        QVERIFY(bar);
        m_app->answerer->answerNext(answer);
        m_app->answerer->answerNext(Answer::confirm);
        choose(bar, "deleteProgram");
        if (answer == Answer::confirm) {
            QTRY_COMPARE(m_app->answerer->messages().size(), 2);
            QCOMPARE(m_app->answerer->messages(),
                     (QStringList{Messages::text("confirmUninstall"),
                                  Messages::completeMsg(Messages::text("caseUninstall"))}));
            QTRY_COMPARE(bar->startButton()->label(), Messages::text("installButton"));
            QVERIFY(!QFileInfo::exists(m_base));
        } else {
            QTRY_COMPARE(m_app->answerer->messages(), QStringList{Messages::text("confirmUninstall")});
            QTRY_VERIFY(!m_app->answerer->openDialog());
            QVERIFY(QFileInfo::exists(m_base + QLatin1Char('/') + gameName()));
            QCOMPARE(bar->startButton()->label(), Messages::text("startButton"));
        }
    }

    // The game holds its executable: the uninstall, or the reinstall's deletion of the old folder,
    // stops before anything is gone, the player learns why, and nothing else runs after it.
    void deletionThatFails_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("question");
        QTest::newRow("uninstall") << "deleteProgram"
                                   << "confirmUninstall";
        QTest::newRow("reinstall") << "reset"
                                   << "selectPath";
    }
    void deletionThatFails()
    {
        QFETCH(QString, entry);
        QFETCH(QString, question);
        ProgressBar* bar = installed();
        QVERIFY(bar);
        const QString game = m_base + QLatin1Char('/') + gameName();
        const test::ImmutableFile held(game);
        if (!held.isSet()) {
            QSKIP("the file system or the rights here cannot keep a file from being deleted");
        }
        m_app->answerer->answerNext(Answer::confirm);
        m_app->answerer->answerNext(Answer::confirm);
        choose(bar, entry.toLatin1().constData());
        QTRY_COMPARE(m_app->answerer->messages().size(), 2);
        QCOMPARE(m_app->answerer->messages(), (QStringList{Messages::text(question.toLatin1().constData()),
                                                           Messages::text("errorAccess5")}));
        QTRY_COMPARE(bar->controller()->isTask(), false);
        QTRY_VERIFY(reported((QStringLiteral(" / exeFile : ") + game).toStdString()));
        // No closing notice, no new run: the installation is as it was.
        QCOMPARE(m_app->answerer->messages().size(), 2);
        QCOMPARE(patchInfoRequests(), 0u);
        QVERIFY(QFileInfo::exists(m_base + QStringLiteral("/Data/a.pak")));
        QCOMPARE(bar->controller()->downloadState(), DownloadState::completed);
        QCOMPARE(bar->startButton()->label(), Messages::text("startButton"));
        QCOMPARE(AppInstance::downloadPath(), std::optional(m_base));
    }

    void tokenThatIsNotPlainNeverReachesTheGame_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("blank") << "abc --windowed";
        QTest::newRow("quote") << "abc\" \"--cheat";
        QTest::newRow("line break") << "abc\r\n";
        QTest::newRow("slash") << "abc/../x";
    }
    void tokenThatIsNotPlainNeverReachesTheGame()
    {
        QFETCH(QString, token);
        ProgressBar* bar = installed();
        QVERIFY(bar);
        AuthModule::setToken(token);
        QTest::mouseClick(bar->startButton()->mainButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->answerer->messages(), QStringList{Messages::text("errorSystem")},
                                  10000);
        QVERIFY(m_host.calls().isEmpty());
        QVERIFY(m_app->window->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(reported("the game-start token is not a plain token"), 5000);
    }

    void gameStartsWithTheOneTimeToken()
    {
        ProgressBar* bar = installed();
        QVERIFY(bar);
        const QString game = m_base + QLatin1Char('/') + gameName();
        const LoginLink login =
            LoginLink::parse(QString::fromStdString(m_services.issueLoginLink("live", "player07")));
        AuthModule::setAccessKey(login.accessKey);
        AuthModule::setToken(login.token);

        QTest::mouseClick(bar->startButton()->mainButton(), Qt::LeftButton);
        const QString command =
            QLatin1Char('"') + game + QStringLiteral("\" zodazudaz://") + login.token + '/';
        QTRY_COMPARE_WITH_TIMEOUT(m_host.calls(), QStringList{QStringLiteral("startNewVersion ") + command},
                                  10000);
        QTRY_COMPARE_WITH_TIMEOUT(gameArguments(),
                                  QStringList{QStringLiteral("zodazudaz://") + login.token + '/'}, 10000);
        QCOMPARE(AuthModule::token(), QString());
        QVERIFY(m_services.requestsTo(kWorldLinkPath).empty());
        QTRY_VERIFY(!m_app->window->isVisible());
        QCOMPARE(m_app->answerer->messages(), QStringList());

        // Without a link's token the next start asks the service for one.
        test::endProcessesRunning(game);
        QFile::remove(QFileInfo(game).absolutePath() + QStringLiteral("/fake-game-args.json"));
        m_app->window->QWidget::show();
        m_host.forgetCalls();
        QTRY_VERIFY(bar->controller()->isShown());
        QTest::mouseClick(bar->startButton()->mainButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_host.calls().size(), 1, 10000);
        const std::vector<sim::RequestRecord> asked = m_services.requestsTo(kWorldLinkPath);
        QCOMPARE(asked.size(), 1u);
        QCOMPARE(asked.front().header("zuredu-diverizudor"),
                 std::optional<std::string>(login.accessKey.toStdString()));
        const QString prefix =
            QStringLiteral("startNewVersion \"") + game + QStringLiteral("\" zodazudaz://");
        QVERIFY2(m_host.calls().first().startsWith(prefix) && m_host.calls().first().endsWith('/'),
                 qPrintable(m_host.calls().first()));
        const QString fresh = m_host.calls().first().mid(prefix.size()).chopped(1);
        QVERIFY(!fresh.isEmpty() && fresh != login.token);
        QCOMPARE(m_services.redeemToken(fresh.toStdString()), std::optional<std::int64_t>(7007));
        QTRY_COMPARE_WITH_TIMEOUT(gameArguments(), QStringList{QStringLiteral("zodazudaz://") + fresh + '/'},
                                  10000);
    }

    // Without a notification area a hidden launcher could not be reached again: it only minimises.
    void gameStartWithoutATrayMinimizes()
    {
        shell::setSystemTrayCheck([] { return false; });
        ProgressBar* bar = installed();
        QVERIFY(bar);
        const LoginLink login =
            LoginLink::parse(QString::fromStdString(m_services.issueLoginLink("live", "player07")));
        AuthModule::setAccessKey(login.accessKey);
        AuthModule::setToken(login.token);

        QTest::mouseClick(bar->startButton()->mainButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(gameArguments(),
                                  QStringList{QStringLiteral("zodazudaz://") + login.token + '/'}, 10000);
        QTRY_VERIFY(m_app->window->isMinimized());
        QVERIFY(m_app->window->isVisible());
    }

    void gameStartRefused_data()
    {
        QTest::addColumn<QString>("code"); // the world-link answer's resCode; "500" for that status
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("toLogin");
        const QString expired = Messages::text("expiredLogin");
        QTest::newRow("FL1") << "FL1" << expired << true;
        QTest::newRow("F01") << "F01" << expired << true;
        QTest::newRow("E01 of an ended session") << "" << expired << true;
        QTest::newRow("S01 without a token") << "S01" << expired << true;
        QTest::newRow("status 500") << "500" << Messages::text("errorSystem") << false;
    }
    void gameStartRefused()
    {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(bool, toLogin);
        ProgressBar* bar = installed();
        QVERIFY(bar);
        // An access key the services do not know: their own answer is E01.
        AuthModule::setAccessKey(QStringLiteral("not-a-session"));
        if (code == QLatin1String("500")) {
            m_services.faults().setStatus(kWorldLinkPath, 500);
        } else if (!code.isEmpty()) {
            m_services.faults().setWorldLinkCode(code.toStdString());
        }
        m_services.clearRequests();
        m_app->answerer->answerNext(Answer::confirm);
        QTest::mouseClick(bar->startButton()->mainButton(), Qt::LeftButton);
        QTRY_COMPARE(m_app->answerer->messages(), QStringList{message});
        if (toLogin) {
            QTRY_COMPARE(m_app->navigator()->top()->name(), QStringLiteral("/app/login"));
            QCOMPARE(AuthModule::accessKey(), QString());
        } else {
            QTRY_VERIFY(!m_app->answerer->openDialog());
            QCOMPARE(bar->startButton()->label(), Messages::text("startButton"));
        }
        // No update and no game.
        QCOMPARE(patchInfoRequests(), 0u);
        QCOMPARE(m_host.calls(), QStringList());
        QVERIFY(m_app->window->isVisible());
    }

    void failedGameStartIsReportedAndShown()
    {
        ProgressBar* bar = installed();
        QVERIFY(bar);
        // A game file that is no program, with the list's date so that the update leaves it: the
        // host cannot start it.
        const QString game = m_base + QLatin1Char('/') + gameName();
        writeFile(game, QByteArray(QFileInfo(game).size(), 'x'), mtimeOf(game));
        AuthModule::setToken(QStringLiteral("secret-token-77"));
        m_app->answerer->answerNext(Answer::confirm);
        QTest::mouseClick(bar->startButton()->mainButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->answerer->messages(), QStringList{Messages::text("errorSystem")},
                                  10000);
        QCOMPARE(m_host.calls().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(
            reported(std::string("the game did not start: Channel: ") + VersionChannel::kStartFailed), 5000);
        QVERIFY(!reported("secret-token-77"));
        QVERIFY(m_app->window->isVisible());
    }

    void pausedUpdateDoesNotStartTheGame()
    {
        ProgressBar* bar = installed();
        QVERIFY(bar);
        writeFile(m_base + QStringLiteral("/Data/e.pak"), "old", kTime - 3600);
        writeFile(m_base + QStringLiteral("/Data/f.pak"), "old", kTime - 3600);
        m_services.faults().setSlowBodies(sim::SlowBodies{kSlow / 4, {}});
        AuthModule::setToken(QStringLiteral("token-for-one-start"));
        QTest::mouseClick(bar->startButton()->mainButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(bar->statusLine()->text().startsWith(QStringLiteral("/temp/Data/")), 10000);
        QCOMPARE(bar->controller()->isTask(), true);
        QCOMPARE(bar->startButton()->label(), Messages::text("pauseButton"));
        m_app->answerer->answerNext(Answer::confirm); // the engine's pause notice
        m_app->answerer->answerNext(Answer::confirm); // the update's own
        QTest::mouseClick(bar->startButton()->mainButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->answerer->messages().size(), 2, 10000);
        QCOMPARE(m_app->answerer->messages(),
                 (QStringList{Messages::text("defaultPauseMsg"),
                              Messages::pauseMsg(Messages::text("caseAutoPatch"))}));
        QCOMPARE(m_app->answerer->requests().last().options.showIcon, true);
        QTRY_COMPARE(bar->controller()->progressState(), ProgressState::normal);
        QCOMPARE(bar->startButton()->label(), Messages::text("installButton"));
        QCOMPARE(m_host.calls(), QStringList());
        QVERIFY(m_app->window->isVisible());

        // The next run starts afresh and ends normally.
        m_services.faults().setSlowBodies({});
        m_app->answerer->answerNext(Answer::confirm); // the download size
        QTest::mouseClick(bar->startButton()->mainButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(bar->controller()->downloadState(), DownloadState::completed, 10000);
        QCOMPARE(bar->controller()->progressState(), ProgressState::normal);
        QCOMPARE(readAll(m_base + QStringLiteral("/Data/f.pak")), readAll(m_client.path() + "/Data/f.pak"));
    }

    void failedRunOffersInstallAndRunsTasksAtOnce()
    {
        m_services.faults().setStatus("/lists/client-1.0.0.txt", 500);
        m_app->answerer->answerNext(Answer::confirm);
        m_app->answerer->answerNext(Answer::confirm);
        ProgressBar* bar = showBar();
        QTRY_COMPARE_WITH_TIMEOUT(m_app->answerer->messages().size(), 2, 10000);
        QCOMPARE(m_app->answerer->messages(),
                 (QStringList{Messages::text("errorSystem"), Messages::text("errorDownload")}));
        QTRY_COMPARE(bar->startButton()->label(), Messages::text("installButton"));
        QCOMPARE(bar->controller()->progressState(), ProgressState::error);
        // Nothing runs, so a menu task starts without asking to stop a download.
        m_services.faults().clear();
        m_app->answerer->answerNext(Answer::cancel);
        choose(bar, "manualPatch");
        QTRY_VERIFY(m_app->answerer->messages().size() >= 3);
        QCOMPARE(m_app->answerer->messages()[2], Messages::text("startInspect"));
    }

    void settingsButtonTogglesTheMenu()
    {
        m_blocked = true;
        ProgressBar* bar = showBar();
        QTRY_COMPARE(bar->controller()->downloadState(), DownloadState::paused);
        StartButton* button = bar->startButton();
        QCOMPARE(button->isMenuOpen(), false);
        QTest::mouseClick(button->settingButton(), Qt::LeftButton);
        QVERIFY(button->isMenuOpen());
        QStringList labels;
        for (const SettingsMenuEntry* entry : button->menu()->entries()) {
            labels.append(entry->text());
        }
        QCOMPARE(labels, (QStringList{Messages::text("createShortcut"), Messages::text("manualPatch"),
                                      Messages::text("reset"), Messages::text("showVersion"),
                                      Messages::text("deleteProgram"), Messages::text("logOut"),
                                      Messages::text("downloadSettings")}));
        // Anchored to the settings button, above it.
        const QRect menu(button->menu()->mapTo(button->window(), QPoint(0, 0)), button->menu()->size());
        const QPoint anchor = button->settingButton()->mapTo(button->window(), QPoint(0, 0));
        QVERIFY(menu.bottom() < anchor.y());
        QCOMPARE(menu.right(), anchor.x() + button->settingButton()->width() - 1);

        // The controller's redraws leave the open menu and the focus alone.
        button->settingButton()->setFocus(Qt::TabFocusReason);
        bar->controller()->stopProgress(PendingAction::none);
        bar->controller()->resetProgress(true);
        bar->controller()->onFileUpdated(5, 1);
        QTest::qWait(50);
        QVERIFY(button->isMenuOpen());
        QVERIFY(button->settingButton()->hasFocus());

        // Keyboard: into the menu, the focused entry's text is brighter.
        QTest::keyClick(button->settingButton(), Qt::Key_Down);
        SettingsMenuEntry* first = button->menu()->entries().first();
        QVERIFY(first->hasFocus());
        QVERIFY(first->isHighlighted());
        QVERIFY(first->textColour().lightness() > button->menu()->entries()[1]->textColour().lightness());

        QTest::mouseClick(button->settingButton(), Qt::LeftButton);
        QCOMPARE(button->isMenuOpen(), false);
        QTest::mouseClick(button->settingButton(), Qt::LeftButton);
        QCOMPARE(button->isMenuOpen(), true);
        QTest::keyClick(button->menu()->entries().first(), Qt::Key_Escape);
        QCOMPARE(button->isMenuOpen(), false);
    }

    void showVersionBeforeAnyClient()
    {
        m_blocked = true;
        ProgressBar* bar = showBar();
        QTRY_COMPARE(bar->controller()->downloadState(), DownloadState::paused);
        QVERIFY(!QFileInfo::exists(m_base));
        bool menuOpenAtDialog = true;
        connect(m_app->navigator(), &Navigator::routePushed, this,
                [&menuOpenAtDialog, bar] { menuOpenAtDialog = bar->startButton()->isMenuOpen(); });
        choose(bar, "showVersion");
        QTRY_VERIFY(m_app->answerer->openDialog());
        QCOMPARE(menuOpenAtDialog, false);
        const QString expected = Messages::envAppName(QString()) + Messages::appVersion(QString()) + '\n' +
                                 Messages::text("launcher") +
                                 Messages::appVersion(PackageInfo::current().version);
        QCOMPARE(m_app->answerer->messages(), QStringList{expected});
        const DialogRequest request = m_app->answerer->requests().last();
        QCOMPARE(request.type, DialogType::alert);
        QCOMPARE(request.options.fontSize, std::optional<int>(18));
        QCOMPARE(request.options.barrierDismissible, true);
        m_app->answerer->answerOpen(Answer::clickOutside);
        QTRY_VERIFY(!m_app->answerer->openDialog());
    }

private:
    // Stands in for the player at the system's folder picker.
    void installPicker()
    {
        shell::setFolderPicker([this](QString title) -> QCoro::Task<std::optional<QString>> {
            m_pickerTitles.append(title);
            co_return m_picked;
        });
    }

    // The control on a screen of its own, as the main screen places it.
    ProgressBar* showBar()
    {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->addStretch(1);
        auto* bar = new ProgressBar([this](bool silent) -> QCoro::Task<bool> {
            m_inspectCalls.append(silent);
            co_return m_blocked;
        });
        layout->addWidget(bar);
        m_app->navigator()->replaceTop(new Route(QStringLiteral("/test/main"), Route::Kind::page, page));
        return bar;
    }

    // A control over a freshly installed client; the dialog record starts afresh.
    ProgressBar* installed()
    {
        m_app->answerer->answerNext(Answer::confirm);
        ProgressBar* bar = showBar();
        if (!QTest::qWaitFor([bar] { return bar->controller()->downloadState() == DownloadState::completed; },
                             15000)) {
            return nullptr;
        }
        // The installed version is read once more after the run; it must not land amid a test.
        if (!QTest::qWaitFor([bar] { return bar->statusLine()->text().contains(QStringLiteral("1.0.0")); },
                             5000)) {
            return nullptr;
        }
        m_app->answerer = std::make_unique<test::DialogAnswerer>(m_app->navigator());
        m_host.forgetCalls();
        m_services.clearRequests();
        m_services.clearEnvelopes();
        return bar;
    }

    void choose(ProgressBar* bar, const char* entry)
    {
        StartButton* button = bar->startButton();
        if (!button->isMenuOpen()) {
            QTest::mouseClick(button->settingButton(), Qt::LeftButton);
        }
        auto* item = button->menu()->findChild<SettingsMenuEntry*>(QString::fromLatin1(entry));
        QVERIFY(item);
        QTest::mouseClick(item, Qt::LeftButton);
    }

    FolderInput* folderInput() const
    {
        DialogView* view = m_app->answerer->openDialog();
        return view ? view->findChild<FolderInput*>() : nullptr;
    }

    void forgetDownloadPath()
    {
        const std::optional<QJsonValue> none;
        test::waitFor(AppPreference::instance().setValue(QStringLiteral("string_download_path"), none));
        AppInstance::reset();
        ClientPatchModule::reset();
    }

    // The client's files, relative to its root, in the order of its patch list.
    QStringList clientFiles() const
    {
        QStringList files;
        for (int i = 0; i < kDataFiles; ++i) {
            files.append(QStringLiteral("Data/%1.pak").arg(QChar('a' + i)));
        }
        files.append(gameName());
        files.append(QStringLiteral("config.ini"));
        return files;
    }

    QStringList fileRequests() const
    {
        QStringList files;
        for (const sim::RequestRecord& record : m_services.requests()) {
            const std::string prefix = "/files/client-1.0.0/";
            if (record.path.starts_with(prefix)) {
                files.append(QString::fromStdString(record.path.substr(prefix.size())));
            }
        }
        return files;
    }

    // Requests of a client check: the patch info and the client's patch list.
    std::size_t patchInfoRequests() const
    {
        return m_services.requestsTo("/env/live/vuvoziroz_ad/api/launcher/info/patch.do").size() +
               m_services.requestsTo("/lists/client-1.0.0.txt").size();
    }

    bool reported(const std::string& text) const
    {
        for (const sim::Envelope& envelope : m_services.envelopes()) {
            if (envelope.body.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    QStringList gameArguments() const
    {
        QFile file(m_base + QStringLiteral("/fake-game-args.json"));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        QStringList list;
        for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array()) {
            list.append(value.toString());
        }
        return list;
    }

    test::TestHome m_home;
    sim::Services m_services;
    test::FakeVersionChannel m_host;
    std::unique_ptr<test::AppFixture> m_app;
    QTemporaryDir m_client;
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_base;
    bool m_blocked = false;
    QList<bool> m_inspectCalls;
    std::optional<QString> m_picked;
    QStringList m_pickerTitles;
};

QTEST_MAIN(TestProgressBar)
#include "test_progress_bar.moc"
