#include <QTest>

#include "platform/long_path.h"

using namespace velk;

namespace {

// `start` followed by backslash-separated names up to exactly `length` characters.
QString ofLength(const QString& start, qsizetype length, QChar separator = u'\\')
{
    QString path = start;
    while (path.size() < length) {
        const qsizetype name = std::min<qsizetype>(40, length - path.size() - 1);
        path += separator + QString(std::max<qsizetype>(name, 1), u'n');
    }
    return path;
}

QString backslashed(QString path)
{
    return path.replace(u'/', u'\\');
}

} // namespace

class TestLongPath : public QObject {
    Q_OBJECT
private slots:
    void longForm_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("expected");

        const QString at259 = ofLength(QStringLiteral("C:\\Games"), 259);
        const QString at260 = ofLength(QStringLiteral("C:\\Games"), 260);
        QVERIFY(at259.size() == 259 && at260.size() == 260);
        QTest::newRow("short absolute stays") << QStringLiteral("C:/Games/velk_world/Data/a.pak") << false
                                              << QStringLiteral("C:\\Games\\velk_world\\Data\\a.pak");
        QTest::newRow("259 stays") << at259 << false << at259;
        QTest::newRow("260 is long") << at260 << false << QStringLiteral("\\\\?\\") + at260;
        QTest::newRow("small drive letter")
            << QStringLiteral("d") + at260.mid(1) << false << QStringLiteral("\\\\?\\d") + at260.mid(1);

        const QString at247 = ofLength(QStringLiteral("C:\\Games"), 247);
        const QString at248 = ofLength(QStringLiteral("C:\\Games"), 248);
        QTest::newRow("folder at 247 stays") << at247 << true << at247;
        QTest::newRow("folder at 248 is long") << at248 << true << QStringLiteral("\\\\?\\") + at248;
        QTest::newRow("file at 248 stays") << at248 << false << at248;

        const QString share = ofLength(QStringLiteral("\\\\server\\share"), 300);
        QTest::newRow("UNC") << share << false << QStringLiteral("\\\\?\\UNC\\server\\share") + share.mid(14);
        QTest::newRow("UNC with forward slashes")
            << QString(share).replace(u'\\', u'/') << false
            << QStringLiteral("\\\\?\\UNC\\server\\share") + share.mid(14);
        QTest::newRow("short UNC stays") << QStringLiteral("//server/share/Games/a.pak") << false
                                         << QStringLiteral("\\\\server\\share\\Games\\a.pak");
        const QString serverOnly = QStringLiteral("\\\\server") + QString(300, u's');
        QTest::newRow("UNC without a share stays") << serverOnly << false << serverOnly;

        QTest::newRow("already long stays")
            << QStringLiteral("\\\\?\\") + at260 << false << QStringLiteral("\\\\?\\") + at260;
        QTest::newRow("already long UNC stays")
            << QStringLiteral("\\\\?\\UNC\\server\\share") + share.mid(14) << false
            << QStringLiteral("\\\\?\\UNC\\server\\share") + share.mid(14);
        QTest::newRow("short already long stays")
            << QStringLiteral("\\\\?\\C:\\a.pak") << false << QStringLiteral("\\\\?\\C:\\a.pak");
        QTest::newRow("already long with forward slashes")
            << QStringLiteral("//?/") + QString(at260).replace(u'\\', u'/') << false
            << QStringLiteral("\\\\?\\") + at260;
        const QString device = QStringLiteral("\\\\.\\") + at260;
        QTest::newRow("device stays") << device << false << device;

        const QString relative = ofLength(QStringLiteral("Games"), 300);
        QTest::newRow("relative stays") << relative << false << relative;
        QTest::newRow("relative with forward slashes stays")
            << QString(relative).replace(u'\\', u'/') << false << relative;
        const QString driveRelative = ofLength(QStringLiteral("C:Games"), 300);
        QTest::newRow("drive-relative stays") << driveRelative << false << driveRelative;
        const QString rooted = ofLength(QStringLiteral("\\Games"), 300);
        QTest::newRow("rooted without a drive stays") << rooted << false << rooted;

        const QString slashes = ofLength(QStringLiteral("C:/Games"), 300, u'/');
        QTest::newRow("forward slashes")
            << slashes << false << QStringLiteral("\\\\?\\") + backslashed(slashes);
        QTest::newRow("mixed slashes")
            << QStringLiteral("C:\\Games/velk_world\\") + slashes.mid(9) << false
            << QStringLiteral("\\\\?\\C:\\Games\\velk_world\\") + backslashed(slashes.mid(9));

        // Counted once clean: ".." above a long folder, "." and doubled separators go.
        const QString dotted = at260 + QStringLiteral("\\old\\..\\.\\Data\\\\a.pak");
        QTest::newRow("dots cleaned")
            << dotted << false << QStringLiteral("\\\\?\\") + at260 + QStringLiteral("\\Data\\a.pak");
        QTest::newRow("doubled separator after the drive")
            << QStringLiteral("C:\\\\") + at260.mid(3) << false << QStringLiteral("\\\\?\\") + at260;
        QTest::newRow("trailing separator")
            << at260 + QStringLiteral("\\") << false << QStringLiteral("\\\\?\\") + at260;
        const QString backUnder = at259 + QStringLiteral("\\..\\x");
        QTest::newRow("short once cleaned stays") << backUnder << false << backUnder;
        const QString shareDotted = share + QStringLiteral("\\old\\..\\a.pak");
        QTest::newRow("UNC dots cleaned")
            << shareDotted << false
            << QStringLiteral("\\\\?\\UNC\\server\\share") + share.mid(14) + QStringLiteral("\\a.pak");

        // The long form would name another file than the system finds for these.
        const QString aboveRoot = QStringLiteral("C:\\..") + at260.mid(2);
        QTest::newRow(".. above the root stays") << aboveRoot << false << aboveRoot;
        const QString trailingDot = at260 + QStringLiteral("\\a.");
        QTest::newRow("name ending in a dot stays") << trailingDot << false << trailingDot;
        const QString trailingBlank = at260 + QStringLiteral("\\Data \\a.pak");
        QTest::newRow("name ending in a blank stays") << trailingBlank << false << trailingBlank;
    }

    void longForm()
    {
        QFETCH(QString, path);
        QFETCH(bool, folder);
        QFETCH(QString, expected);
        QCOMPARE(files::longPathForm(path, folder ? files::PathUse::folder : files::PathUse::file), expected);
    }
};

QTEST_GUILESS_MAIN(TestLongPath)
#include "test_long_path.moc"
