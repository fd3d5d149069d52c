/*
 * Checks how the launcher's texts are looked up: which catalog a locale leads to, what is shown
 * when there is none, and how values are put into a text. A test loads a locale, waits for that to
 * finish and then asks Messages for texts by key. Loaded catalogs and the current locale are state
 * of the whole process, so init() resets them before every test and data row. Where no catalog
 * applies, the lookup gives a default built into the code, which is Korean for most of the texts
 * checked here.
 */
#include <QTest>

#include <qcoro/qcorotask.h>

#include "support/wait.h"

#include "app/i18n/localizations.h"
#include "app/i18n/messages.h"
#include "app/i18n/messages_all_locales.h"

using namespace velk;

namespace {
// Returns when loading is finished, so a lookup on the next line already sees the catalog. Without
// a country the locale is the language alone.
void load(const QString& language, const QString& country = QString())
{
    test::waitFor(AppLocalizations::load(Locale{language, country}));
}
} // namespace

class TestI18n : public QObject {
    Q_OBJECT
private slots:
    void init() { i18n::resetMessages(); }

    void defaultBeforeLoadIsKorean()
    {
        // The locale's name says English while the texts below are Korean: before a catalog is
        // loaded, the name has no influence on what is shown.
        QCOMPARE(i18n::currentLocale(), QStringLiteral("en_US"));
        QCOMPARE(Messages::text("confirmButton"), QStringLiteral("확인"));
        // The bar is the full-width character U+FF5C; the English catalog has the ASCII one, so
        // the two aren't interchangeable in a comparison.
        QCOMPARE(Messages::text("findAccountButton"), QStringLiteral("아이디 \uFF5C 비밀번호 찾기"));
        // Shown before any catalog exists: the default is the same text as in English.
        QCOMPARE(Messages::text("trayExit"), QStringLiteral("Exit"));
        QCOMPARE(Messages::text("appName"), QStringLiteral("VELK WORLD"));
    }

    void catalogsHaveTheSameKeys()
    {
        QStringList english = i18n::englishMessages().keys();
        QStringList korean = i18n::koreanMessages().keys();
        // Sorted because the order of the keys doesn't matter, just that neither language lacks
        // one.
        english.sort();
        korean.sort();
        QCOMPARE(english, korean);
        // The comparison above would still pass if a key vanished from both catalogs; the number
        // catches that. It has to be changed whenever a key is added or removed.
        QCOMPARE(english.size(), 110);
    }

