/*
 * Follows the download settings between the dialog, the settings file, the credential store and
 * the HTTP client. DownloadSettingsModule is in the middle: save() and load() move values to and
 * from storage and apply them to HttpClient, with the password kept out of the file. The module,
 * AppPreference and HttpClient are process-wide, so restart() resets them before each test and
 * within the round trip. Where no Secret Service is available the password lasts for the session,
 * and hasSecretService() picks the expectations for that case.
 */
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include "app/app_preference/app_preference.h"
#include "app/i18n/messages.h"
#include "app/module/download_settings.h"
#include "app/rest_api/http_client.h"
#include "app/widgets/common/custom_text.h"
#include "app/widgets/common/dropdown_button.h"
#include "app/widgets/common/text_input.h"
#include "app/widgets/download_settings_dialog.h"
#include "app/widgets/start_button.h"
#include "platform/credential_store.h"
#include "platform/settings_store.h"
#include "platform/task.h"
#include "support/app_fixture.h"
#include "support/test_home.h"
#include "support/wait.h"

using namespace velk;
using Answer = test::DialogAnswerer::Answer;

namespace {

// The settings file as it is on disk.
QString storedFileText()
{
    // A file that cannot be opened reads as empty text. A check that something is absent therefore
    // also passes without a file, so the password checks come after one that finds the proxy host.
    QFile file(SettingsStore::defaultPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A fresh process as far as the settings are concerned.
void restart()
{
    // Both resets are needed: one drops the preferences held in memory, the other the module's
    // current settings together with a password kept for the session.
    AppPreference::resetInstance();
    DownloadSettingsModule::reset();
}

// Warnings written while it lives.
class WarningCapture {
public:
    // Collects warnings through Qt's global message handler. That handler is a plain function
    // pointer, so the lambda cannot capture anything and reaches the list through the static
    // pointer. Just one instance may live at a time: a second would redirect the pointer and clear
    // it when it goes.
    WarningCapture()
    {
        // Set before the handler is installed, which would otherwise write through a null pointer
        // on an early warning.
        s_lines = &m_lines;
        m_previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& line) {
                // Messages of other types are dropped, not passed on to the previous handler.
                if (type == QtWarningMsg) {
                    s_lines->append(line);
                }
            });
    }
    ~WarningCapture()
    {
        // The old handler goes back first; once the pointer is null, this one must not be called
        // again.
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    const QStringList& lines() const { return m_lines; }

private:
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

// Whether this run has a Secret Service on its session bus (the keyring entry of the tests
// starts one); without, the password lasts for the session only.
bool hasSecretService()
{
    // The variable's presence counts, not its value.
    return qEnvironmentVariableIsSet("VELK_TEST_SECRET_SERVICE");
}

// Values chosen to match what dialogStoresWhatIsConfirmed() enters: 5 * 1024 * 1024 / 2 is 2621440
// bytes, typed there as "2.5", and 6 jobs is the entry at index 5.
DownloadSettings explicitProxy()
{
    return DownloadSettings{.limit = 5 * 1024 * 1024 / 2,
                            .jobs = 6,
                            .proxy = {.kind = ProxySetting::Kind::http,
                                      .host = QStringLiteral("proxy.example"),
                                      .port = 3128,
                                      .user = QStringLiteral("alice"),
                                      .password = QStringLiteral("Pa55-word-77")}};
}

} // namespace

class TestDownloadSettings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Has to happen before anything connects to the session bus, since a connection already
        // made would not notice the changed address.
        if (!hasSecretService()) {
            // No bus to find a Secret Service on: the credential store is not usable.
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velk-test-bus");
        }
        QCoreApplication::setOrganizationName(QStringLiteral("VELK"));
        QCoreApplication::setApplicationName(QStringLiteral("Launcher Test"));
    }

    // Runs before each data row as well, so a row finds neither settings in memory nor a file from
    // the one before.
    void init()
    {
        restart();
        QFile::remove(SettingsStore::defaultPath());
    }

