#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "support/wait.h"

#include "app/app_preference/app_instance.h"
#include "app/i18n/messages.h"
#include "app/module/download_settings.h"
#include "app/module/auth.h"
#include "app/module/client_patch.h"
#include "app/module/run_controller.h"
#include "app/module/sentry_client.h"
#include "platform/native/platform_constants.h"
#include "platform/task.h"
#include "sim/services.h"
#include "support/app_fixture.h"
#include "support/fake_version_channel.h"
#include "support/files.h"
#include "support/sim_hosts.h"
#include "support/test_home.h"

using namespace velk;
using test::readAll;
using test::writeFile;
using Answer = test::DialogAnswerer::Answer;
using DownloadState = RunController::DownloadState;
using ProgressState = RunController::ProgressState;
using PendingAction = RunController::PendingAction;

namespace {

constexpr qint64 kTime = 1760000000;
constexpr int kDataFiles = 4;
constexpr int kSlow = 120000; // bytes a second: a data file takes about 0.4 s
const std::string kFiles = "/files/client-1.0.0/";

} // namespace

// The run controller without a view: what it decides on its own, where a view cannot reach.
class TestRunController : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        test::startServices(m_services, "9");
        for (int i = 0; i < kDataFiles; ++i) {
            writeFile(m_client.path() + QStringLiteral("/Data/%1.pak").arg(QChar('a' + i)),
                      QByteArray(48 * 1024, char('a' + i)), kTime + i * 3600);
        }
        writeFile(m_client.path() + QLatin1Char('/') + QString::fromLatin1(platform::kGameExecutable) +
                      QString::fromLatin1(platform::kExecutableSuffix),
                  "game", kTime);
        m_services.addClientVersion("1.0.0", m_client.path().toStdString());
    }

    void init()
    {
        m_app = std::make_unique<test::AppFixture>();
        test::resetServices(m_services);
        // One file after the other: the request orders, counts and rates below are written for it.
        DownloadSettingsModule::use(DownloadSettings{.jobs = 1});
        AuthModule::reset();
        m_folder = std::make_unique<QTemporaryDir>();
        m_base = m_folder->path() + QStringLiteral("/velk_world");
        test::waitFor(AppInstance::setDownloadPath(m_base));
        ClientPatchModule::reset();
        m_folderAsked = 0;
    }

    void cleanup()
    {
        test::waitFor(SentryClient::instance().flush());
        m_app.reset();
    }

    // A file fails and the player goes on: the run is taken up again as the quiet update, whatever
    // kind of run it was, and that update fetches what is missing without asking again.
    void retryRunsAsTheUpdate()
    {
        const std::string failing = kFiles + "Data/c.pak";
        m_services.faults().setStatus(failing, 500);
        m_app->answerer->answerNext(Answer::confirm); // the download size
        RunController controller(passes(), folderChoice());
        QList<bool> taskFlags;
        connect(&controller, &RunController::stateChanged, this, [&] {
            if (taskFlags.isEmpty() || taskFlags.last() != controller.isTask()) {
                taskFlags.append(controller.isTask());
            }
        });

        QTRY_COMPARE_WITH_TIMEOUT(m_app->answerer->messages().size(), 2, 10000);
        QCOMPARE(m_app->answerer->messages().last(), Messages::text("errorDownload"));
        QCOMPARE(taskFlags, QList<bool>{false});
        m_services.faults().clear();
        m_services.clearRequests();
        m_app->answerer->answerOpen(Answer::confirm); // go on

        QTRY_COMPARE_WITH_TIMEOUT(controller.downloadState(), DownloadState::completed, 10000);
        QCOMPARE(taskFlags, (QList<bool>{false, true, false}));
        QCOMPARE(m_app->answerer->messages(), (QStringList{Messages::initDownload(QStringLiteral("0.00")),
                                                           Messages::text("errorDownload")}));
        QCOMPARE(controller.progressState(), ProgressState::normal);
        QCOMPARE(m_services.requestsTo(failing).size(), 1u);
        QCOMPARE(readAll(m_base + QStringLiteral("/Data/c.pak")), readAll(m_client.path() + "/Data/c.pak"));
        QCOMPARE(m_folderAsked, 0);
    }

    // A pause ends the run under way and nothing after it: neither that pause nor one made while
    // nothing runs reaches the next run.
    void pauseStopsOnlyTheRunUnderWay()
    {
        m_services.faults().setSlowBodies(sim::SlowBodies{kSlow, {}});
        m_app->answerer->answerNext(Answer::confirm); // the download size
        RunController controller(passes(), folderChoice());
        QTRY_VERIFY_WITH_TIMEOUT(controller.filesDone() >= 1, 10000);
        m_app->answerer->answerNext(Answer::confirm); // the engine's pause notice
        controller.stopProgress(PendingAction::none);
        QTRY_COMPARE_WITH_TIMEOUT(controller.downloadState(), DownloadState::paused, 10000);
        QCOMPARE(controller.progressState(), ProgressState::paused);
        QVERIFY(!QFileInfo::exists(m_base + QStringLiteral("/Data/a.pak")));

        controller.stopProgress(PendingAction::none);
        m_services.faults().setSlowBodies({});
        m_app->answerer->answerNext(Answer::confirm); // the download size
        startTask(controller.downloadWorld(RunController::Mode::download), QStringLiteral("installing"));
        QTRY_COMPARE_WITH_TIMEOUT(controller.downloadState(), DownloadState::completed, 10000);
        QCOMPARE(controller.progressState(), ProgressState::normal);
        QCOMPARE(m_app->answerer->messages().count(Messages::text("defaultPauseMsg")), 1);
        for (int i = 0; i < kDataFiles; ++i) {
            const QString file = QStringLiteral("/Data/%1.pak").arg(QChar('a' + i));
            QCOMPARE(readAll(m_base + file), readAll(m_client.path() + file));
        }
    }

private:
    static RunController::InspectCheck passes()
    {
        return [](bool) -> QCoro::Task<bool> { co_return false; };
    }

    // The install folder was chosen before, so nothing here should ask for it.
    RunController::FolderChoice folderChoice()
    {
        return [this](QString, bool) -> QCoro::Task<std::optional<QString>> {
            ++m_folderAsked;
            co_return std::nullopt;
        };
    }

    test::TestHome m_home;
    sim::Services m_services;
    // The client check ends a running game first; no game runs here, and the host says it ended.
    test::FakeVersionChannel m_host;
    std::unique_ptr<test::AppFixture> m_app;
    QTemporaryDir m_client;
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_base;
    int m_folderAsked = 0;
};

QTEST_MAIN(TestRunController)
#include "test_run_controller.moc"
