#include <algorithm>
#include <cerrno>
#include <ctime>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "support/wait.h"

#include "app/app_preference/app_instance.h"
#include "app/app_preference/app_preference.h"
#include "app/i18n/messages.h"
#include "app/module/auth.h"
#include "app/module/client_patch.h"
#include "app/module/download_settings.h"
#include "app/module/sentry_client.h"
#include "app/module/signed_lists.h"
#include "app/module/sync_dialogs.h"
#include "app/patch/file_ops.h"
#include "app/patch/root_lock.h"
#include "app/rest_api/api_method.h"
#include "app/rest_api/cancel_token.h"
#include "channel/method_channel.h"
#include "platform/native/platform_constants.h"
#include "platform/crypto.h"
#include "platform/file_system.h"
#include "platform/native/processes.h"
#include "sim/list_signing.h"
#include "sim/patch_list.h"
#include "sim/services.h"
#include "sim/test_keys.h"
#include "support/app_fixture.h"
#include "support/fake_version_channel.h"
#include "support/files.h"
#include "support/held_file.h"
#include "support/immutable.h"
#include "support/signed_lists.h"
#include "support/sim_hosts.h"
#include "support/test_home.h"
#include "velk_build_settings.h"

using namespace velk;
using test::mtimeOf;
using test::readAll;
using test::writeFile;
using Answer = test::DialogAnswerer::Answer;

namespace {

constexpr qint64 kDay = 86400;
constexpr qint64 kV1Time = 1760000000;

QString game()
{
    return QString::fromLatin1(platform::kGameExecutable) + QString::fromLatin1(platform::kExecutableSuffix);
}

QString entry(int index, const QString& folder, const QString& name, qint64 size, qint64 time)
{
    return QStringLiteral("%1\t%2\t%3\t%4\t%5KST")
        .arg(index)
        .arg(folder, name)
        .arg(size)
        .arg(writeDateTime(QDateTime::fromSecsSinceEpoch(time)));
}

// An entry that names its content, as every entry of a signed list must.
QString hashedEntry(int index, const QString& folder, const QString& name, const QByteArray& content,
                    qint64 time)
{
    return entry(index, folder, name, content.size(), time) + QLatin1Char('\t') +
           QString::fromLatin1(crypto::sha256Field(crypto::Sha256::of(content)));
}

// An entry of a size no served file has, as a signed list names it.
QString unservedEntry(const QString& name, qint64 size)
{
    return entry(0, QStringLiteral("/"), name, size, kV1Time) + QLatin1Char('\t') +
           QString::fromLatin1(crypto::sha256Field(crypto::Sha256::of(QByteArray("not served"))));
}

QStringList versionFileNames(const QString& root)
{
    return QDir(root).entryList(QStringList{QStringLiteral("client_*")}, QDir::Files, QDir::Name);
}

} // namespace