    // Resets the shared state while m_home still exists; members are destroyed after this
    // function.
    void cleanupTestCase() { restart(); }

    // Stored, read back by the next start and applied to the HTTP client; the password never in
    // the settings file.
    void settingsRoundTrip()
    {
        const DownloadSettings chosen = explicitProxy();
        test::waitFor(DownloadSettingsModule::save(chosen));
        QCOMPARE(DownloadSettingsModule::current(), chosen);
        QCOMPARE(HttpClient::instance().rateLimit(), chosen.limit);
        QCOMPARE(HttpClient::instance().proxy(), chosen.proxy);
        // The flag is the exact opposite of having a store, so both kinds of run are checked by
        // one line.
        QCOMPARE(DownloadSettingsModule::passwordForSessionOnly(), !hasSecretService());
        const QString file = storedFileText();
        QVERIFY(file.contains(QLatin1String("proxy.example")));
        QVERIFY2(!file.contains(chosen.proxy.password), qPrintable(file));

        restart();
        // A limit of 0 means none. Seeing it here proves that the value checked after load() came
        // from storage and was not left over in the client.
        QCOMPARE(HttpClient::instance().rateLimit(), qint64(0));
        test::waitFor(DownloadSettingsModule::load());
        DownloadSettings expected = chosen;
        if (!hasSecretService()) {
            // Kept for the session that typed it, which is over.
            expected.proxy.password.clear();
        }
        // Everything but the password has to survive the restart in either kind of run; the
        // password does so only with a Secret Service.
        QCOMPARE(DownloadSettingsModule::current(), expected);
        QCOMPARE(HttpClient::instance().rateLimit(), chosen.limit);
        QCOMPARE(HttpClient::instance().proxy(), expected.proxy);

        // Back to the system's proxy: nothing of the old one stays, in the file or in the store.
        test::waitFor(DownloadSettingsModule::save(DownloadSettings{}));
        QVERIFY(!storedFileText().contains(QLatin1String("proxy.example")));
        // Holds in both kinds of run: with a Secret Service the entry must have been deleted,
        // without one there is nothing to find.
        QVERIFY(!test::waitFor(CredentialStore::load(
            QString::fromLatin1(DownloadSettingsModule::kPasswordCredential), std::nullopt)));
    }

