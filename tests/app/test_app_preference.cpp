/*
 * Runs the launcher's stored settings through AppInstance and AppPreference and compares three
 * views of them: the value in memory, the lines on the console and the JSON file on disk. The file
 * is read and planted directly, past the classes under test, so a wrong value in memory cannot
 * hide a wrong one on disk. Most calls return tasks that test::waitFor() runs to their end; where
 * a write is not awaited, the test polls the file instead. A restart in the middle of a test drops
 * the objects but keeps the file.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <qcoro/qcorotask.h>

#include "support/wait.h"

#include "app/app_preference/app_instance.h"
#include "app/app_preference/app_preference.h"
#include "platform/error_sink.h"
#include "platform/settings_store.h"
#include "support/console_capture.h"
#include "support/test_home.h"

using namespace velk;

namespace {
// A missing, unreadable or unparsable file gives an empty object, so QTRY_COMPARE can poll this
// before the first write has reached the disk.
QJsonObject storedFile()
{
    QFile file(SettingsStore::defaultPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Takes raw bytes so that a test can plant contents that are not JSON. Opening creates the file
// but not its folder, which must exist by then.
void writeFile(const QByteArray& bytes)
{
    QFile file(SettingsStore::defaultPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A fresh process as far as the settings are concerned.
void restart()
{
    // The file is left alone, so whatever the next instance knows has to come from it.
    AppPreference::resetInstance();
    AppInstance::reset();
}
} // namespace

class TestAppPreference : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Both names become folders in the settings path, so they must be set before a test asks
        // for defaultPath().
        QCoreApplication::setOrganizationName(QStringLiteral("VELK"));
        QCoreApplication::setApplicationName(QStringLiteral("Launcher Test"));
    }

    void init()
    {
        // The objects go before the file does, so that no value of the previous test stays in
        // memory.
        restart();
        QFile::remove(SettingsStore::defaultPath());
        const QFileInfo settings(SettingsStore::defaultPath());
        // The pattern matches settings.json.corrupt as well as settings.json.corrupt.1 and so on.
        // A leftover copy would shift the numbering that everyCorruptCopyIsKept() expects.
        for (const QString& aside :
             settings.dir().entryList({settings.fileName() + QStringLiteral(".corrupt*")})) {
            QFile::remove(settings.dir().filePath(aside));
        }
    }

    void settingsLiveUnderCompanyAndProduct()
    {
        QCOMPARE(SettingsStore::defaultPath(),
                 m_home.configHome() + QStringLiteral("/VELK/Launcher Test/settings.json"));
        // Eight is the length of "velkapp.", which stands before the keys in the stored file.
        QCOMPARE(SettingsStore::kKeyPrefix.size(), 8);
    }

    void firstStart()
    {
        test::ConsoleCapture console;
        test::waitFor(AppInstance::start());
        // One line for each value read. The first follows init and the third the download path, as
        // restartKeepsThePath() shows with "false" and the path in those places.
        QCOMPARE(console.lines(), QStringList({"null", "null", "null"}));
        QCOMPARE(AppInstance::downloadPath(), std::nullopt);
        // init is stored as false, nothing else.
        QTRY_COMPARE(storedFile(), QJsonObject({{QStringLiteral("velkapp.init"), false}}));
    }

    // The path holds Hangul so that text outside ASCII is taken through the JSON file and back.
    void restartKeepsThePath()
    {
        test::waitFor(AppInstance::start());
        test::waitFor(AppInstance::setDownloadPath(QStringLiteral("/games/벨크")));
        restart();
        // Capturing begins after the restart, which keeps the "saved" line of the first run out of
        // the comparison.
        test::ConsoleCapture console;
        test::waitFor(AppInstance::start());
        QCOMPARE(AppInstance::downloadPath(), std::optional<QString>(QStringLiteral("/games/벨크")));
        QCOMPARE(console.lines(), QStringList({"false", "null", "/games/벨크"}));
    }

    // The settings file keeps the sealed proxy password (on Windows); the console never shows it.
    void aSecretIsStoredButNotPrinted()
    {
        test::ConsoleCapture console;
        test::waitFor(AppPreference::instance().setValue(QStringLiteral("string_proxy_password_sealed"),
                                                         QJsonValue(QStringLiteral("AQIDsealed"))));
        // The first line names the key but hides the value, and the second is the outcome of the
        // write; unwritableStoreShowsFalse() gets "false" there.
        QCOMPARE(console.lines(), QStringList({"saved + string_proxy_password_sealed + <redacted>", "true"}));
        QCOMPARE(storedFile().value(QStringLiteral("velkapp.string_proxy_password_sealed")).toString(),
                 QStringLiteral("AQIDsealed"));
    }

    void setDownloadPathIsVisibleAtOnce()
    {
        test::ConsoleCapture console;
        // The task is kept but not yet awaited: the new path must be readable before the write is
        // known to have ended. Awaiting it afterwards makes the console and file checks below
        // reliable.
        auto pending = AppInstance::setDownloadPath(QStringLiteral("/srv/velk"));
        QCOMPARE(AppInstance::downloadPath(), std::optional<QString>(QStringLiteral("/srv/velk")));
        test::waitFor(std::move(pending));
        QCOMPARE(console.lines(), QStringList({"saved + string_download_path + /srv/velk", "true"}));
        QCOMPARE(storedFile().value(QStringLiteral("velkapp.string_download_path")).toString(),
                 QStringLiteral("/srv/velk"));
    }

    void clientVersionIsStoredWithoutWaiting()
    {
        AppInstance::setClientVersion(QStringLiteral("2.3.4"));
        // Nothing was awaited above, so the file is polled until the version turns up.
        QTRY_COMPARE(storedFile().value(QStringLiteral("velkapp.string_client_version")).toString(),
                     QStringLiteral("2.3.4"));
    }

    void absentOrOtherValuesStoreNothing()
    {
        AppPreference& preference = AppPreference::instance();
        test::waitFor(
            preference.setValue(QStringLiteral("string_download_path"), QJsonValue(QStringLiteral("/a"))));
        // Neither an absent value nor a number replaces the stored "/a", in memory or on disk.
        // Passing nullopt is therefore no way to clear a key; removeValue() does that.
        test::waitFor(preference.setValue(QStringLiteral("string_download_path"), std::nullopt));
        test::waitFor(preference.setValue(QStringLiteral("string_download_path"), QJsonValue(42)));
        QCOMPARE(test::waitFor(preference.getValue(QStringLiteral("string_download_path"))),
                 std::optional<QJsonValue>(QStringLiteral("/a")));
        QCOMPARE(storedFile().value(QStringLiteral("velkapp.string_download_path")).toString(),
                 QStringLiteral("/a"));
    }

    // A removed key is gone from the file, also after a restart; the others stay.
    void removedValueIsGone()
    {
        AppPreference& preference = AppPreference::instance();
        test::waitFor(preference.setValue(QStringLiteral("string_a"), QJsonValue(QStringLiteral("1"))));
        test::waitFor(preference.setValue(QStringLiteral("string_b"), QJsonValue(QStringLiteral("2"))));
        test::waitFor(preference.removeValue(QStringLiteral("string_a")));
        // Removing a key that was never stored must complete too, and leave string_b as it is.
        test::waitFor(preference.removeValue(QStringLiteral("string_never_set")));
        QCOMPARE(test::waitFor(preference.getValue(QStringLiteral("string_a"))), std::nullopt);
        QVERIFY(!storedFile().contains(QStringLiteral("velkapp.string_a")));
        // Up to here an answer could come from memory; from here on it has to come from the file.
        restart();
        QCOMPARE(test::waitFor(AppPreference::instance().getValue(QStringLiteral("string_a"))), std::nullopt);
        QCOMPARE(test::waitFor(AppPreference::instance().getValue(QStringLiteral("string_b"))),
                 std::optional<QJsonValue>(QStringLiteral("2")));
    }

    void handleGetValueStoresTheDefault()
    {
        AppPreference& preference = AppPreference::instance();
        // With no init stored, the default true is both returned and written. The write may end
        // after the task does, hence the polling below.
        const auto value = test::waitFor(preference.handleGetValue(QStringLiteral("init"), QJsonValue(true)));
        QCOMPARE(value, std::optional<QJsonValue>(true));
        QTRY_COMPARE(storedFile().value(QStringLiteral("velkapp.init")), QJsonValue(true));
        // Once stored, the stored value wins over another default.
        QCOMPARE(test::waitFor(preference.handleGetValue(QStringLiteral("init"), QJsonValue(false))),
                 std::optional<QJsonValue>(true));
    }

    void corruptFileIsSetAside_data()
    {
        QTest::addColumn<QByteArray>("contents");
        // The three rows fail in different ways: JSON that breaks off, valid JSON whose root is an
        // array, and bytes that are no text at all.
        QTest::newRow("truncated JSON") << QByteArray("{\"velkapp.string_download_path\": \"/ga");
        QTest::newRow("not an object") << QByteArray("[\"velkapp.init\", true]");
        // The length is given because the data begins with a zero byte, where QByteArray would
        // otherwise stop and stay empty. Twelve counts the closing zero byte as well.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 12);
    }
    void corruptFileIsSetAside()
    {
        QFETCH(QByteArray, contents);
        writeFile(contents);
        QStringList reports;
        errors::setHandler([&reports](std::exception_ptr error, const QString&) {
            reports.append(errors::describe(error));
        });
        test::waitFor(AppInstance::start());
        // The handler holds a reference to the local reports, so it is taken out before a failing
        // check can leave the function.
        errors::setHandler({});

        QCOMPARE(AppInstance::downloadPath(), std::nullopt);
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().contains(QStringLiteral(".corrupt")), qPrintable(reports.first()));
        QFile aside(SettingsStore::defaultPath() + QStringLiteral(".corrupt"));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        // The copy must match byte for byte, so that nothing the user had is lost.
        QCOMPARE(aside.readAll(), contents);
        // The launcher goes on with a fresh, valid file.
        QTRY_COMPARE(storedFile(), QJsonObject({{QStringLiteral("velkapp.init"), false}}));
    }

    void everyCorruptCopyIsKept()
    {
        const QString path = SettingsStore::defaultPath();
        const QList<QByteArray> contents{"{\"velkapp.string_download_path\": \"/first", "[\"second\"]",
                                         "third"};
        QStringList reports;
        errors::setHandler([&reports](std::exception_ptr error, const QString&) {
            reports.append(errors::describe(error));
        });
        for (const QByteArray& bytes : contents) {
            // Without the restart, start() could answer from memory and not see the bytes planted
            // next.
            restart();
            writeFile(bytes);
            test::waitFor(AppInstance::start());
        }
        errors::setHandler({});

        const QStringList asides{path + QStringLiteral(".corrupt"), path + QStringLiteral(".corrupt.1"),
                                 path + QStringLiteral(".corrupt.2")};
        QCOMPARE(reports.size(), asides.size());
        // Contents, copies and reports share one index: round 0 goes to .corrupt, round 1 to
        // .corrupt.1 and round 2 to .corrupt.2. An earlier copy is thus not overwritten by a later
        // one.
        for (int i = 0; i < asides.size(); ++i) {
            QFile aside(asides[i]);
            QVERIFY2(aside.open(QIODevice::ReadOnly), qPrintable(asides[i]));
            QCOMPARE(aside.readAll(), contents[i]);
            QVERIFY2(reports[i].contains(QStringLiteral("set aside as ") + asides[i]),
                     qPrintable(reports[i]));
        }
    }

    void valuesOfAnotherTypeAreIgnored()
    {
        // A text for init and a number for the path are valid JSON of the wrong type, so the file
        // is not treated as corrupt.
        writeFile("{\"velkapp.init\": \"yes\", \"velkapp.string_download_path\": 7, \"other.key\": 1}");
        test::waitFor(AppInstance::start());
        QCOMPARE(AppInstance::downloadPath(), std::nullopt);
        test::waitFor(AppInstance::setDownloadPath(QStringLiteral("/x")));
        // Entries that are not ours survive our writes.
        QCOMPARE(storedFile().value(QStringLiteral("other.key")), QJsonValue(1));
        // The text is still there, so start() did not put its default false over it.
        QCOMPARE(storedFile().value(QStringLiteral("velkapp.init")), QJsonValue(QStringLiteral("yes")));
    }

    void unwritableStoreShowsFalse()
    {
        // The folder cannot be created where a file stands in its way.
        const QString config = m_home.configHome() + QStringLiteral("/VELK");
        // A plain file takes the place of the folder, which makes the write fail without relying
        // on access rights.
        QDir(config).removeRecursively();
        QVERIFY(QDir().mkpath(m_home.configHome()));
        QFile blocker(config);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        test::ConsoleCapture console;
        test::waitFor(AppInstance::setDownloadPath(QStringLiteral("/y")));
        // The "saved" line comes even though the write fails; only the second line tells the
        // outcome. The path still holds in memory.
        QCOMPARE(console.lines(), QStringList({"saved + string_download_path + /y", "false"}));
        QCOMPARE(AppInstance::downloadPath(), std::optional<QString>(QStringLiteral("/y")));
        QFile::remove(config);
    }

private:
    // Provides the config home the tests write under. As a member it exists before initTestCase()
    // and lasts past the last test.
    test::TestHome m_home;
};

QTEST_GUILESS_MAIN(TestAppPreference)
#include "test_app_preference.moc"