class TestClientPatch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        test::startServices(m_services, "6");
        m_host.answerWith([this](const channel::MethodCall& call, channel::MethodReply& reply) {
            if (call.method == "killProcess" && m_killReply == KillReply::error) {
                reply.error("KILL_FAILED", std::string("the game is still running"));
            } else if (call.method == "killProcess" && m_killReply == KillReply::notImplemented) {
                reply.notImplemented();
            } else {
                reply.success();
            }
        });

        // Version 1.0.0 of the client, and 1.0.1: one file changed, one new, one renamed only.
        writeFile(m_v1.path() + QLatin1Char('/') + game(), "game 1.0.0", kV1Time);
        writeFile(m_v1.path() + QStringLiteral("/Data/a.pak"), QByteArray(3000, 'a'), kV1Time + kDay);
        writeFile(m_v1.path() + QStringLiteral("/Data/b.pak"), QByteArray(2000, 'b'), kV1Time + 2 * kDay);
        writeFile(m_v1.path() + QStringLiteral("/Data/Maps/m.map"), QByteArray(500, 'm'), kV1Time + 3 * kDay);
        writeFile(m_v1.path() + QStringLiteral("/config.ini"), "speed=1", kV1Time + 4 * kDay);

        writeFile(m_v2.path() + QLatin1Char('/') + game(), "game 1.0.0", kV1Time);
        writeFile(m_v2.path() + QStringLiteral("/Data/a.pak"), QByteArray(3500, 'A'), kV1Time + 10 * kDay);
        writeFile(m_v2.path() + QStringLiteral("/Data/b.pak"), QByteArray(2000, 'b'), kV1Time + 2 * kDay);
        writeFile(m_v2.path() + QStringLiteral("/Data/c.pak"), QByteArray(700, 'c'), kV1Time + 11 * kDay);
        writeFile(m_v2.path() + QStringLiteral("/Data/Maps/m.map"), QByteArray(500, 'm'), kV1Time + 3 * kDay);
        writeFile(m_v2.path() + QStringLiteral("/settings.ini"), "speed=1", kV1Time + 4 * kDay);

        m_services.addTree("client-1.0.0", m_v1.path().toStdString());
        m_services.addTree("client-1.0.1", m_v2.path().toStdString());
        m_services.addTree("lists", m_lists.path().toStdString());
    }

    void init()
    {
        m_app = std::make_unique<test::AppFixture>();
        test::resetServices(m_services);
        test::forgetSignedLists();
        // One file after the other, as the request orders and counts below are written for; the
        // first installation runs with several jobs too.
        DownloadSettingsModule::use(DownloadSettings{.jobs = 1});
        AuthModule::reset();
        AuthModule::setCurrentEnv(QStringLiteral("live"));
        m_folder = std::make_unique<QTemporaryDir>();
        setBase(m_folder->path() + QStringLiteral("/Games/velk_world"));
        m_host.forgetCalls();
        m_counts.clear();
        m_pauseAfter = 0;
        m_killReply = KillReply::success;
        announce("1.0.0");
        const QString key = QStringLiteral("string_client_version");
        const std::optional<QJsonValue> none;
        test::waitFor(AppPreference::instance().setValue(key, none));
    }

    void cleanup()
    {
        test::waitFor(SentryClient::instance().flush());
        m_app.reset();
        files::setHeldFault({});
        file_ops::setHeldPatience(std::chrono::seconds(10));
    }

    void changedEntries_data()
    {
        QTest::addColumn<QStringList>("previous");
        QTest::addColumn<QStringList>("current");
        QTest::addColumn<QStringList>("expected"); // entries after the headers
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QStringList>("renamed"); // "<index> <from> drop|keep"

        QStringList previous;
        QStringList current;
        for (int i = 0; i < 20; ++i) {
            previous.append(
                entry(i, QStringLiteral("/Data"), QStringLiteral("f%1.pak").arg(i), 100 + i, kV1Time));
        }
        current = previous;
        current[3] = entry(3, QStringLiteral("/Data"), QStringLiteral("f3.pak"), 1000, kV1Time);
        current[7] = entry(7, QStringLiteral("/Data"), QStringLiteral("f7.pak"), 2000, kV1Time + 1);
        current[12] = entry(12, QStringLiteral("/Maps"), QStringLiteral("f12.pak"), 3000000000, kV1Time);
        current[15] = entry(15, QStringLiteral("/Data"), QStringLiteral("renamed.pak"), 115, kV1Time);
        QTest::newRow("size, date and folder changes; a rename is made from the old name")
            << list("b", 0, previous) << list("b", 0, current)
            << QStringList{current[3], current[7], current[12], current[15]} << qint64(3000003000)
            << QStringList{QStringLiteral("3 /Data/f15.pak drop")};

        // The same content under a second name: copied, and the first name stays.
        const QString copy = entry(20, QStringLiteral("/Data"), QStringLiteral("copy.pak"), 101, kV1Time);
        QTest::newRow("a copy under a new name")
            << list("b", 0, previous) << list("b", 0, previous + QStringList{copy}) << QStringList{copy}
            << qint64(0) << QStringList{QStringLiteral("0 /Data/f1.pak keep")};
        // Same size and date in another folder is another file.
        const QString moved = entry(1, QStringLiteral("/Maps"), QStringLiteral("f1.pak"), 101, kV1Time);
        QStringList movedList = previous;
        movedList[1] = moved;
        QTest::newRow("moved to another folder") << list("b", 0, previous) << list("b", 0, movedList)
                                                 << QStringList{moved} << qint64(101) << QStringList();

        const QString added = entry(20, QStringLiteral("/"), QStringLiteral("new.ini"), 50, kV1Time);
        QTest::newRow("a new entry") << list("b", 0, previous) << list("b", 0, previous + QStringList{added})
                                     << QStringList{added} << qint64(50) << QStringList();

        // Lines without a date can be compared with nothing: the entry is fetched again.
        QStringList shortLines;
        for (const QString& line : previous) {
            shortLines.append(line.section(QLatin1Char('\t'), 0, 3));
        }
        QTest::newRow("previous lines without dates")
            << list("b", 0, shortLines) << list("b", 0, previous.mid(0, 2)) << previous.mid(0, 2)
            << qint64(201) << QStringList();
        QTest::newRow("lines without dates in both lists")
            << list("b", 0, shortLines) << list("b", 0, shortLines.mid(0, 2)) << shortLines.mid(0, 2)
            << qint64(201) << QStringList();

        // One entry more at the start numbers every other line anew: they stay as they were.
        QStringList renumbered{added};
        for (int i = 0; i < previous.size(); ++i) {
            renumbered.append(QString::number(i + 1) +
                              previous[i].mid(previous[i].indexOf(QLatin1Char('\t'))));
        }
        QTest::newRow("lines numbered anew") << list("b", 0, previous) << list("b", 0, renumbered)
                                             << QStringList{added} << qint64(50) << QStringList();

        // What follows the date is not the file, unless it names its content.
        QStringList noted = previous;
        QStringList notedAgain = previous;
        QStringList hashed = previous;
        noted[4] += QStringLiteral("\tbuilt by A");
        notedAgain[4] += QStringLiteral("\tbuilt by B");
        noted[5] += QStringLiteral("\tsha256:") + QString(64, QLatin1Char('a')) + QStringLiteral("\tA");
        notedAgain[5] += QStringLiteral("\tsha256:") + QString(64, QLatin1Char('a')) + QStringLiteral("\tB");
        hashed[6] += QStringLiteral("\tsha256:") + QString(64, QLatin1Char('b'));
        QTest::newRow("other notes after the date")
            << list("b", 0, noted) << list("b", 0, notedAgain) << QStringList() << qint64(0) << QStringList();
        QTest::newRow("a hash named anew") << list("b", 0, previous) << list("b", 0, hashed)
                                           << QStringList{hashed[6]} << qint64(106) << QStringList();
        QTest::newRow("a hash named no more") << list("b", 0, hashed) << list("b", 0, previous)
                                              << QStringList{previous[6]} << qint64(106) << QStringList();

        // The old name of a renamed entry named again for other content: it stays, and is fetched.
        QStringList refilled = current;
        const QString refill =
            entry(20, QStringLiteral("/Data"), QStringLiteral("f15.pak"), 999, kV1Time + 5);
        refilled.append(refill);
        QTest::newRow("an old name named again")
            << list("b", 0, previous) << list("b", 0, refilled)
            << QStringList{current[3], current[7], current[12], current[15], refill} << qint64(3000003999)
            << QStringList{QStringLiteral("3 /Data/f15.pak keep")};

        QTest::newRow("a repeated header stays a header")
            << list("b", 0, previous)
            << list("b", 0, previous.mid(0, 1) + QStringList{QStringLiteral("Total: 0")})
            << QStringList{QStringLiteral("Total: 0")} << qint64(0) << QStringList();
    }
    void changedEntries()
    {
        QFETCH(QStringList, previous);
        QFETCH(QStringList, current);
        QFETCH(QStringList, expected);
        QFETCH(qint64, size);
        QFETCH(QStringList, renamed);
        const ChangedList changed =
            velk::changedEntries(PatchList::parse(current.join(QLatin1Char('\n')).toUtf8()),
                                 PatchList::parse(previous.join(QLatin1Char('\n')).toUtf8()));
        QStringList lines;
        for (const PatchEntry& entry : changed.list.entries()) {
            lines.append(entry.lineText());
        }
        QCOMPARE(lines, expected);
        QCOMPARE(changed.list.baseAddress(), QStringLiteral("b"));
        QCOMPARE(changed.size, size);
        QStringList renames;
        for (const RenamedEntry& entry : changed.renamed) {
            renames.append(QStringLiteral("%1 %2 %3")
                               .arg(entry.index)
                               .arg(entry.from, entry.dropFrom ? "drop" : "keep"));
        }
        QCOMPARE(renames, renamed);
    }

    void firstInstallation_data()
    {
        QTest::addColumn<int>("jobs");
        QTest::newRow("one file at a time") << 1;
        QTest::newRow("four at a time") << 4;
    }
    void firstInstallation()
    {
        QFETCH(int, jobs);
        DownloadSettingsModule::use(DownloadSettings{.jobs = jobs});
        m_app->answerer->answerNext(Answer::confirm);
        QCOMPARE(check(), DownloadResultState::success);

        QCOMPARE(m_app->answerer->messages(), QStringList{Messages::initDownload(QStringLiteral("0.00"))});
        const DialogRequest notice = m_app->answerer->requests().first();
        QCOMPARE(notice.type, DialogType::alert);
        QVERIFY(!notice.options.barrierDismissible);
        QVERIFY(notice.options.showIcon);
        QCOMPARE(m_host.calls(), QStringList{QStringLiteral("killProcess ") + game()});

        for (const QString& relative : {QLatin1Char('/') + game(), QStringLiteral("/Data/a.pak"),
                                        QStringLiteral("/Data/Maps/m.map"), QStringLiteral("/config.ini")}) {
            QCOMPARE(readAll(root() + relative), readAll(m_v1.path() + relative));
            QCOMPARE(mtimeOf(root() + relative), mtimeOf(m_v1.path() + relative));
        }
        QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/temp")));
        // The list carries no modes: the game must still be startable, its data not.
        QVERIFY(QFileInfo(root() + QLatin1Char('/') + game()).permissions() & QFileDevice::ExeOwner);
        QVERIFY(!(QFileInfo(root() + QStringLiteral("/config.ini")).permissions() & QFileDevice::ExeOwner));
        QCOMPARE(versionFileNames(root()), QStringList{QStringLiteral("client_1.0.0.txt")});
        QCOMPARE(clientVersion(), QStringLiteral("1.0.0"));
        QCOMPARE(m_counts.last(), qMakePair(5, 5));
    }

    void updateFetchesOnlyTheChangedEntries_data()
    {
        QTest::addColumn<ClientRunMode>("mode");
        QTest::newRow("automatic check") << ClientRunMode::check;
        QTest::newRow("before the game starts: no questions") << ClientRunMode::automatic;
    }
    void updateFetchesOnlyTheChangedEntries()
    {
        QFETCH(ClientRunMode, mode);
        install();
        announce("1.0.1");
        if (mode == ClientRunMode::check) {
            m_app->answerer->answerNext(Answer::confirm);
        }
        QCOMPARE(check(mode), DownloadResultState::success);

        if (mode == ClientRunMode::check) {
            QCOMPARE(m_app->answerer->messages(),
                     QStringList{Messages::updateDownload(QStringLiteral("0.00"))});
            QCOMPARE(m_host.calls(), QStringList{QStringLiteral("killProcess ") + game()});
        } else {
            QVERIFY(m_app->answerer->messages().isEmpty());
            QVERIFY(m_host.calls().isEmpty());
        }
        QCOMPARE(fileRequests(), (QStringList{QStringLiteral("/files/client-1.0.1/Data/a.pak"),
                                              QStringLiteral("/files/client-1.0.1/Data/c.pak")}));
        QCOMPARE(readAll(root() + QStringLiteral("/Data/a.pak")), QByteArray(3500, 'A'));
        QCOMPARE(readAll(root() + QStringLiteral("/Data/c.pak")), QByteArray(700, 'c'));
        // Renamed only: the new name is made from the old one, which the update no longer names.
        QCOMPARE(readAll(root() + QStringLiteral("/settings.ini")), QByteArray("speed=1"));
        QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/config.ini")));
        QCOMPARE(versionFileNames(root()), QStringList{QStringLiteral("client_1.0.1.txt")});
        QCOMPARE(clientVersion(), QStringLiteral("1.0.1"));
    }

    // Three changed entries of a thousand, two thousand and three billion bytes: "3.00", and only
    // they go to the engine.
    void updateAnnouncesTheChangedSize()
    {
        install();
        const QString base = QString::fromStdString(m_services.treeUrl("client-1.0.0"));
        QStringList previous =
            QString::fromUtf8(readAll(root() + QStringLiteral("/client_1.0.0.txt")).trimmed())
                .split(QLatin1Char('\n'));
        QStringList current = previous;
        for (int i = 3; i < current.size(); ++i) {
            QStringList fields = current[i].split(QLatin1Char('\t'));
            fields[3] = QString::number(i == 3   ? 1000
                                        : i == 4 ? 2000
                                        : i == 5 ? 3000000000LL
                                                 : fields[3].toLongLong());
            current[i] = fields.join(QLatin1Char('\t'));
        }
        current[0] = QStringLiteral("Base: ") + base;
        qint64 total = 0;
        for (int i = 3; i < current.size(); ++i) {
            total += current[i].section(QLatin1Char('\t'), 3, 3).toLongLong();
        }
        current[2] = QStringLiteral("Total: %1").arg(total);
        publish("client_1.4.2.txt", current);
        publishAnnouncement("1.4.2", "client_1.4.2.txt");
        // The install root's files of the changed entries are gone, so the engine fetches them.
        for (int i = 3; i <= 5; ++i) {
            const QStringList fields = current[i].split(QLatin1Char('\t'));
            QFile::remove(root() + (fields[1] == QLatin1String("/") ? QString() : fields[1]) +
                          QLatin1Char('/') + fields[2]);
        }
        m_app->answerer->answerNext(Answer::confirm);
        // The served files are not of the sizes this list gives: the first one fetched is refused as
        // incomplete and the player stops there.
        m_app->answerer->answerNext(Answer::cancel);
        QCOMPARE(check(), DownloadResultState::paused);
        QCOMPARE(m_app->answerer->messages(), (QStringList{Messages::updateDownload(QStringLiteral("3.00")),
                                                           Messages::text("errorDownload")}));
        QCOMPARE(fileRequests().size(), 1);
    }

    void theLaunchersAnswersToTheEngine()
    {
        // What the player sees of a failed file: a locked one is said in words first, then the
        // question whether to go on, which only its buttons close; the studio gets the failure.
        SyncDialogs dialogs;
        m_app->answerer->answerNext(Answer::confirm);
        m_app->answerer->answerNext(Answer::cancel);
        const EntryFailure locked{
            QStringLiteral("/Data/a.pak: Exception: FileSystemException: Cannot open file, path = 'x' "
                           "(OS Error: Input/output error, errno = 5)"),
            5};
        QCOMPARE(test::waitFor(dialogs.goOnAfterFailure(locked)), false);
        QCOMPARE(m_app->answerer->messages(),
                 (QStringList{Messages::text("errorAccess5"), Messages::text("errorDownload")}));
        const DialogRequest question = m_app->answerer->requests().last();
        QCOMPARE(question.type, DialogType::confirm);
        QCOMPARE(question.options.confirmButton, std::optional(Messages::text("continueDownloadButton")));
        QCOMPARE(question.options.cancelButton, std::optional(Messages::text("confirmButton")));
        QVERIFY(!question.options.barrierDismissible);
        m_app->answerer->answerNext(Answer::confirm);
        test::waitFor(dialogs.paused());
        QCOMPARE(m_app->answerer->messages().last(), Messages::text("defaultPauseMsg"));
        QVERIFY(!m_app->answerer->requests().last().options.barrierDismissible);
        test::waitFor(SentryClient::instance().flush());
        QCOMPARE(m_services.envelopes().size(), 1u);
        QVERIFY(m_services.envelopes().front().body.find("/Data/a.pak: Exception: FileSystemException") !=
                std::string::npos);
    }

    void announcedSizeInDecimalGigabytes_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("shown");
        QTest::newRow("2.5 billion") << qint64(2500000000) << QStringLiteral("2.50");
        QTest::newRow("rounded down") << qint64(1234000000) << QStringLiteral("1.23");
        QTest::newRow("rounded up") << qint64(1235000001) << QStringLiteral("1.24");
        QTest::newRow("not 2^30") << qint64(1073741824) << QStringLiteral("1.07");
    }
    void announcedSizeInDecimalGigabytes()
    {
        QFETCH(qint64, total);
        QFETCH(QString, shown);
        publish("client_9.0.0.txt", list(QString::fromStdString(m_services.treeUrl("client-1.0.0")), total,
                                         {unservedEntry(QStringLiteral("huge.pak"), total)}));
        publishAnnouncement("9.0.0", "client_9.0.0.txt");
        m_app->answerer->answerNext(Answer::confirm);
        // The file itself is not served: the player stops there.
        m_app->answerer->answerNext(Answer::cancel);
        QCOMPARE(check(), DownloadResultState::paused);
        QCOMPARE(m_app->answerer->messages().first(), Messages::initDownload(shown));
    }

    // Under the studio's key a client list goes ahead only as the studio signed it: nothing of a
    // refused one is fetched, the game is not ended, and it does not count as an installed version.
    void unsignedClientListIsRefused_data() { test::addListTamperingRows(); }
    void unsignedClientListIsRefused()
    {
        if (!build::kSignedClientList) {
            QSKIP("this build takes the client's list unsigned");
        }
        QFETCH(QString, tampering);
        QFETCH(QString, report);
        test::tamperWithLists(m_services, tampering);
        m_app->answerer->answerNext(Answer::confirm);
        QCOMPARE(check(ClientRunMode::download), DownloadResultState::error);
        QCOMPARE(m_app->answerer->messages(), QStringList{Messages::text("errorSystem")});
        QVERIFY(m_host.calls().isEmpty());
        QVERIFY(fileRequests().isEmpty());
        QVERIFY(versionFileNames(root()).isEmpty());
        QVERIFY(reported(QStringLiteral("the client's patch list is refused")));
        QVERIFY(reported(report));
    }

    // A list older than the one installed, one that has expired, or one without a release line once
    // lists carried one: refused like a list that is not the studio's, and nothing of the installed
    // game or of what the launcher took before changes.
    void refusedReleaseChangesNothing_data()
    {
        QTest::addColumn<QString>("served");
        QTest::newRow("an older list") << "older";
        QTest::newRow("an expired list") << "expired";
        QTest::newRow("a list without a release line after one with") << "without";
    }
    void refusedReleaseChangesNothing()
    {
        if (!build::kSignedClientList) {
            QSKIP("this build takes the client's list unsigned");
        }
        QFETCH(QString, served);
        const qint64 sequence = m_services.listRelease("client-1.0.0")->sequence;
        const std::time_t expires = std::time(nullptr) + kDay;
        // Lists made before they carried a release line go while no sequence was taken.
        m_services.faults().setListsWithoutRelease(served == QLatin1String("without"));
        install();
        m_services.faults().setListsWithoutRelease(false);
        m_services.faults().setListRelease("client-1.0.1",
                                           sim::ListRelease{.sequence = sequence + 10, .expires = expires});
        announce("1.0.1");
        m_app->answerer->answerNext(Answer::confirm);
        QCOMPARE(check(), DownloadResultState::success);
        const QByteArray updated = readAll(root() + QStringLiteral("/Data/a.pak"));
        QCOMPARE(updated, QByteArray(3500, 'A'));

        QString report;
        if (served == QLatin1String("older")) {
            report = QStringLiteral("release sequence %1 is lower than %2").arg(sequence).arg(sequence + 10);
        } else if (served == QLatin1String("expired")) {
            const std::time_t past = std::time(nullptr) - 60;
            m_services.faults().setListRelease("client-1.0.0",
                                               sim::ListRelease{.sequence = sequence + 20, .expires = past});
            report = QStringLiteral("expired on %1 (release sequence %2)")
                         .arg(QString::fromStdString(sim::isoUtc(past)))
                         .arg(sequence + 20);
        } else {
            m_services.faults().setListsWithoutRelease(true);
            report = QStringLiteral("carries no release sequence, and sequence %1 was accepted before")
                         .arg(sequence + 10);
        }
        announce("1.0.0");
        m_app->answerer = std::make_unique<test::DialogAnswerer>(m_app->navigator());
        m_app->answerer->answerNext(Answer::confirm);
        m_host.forgetCalls();
        m_services.clearRequests();

        QCOMPARE(check(), DownloadResultState::error);

        QCOMPARE(m_app->answerer->messages(), QStringList{Messages::text("errorSystem")});
        QVERIFY(m_host.calls().isEmpty());
        QVERIFY(fileRequests().isEmpty());
        QCOMPARE(readAll(root() + QStringLiteral("/Data/a.pak")), updated);
        QCOMPARE(readAll(root() + QStringLiteral("/Data/c.pak")), QByteArray(700, 'c'));
        QCOMPARE(versionFileNames(root()), QStringList{QStringLiteral("client_1.0.1.txt")});
        QCOMPARE(clientVersion(), QStringLiteral("1.0.1"));
        QCOMPARE(
            test::waitFor(SignedLists::accepted(QStringLiteral("live"), SignedListKind::client))->sequence,
            sequence + 10);
        QVERIFY(reported(QStringLiteral("the client's patch list is refused")));
        QVERIFY(reported(report));
    }

    // More than the drive holds: reported, and the download still runs.
    void notEnoughFreeSpace()
    {
        const qint64 total = 999999999999999999;
        publish("client_9.0.0.txt", list(QString::fromStdString(m_services.treeUrl("client-1.0.0")), total,
                                         {unservedEntry(game(), total)}));
        publishAnnouncement("9.0.0", "client_9.0.0.txt");
        m_app->answerer->answerNext(Answer::confirm);
        // The served file is not of that size: refused, and the player stops there.
        m_app->answerer->answerNext(Answer::cancel);
        QCOMPARE(check(), DownloadResultState::paused);
        QCOMPARE(fileRequests(), QStringList{QStringLiteral("/files/client-1.0.0/") + game()});
        test::waitFor(SentryClient::instance().flush());
        const std::string warning =
            (Messages::text("warningDownloadSize") + QString::number(total) + QLatin1Char('/')).toStdString();
        const std::vector<sim::Envelope> reports = m_services.envelopes();
        QCOMPARE(std::count_if(reports.begin(), reports.end(),
                               [&](const sim::Envelope& report) {
                                   return report.body.find(warning) != std::string::npos;
                               }),
                 1);
    }

    void manualFileCheck_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::newRow("confirmed") << Answer::confirm;
        QTest::newRow("declined") << Answer::cancel;
        QTest::newRow("clicked beside") << Answer::clickOutside;
    }
    void manualFileCheck()
    {
        QFETCH(Answer, answer);
        install();
        QFile::remove(root() + QStringLiteral("/Data/b.pak"));
        m_app->answerer->answerNext(answer);
        const DownloadResultState result = check(ClientRunMode::manual);

        QCOMPARE(m_app->answerer->messages(), QStringList{Messages::text("startInspect")});
        QCOMPARE(m_app->answerer->requests().first().type, DialogType::confirm);
        if (answer == Answer::confirm) {
            QCOMPARE(result, DownloadResultState::success);
            QCOMPARE(m_host.calls(), QStringList{QStringLiteral("killProcess ") + game()});
            // Every entry is checked; only the missing file is fetched.
            QCOMPARE(m_counts.last(), qMakePair(5, 5));
            QCOMPARE(fileRequests(), QStringList{QStringLiteral("/files/client-1.0.0/Data/b.pak")});
            QCOMPARE(readAll(root() + QStringLiteral("/Data/b.pak")), QByteArray(2000, 'b'));
        } else {
            QCOMPARE(result, DownloadResultState::notStart);
            QVERIFY(m_host.calls().isEmpty());
            QVERIFY(fileRequests().isEmpty());
            QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/Data/b.pak")));
        }
    }

    // The file check reads the installed files: one with its listed date and size but another byte
    // is fetched again, alone, and the bar shows the check's share of the bytes hashed first.
    void fileCheckFetchesTheDamagedFile()
    {
        install();
        const QString path = root() + QStringLiteral("/Data/b.pak");
        const qint64 time = mtimeOf(path);
        QByteArray bytes = readAll(path);
        bytes[1000] = 'x';
        writeFile(path, bytes, time);
        m_app->answerer->answerNext(Answer::confirm);
        QList<FileProgress> progress;
        const FileProgressCallback onProgress = [&](const FileProgress& file) { progress.append(file); };

        QCOMPARE(check(ClientRunMode::manual, false, onProgress), DownloadResultState::success);
        QCOMPARE(fileRequests(), QStringList{QStringLiteral("/files/client-1.0.0/Data/b.pak")});
        QCOMPARE(readAll(path), QByteArray(2000, 'b'));
        QCOMPARE(mtimeOf(path), time);
        QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/temp")));

        // The game, a.pak, b.pak, m.map and config.ini: hashed from nothing to the whole before b.pak
        // is fetched, with every file still to go.
        const qint64 installed = 10 + 3000 + 2000 + 500 + 7;
        const qsizetype hashed =
            std::find_if(progress.begin(), progress.end(),
                         [&](const FileProgress& file) { return file.phase != SyncPhase::verifying; }) -
            progress.begin();
        QVERIFY(hashed >= 2);
        QCOMPARE(progress.first().received, 0);
        QCOMPARE(progress.first().total, installed);
        QCOMPARE(progress[hashed - 1].received, installed);
        QCOMPARE(progress[hashed - 1].total, installed);
        QVERIFY(progress.size() > hashed);
        for (const FileProgress& file : progress.mid(hashed)) {
            QVERIFY(file.phase == SyncPhase::fetching);
            QCOMPARE(file.savePath, root() + QStringLiteral("/temp/Data/b.pak"));
        }
        QCOMPARE(m_counts.first(), qMakePair(5, 0));
        QCOMPARE(m_counts.last(), qMakePair(5, 5));
    }

    // The game is ended before its files change. A host that cannot end it does not stop the run:
    // the failure is reported, and a file the game still holds fails on its own.
    void gameThatCannotBeEnded_data()
    {
        QTest::addColumn<ClientRunMode>("mode");
        QTest::addColumn<bool>("refused"); // an error reply; else the host lacks the method
        QTest::newRow("installation, refused") << ClientRunMode::check << true;
        QTest::newRow("installation, host without the method") << ClientRunMode::check << false;
        QTest::newRow("file check, refused") << ClientRunMode::manual << true;
    }
    void gameThatCannotBeEnded()
    {
        QFETCH(ClientRunMode, mode);
        QFETCH(bool, refused);
        m_killReply = refused ? KillReply::error : KillReply::notImplemented;
        m_app->answerer->answerNext(Answer::confirm);
        QCOMPARE(check(mode), DownloadResultState::success);
        QCOMPARE(m_host.calls(), QStringList{QStringLiteral("killProcess ") + game()});
        QCOMPARE(m_app->answerer->messages().size(), 1);
        for (const QString& relative : {QLatin1Char('/') + game(), QStringLiteral("/Data/Maps/m.map")}) {
            QCOMPARE(readAll(root() + relative), readAll(m_v1.path() + relative));
        }
        QVERIFY(reported("the game could not be ended"));
        if (refused) {
            QVERIFY(reported("the game is still running"));
        }
    }

    void sameVersion_data()
    {
        QTest::addColumn<bool>("unfinished");
        QTest::newRow("nothing to do") << false;
        QTest::newRow("an unfinished installation is offered") << true;
    }
    void sameVersion()
    {
        QFETCH(bool, unfinished);
        install();
        if (unfinished) {
            writeFile(root() + QStringLiteral("/temp/Data/partial.pak"), "x");
            m_app->answerer->answerNext(Answer::confirm); // continue
            m_app->answerer->answerNext(Answer::confirm); // size notice
        }
        m_services.clearRequests();
        const DownloadResultState result = check();
        if (!unfinished) {
            QCOMPARE(result, DownloadResultState::notStart);
            QVERIFY(m_app->answerer->messages().isEmpty());
            QCOMPARE(m_services.requests().size(), 1u); // the patch info alone
            return;
        }
        QCOMPARE(result, DownloadResultState::success);
        // Continued as a first installation: no previous version file, the total announced.
        QCOMPARE(m_app->answerer->messages(), (QStringList{Messages::text("continueInstall"),
                                                           Messages::initDownload(QStringLiteral("0.00"))}));
        QVERIFY(!m_app->answerer->requests().first().options.barrierDismissible);
        QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/temp")));
    }

    // Modes asked for by the player never ask about an unfinished installation.
    void modesGoOnWithoutAsking()
    {
        install();
        writeFile(root() + QStringLiteral("/temp/Data/partial.pak"), "x");
        m_app->answerer->answerNext(Answer::confirm);
        QCOMPARE(check(ClientRunMode::download), DownloadResultState::success);
        QCOMPARE(m_app->answerer->messages(), QStringList{Messages::initDownload(QStringLiteral("0.00"))});
        QCOMPARE(fileRequests(), QStringList{});
    }

    void versionFileOfALongerVersionStays()
    {
        writeFile(root() + QStringLiteral("/client_1.0.00.txt"), "other");
        writeFile(root() + QStringLiteral("/client_0.9.txt"), "old");
        m_app->answerer->answerNext(Answer::confirm);
        QCOMPARE(check(), DownloadResultState::success);
        // "1.0.00" holds "1.0.0" as text: it stays, although it is not the same version.
        QCOMPARE(versionFileNames(root()),
                 (QStringList{QStringLiteral("client_1.0.0.txt"), QStringLiteral("client_1.0.00.txt")}));
    }

    void noPatchInfo_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("withClient");
        QTest::newRow("status 500") << 500 << true;
        QTest::newRow("no client entry") << 200 << false;
    }
    void noPatchInfo()
    {
        QFETCH(int, status);
        QFETCH(bool, withClient);
        if (!withClient) {
            m_services.setPatchInfo("live", sim::PatchInfo{});
        }
        if (status != 200) {
            m_services.faults().setStatus(m_services.patchInfoUrl("live").substr(m_services.baseUrl().size()),
                                          status);
        }
        m_app->answerer->answerNext(Answer::confirm);
        QCOMPARE(check(), DownloadResultState::notStart);
        QCOMPARE(m_app->answerer->messages(), QStringList{Messages::text("errorVersion")});
        QVERIFY(!m_app->answerer->requests().first().options.barrierDismissible);
        QVERIFY(!QFileInfo::exists(root()));
    }

    // A version file that cannot be had stops the update and changes nothing: the installed version's
    // file and record stay, nothing is fetched and the game runs on.
    void versionFileFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no date") << "no last-modified" << QString();
        QTest::newRow("status 404") << "404" << Messages::text("errorSystem");
        QTest::newRow("cut short") << "cut" << Messages::text("errorSystem");
    }
    void versionFileFailures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, shown);
        install();
        announce("1.0.1");
        const std::string listPath = "/lists/client-1.0.1.txt";
        if (fault == QLatin1String("cut")) {
            // A list cut at a line: its entries no longer add up to the total its header names.
            const QStringList lines =
                QString::fromStdString(
                    sim::makePatchList(m_v2.path().toStdString(), m_services.treeUrl("client-1.0.1")))
                    .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
            publish("client_1.0.1.txt", lines.mid(0, lines.size() - 2));
            publishAnnouncement("1.0.1", "client_1.0.1.txt");
        } else if (fault == QLatin1String("no last-modified")) {
            m_services.faults().setWithoutLastModified(listPath, true);
        } else {
            m_services.faults().setStatus(listPath, fault.toInt());
        }
        m_app->answerer->answerNext(Answer::confirm);
        QCOMPARE(check(ClientRunMode::download), DownloadResultState::error);
        QCOMPARE(m_app->answerer->messages(), shown.isEmpty() ? QStringList() : QStringList{shown});
        QVERIFY(m_host.calls().isEmpty());
        QVERIFY(fileRequests().isEmpty());
        QCOMPARE(versionFileNames(root()), QStringList{QStringLiteral("client_1.0.0.txt")});
        QCOMPARE(clientVersion(), QStringLiteral("1.0.0"));
        if (fault == QLatin1String("cut")) {
            QVERIFY(reported(QStringLiteral("the client's patch list is not whole")));
        }
    }

    // A server that honours If-Modified-Since answers the check of an installed version with 304:
    // the version file there is the current list.
    void unchangedVersionFileIsTheList()
    {
        install();
        m_services.faults().setAnswerLauncherDateForm(true);
        m_app->answerer->answerNext(Answer::confirm);
        QCOMPARE(check(ClientRunMode::download), DownloadResultState::success);
        const std::vector<sim::RequestRecord> requests = m_services.requests();
        QVERIFY(std::any_of(requests.begin(), requests.end(), [](const sim::RequestRecord& request) {
            return request.path == "/lists/client-1.0.0.txt" && request.status == 304;
        }));
        QVERIFY(fileRequests().isEmpty());
        QCOMPARE(versionFileNames(root()), QStringList{QStringLiteral("client_1.0.0.txt")});
        QVERIFY(!PatchList::read(root() + QStringLiteral("/client_1.0.0.txt")).isEmpty());
    }

    // The client holds the game's executable: its files come over https, or plain http from this
    // machine only.
    void untrustedSources_data()
    {
        QTest::addColumn<bool>("listAddress");
        QTest::newRow("patch list") << true;
        QTest::newRow("files of the list") << false;
    }
    void untrustedSources()
    {
        QFETCH(bool, listAddress);
        sim::PatchInfo info;
        if (listAddress) {
            info.client = sim::PatchEntry{"http://example.invalid/client_9.0.0.txt", "9.0.0"};
            m_services.setPatchInfo("live", info);
        } else {
            publish("client_9.0.0.txt",
                    list(QStringLiteral("http://example.invalid/files"), 10,
                         {hashedEntry(0, QStringLiteral("/"), game(), "game 1.0.0", kV1Time)}));
            publishAnnouncement("9.0.0", "client_9.0.0.txt");
            m_app->answerer->answerNext(Answer::confirm);
        }
        m_app->answerer->answerNext(Answer::confirm);
        QCOMPARE(check(), DownloadResultState::error);
        if (listAddress) {
            QCOMPARE(m_app->answerer->messages(), QStringList{Messages::text("errorSystem")});
        }
        QVERIFY(!QFileInfo::exists(root() + QLatin1Char('/') + game()));
        QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/temp")));
    }

    // A pause leaves the fetched files in the temp folder; the next check continues with the first
    // missing one. Until the installation is complete the older version file and record stay.
    void pauseThenResume()
    {
        writeFile(root() + QStringLiteral("/client_0.9.0.txt"), "old list");
        AppInstance::setClientVersion(QStringLiteral("0.9.0"));
        m_pauseAfter = 2;
        m_app->answerer->answerNext(Answer::confirm); // update notice
        m_app->answerer->answerNext(Answer::confirm); // paused
        QCOMPARE(check(), DownloadResultState::paused);
        QCOMPARE(m_app->answerer->messages().last(), Messages::text("defaultPauseMsg"));
        QCOMPARE(versionFileNames(root()), QStringList{QStringLiteral("client_0.9.0.txt")});
        QCOMPARE(clientVersion(), QStringLiteral("0.9.0"));
        QVERIFY(QFileInfo(root() + QStringLiteral("/temp")).isDir());
        QCOMPARE(fileRequests().size(), 2);
        QVERIFY(!QFileInfo::exists(root() + QLatin1Char('/') + game()));

        m_services.clearRequests();
        m_counts.clear();
        m_app->answerer->answerNext(Answer::confirm); // continue the installation
        m_app->answerer->answerNext(Answer::confirm); // size notice
        QCOMPARE(check(), DownloadResultState::success);
        QCOMPARE(fileRequests().size(), 3);
        QCOMPARE(m_counts.first(), qMakePair(5, 1));
        for (const QString& relative : {QLatin1Char('/') + game(), QStringLiteral("/Data/b.pak")}) {
            QCOMPARE(readAll(root() + relative), readAll(m_v1.path() + relative));
        }
        QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/temp")));
        QCOMPARE(versionFileNames(root()), QStringList{QStringLiteral("client_1.0.0.txt")});
        QCOMPARE(clientVersion(), QStringLiteral("1.0.0"));
    }

    void anotherUpdateOfTheFolderIsRunning()
    {
        // velk-patch, or a second launcher, updates the same folder: the player is told so plainly,
        // nothing is fetched or moved, and once that update is over the next check installs.
        std::shared_ptr<RootLock> other = RootLock::take(root());
        QVERIFY(other);
        m_app->answerer->answerNext(Answer::confirm); // size notice
        m_app->answerer->answerNext(Answer::confirm); // another update
        QCOMPARE(check(), DownloadResultState::paused);
        QCOMPARE(m_app->answerer->messages().last(), Messages::text("anotherUpdateRunning"));
        QVERIFY(fileRequests().isEmpty());
        QVERIFY(!QFileInfo::exists(root() + QLatin1Char('/') + game()));
        QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/temp")));

        // Forced: which version file the first check left is not this test's business.
        other.reset();
        m_app->answerer->answerNext(Answer::confirm);
        QCOMPARE(check(ClientRunMode::check, true), DownloadResultState::success);
        QCOMPARE(readAll(root() + QLatin1Char('/') + game()),
                 readAll(m_v1.path() + QLatin1Char('/') + game()));
    }

    // A file that cannot be moved into place keeps its fetched copy in the temp folder, the update
    // ends failed with the older version file in place, and the next check moves it without fetching.
    void fileThatCannotBeMovedWaitsInTemp()
    {
        install();
        announce("1.0.1");
        // A folder holding something sits where a.pak belongs: it cannot be replaced.
        QFile::remove(root() + QStringLiteral("/Data/a.pak"));
        writeFile(root() + QStringLiteral("/Data/a.pak/keep"), "blocked");
        m_app->answerer->answerNext(Answer::confirm); // update notice
        m_app->answerer->answerNext(Answer::cancel);  // stop trying
        QCOMPARE(check(), DownloadResultState::error);
        const DialogRequest question = m_app->answerer->requests().last();
        QCOMPARE(question.type, DialogType::confirm);
        QVERIFY(question.message.value_or(QString()).contains(
            QDir::toNativeSeparators(root() + QStringLiteral("/Data/a.pak"))));
        QCOMPARE(question.options.confirmButton, std::optional(Messages::text("retryButton")));
        QVERIFY(!question.options.barrierDismissible);
        QCOMPARE(readAll(root() + QStringLiteral("/Data/c.pak")), QByteArray(700, 'c'));
        QCOMPARE(readAll(root() + QStringLiteral("/temp/Data/a.pak")), QByteArray(3500, 'A'));
        QCOMPARE(versionFileNames(root()), QStringList{QStringLiteral("client_1.0.0.txt")});
        QCOMPARE(clientVersion(), QStringLiteral("1.0.0"));
        // The renamed file's old name stays while the older list still names it.
        QVERIFY(QFileInfo::exists(root() + QStringLiteral("/config.ini")));
        QVERIFY(reported(QStringLiteral("Data/a.pak")));

        QDir(root() + QStringLiteral("/Data/a.pak")).removeRecursively();
        m_services.clearRequests();
        m_app->answerer->answerNext(Answer::confirm); // continue the installation
        m_app->answerer->answerNext(Answer::confirm); // update notice
        QCOMPARE(check(), DownloadResultState::success);
        QCOMPARE(fileRequests(), QStringList());
        QCOMPARE(readAll(root() + QStringLiteral("/Data/a.pak")), QByteArray(3500, 'A'));
        QCOMPARE(versionFileNames(root()), QStringList{QStringLiteral("client_1.0.1.txt")});
        QCOMPARE(clientVersion(), QStringLiteral("1.0.1"));
        QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/temp")));
    }

    // A file another program holds (on Windows a sharing violation; here the file seam plays it) is
    // tried again for a while; held on, the player is told which program holds it.
    void heldFileIsTriedAgainThenNamed_data()
    {
        QTest::addColumn<int>("heldFor"); // replacements refused before it lets go; -1: for good
        QTest::newRow("a scanner lets go") << 3;
        QTest::newRow("a program holds on") << -1;
    }
    void heldFileIsTriedAgainThenNamed()
    {
        QFETCH(int, heldFor);
        install();
        announce("1.0.1");
        const QString target = root() + QStringLiteral("/Data/a.pak");
        // A program with a.pak open, for the system to name.
        test::HeldFile held(target, heldFor);
        QTRY_VERIFY(held.isHeld());
        m_app->answerer->answerNext(Answer::confirm); // update notice
        if (heldFor < 0) {
            m_app->answerer->answerNext(Answer::cancel);
        }
        const DownloadResultState result = check();
        held.release();
        const int refused = held.refused();
        if (heldFor >= 0) {
            QCOMPARE(result, DownloadResultState::success);
            QCOMPARE(refused, heldFor);
            QCOMPARE(m_app->answerer->messages().size(), 1);
            QCOMPARE(readAll(target), QByteArray(3500, 'A'));
            return;
        }
        QCOMPARE(result, DownloadResultState::error);
        // Tried at growing intervals within the patience, not once and not in a busy loop.
        QVERIFY2(refused >= 3 && refused <= 6, qPrintable(QString::number(refused)));
        QCOMPARE(m_app->answerer->messages().last(),
                 Messages::fileInUseBy(QStringLiteral("sleep"), QString::number(held.holderId()),
                                       QDir::toNativeSeparators(target)));
        QCOMPARE(readAll(target), QByteArray(3000, 'a'));
        QCOMPARE(versionFileNames(root()), QStringList{QStringLiteral("client_1.0.0.txt")});
    }

    void migration_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<bool>("withVersionFile");
        QTest::addColumn<QString>("newBase"); // below the temporary folder
        QTest::addColumn<QString>("newRoot");
        QTest::newRow("live") << "live" << true << "/Games/velk_world"
                              << "/Games/velk_world";
        QTest::newRow("live, no version file") << "live" << false << "/Games/velk_world"
                                               << "/Games/velk_world";
        QTest::newRow("qa") << "qa" << true << "/Games_qa/velk_world"
                            << "/Games_qa/velk_world_qa";
        QTest::newRow("qa, no version file") << "qa" << false << "/Games_qa/velk_world"
                                             << "/Games_qa/velk_world_qa";
    }
    void migration()
    {
        QFETCH(QString, environment);
        QFETCH(bool, withVersionFile);
        QFETCH(QString, newBase);
        QFETCH(QString, newRoot);
        const QString base = m_folder->path();
        AuthModule::setCurrentEnv(environment);
        setBase(base + QStringLiteral("/Games"));
        const QString oldRoot = ClientPatchModule::mainSaveDirectoryEnv();
        writeFile(oldRoot + QStringLiteral("/Data/a.pak"), "a", kV1Time);
        writeFile(oldRoot + QStringLiteral("/top.ini"), "top", kV1Time);
        writeFile(oldRoot + QStringLiteral("/other.txt"), "not ours");
        if (withVersionFile) {
            writeFile(oldRoot + QStringLiteral("/client_1.4.2.txt"),
                      list("b", 4,
                           {entry(0, QStringLiteral("/Data"), QStringLiteral("a.pak"), 1, kV1Time),
                            entry(1, QStringLiteral("/"), QStringLiteral("top.ini"), 3, kV1Time),
                            entry(2, QStringLiteral("/Data"), QStringLiteral("gone.pak"), 1, kV1Time),
                            entry(3, QStringLiteral("/.."), QStringLiteral("escape"), 1, kV1Time)})
                          .join('\n')
                          .toUtf8());
        }
        m_app->answerer->answerNext(Answer::confirm);
        m_app->answerer->answerNext(Answer::confirm);
        const MigrationResult result = test::waitFor(ClientPatchModule::migrateSaveDirectory());

        QVERIFY(result.migrate);
        QCOMPARE(result.path, std::optional(base + newBase));
        QCOMPARE(ClientPatchModule::getBaseRoot(), base + newBase);
        QCOMPARE(AppInstance::downloadPath(), std::optional(base + newBase));
        QCOMPARE(ClientPatchModule::mainSaveDirectoryEnv(), base + newRoot);
        QCOMPARE(m_app->answerer->messages(),
                 (QStringList{Messages::requestChangePath(oldRoot, base + newRoot),
                              Messages::text(withVersionFile ? "migrateFiles" : "failedMigrateFiles")}));
        QCOMPARE(QFileInfo::exists(base + newRoot + QStringLiteral("/Data/a.pak")), withVersionFile);
        QCOMPARE(QFileInfo::exists(base + newRoot + QStringLiteral("/top.ini")), withVersionFile);
        QCOMPARE(QFileInfo::exists(base + newRoot + QStringLiteral("/client_1.4.2.txt")), withVersionFile);
        QCOMPARE(QFileInfo::exists(oldRoot + QStringLiteral("/client_1.4.2.txt")), false);
        QCOMPARE(readAll(oldRoot + QStringLiteral("/other.txt")), QByteArray("not ours"));

        // Once in the product folder, nothing more happens.
        m_app->answerer->answerNext(Answer::confirm);
        const MigrationResult again = test::waitFor(ClientPatchModule::migrateSaveDirectory());
        QVERIFY(!again.migrate);
        QVERIFY(!again.path);
        QCOMPARE(m_app->answerer->messages().size(), 2);
    }

    void deleteAll()
    {
        QVERIFY(!test::waitFor(ClientPatchModule::deleteAll()));
        install();
        QVERIFY(test::waitFor(ClientPatchModule::deleteAll()));
        QVERIFY(!QFileInfo::exists(root()));
        QVERIFY(m_app->answerer->messages().isEmpty());
        QCOMPARE(AppInstance::downloadPath(),
                 std::optional(m_folder->path() + QStringLiteral("/Games/velk_world")));
    }

    // An uninstall that meets a file it cannot delete stops there, says why and reports it; what
    // went before stays deleted. The game goes first, so a game that holds its executable stops the
    // uninstall before anything else is gone.
    void uninstallThatCannotDelete_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<bool>("withGame");
        QTest::newRow("the game") << game() << true;
        QTest::newRow("a data file") << QStringLiteral("Data/Maps/m.map") << true;
        QTest::newRow("a data file, no game") << QStringLiteral("Data/Maps/m.map") << false;
    }
    void uninstallThatCannotDelete()
    {
        QFETCH(QString, held);
        QFETCH(bool, withGame);
        install();
        const QString executable = root() + QLatin1Char('/') + game();
        if (!withGame) {
            QVERIFY(QFile::remove(executable));
        }
        const test::ImmutableFile stuck(root() + QLatin1Char('/') + held);
        if (!stuck.isSet()) {
            QSKIP("the file system or the rights here cannot keep a file from being deleted");
        }
        m_app->answerer->answerNext(Answer::confirm);

        QVERIFY(!test::waitFor(ClientPatchModule::deleteAll()));

        QCOMPARE(m_app->answerer->messages(), QStringList{Messages::text("errorAccess5")});
        const DialogRequest shown = m_app->answerer->requests().first();
        QCOMPARE(shown.type, DialogType::alert);
        QVERIFY(shown.options.showIcon);
        QVERIFY(shown.options.barrierDismissible);
        QVERIFY(QFileInfo::exists(root() + QLatin1Char('/') + held));
        QCOMPARE(QFileInfo::exists(executable), held == game());
        if (held == game()) {
            QVERIFY(QFileInfo::exists(root() + QStringLiteral("/Data/a.pak")));
        }
        const QString named = withGame ? executable : QStringLiteral("null");
        QVERIFY(reported(QStringLiteral("Deletion failed")));
        QVERIFY(reported(QStringLiteral(" / exeFile : ") + named));
    }

    // Uninstalling while the game holds its executable: a program that lets go soon is waited for;
    // one that holds on is named, and nothing is removed.
    void uninstallWaitsForAHeldGame_data()
    {
        QTest::addColumn<int>("heldFor"); // removals refused before it lets go; -1: for good
        QTest::newRow("lets go") << 2;
        QTest::newRow("holds on") << -1;
    }
    void uninstallWaitsForAHeldGame()
    {
        QFETCH(int, heldFor);
        install();
        const QString executable = root() + QLatin1Char('/') + game();
        test::HeldFile game(executable, heldFor);
        QTRY_VERIFY(game.isHeld());
        m_app->answerer->answerNext(Answer::confirm);
        const bool removed = test::waitFor(ClientPatchModule::deleteAll());
        game.release();
        QCOMPARE(removed, heldFor >= 0);
        QCOMPARE(QFileInfo::exists(root()), heldFor < 0);
        if (heldFor < 0) {
            QCOMPARE(m_app->answerer->messages(),
                     QStringList{Messages::fileInUseBy(QStringLiteral("sleep"), QString::number(game.holderId()),
                                                       QDir::toNativeSeparators(executable))});
            QVERIFY(QFileInfo::exists(root() + QStringLiteral("/Data/a.pak")));
        }
    }

    void driveList()
    {
        const QList<DriveEntry> drives = test::waitFor(WindowsDrive::getDrives());
        QVERIFY(!drives.isEmpty());
        const QString home = WindowsDrive::driveOf(m_folder->path());
        const auto found = std::find_if(drives.begin(), drives.end(),
                                        [&](const DriveEntry& drive) { return drive.driveLetter == home; });
        QVERIFY2(found != drives.end(), qPrintable(home));
        QVERIFY(found->freeSpace.has_value());
        QVERIFY(*found->freeSpace > 0);
    }

