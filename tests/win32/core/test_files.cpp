#include <cerrno>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/file_system.h"

// The file seam's Windows side where it differs from the Linux one: the lock of an update is a
// file in the folder that nobody else may open, and names come from the system as UTF-16.
using namespace velk;

namespace {
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}
} // namespace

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
