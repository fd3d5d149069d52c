#include <cerrno>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/patch/file_ops.h"
#include "platform/file_system.h"

// The file seam's Windows side where it differs from the Linux one: the lock of an update is a
// file in the folder that nobody else may open, names come from the system as UTF-16, and paths
// past the old length limit reach the system in the form without one.
using namespace velk;

namespace {
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Folders below base down to at least `length` characters, each name of 50.
QString deepBelow(const QString& base, qsizetype length)
{
    QString path = base;
    for (int level = 0; path.size() < length; ++level) {
        path += QLatin1Char('/') + QString::number(level) + QString(49, QLatin1Char('d'));
    }
    return path;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}
} // namespace

// What the system is handed: a short path as it always was, a long one with the prefix that lifts
// the limit, which Windows needs and Wine would do without.
TEST(LongPaths, SystemGetsTheLongFormFromTheLimitOn)
{
    const QString shortPath = QStringLiteral("C:/Games/velk_world/Data/a.pak");
    EXPECT_EQ(files::nativePath(shortPath).wstring(), L"C:\\Games\\velk_world\\Data\\a.pak");
    const QString longPath = deepBelow(QStringLiteral("C:/Games"), 300) + QStringLiteral("/a.pak");
    const std::wstring native = files::nativePath(longPath).wstring();
    EXPECT_EQ(native.rfind(L"\\\\?\\C:\\Games\\", 0), 0u) << native.size();
    EXPECT_EQ(native.find(L'/'), std::wstring::npos);
}

// Every operation of the seam and of the engine's file operations on a tree deeper than 300
// characters: what Qt finds there afterwards is what they did.
TEST(LongPaths, EveryOperationWorksDeepInATree)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString top = base.path() + QStringLiteral("/install");
    const QString deep = deepBelow(top, 320);
    ASSERT_GT(deep.size(), 300);
    file_ops::makeFolders(deep);
    EXPECT_EQ(files::kindOf(deep), files::Kind::folder);
    EXPECT_TRUE(QFileInfo(deep).isDir());
    file_ops::makeFolders(deep);

    const QString file = deep + QStringLiteral("/game.pak");
    const int created = files::createExclusive(file);
    ASSERT_GE(created, 0);
    EXPECT_EQ(files::writeAll(created, "first", 5), 0);
    EXPECT_EQ(files::closeFile(created), 0);
    EXPECT_EQ(files::createExclusive(file), -1);
    EXPECT_EQ(errno, EEXIST);
    qint64 size = -1;
    const int appended = files::openToAppend(file, size);
    ASSERT_GE(appended, 0);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(files::writeAll(appended, " second", 7), 0);
    EXPECT_EQ(files::closeFile(appended), 0);
    EXPECT_EQ(files::readStart(file, 100), QByteArray("first second"));
    EXPECT_EQ(contentOf(file), QByteArray("first second"));

    // Seconds since the epoch, as Qt reads them back; the folder is no regular file.
    ASSERT_TRUE(files::setModificationTime(file, 1700000000));
    EXPECT_EQ(files::timeAndSize(file), (std::pair<qint64, qint64>(1700000000, 12)));
    EXPECT_EQ(QFileInfo(file).lastModified().toSecsSinceEpoch(), 1700000000);
    EXPECT_EQ(files::timeAndSize(deep), std::nullopt);
    EXPECT_EQ(files::kindOf(file), files::Kind::other);
    errno = 0;
    EXPECT_FALSE(files::setModificationTime(deep + QStringLiteral("/missing.pak"), 1700000000));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(files::timeAndSize(deep + QStringLiteral("/missing.pak")), std::nullopt);
    EXPECT_EQ(files::kindOf(deep + QStringLiteral("/missing.pak")), files::Kind::missing);

    const files::FolderHandle folder(top, deep.mid(top.size()).toUtf8());
    std::set<std::string> names;
    folder.forEachName([&names](QByteArrayView name) {
        names.insert(name.toByteArray().toStdString());
        return true;
    });
    EXPECT_EQ(names, std::set<std::string>{"game.pak"});
    EXPECT_EQ(folder.timeAndSize("game.pak"), (std::pair<qint64, qint64>(1700000000, 12)));

    writeFile(deep + QStringLiteral("/game.pak.part"), "replaced");
    ASSERT_TRUE(QFileInfo::exists(deep + QStringLiteral("/game.pak.part")));
    EXPECT_EQ(files::replaceFile(deep + QStringLiteral("/game.pak.part"), file), 0);
    EXPECT_EQ(contentOf(file), QByteArray("replaced"));
    file_ops::renameFile(file, deep + QStringLiteral("/moved.pak"));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(contentOf(deep + QStringLiteral("/moved.pak")), QByteArray("replaced"));
    EXPECT_EQ(folder.removeName("moved.pak"), 0);
    writeFile(file, "again");
    EXPECT_EQ(files::removeEntry(file), 0);
    EXPECT_FALSE(QFileInfo::exists(file));

    const std::intptr_t lock = files::lockFolder(deep);
    ASSERT_GE(lock, 0);
    files::unlockFolder(lock, deep, true);
    EXPECT_FALSE(QFileInfo::exists(deep));

    // A whole tree with files at every level goes at once.
    file_ops::makeFolders(deep);
    for (QString level = deep; level.size() > top.size(); level = level.section(QLatin1Char('/'), 0, -2)) {
        writeFile(level + QStringLiteral("/level.pak"), "bytes");
    }
    file_ops::removeTree(top);
    EXPECT_FALSE(QFileInfo::exists(top));
    EXPECT_TRUE(QFileInfo(base.path()).isDir());
    file_ops::removeTree(top);
}