private:
    QString root() const { return ClientPatchModule::mainSaveDirectoryEnv(); }

    // A list as the studio's release step writes it, with the release line the services' own lists
    // carry.
    QStringList list(const QString& base, qint64 total, const QStringList& entries) const
    {
        return QStringList{QStringLiteral("Base: ") + base,
                           QString::fromStdString(sim::releaseLine(*m_services.listRelease("lists"))),
                           QStringLiteral("Total: %1").arg(total)} +
               entries;
    }

    QString clientVersion() const
    {
        return test::waitFor(AppPreference::instance().getValue(QStringLiteral("string_client_version")))
            .value_or(QJsonValue())
            .toString();
    }

    void setBase(const QString& base)
    {
        test::waitFor(AppInstance::setDownloadPath(base));
        ClientPatchModule::reset();
    }

    void announce(const char* version)
    {
        const std::string tree = std::string("client-") + version;
        sim::PatchInfo info;
        info.client = sim::PatchEntry{m_services.patchListUrl(tree), version};
        m_services.setPatchInfo("live", info);
        m_services.setPatchInfo("qa", info);
    }

    // Publishes a list with its signature, as the studio's release step writes them.
    void publish(const char* name, const QStringList& lines)
    {
        const QByteArray bytes = lines.join('\n').toUtf8();
        const QString path = m_lists.path() + QLatin1Char('/') + QLatin1String(name);
        writeFile(path, bytes, kV1Time);
        writeFile(
            path + QStringLiteral(".sig"),
            QByteArray::fromStdString(sim::signEd25519(sim::kLocalTestPrivateKeyPem, bytes.toStdString())),
            kV1Time);
    }

    void publishAnnouncement(const char* version, const char* listName)
    {
        sim::PatchInfo info;
        info.client = sim::PatchEntry{m_services.treeUrl("lists") + "/" + listName, version};
        m_services.setPatchInfo("live", info);
    }

    DownloadResultState check(ClientRunMode mode = ClientRunMode::check, bool force = false,
                              FileProgressCallback onProgress = {})
    {
        const auto token = std::make_shared<CancelToken>();
        const FileCountCallback counts = [this, token](int total, int done) {
            m_counts.append({total, done});
            if (m_pauseAfter > 0 && done == m_pauseAfter) {
                token->cancel();
                m_pauseAfter = 0;
            }
        };
        return test::waitFor(ClientPatchModule::checkClientVer(onProgress, counts, mode, force, token));
    }

    void install()
    {
        m_app->answerer->answerNext(Answer::confirm);
        QCOMPARE(check(), DownloadResultState::success);
        // A fresh record for what the test itself shows.
        m_app->answerer = std::make_unique<test::DialogAnswerer>(m_app->navigator());
        m_host.forgetCalls();
        m_counts.clear();
        m_services.clearRequests();
    }

    bool reported(const QString& text) const
    {
        test::waitFor(SentryClient::instance().flush());
        for (const sim::Envelope& envelope : m_services.envelopes()) {
            if (envelope.body.find(text.toStdString()) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    QStringList fileRequests() const
    {
        QStringList paths;
        for (const sim::RequestRecord& request : m_services.requests()) {
            // The client's files, not the lists that a test publishes.
            if (request.path.rfind("/files/", 0) == 0 && request.path.rfind("/files/lists/", 0) != 0) {
                paths.append(QString::fromStdString(request.path));
            }
        }
        return paths;
    }

    test::TestHome m_home;
    sim::Services m_services;
    test::FakeVersionChannel m_host;
    std::unique_ptr<test::AppFixture> m_app;
    std::unique_ptr<QTemporaryDir> m_folder;
    QTemporaryDir m_v1;
    QTemporaryDir m_v2;
    QTemporaryDir m_lists;
    QList<QPair<int, int>> m_counts;
    int m_pauseAfter = 0;
    enum class KillReply { success, error, notImplemented };
    KillReply m_killReply = KillReply::success;
};

QTEST_MAIN(TestClientPatch)
#include "test_client_patch.moc"
