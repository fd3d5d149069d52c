/*
 * Checks how a start of the launcher finds a running one of the same version and hands its
 * arguments over through a local socket whose path comes from window class and title. The
 * in-process tests run an InstanceServer on the test's event loop and the sender on a worker
 * thread, so both sides can move at once. The tests further down start real launcher processes and
 * judge them by socket, exit code and collected output. Everything depends on the runtime folder
 * that initTestCase puts into the environment, since test and child processes must arrive at the
 * same socket path. The real-launcher tests share one title and therefore one socket, so each of
 * them has to end its launchers before the next begins.
 */
#include <cstring>
#include <future>
#include <optional>

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "host/instance_server.h"
#include "platform/native/platform_constants.h"
#include "platform/native/process_info.h"
#include "platform/native/single_instance.h"
#include "support/test_home.h"
#include "velk_build_settings.h"

using namespace velk;

namespace {
// Together with the title this selects the socket. It has to be the class the real launcher uses,
// or socketFor would look for the started processes in the wrong place.
constexpr char kClass[] = "VELK_LAUNCHER_WINDOW";

// The second start blocks until it is answered, so it runs beside the event loop of the first.
std::future<native::HandOver> handOver(const QString& title, const QStringList& arguments)
{
    // Converted on the calling thread and captured by value below, so the worker shares no data
    // with the test.
    std::vector<std::string> list;
    for (const QString& argument : arguments) {
        list.push_back(argument.toStdString());
    }
    // The async policy forces a thread. A deferred task would never report ready to the polling in
    // finish, which would then run into its timeout.
    return std::async(std::launch::async, [title = title.toStdString(), list] {
        return native::handOverToRunningInstance(kClass, title, list);
    });
}

// What became of the hand-over; a second start that hangs counts as not taken.
native::HandOver finish(std::future<native::HandOver>& pending)
{
    // Polls with a zero wait while qWaitFor runs the event loop. The InstanceServer lives on this
    // thread, so blocking in get() here would keep it from ever answering the sender.
    if (!QTest::qWaitFor(
            [&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000)) {
        // The future stays unread here. As it comes from std::async, its destructor still waits
        // for the worker to end.
        return native::HandOver::notTaken;
    }
    return pending.get();
}

// Uses the same path function as the native code, so the tests hold no second copy of the naming
// scheme.
QString socketFor(const std::string& title)
{
    return QString::fromStdString(native::instanceSocketPath(kClass, title));
}
} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase ahead of them
// all.
class TestInstance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Sockets go into our own runtime folder, as a session gives one.
        const QString runtime = m_home.path() + QStringLiteral("/run");
        // The folder has to exist first, because binding a socket does not create missing folders.
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(::chmod(runtime.toUtf8().constData(), 0700) == 0);
        // Set in the test's own environment: startLauncher copies that environment, so child
        // processes get the same folder.
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    }

    // Takes one server through three states: no title yet, a first title, and a changed title. The
    // spy's count shows after each hand-over whether anything arrived.
    void handOverReachesOnlyTheFinalTitle()
    {
        InstanceServer server(QString::fromLatin1(kClass));
        QSignalSpy received(&server, &InstanceServer::argumentsReceived);
        auto early = handOver(QStringLiteral("Launcher 1.0.0+1"), {QStringLiteral("early")});
        QCOMPARE(finish(early), native::HandOver::noInstance); // not findable before its final title

        server.listenAs(QStringLiteral("Launcher 1.0.0+1"));
        QVERIFY(server.isListening());
        // A link, an empty argument and Korean text: three go in and the same three must come out.
        // The empty one shows that it is not skipped, the last that text beyond ASCII survives the
        // trip through UTF-8.
        const QStringList arguments{QStringLiteral("velklauncher://auth?token=t&accessKey=k&env=qa"),
                                    QString(), QStringLiteral("한국어")};
        auto second = handOver(QStringLiteral("Launcher 1.0.0+1"), arguments);
        QCOMPARE(finish(second), native::HandOver::taken);
        // There is no extra wait, so the signal must have been emitted by the time finish returns.
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toStringList(), arguments);

        auto otherVersion = handOver(QStringLiteral("Launcher 1.0.1+2"), {QStringLiteral("x")});
        QCOMPARE(finish(otherVersion), native::HandOver::noInstance);
        // Still 1 from the first hand-over: the start with the other version must not have reached
        // this server.
        QCOMPARE(received.count(), 1);

        // A new title: the old one is free again.
        server.listenAs(QStringLiteral("Launcher 1.0.1+2"));
        auto old = handOver(QStringLiteral("Launcher 1.0.0+1"), {});
        QCOMPARE(finish(old), native::HandOver::noInstance);
        // The file itself must be gone too, not just the listener behind it.
        QVERIFY(!QFile::exists(socketFor("Launcher 1.0.0+1")));
    }

    void aSecondServerDoesNotStealTheTitle()
    {
        InstanceServer first(QString::fromLatin1(kClass));
        InstanceServer second(QString::fromLatin1(kClass));
        QSignalSpy firstReceived(&first, &InstanceServer::argumentsReceived);
        first.listenAs(QStringLiteral("Launcher 2.0.0+1"));
        // Same class and title, hence the same path. The later server has to stay without a socket
        // rather than replace the one in use.
        second.listenAs(QStringLiteral("Launcher 2.0.0+1"));
        QVERIFY(first.isListening());
        QVERIFY(!second.isListening());
        auto pending = handOver(QStringLiteral("Launcher 2.0.0+1"), {QStringLiteral("link")});
        QCOMPARE(finish(pending), native::HandOver::taken);
        // The link arrives at the first server, which proves that the failed attempt left its
        // socket in working order.
        QCOMPARE(firstReceived.count(), 1);
    }

    void malformedHandOverIsDropped()
    {
        InstanceServer server(QString::fromLatin1(kClass));
        QSignalSpy received(&server, &InstanceServer::argumentsReceived);
        server.listenAs(QStringLiteral("Launcher 3.0.0+1"));
        QLocalSocket rogue;
        rogue.connectToServer(socketFor("Launcher 3.0.0+1"));
        QVERIFY(rogue.waitForConnected(2000));
        // The size is given because the data holds zero bytes, at which a plain C string would
        // end. The literal is split because a, b and c are hex digits and would otherwise be read
        // as part of the \x03 escape. That makes 6 + 3 = 9 bytes.
        rogue.write(QByteArray("\x05\x00\x00\x00\x07\x03"
                               "abc",
                               9));
        // Waits until the server has closed the connection. Checking the count earlier would pass
        // merely because nothing had been read yet.
        QTRY_COMPARE(rogue.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(received.count(), 0);
        // A proper hand-over afterwards shows that the bad one did not stop the server from
        // listening.
        auto pending = handOver(QStringLiteral("Launcher 3.0.0+1"), {QStringLiteral("ok")});
        QCOMPARE(finish(pending), native::HandOver::taken);
        QCOMPARE(received.count(), 1);
    }

    // The second start gave up waiting before the launcher got to its message: acting on it now
    // would log the player in behind the message that told them nothing happened.
    void handOverOfASenderThatGaveUpIsDropped()
    {
        InstanceServer server(QString::fromLatin1(kClass));
        QSignalSpy received(&server, &InstanceServer::argumentsReceived);
        server.listenAs(QStringLiteral("Launcher 4.0.0+1"));
        {
            // The waits in this block serve only this socket and do not run the event loop. The
            // server therefore first sees the connection in qWait below, when the sender has
            // already gone.
            QLocalSocket late;
            late.connectToServer(socketFor("Launcher 4.0.0+1"));
            QVERIFY(late.waitForConnected(2000));
            // Encoded by the real encoder, so the message is well formed and the sender's absence
            // is the only ground for dropping it.
            const std::vector<std::uint8_t> message = native::encodeHandOver({"velklauncher://auth?late"});
            late.write(reinterpret_cast<const char*>(message.data()), static_cast<qint64>(message.size()));
            QVERIFY(late.waitForBytesWritten(2000));
            late.abort();
        }
        // Nothing signals that a message was dropped, so the server gets a fixed time in which it
        // could wrongly deliver it.
        QTest::qWait(200);
        QCOMPARE(received.count(), 0);
        auto pending = handOver(QStringLiteral("Launcher 4.0.0+1"), {QStringLiteral("ok")});
        QCOMPARE(finish(pending), native::HandOver::taken);
        QCOMPARE(received.count(), 1);
    }

    // A launcher of this version runs but does not take the second start's link: the second start
    // still never becomes a second launcher. It tries for a moment, says why, and exits 1.
    void secondStartThatIsNotTakenExits_data()
    {
        QTest::addColumn<QString>("running"); // what holds the instance socket
        // Counts only the padding at the end of the link, not the link as a whole.
        QTest::addColumn<int>("linkBytes");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("launcher that does not answer") << "silent" << 100 << QByteArray("did not respond");
        QTest::newRow("launcher that drops the hand-over")
            << "dropping" << 100 << QByteArray("did not respond");
        // The padding alone is already kMaxHandOverBytes long and the rest of the link comes on
        // top, so the message exceeds the limit whatever the framing adds.
        QTest::newRow("link too long for the hand-over")
            << "launcher" << int(native::kMaxHandOverBytes) << QByteArray("too long");
    }
    void secondStartThatIsNotTakenExits()
    {
        QFETCH(QString, running);
        QFETCH(int, linkBytes);
        QFETCH(QByteArray, message);
        // The title the started launcher gives itself, so the socket set up here is the one it
        // will try.
        const std::string title = native::BuildWindowTitle();
        const QString path = socketFor(title);
        // Clears a file left by an earlier row or test, as binding to an existing path fails.
        QLocalServer::removeServer(path);

        // Declared before the server whose handler counts in it, so it outlives that handler.
        int connections = 0;
        std::unique_ptr<QLocalServer> dropping;
        std::unique_ptr<InstanceServer> launcher;
        int silent = -1;
        // The QCOMPARE and QVERIFY macros return from the function when they fail, so the clean-up
        // sits in a guard. Closing a bound socket does not delete its file, hence the separate
        // remove.
        const auto closeSilent = qScopeGuard([&] {
            if (silent >= 0) {
                ::close(silent);
                QFile::remove(path);
            }
        });
        if (running == QLatin1String("silent")) {
            // Listens, but never accepts: a launcher whose event loop hangs.
            silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray encoded = QFile::encodeName(path);
            // The extra byte copies the terminating zero that QByteArray keeps behind its data.
            std::memcpy(address.sun_path, encoded.constData(), encoded.size() + 1);
            QCOMPARE(::bind(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            // The kernel completes connections up to the backlog without an accept. The second
            // start therefore connects, can send, and then waits in vain; 64 leaves room for its
            // repeated tries.
            QCOMPARE(::listen(silent, 64), 0);
        } else if (running == QLatin1String("dropping")) {
            dropping = std::make_unique<QLocalServer>();
            QVERIFY(dropping->listen(path));
            connect(dropping.get(), &QLocalServer::newConnection, this, [&] {
                // One signal may stand for several waiting connections, so the loop takes them
                // until none is left. Each is cut off without an answer.
                while (QLocalSocket* socket = dropping->nextPendingConnection()) {
                    ++connections;
                    socket->abort();
                    socket->deleteLater();
                }
            });
        } else {
            launcher = std::make_unique<InstanceServer>(QString::fromLatin1(kClass));
            launcher->listenAs(QString::fromStdString(title));
            QVERIFY(launcher->isListening());
        }
        // A spy needs its object when it is built, and only the last row has an InstanceServer, so
        // it is constructed in place later.
        std::optional<QSignalSpy> received;
        if (launcher) {
            received.emplace(launcher.get(), &InstanceServer::argumentsReceived);
        }

        const QString link = QStringLiteral("velklauncher://auth?token=abc&accessKey=def&env=qa&pad=") +
                             QString(linkBytes, QLatin1Char('x'));
        std::unique_ptr<QProcess> second = startLauncher({link});
        // The event loop runs meanwhile: the fakes above answer from it.
        QTRY_VERIFY_WITH_TIMEOUT(second->state() == QProcess::NotRunning, 15000);
        if (second->state() != QProcess::NotRunning) {
            stop(*second);
        }
        // Adds what is still buffered after the last readyRead, so that the message check sees the
        // complete output.
        m_output[second.get()] += second->readAll();
        // Rules out a crash first, as the exit code means nothing after one.
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 1);
        QVERIFY2(m_output[second.get()].contains(message), m_output[second.get()].constData());
        // The text abc is the token in the link. It must not show up in the output even when the
        // hand-over fails.
        QVERIFY(!m_output[second.get()].contains("abc"));
        if (dropping) {
            // The first dropped connection makes the count 1, so anything above that proves at
            // least one more try.
            QVERIFY2(connections > 1, "the second start did not try again");
        }
        if (received) {
            // A link that is too long must not arrive in a shortened form either.
            QCOMPARE(received->count(), 0);
        }
    }

    // A socket left behind by a launcher that ended is no launcher: the start runs on its own.
    void leftOverSocketIsNoLauncher()
    {
        const std::string title = native::BuildWindowTitle();
        const QString path = socketFor(title);
        QLocalServer::removeServer(path);
        const int left = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        std::memcpy(address.sun_path, encoded.constData(), encoded.size() + 1);
        // Bound but never listened on, then closed: the file remains while no process stands
        // behind it, just as after a launcher that was killed.
        QCOMPARE(::bind(left, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(left);
        QVERIFY(QFile::exists(path));

        std::unique_ptr<QProcess> start = startLauncher({QStringLiteral("velklauncher://auth?token=1")});
        // Turns true only when the new launcher listens on this very path, so it must have got
        // past the left-over file.
        QTRY_VERIFY_WITH_TIMEOUT(native::isInstanceListening(path.toStdString()), 20000);
        QCOMPARE(start->state(), QProcess::Running);
        stop(*start);
    }

    // Two real launchers: the second start of the same version hands its link over and exits 1.
    void secondStartHandsOverAndExits()
    {
        const std::string title = native::BuildWindowTitle();
        QVERIFY(!title.empty());
        std::unique_ptr<QProcess> first = startLauncher({});
        // The second start may only follow once the first can be found; otherwise it would run as
        // a launcher of its own.
        QTRY_VERIFY_WITH_TIMEOUT(native::isInstanceListening(socketFor(title).toStdString()), 20000);

        const QString link = QStringLiteral("velklauncher://auth?token=abc&accessKey=def&env=qa");
        std::unique_ptr<QProcess> second = startLauncher({link});
        // Blocking is fine here because the first launcher answers from its own process and does
        // not need this event loop.
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 1);
        QVERIFY2(!second->readAll().contains("first frame"), "the second start must not open a window");
        // The first launcher's output is collected by the readyRead handler, so the check is
        // repeated while events are processed.
        QTRY_VERIFY(m_output[first.get()].contains("hand-over received: 1 argument(s)"));
        QVERIFY(!m_output[first.get()].contains("abc")); // the link's secrets stay out of the log
        QCOMPARE(first->state(), QProcess::Running);
        stop(*first);
    }

    void secondStartBeforeTheFinalTitleRunsOnItsOwn()
    {
        const std::string title = native::BuildWindowTitle();
        // The first launcher's settings file is a pipe: reading it holds the start-up after the
        // instance check and before the final title, until the test writes into it.
        QTemporaryDir slowHome;
        // Has to match the place where the launcher looks for its settings under the home given to
        // it, or the pipe would hold nothing up.
        const QString settingsFolder = slowHome.path() + QStringLiteral("/.config/") +
                                       QString::fromUtf8(build::kCompanyName) + QLatin1Char('/') +
                                       QString::fromUtf8(build::kProductName);
        QVERIFY(QDir().mkpath(settingsFolder));
        const QString settings = settingsFolder + QStringLiteral("/settings.json");
        QCOMPARE(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);
        // Only this launcher gets the slow home. The later ones keep the usual environment and are
        // not stopped by the pipe.
        std::unique_ptr<QProcess> first = startLauncher({}, slowHome.path());
        QTest::qWait(300);
        QVERIFY(!native::isInstanceListening(socketFor(title).toStdString()));

        std::unique_ptr<QProcess> second = startLauncher({QStringLiteral("velklauncher://auth?token=1")});
        QTRY_VERIFY_WITH_TIMEOUT(native::isInstanceListening(socketFor(title).toStdString()), 20000);
        QCOMPARE(second->state(), QProcess::Running);

        // Let the first go on: it reaches the same title but leaves it to the one that has it.
        QFile pipe(settings);
        QVERIFY(pipe.open(QIODevice::WriteOnly));
        pipe.write("{}");
        // Closing gives the reader its end of file. Until then it could not know that the two
        // bytes are the whole content.
        pipe.close();
        QTRY_VERIFY_WITH_TIMEOUT(m_output[first.get()].contains("another launcher already runs as"), 20000);
        QCOMPARE(first->state(), QProcess::Running);

        // With two launchers running, the link must go to the one that holds the title, not to the
        // one that was started first.
        std::unique_ptr<QProcess> third = startLauncher({QStringLiteral("velklauncher://auth?token=2")});
        QVERIFY(third->waitForFinished(20000));
        QCOMPARE(third->exitCode(), 1);
        QTRY_VERIFY(m_output[second.get()].contains("hand-over received"));
        QVERIFY(!m_output[first.get()].contains("hand-over received"));
        stop(*first);
        stop(*second);
    }

private:
    // Returns a process that has started, or aborts the whole run. An empty home keeps the
    // environment of the test itself.
    std::unique_ptr<QProcess> startLauncher(const QStringList& arguments, const QString& home = QString())
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!home.isEmpty()) {
            environment.insert(QStringLiteral("HOME"), home);
            // Set besides HOME because the XDG variables take precedence over it; inherited values
            // would lead back to the shared home.
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
            environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        }
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Switches on the info messages, since several tests look for such lines in the output.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velk.*.info=true"));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        // Moving the unique_ptr to the caller does not move the process, so this address stays
        // valid as capture and as key for m_output.
        QProcess* raw = process.get();
        connect(raw, &QProcess::readyRead, this, [this, raw] { m_output[raw] += raw->readAll(); });
        process->start(QStringLiteral(VELK_LAUNCHER), arguments);
        if (!process->waitForStarted(10000)) {
            qFatal("velk_launcher did not start");
        }
        return process;
    }

    // On Unix kill() sends SIGKILL, so the launcher cannot tidy up and a socket file it had stays
    // behind. Waiting for the end makes sure that nobody listens there when the next test starts.
    void stop(QProcess& process)
    {
        process.kill();
        process.waitForFinished(10000);
    }

    test::TestHome m_home;
    // Standard output and error together, by process. It grows only while events are processed or
    // a wait on that process runs.
    QHash<QProcess*, QByteArray> m_output;
};

QTEST_GUILESS_MAIN(TestInstance)
#include "test_instance.moc"