    void badStoredValuesFallBack_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("jobs");
        QTest::addColumn<int>("kind");
        // Starts from a complete and valid set and replaces the given keys, so a row has one bad
        // value and the remaining columns show that its neighbours were kept.
        const auto with = [](QJsonObject values) {
            QJsonObject stored{{QStringLiteral("string_download_limit"), QStringLiteral("1048576")},
                               {QStringLiteral("string_download_jobs"), QStringLiteral("2")},
                               {QStringLiteral("string_proxy_kind"), QStringLiteral("https")},
                               {QStringLiteral("string_proxy_host"), QStringLiteral("proxy.example")},
                               {QStringLiteral("string_proxy_port"), QStringLiteral("8443")}};
            for (auto it = values.begin(); it != values.end(); ++it) {
                stored[it.key()] = it.value();
            }
            return stored;
        };
        const int https = int(ProxySetting::Kind::https);
        const int system = int(ProxySetting::Kind::system);
        // A bad limit falls back to 0, no limit, while the jobs and the proxy stay as stored.
        QTest::newRow("limit not a number")
            << with({{"string_download_limit", "fast"}}) << qint64(0) << 2 << https;
        QTest::newRow("limit below zero")
            << with({{"string_download_limit", "-5"}}) << qint64(0) << 2 << https;
        // Values are stored as strings, so a real JSON number is refused even though 5 would be a
        // valid count of bytes.
        QTest::newRow("limit as a JSON number")
            << with({{"string_download_limit", 5}}) << qint64(0) << 2 << https;
        // 0 and 9 both lie outside the accepted range. The fallback is 4 jobs, not the nearest
        // allowed number.
        QTest::newRow("no jobs") << with({{"string_download_jobs", "0"}}) << qint64(1048576) << 4 << https;
        QTest::newRow("too many jobs")
            << with({{"string_download_jobs", "9"}}) << qint64(1048576) << 4 << https;
        QTest::newRow("jobs as a boolean")
            << with({{"string_download_jobs", true}}) << qint64(1048576) << 4 << https;
        // In these three rows the proxy falls back to the system's as a whole: a known kind is of
        // no use with an empty host or with port 70000, which is above the highest port, 65535.
        QTest::newRow("unknown proxy kind")
            << with({{"string_proxy_kind", "ftp"}}) << qint64(1048576) << 2 << system;
        QTest::newRow("proxy without host")
            << with({{"string_proxy_host", ""}}) << qint64(1048576) << 2 << system;
        QTest::newRow("proxy port out of range")
            << with({{"string_proxy_port", "70000"}}) << qint64(1048576) << 2 << system;
    }
    void badStoredValuesFallBack()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(qint64, limit);
        QFETCH(int, jobs);
        QFETCH(int, kind);
        QJsonObject file;
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            // The rows name bare keys; the prefix under which the store files them is added here.
            file[QString(SettingsStore::kKeyPrefix) + it.key()] = it.value();
        }
        QFile out(SettingsStore::defaultPath());
        // Written straight to disk, since the point is to have types and values there that saving
        // would not produce. init() has reset the preferences, so load() reads this file.
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QJsonDocument(file).toJson());
        out.close();

        // Installed right before load(), so the warning required at the end was written during or
        // after loading.
        WarningCapture warnings;
        test::waitFor(DownloadSettingsModule::load());
        const DownloadSettings& loaded = DownloadSettingsModule::current();
        QCOMPARE(loaded.limit, limit);
        QCOMPARE(loaded.jobs, jobs);
        QCOMPARE(int(loaded.proxy.kind), kind);
        QCOMPARE(HttpClient::instance().rateLimit(), limit);
        QVERIFY(!warnings.lines().isEmpty());
    }

    // The player types mebibytes and gets bytes: "2" becomes 2097152. Empty text and zero are
    // valid and mean no limit, unlike text that cannot be used, for which the table has -1.
    void limitText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("empty is none") << "" << qint64(0);
        QTest::newRow("zero is none") << " 0 " << qint64(0);
        QTest::newRow("whole") << "2" << qint64(2 * 1024 * 1024);
        QTest::newRow("decimal point") << "2.5" << qint64(5 * 1024 * 1024 / 2);
        QTest::newRow("decimal comma") << "2,5" << qint64(5 * 1024 * 1024 / 2);
        QTest::newRow("words") << "fast" << qint64(-1);
        QTest::newRow("below zero") << "-1" << qint64(-1);
        // 0.0001 of 1048576 bytes is about 105, less than a kilobyte, and so is refused instead of
        // slowing downloads to a near halt.
        QTest::newRow("below a kilobyte") << "0.0001" << qint64(-1);
        // This and the next row can be read as numbers, so a successful conversion is not enough;
        // the result has to be finite and within reason.
        QTest::newRow("absurdly high") << "1e9" << qint64(-1);
        QTest::newRow("not finite") << "inf" << qint64(-1);
    }
    void limitText()
    {
        QFETCH(QString, text);
        QFETCH(qint64, bytes);
        // limitOf() returns an empty optional for unusable text; -1 makes that distinct from a
        // valid 0.
        QCOMPARE(DownloadSettingsForm::limitOf(text).value_or(-1), bytes);
    }

    // What cannot be used is said under the fields; the dialog stays open and nothing is stored.
    void dialogRefusesBadInput_data()
    {
        // "kind" is an index in the dropdown. From 2 on it is a proxy with its own host and port;
        // at 0 the empty host and port raise no complaint. "problem" is the key of the expected
        // message.
        QTest::addColumn<QString>("limit");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("problem");
        QTest::newRow("limit in words") << "fast" << 0 << ""
                                        << ""
                                        << "downloadLimitInvalid";
        // A host of nothing but a space counts as missing.
        QTest::newRow("no host") << "" << 2 << " "
                                 << "3128"
                                 << "proxyHostMissing";
        // User and password have fields of their own, so a host that carries them is refused.
        QTest::newRow("host with credentials") << "" << 2 << "bob:pw@proxy"
                                               << "3128"
                                               << "proxyHostInvalid";
        QTest::newRow("port zero") << "" << 3 << "proxy.example"
                                   << "0"
                                   << "proxyPortInvalid";
        // One above the highest port, 65535; together with the row for port zero it marks both
        // ends of the range.
        QTest::newRow("port too high") << "" << 4 << "proxy.example"
                                       << "65536"
                                       << "proxyPortInvalid";
        QTest::newRow("port in words") << "" << 2 << "proxy.example"
                                       << "http"
                                       << "proxyPortInvalid";
        QTest::newRow("no port") << "" << 2 << "proxy.example"
                                 << ""
                                 << "proxyPortInvalid";
    }
    void dialogRefusesBadInput()
    {
        QFETCH(QString, limit);
        QFETCH(int, kind);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, problem);
        test::AppFixture app;
        startTask(showDownloadSettings(app.root), QStringLiteral("download settings"));
        // No waiting here: the task started above runs up to the open dialog before startTask()
        // returns.
        DialogView* view = app.answerer->openDialog();
        QVERIFY(view);
        auto* form = view->findChild<DownloadSettingsForm*>();
        QVERIFY(form);
        QVERIFY(!form->problemText()->isVisible());
        QTest::keyClicks(form->limitInput(), limit);
        form->proxyKindInput()->setCurrentIndex(kind);
        // Setting the index from code is not the player's pick, so the signal for that is emitted
        // by hand. The next line relies on it: the host field is enabled for the indexes from 2
        // on.
        emit form->proxyKindInput()->activated(kind);
        QCOMPARE(form->hostInput()->isEnabled(), kind >= 2);
        form->hostInput()->setText(host);
        form->portInput()->setText(port);

        app.answerer->answerOpen(Answer::confirm);
        // Still the same view, so confirming bad input did not close the dialog and open another.
        QCOMPARE(app.answerer->openDialog(), view);
        QVERIFY(form->problemText()->isVisible());
        QCOMPARE(form->problemText()->text(), Messages::text(problem.toLatin1().constData()));
        // Nothing reached the module or the file. A missing file satisfies the second check too,
        // since init() removed it.
        QCOMPARE(DownloadSettingsModule::current(), DownloadSettings{});
        QVERIFY(!storedFileText().contains(QLatin1String("string_download_limit")));

        // Closes the dialog and lets its task end before the fixture goes out of scope.
        app.answerer->answerOpen(Answer::cancel);
        QTRY_VERIFY(!app.answerer->openDialog());
        QCOMPARE(DownloadSettingsModule::current(), DownloadSettings{});
    }

    void dialogStoresWhatIsConfirmed()
    {
        test::AppFixture app;
        startTask(showDownloadSettings(app.root), QStringLiteral("download settings"));
        DialogView* view = app.answerer->openDialog();
        QVERIFY(view);
        auto* form = view->findChild<DownloadSettingsForm*>();
        QVERIFY(form);
        QCOMPARE(form->passwordInput()->echoMode(), QLineEdit::Password);
        const DownloadSettings chosen = explicitProxy();
        form->limitInput()->setText(QStringLiteral("2.5"));
        // The list of jobs begins at 1, so index 5 is 6 jobs. Index 2 of the proxy kinds is HTTP,
        // as in explicitProxy().
        form->jobsInput()->setCurrentIndex(5);
        form->proxyKindInput()->setCurrentIndex(2);
        emit form->proxyKindInput()->activated(2);
        form->hostInput()->setText(chosen.proxy.host);
        form->portInput()->setText(QStringLiteral("3128"));
        form->userInput()->setText(chosen.proxy.user);
        form->passwordInput()->setText(chosen.proxy.password);
        app.answerer->answerOpen(Answer::confirm);

        // Saving goes on after the dialog was confirmed, hence the repeated checks here and for
        // the file below.
        QTRY_COMPARE(DownloadSettingsModule::current(), chosen);
        QCOMPARE(HttpClient::instance().proxy(), chosen.proxy);
        // Without a store a notice follows. Comparing with the first view keeps a settings dialog
        // that is still closing from being taken for it.
        if (!hasSecretService()) {
            // The password lasts for this session, and the player is told.
            QTRY_VERIFY(app.answerer->openDialog() && app.answerer->openDialog() != view);
            QCOMPARE(app.answerer->messages().last(), Messages::text("proxyPasswordSession"));
            app.answerer->answerOpen(Answer::confirm);
        }
        QTRY_VERIFY(!app.answerer->openDialog());
        QTRY_VERIFY(storedFileText().contains(QLatin1String("proxy.example")));
        QVERIFY(!storedFileText().contains(chosen.proxy.password));

        // Opened again, the dialog shows what is in use, and (without a store) says the password
        // will not outlast the session.
        startTask(showDownloadSettings(app.root), QStringLiteral("download settings"));
        QTRY_VERIFY(app.answerer->openDialog());
        // The old form belonged to the closed dialog, so the pointer is set to the new one before
        // it is used.
        form = app.answerer->openDialog()->findChild<DownloadSettingsForm*>();
        // The stored 2621440 bytes have to come back as the text that was typed, without rounding.
        QCOMPARE(form->limitInput()->text(), QStringLiteral("2.5"));
        QCOMPARE(form->jobsInput()->currentText(), QStringLiteral("6"));
        QCOMPARE(form->hostInput()->text(), chosen.proxy.host);
        QCOMPARE(form->passwordInput()->text(), chosen.proxy.password);
        // The note exists exactly when there is no Secret Service.
        QCOMPARE(form->findChild<CustomText*>(QStringLiteral("sessionNote")) != nullptr, !hasSecretService());
        app.answerer->answerOpen(Answer::cancel);
        QTRY_VERIFY(!app.answerer->openDialog());
    }

    // The settings menu's seventh entry, after the six it always had, opens the dialog.
    void seventhMenuEntryOpensTheDialog()
    {
        test::AppFixture app;
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->addStretch();
        auto* button = new StartButton(QStringLiteral("Run"), {}, {});
        layout->addWidget(button, 0, Qt::AlignRight);
        // The click below needs a button that is laid out and on screen, so the page takes the top
        // route's place first and the test waits for the button to be visible.
        app.navigator()->replaceTop(new Route(QStringLiteral("/buttons"), Route::Kind::page, page));
        QTRY_VERIFY(button->isVisible());
        QTest::mouseClick(button->settingButton(), Qt::LeftButton);
        QVERIFY(button->isMenuOpen());
        const auto& entries = button->menu()->entries();
        QCOMPARE(entries.size(), 7);
        // Log out keeps its place at index 5, and the new entry comes after it at index 6.
        QCOMPARE(entries[5]->objectName(), QStringLiteral("logOut"));
        QCOMPARE(entries[6]->objectName(), QStringLiteral("downloadSettings"));
        QCOMPARE(entries[6]->text(), QStringLiteral("Download settings"));

        QTest::mouseClick(entries[6], Qt::LeftButton);
        QVERIFY(!button->isMenuOpen());
        QTRY_VERIFY(app.answerer->openDialog());
        // The dialog's title arrives at the answerer as its message.
        QCOMPARE(app.answerer->messages().last(), QStringLiteral("Download settings"));
        QVERIFY(app.answerer->openDialog()->findChild<DownloadSettingsForm*>());
        app.answerer->answerOpen(Answer::cancel);
        QTRY_VERIFY(!app.answerer->openDialog());
    }

private:
    // One home for the whole class; the fixtures are local to the tests that need a window.
    test::TestHome m_home;
};

QTEST_MAIN(TestDownloadSettings)
#include "test_download_settings.moc"