TEST(LongPaths, FileOnTheWayOfAFolderFails)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString deep = deepBelow(base.path(), 280);
    file_ops::makeFolders(deep);
    writeFile(deep + QStringLiteral("/file"), "bytes");
    try {
        file_ops::makeFolders(deep + QStringLiteral("/file/below"));
        ADD_FAILURE() << "a folder was made below a file";
    } catch (const FileError& e) {
        EXPECT_EQ(e.errorNumber(), ENOTDIR);
    }
    try {
        file_ops::renameFile(deep + QStringLiteral("/missing"), deep + QStringLiteral("/other"));
        ADD_FAILURE() << "a missing file was renamed";
    } catch (const FileError& e) {
        EXPECT_EQ(e.errorNumber(), ENOENT);
    }
}

TEST(FolderLock, SecondUpdateIsTurnedAwayAndNothingStaysBehind)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::intptr_t held = files::lockFolder(folder.path());
    ASSERT_GE(held, 0);
    errno = 0;
    EXPECT_EQ(files::lockFolder(folder.path()), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    files::unlockFolder(held, folder.path(), false);
    EXPECT_TRUE(
        QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));

    const std::intptr_t again = files::lockFolder(folder.path());
    EXPECT_GE(again, 0);
    files::unlockFolder(again, folder.path(), false);
}

TEST(FolderLock, FolderItMadeGoesOnlyWhenEmpty)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString empty = base.path() + QStringLiteral("/empty");
    const QString used = base.path() + QStringLiteral("/used");
    ASSERT_TRUE(QDir().mkpath(empty));
    ASSERT_TRUE(QDir().mkpath(used));
    errno = 0;
    EXPECT_EQ(files::lockFolder(base.path() + QStringLiteral("/missing")), -1);
    EXPECT_EQ(errno, ENOENT);

    const std::intptr_t first = files::lockFolder(empty);
    const std::intptr_t second = files::lockFolder(used);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    writeFile(used + QStringLiteral("/game.pak"), "bytes");
    files::unlockFolder(first, empty, true);
    files::unlockFolder(second, used, true);
    EXPECT_FALSE(QDir(empty).exists());
    EXPECT_EQ(QDir(used).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("game.pak")});
}

TEST(ReadStart, TakesTheStartOfARegularFileOnly)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    writeFile(folder.path() + QStringLiteral("/note"), "velk partial 1\nrest");
    EXPECT_EQ(files::readStart(folder.path() + QStringLiteral("/note"), 14), QByteArray("velk partial 1"));
    EXPECT_EQ(files::readStart(folder.path() + QStringLiteral("/note"), 4096),
              QByteArray("velk partial 1\nrest"));
    EXPECT_EQ(files::readStart(folder.path() + QStringLiteral("/missing"), 10), std::nullopt);
    EXPECT_EQ(files::readStart(folder.path(), 10), std::nullopt);
}

TEST(FolderHandle, ListsAndRemovesNamesAsUtf8)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString korean = QString(3, QChar(0xB9F5)) + QStringLiteral(".pak.part");
    ASSERT_TRUE(QDir().mkpath(folder.path() + QStringLiteral("/Data")));
    writeFile(folder.path() + QStringLiteral("/Data/a.pak"), "a");
    writeFile(folder.path() + QStringLiteral("/Data/") + korean, "kept");
    const files::FolderHandle data(folder.path(), "/Data");
    std::set<std::string> names;
    data.forEachName([&names](QByteArrayView name) {
        names.insert(name.toByteArray().toStdString());
        return true;
    });
    EXPECT_EQ(names, (std::set<std::string>{"a.pak", korean.toUtf8().toStdString()}));

    EXPECT_EQ(data.removeName(korean.toUtf8()), 0);
    EXPECT_EQ(data.removeName("not there"), 0);
    EXPECT_EQ(QDir(folder.path() + QStringLiteral("/Data")).entryList(QDir::Files),
              QStringList{QStringLiteral("a.pak")});
}