    void texts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en line breaks")
            << "en"
            << "startInspect"
            << "Starting file check.\nIf VELK WORLD is running,\nit will be forcibly closed.";
        // The blank at the end belongs to the text, so trimming the catalog's entries would break
        // this row.
        QTest::newRow("en trailing blank") << "en"
                                           << "savedPath"
                                           << "Save Location: ";
        QTest::newRow("en ascii bar") << "en"
                                      << "findAccountButton"
                                      << "Find ID | Password";
        // The key is looked up exactly as spelt. Correcting it in one place alone would make the
        // lookup miss the entry.
        QTest::newRow("en misspelt key")
            << "en"
            << "vaildId"
            << "ID must be 5-16 characters and may include lowercase letters, numbers, "
               "and certain special characters (-, _, .).";
        QTest::newRow("ko line breaks")
            << "ko"
            << "errorAccess5"
            << "액세스가 거부되었습니다.\n현재 프로그램이 실행 중일 경우\n종료 후 재시도 해주세요.";
        QTest::newRow("ko trailing blank") << "ko"
                                           << "launcher"
                                           << "런처 : ";
        QTest::newRow("ko full-width bar") << "ko"
                                           << "findAccountButton"
                                           << "아이디 \uFF5C 비밀번호 찾기";
        QTest::newRow("en download settings") << "en"
                                              << "downloadSettings"
                                              << "Download settings";
        QTest::newRow("ko download settings") << "ko"
                                              << "downloadSettings"
                                              << "다운로드 설정";
        // There is no French catalog, so nothing is registered and the built-in default answers.
        QTest::newRow("fr falls back to Korean") << "fr"
                                                 << "logOut"
                                                 << "로그아웃";
        // No catalog has the country in its name here: the one for the language serves the
        // regional locale.
        QTest::newRow("en_US resolves to en") << "en_US"
                                              << "logOut"
                                              << "Log Out";
        QTest::newRow("ko_KR resolves to ko") << "ko_KR"
                                              << "logOut"
                                              << "로그아웃";
    }
    void texts()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        // "en_US" gives "en" and "US". For plain "en" there is no second part, and value(1)
        // returns an empty string where an index would be out of range.
        const QStringList parts = language.split(QLatin1Char('_'));
        load(parts.value(0), parts.value(1));
        QCOMPARE(Messages::text(key.toLatin1().constData()), expected);
    }

    void parameterised_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("complete");
        QTest::addColumn<QString>("pause");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("changePath");
        QTest::addColumn<QString>("initDownload");
        QTest::newRow("en")
            << "en"
            << "Check completed."
            << "Check paused"
            << "Check stopped due to an error."
            << "Download path needs to be reset.\nCurrent: C:/A\nExample after change: C:/A/VELK"
            << "Starting download.\nIf VELK WORLD is running,\nit will be forcibly closed.\n"
               "(Total file size: 1.25GB)";
        // The two blanks after the colon in the path example are part of the expected text.
        QTest::newRow("ko") << "ko"
                            << "검사가 완료되었습니다."
                            << "검사가 일시중지 되었습니다."
                            << "오류로 인해 검사가 중지 되었습니다."
                            << "다운로드 경로 재설정이 필요합니다.\n현재: C:/A\n변경 후 예시 :  C:/A/VELK"
                            << "다운로드를 시작합니다.\n현재 벨크월드가 실행 중이라면\n강제 종료됩니다.\n"
                               "(총 파일 용량 : 1.25GB)";
    }
    void parameterised()
    {
        QFETCH(QString, language);
        load(language);
        // The operation's name is a catalog text itself, so it must be fetched after load() to be
        // in the same language as the sentence around it.
        const QString operation = Messages::text("caseManualPatch");
        QTEST(Messages::completeMsg(operation), "complete");
        QTEST(Messages::pauseMsg(operation), "pause");
        QTEST(Messages::errorMsg(operation), "error");
        QTEST(Messages::requestChangePath(QStringLiteral("C:/A"), QStringLiteral("C:/A/VELK")), "changePath");
        // The size comes as finished text: the message adds the unit but does no rounding, so
        // "1.25" appears as 1.25GB.
        QTEST(Messages::initDownload(QStringLiteral("1.25")), "initDownload");
        // An empty version leaves the bare prefix, with no blank after it.
        QCOMPARE(Messages::appVersion(QString()), QStringLiteral("VER."));
    }

    void parameterisedDefaultBeforeLoad()
    {
        // Texts with values in them have the same Korean default as the plain ones when no catalog
        // is loaded.
        QCOMPARE(Messages::envAppName(QStringLiteral("QA")), QStringLiteral("벨크월드 : QA"));
        QCOMPARE(
            Messages::updateDownload(QStringLiteral("0.50")),
            QStringLiteral("추가 리소스를 다운로드 합니다.\n현재 벨크월드가 실행 중이라면\n강제 종료됩니다.\n"
                           "(예상 파일 용량 : 0.50GB)"));
    }

    void languageResolution_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("country");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QString>("current");
        QTest::newRow("en") << "en"
                            << "" << true << "en";
        // A two-letter country is put into upper case, while a longer one, as in the next row,
        // keeps its spelling.
        QTest::newRow("en_us canonical") << "en"
                                         << "us" << true << "en_US";
        QTest::newRow("long country kept") << "ko"
                                           << "Hang" << true << "ko_Hang";
        QTest::newRow("ko") << "ko"
                            << "" << true << "ko";
        // Being unsupported doesn't stop the name from becoming the current locale; it just has no
        // catalog behind it.
        QTest::newRow("fr") << "fr"
                            << "" << false << "fr";
        // "iw" is the old code for Hebrew. It stays as given and is not turned into "he".
        QTest::newRow("retired code") << "iw"
                                      << "" << false << "iw";
    }
    void languageResolution()
    {
        QFETCH(QString, language);
        QFETCH(QString, country);
        QFETCH(bool, supported);
        const Locale locale{language, country};
        QCOMPARE(AppLocalizationDelegate().isSupported(locale), supported);
        // A second delegate, built anew, is no reason to load the texts again.
        QVERIFY(!AppLocalizationDelegate().shouldReload(AppLocalizationDelegate()));
        test::waitFor(AppLocalizationDelegate().load(locale));
        QTEST(i18n::currentLocale(), "current");
    }

    void initializeMessagesRejectsUnknown()
    {
        QVERIFY(!test::waitFor(i18n::initializeMessages(QStringLiteral("de_DE"))));
        // Nothing was registered, so lookups still give the default.
        i18n::setCurrentLocale(QStringLiteral("en"));
        QCOMPARE(Messages::text("logOut"), QStringLiteral("로그아웃"));
        // A dash and a lower-case country are accepted, and the language's catalog stands in for
        // the region. The lookup then finds English without another call to setCurrentLocale().
        QVERIFY(test::waitFor(i18n::initializeMessages(QStringLiteral("en-gb"))));
        QCOMPARE(Messages::text("logOut"), QStringLiteral("Log Out"));
    }

    void canonicalForm_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("canonical");
        // The separator becomes an underscore and a two-letter region goes to upper case; a
        // four-letter part such as Hans stays as it is.
        QTest::newRow("dash") << "en-us"
                              << "en_US";
        QTest::newRow("underscore") << "ko_kr"
                                    << "ko_KR";
        QTest::newRow("script kept") << "zh_Hans"
                                     << "zh_Hans";
        QTest::newRow("language only") << "en"
                                       << "en";
    }
    void canonicalForm()
    {
        QFETCH(QString, name);
        QTEST(i18n::canonicalizedLocale(name), "canonical");
    }
};

// This main() creates no application object, so a test added here can't rely on one being there.
QTEST_APPLESS_MAIN(TestI18n)
#include "test_i18n.moc"
