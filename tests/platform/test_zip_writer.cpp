#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "platform/zip_writer.h"

using namespace velk;

namespace {

// Runs unzip, an implementation of the format that is not ours, over the archive.
QByteArray unzip(const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("unzip"), arguments);
    if (!process.waitForFinished(20000)) {
        return "<unzip did not run: " + process.errorString().toUtf8() + ">";
    }
    if (exitCode) {
        *exitCode = process.exitCode();
    }
    return process.readAllStandardOutput();
}

} // namespace

class TestZipWriter : public QObject {
    Q_OBJECT
private slots:
    void crc32_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<uint>("crc");
        QTest::newRow("empty") << QByteArray() << 0u;
        QTest::newRow("check value") << QByteArray("123456789") << 0xCBF43926u;
        QTest::newRow("sentence") << QByteArray("The quick brown fox jumps over the lazy dog") << 0x414FA339u;
        QTest::newRow("high bytes") << QByteArray("\xff\xfe\x80\x00", 4) << 0x7B981F7Cu;
    }
    void crc32()
    {
        QFETCH(QByteArray, data);
        QFETCH(uint, crc);
        QCOMPARE(zip::crc32(data), crc);
    }

    void unzipReadsBackEveryEntry()
    {
        QByteArray noise(64 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(19);
        generator.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        QByteArray text;
        for (int i = 0; i < 2000; ++i) {
            text += "2026-12-16T10:07:12.345Z I velk.net: #" + QByteArray::number(i) + " GET /patch.do 200\n";
        }
        const std::vector<zip::Entry> entries{
            {QStringLiteral("logs/launcher.log"), text},
            {QStringLiteral("noise.bin"), noise},
            {QStringLiteral("empty.txt"), QByteArray()},
            {QStringLiteral("요약.txt"), QStringLiteral("한국어 요약\n").toUtf8()},
        };
        const std::optional<QByteArray> bytes = zip::archive(entries);
        QVERIFY(bytes);
        // The log text shrinks; the noise cannot, so it is stored, not grown.
        QVERIFY2(bytes->size() < noise.size() + text.size() / 4, qPrintable(QString::number(bytes->size())));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("diagnostics.zip"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(*bytes);
        file.close();

        int code = -1;
        unzip({QStringLiteral("-tq"), path}, &code);
        QCOMPARE(code, 0);
        QCOMPARE(QString::fromUtf8(unzip({QStringLiteral("-Z1"), path}))
                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 (QStringList{QStringLiteral("logs/launcher.log"), QStringLiteral("noise.bin"),
                              QStringLiteral("empty.txt"), QStringLiteral("요약.txt")}));
        for (const zip::Entry& entry : entries) {
            QCOMPARE(unzip({QStringLiteral("-p"), path, entry.name}), entry.data);
        }
    }
};

QTEST_GUILESS_MAIN(TestZipWriter)
#include "test_zip_writer.moc"
