/*
 * Checks when a signed patch list is taken or refused, by its release line (sequence and expiry),
 * its signature and the key statements beside it. The first three tests work on lists held in
 * memory: ListRelease::of reads the release line, and judgeSignedList returns a verdict from the
 * state passed in. The later tests go through SignedLists::check against local services, which
 * hold the tree "t", and then read back what was stored. These share one set of services, one
 * store and one clock, so init() puts all of them back before each row. Test tables name keys by
 * letter, and the helpers at the top turn those letters into keys, signatures and statement files.
 */
#include <ctime>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include "app/module/auth.h"
#include "app/module/signed_lists.h"
#include "app/patch/key_statement.h"
#include "app/patch/list_signature.h"
#include "app/rest_api/cancel_token.h"
#include "platform/crypto.h"
#include "sim/list_signing.h"
#include "sim/patch_list.h"
#include "sim/services.h"
#include "sim/test_keys.h"
#include "support/files.h"
#include "support/signed_lists.h"
#include "support/sim_hosts.h"
#include "support/test_home.h"
#include "support/wait.h"

using namespace velk;

namespace {

// In seconds, because it is added to a std::time_t.
constexpr qint64 kDay = 86400;

// The three TEST keys by the letters the tables use: L the local services' key (the one this build
// carries), R the studio's next key, O another studio's.
struct TestKey {
    const char* privatePem;
    const char* publicPem;
};

// An unknown letter ends the whole run through qFatal, so a typo in a table cannot pass as a
// refused key. qFatal does not return, which is why no return follows it.
TestKey testKey(const QString& name)
{
    if (name == QLatin1String("L")) {
        return {sim::kLocalTestPrivateKeyPem, sim::kLocalTestPublicKeyPem};
    }
    if (name == QLatin1String("R")) {
        return {sim::kRotatedTestPrivateKeyPem, sim::kRotatedTestPublicKeyPem};
    }
    if (name == QLatin1String("O")) {
        return {sim::kOtherStudioTestPrivateKeyPem, sim::kOtherStudioTestPublicKeyPem};
    }
    qFatal("no TEST key %s", qPrintable(name));
}

// The raw key bytes, the form judgeSignedList and TrustedKey compare, in place of the PEM text.
// The result is dereferenced at once, so this relies on the PEM of every letter being readable.
QByteArray rawKey(const QString& name)
{
    return *crypto::ed25519PublicKey(testKey(name).publicPem);
}

// Signs exactly the bytes given. Callers pass list.bytes(), so the signature covers the list as it
// was parsed and not a text put together a second time.
QByteArray signedBy(const QString& name, const QByteArray& bytes)
{
    return QByteArray::fromStdString(sim::signEd25519(testKey(name).privatePem, bytes.toStdString()));
}

// A ".keys" file: "<sequence> <named key> <signer>" makes a statement, anything else stays as it is.
QByteArray statementsFile(const QStringList& rows)
{
    // "1 R L" becomes statement 1 naming R, signed by L. A row that does not split into three
    // words, such as "2 MCowBQYDK2VwAyEA", is copied unchanged, which is how a table puts an
    // unreadable line into the file. No rows give an empty file, while release() passes no file at
    // all.
    QByteArray file;
    for (const QString& row : rows) {
        const QStringList words = row.split(QLatin1Char(' '));
        file += words.size() == 3
                    ? QByteArray::fromStdString(sim::keyStatement(
                          words[0].toLongLong(), testKey(words[1]).publicPem, testKey(words[2]).privatePem))
                    : row.toUtf8();
        file += "\r\n";
    }
    return file;
}

// A list of one file in which only the second header line varies, so a difference between two rows
// comes from that line alone. Pass the line without its ending, as the CRLF is added here.
PatchList listWith(const QByteArray& secondLine)
{
    return PatchList::parse("Base: https://cdn.example.com/1\r\n" + secondLine +
                            "\r\nSize: 1\r\n1\t/\ta\t1\tTue, 3 Oct 2023 08:12:45 KST\t" +
                            crypto::sha256Field(crypto::Sha256::of("a")) + "\r\n");
}

// Reads the text with the launcher's own expiry reader, so it has to be in the form a release line
// uses, such as 2027-01-17T00:00:00Z. Another form leaves nothing to dereference.
QDateTime utc(const char* text)
{
    return *ListRelease::readExpiry(QByteArray(text));
}

// The warnings logged while it lives.
class WarningCapture {
public:
    // Qt takes a plain function pointer as its handler, so the lambda can capture nothing and
    // finds the instance through s_lines. That pointer is set before the handler is installed,
    // since a message may arrive right after.
    WarningCapture()
    {
        s_lines = &m_lines;
        m_previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& line) {
                // Messages of other types are dropped and not handed on to the previous handler,
                // so they do not show up while a capture is alive.
                if (type == QtWarningMsg) {
                    s_lines->append(line);
                }
            });
    }
    // Puts back the handler found at construction, so messages after this scope no longer reach
    // m_lines, which goes away with the object.
    ~WarningCapture() { qInstallMessageHandler(m_previous); }
    const QStringList& lines() const { return m_lines; }

private:
    // Shared by all instances, so keep just one capture alive at a time: a second one would take
    // over the lines of the first.
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

// QtTest calls initTestCase() once, then init() and cleanup() around each table row. A slot ending
// in _data fills the table for the slot of the same name, and QFETCH reads the columns by name, so
// a renamed column has to change in both.
class TestSignedLists : public QObject {
    Q_OBJECT
private slots:
    // Runs once, as the services and the tree are the same for all rows. The name "t" given here
    // is the one later used for URLs, list releases and request paths.
    void initTestCase()
    {
        test::startServices(m_services, "9");
        test::writeFile(m_tree.path() + QStringLiteral("/game.bin"), "game", 1760000000);
        m_services.addTree("t", m_tree.path().toStdString());
    }

    // Rows must not see each other's accepted lists: the "a day after" row expects nothing stored,
    // although the row before it had its list taken. The environment is put back too, because one
    // row switches it to "qa".
    void init()
    {
        test::resetServices(m_services);
        test::forgetSignedLists();
        SignedLists::useClock({});
        AuthModule::setCurrentEnv(QStringLiteral("live"));
    }

    // Runs after a failed row as well, so the fixed clock of expiryAgainstTheClock() does not
    // outlive its row.
    void cleanup() { SignedLists::useClock({}); }

    // The second header line as the launcher reads it, and the same line as velk-sign and the local
    // services write it.
    void releaseLine_data()
    {
        // Three outcomes are told apart: a release that is read, a line that is no release line
        // (carried is false, no error), and a release line that is malformed (readable is false,
        // an exception).
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("carried");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<qint64>("sequence");
        QTest::addColumn<QDateTime>("expires");
        const QDateTime expiry = QDateTime(QDate(2027, 1, 17), QTime(3, 53, 30), Qt::UTC);
        QTest::newRow("a release") << QByteArray("Release: sequence 1765000000 expires 2027-01-17T03:53:30Z")
                                   << true << true << qint64(1765000000) << expiry;
        QTest::newRow("sequence 0") << QByteArray("Release: sequence 0 expires 2027-01-17T03:53:30Z") << true
                                    << true << qint64(0) << expiry;
        // Eighteen digits is the longest sequence taken. The nineteen digits of
        // 1234567890123456789 further down would still fit a qint64, yet they are refused, so the
        // limit is on the digits and not on overflow.
        QTest::newRow("eighteen digits")
            << QByteArray("Release: sequence 999999999999999999 expires 2027-01-17T03:53:30Z") << true << true
            << qint64(999999999999999999) << expiry;
        QTest::newRow("an older list's count of files")
            << QByteArray("Files: 12") << false << true << qint64(0) << QDateTime();
        // The label has to start the line. Found later in it, "Release:" makes the line one of
        // another kind, not a malformed release.
        QTest::newRow("another label")
            << QByteArray("Header: Release: sequence 5") << false << true << qint64(0) << QDateTime();
        // Each line starts with "Release:" and breaks the form in one way: no expiry, a minus
        // sign, a leading zero, too many digits, a doubled space, no time, an offset in place of
        // Z, 29 February in a year without one, hour 24, text after the end, or the two parts
        // swapped. Such a line must raise an error, as passing it off as a list without a release
        // would hide the damage.
        for (const char* line :
             {"Release: sequence 5", "Release: sequence -5 expires 2027-01-17T03:53:30Z",
              "Release: sequence 05 expires 2027-01-17T03:53:30Z",
              "Release: sequence 1234567890123456789 expires 2027-01-17T03:53:30Z",
              "Release:  sequence 5 expires 2027-01-17T03:53:30Z", "Release: sequence 5 expires 2027-01-17",
              "Release: sequence 5 expires 2027-01-17T03:53:30+09:00",
              "Release: sequence 5 expires 2027-02-29T03:53:30Z",
              "Release: sequence 5 expires 2027-01-17T24:00:00Z",
              "Release: sequence 5 expires 2027-01-17T03:53:30Z and more",
              "Release: expires 2027-01-17T03:53:30Z sequence 5"}) {
            QTest::newRow(line) << QByteArray(line) << true << false << qint64(0) << QDateTime();
        }
    }
    void releaseLine()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, carried);
        QFETCH(bool, readable);
        QFETCH(qint64, sequence);
        QFETCH(QDateTime, expires);
        // The sequence and expires columns are only fillers in these rows, so nothing is compared
        // after the exception.
        if (!readable) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ListRelease::of(listWith(line)));
            return;
        }
        const std::optional<ListRelease> release = ListRelease::of(listWith(line));
        QCOMPARE(release.has_value(), carried);
        if (!carried) {
            return;
        }
        QCOMPARE(release->sequence, sequence);
        QCOMPARE(release->expires, expires);
        // The way back: writing the values just read has to give the same line byte for byte,
        // which keeps the writer of the local services and the launcher's reader on one format.
        QCOMPARE(
            QByteArray::fromStdString(sim::releaseLine(
                {.sequence = sequence, .expires = static_cast<std::time_t>(expires.toSecsSinceEpoch())})),
            line);
    }

    // What a list's release line makes of what the launcher took before.
    void release_data()
    {
        QTest::addColumn<qint64>("before"); // -1: nothing taken yet
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("refusal"); // empty: taken
        QTest::addColumn<qint64>("kept");
        const QByteArray release100 = "Release: sequence 100 expires 2027-01-17T00:00:00Z";
        // One day ahead of the expiry in release100, so rows using it can be refused for their
        // sequence or form but not for their age.
        const QDateTime before = utc("2027-01-16T00:00:00Z");
        QTest::newRow("the first list") << qint64(-1) << release100 << before << QString() << qint64(100);
        // An equal sequence is taken. Only a lower one is refused, so a launcher can check an
        // unchanged list again and again.
        QTest::newRow("the same list again")
            << qint64(100) << release100 << before << QString() << qint64(100);
        QTest::newRow("a newer list") << qint64(99) << release100 << before << QString() << qint64(100);
        QTest::newRow("an older list") << qint64(101) << release100 << before
                                       << "the patch list's release sequence 100 is lower than 101, accepted "
                                          "before"
                                       << qint64(101);
        QTest::newRow("a second after its expiry")
            << qint64(-1) << release100 << utc("2027-01-17T00:00:01Z")
            << "the patch list expired on 2027-01-17T00:00:00Z (release sequence 100)" << qint64(-1);
        // The expiry is the first moment at which the list is refused, not the last at which it is
        // good: now equal to the expiry already counts as expired.
        QTest::newRow("at its expiry") << qint64(100) << release100 << utc("2027-01-17T00:00:00Z")
                                       << "expired on 2027-01-17T00:00:00Z" << qint64(100);
        // A list without a release line counts as sequence 0 once taken, so 0 is kept and not -1.
        // That is why a second such list passes in the next row, while one coming after sequence
        // 100 is refused.
        QTest::newRow("without a release line, nothing taken yet")
            << qint64(-1) << QByteArray("Files: 1") << before << QString() << qint64(0);
        QTest::newRow("without a release line after one without")
            << qint64(0) << QByteArray("Files: 1") << before << QString() << qint64(0);
        QTest::newRow("without a release line after one with")
            << qint64(100) << QByteArray("Files: 1") << before
            << "the patch list carries no release sequence, and sequence 100 was accepted before"
            << qint64(100);
        // ListRelease::of throws for this line, but judgeSignedList has to turn that into a
        // refusal with a reason, as the test expects no exception here.
        QTest::newRow("an unreadable release line") << qint64(-1) << QByteArray("Release: sequence 100")
                                                    << before << "release line is not" << qint64(-1);
    }
    void release()
    {
        QFETCH(qint64, before);
        QFETCH(QByteArray, line);
        QFETCH(QDateTime, now);
        QFETCH(QString, refusal);
        QFETCH(qint64, kept);
        const PatchList list = listWith(line);
        AcceptedList taken;
        // With -1 the sequence stays unset, which is a different state from 0, the value kept
        // after a list without a release line.
        if (before >= 0) {
            taken.sequence = before;
        }
        // The signature is by the build's key and no statements are given, so the release line
        // alone decides the verdict.
        const SignedListVerdict verdict =
            judgeSignedList(list, signedBy("L", list.bytes()), std::nullopt, rawKey("L"), taken, now);
        QCOMPARE(verdict.refusal.has_value(), !refusal.isEmpty());
        if (verdict.refusal) {
            QVERIFY2(verdict.refusal->contains(refusal), qPrintable(*verdict.refusal));
            // Refused: what was taken before stays as it was.
            QVERIFY(verdict.accepted == taken);
        }
        // An unset sequence is mapped to -1, the same mark the table uses for nothing taken.
        QCOMPARE(verdict.accepted.sequence.value_or(-1), kept);
        // A list signed with the build's key stores no key. An empty key stands for the build's
        // key in whatever build reads the state later.
        QVERIFY(verdict.accepted.key.key.isEmpty());
    }

    // Which key a launcher takes a list under, through the key statements beside it.
    void keyStatements_data()
    {
        QTest::addColumn<QString>("held"); // "": the build's key
        QTest::addColumn<qint64>("heldSequence");
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QString>("signer");
        QTest::addColumn<QString>("refusal"); // empty: taken
        QTest::addColumn<QString>("reached"); // "": the build's key
        QTest::addColumn<qint64>("reachedSequence");
        QTest::newRow("the build's key, no statement")
            << "" << qint64(0) << QStringList() << "L" << QString() << "" << qint64(0);
        // Read "1 R L" as statement 1, naming R, signed by L. The walk starts at the trusted key
        // L, finds its signature on the statement and moves on to R, which signed the list.
        QTest::newRow("the next key, named by the build's key")
            << "" << qint64(0) << QStringList{"1 R L"} << "R" << QString() << "R" << qint64(1);
        QTest::newRow("the next key, named by another studio's key")
            << "" << qint64(0) << QStringList{"1 R O"} << "R"
            << "key statement 1 is not signed by the key trusted before it"
            << "" << qint64(0);
        // The statement itself is valid, so the walk gets from L to R, but it ends there and O
        // signed the list. The key reached on the way is not kept after a refusal.
        QTest::newRow("another studio's key, named by nobody")
            << "" << qint64(0) << QStringList{"1 R L"} << "O"
            << "no key statement after 1 names the key it is signed with"
            << "" << qint64(0);
        QTest::newRow("a key without any statement") << "" << qint64(0) << QStringList() << "R"
                                                     << "no key statement names the key"
                                                     << "" << qint64(0);
        // The walk stops at the key that signed the list. Statement 2 is left for later, so the
        // state holds R with sequence 1, not O with 2.
        QTest::newRow("two statements, followed as far as the signer")
            << "" << qint64(0) << QStringList{"1 R L", "2 O R"} << "R" << QString() << "R" << qint64(1);
        QTest::newRow("two statements, followed to the end")
            << "" << qint64(0) << QStringList{"1 R L", "2 O R"} << "O" << QString() << "O" << qint64(2);
        // Statement 1 is not above the held sequence 1, so it is passed over and the walk goes on
        // from R with statement 2.
        QTest::newRow("the held key, statements after it")
            << "R" << qint64(1) << QStringList{"1 R L", "2 O R"} << "O" << QString() << "O" << qint64(2);
        // Once a key is held it takes the place of the build's key. L is still passed in as the
        // build's key, but no longer counts.
        QTest::newRow("the build's key once a statement replaced it")
            << "R" << qint64(1) << QStringList{"1 R L"} << "L"
            << "the patch list's signature is not the studio's"
            << "R" << qint64(1);
        // The build's key came back with statement 2: statement 1, which it signed, is history and
        // brings the key it named no more.
        QTest::newRow("an old statement served again after a newer one")
            << "L" << qint64(2) << QStringList{"1 R L", "2 L R"} << "R"
            << "no key statement after 2 names the key it is signed with"
            << "L" << qint64(2);
        // The sequence decides, not whether a key was used before: statement 2 is above the held 1
        // and signed by R, so L is trusted again. It is now stored as a key of its own with
        // sequence 2, not as the empty key, so that statement 1 stays history.
        QTest::newRow("an old key brought back by a newer statement")
            << "R" << qint64(1) << QStringList{"1 R L", "2 L R"} << "L" << QString() << "L" << qint64(2);
        // Eight is the most a file may hold. The chain alternates between L and R and reaches O
        // with the last statement.
        QTest::newRow("eight statements")
            << "" << qint64(0)
            << QStringList{"1 R L", "2 L R", "3 R L", "4 L R", "5 R L", "6 L R", "7 R L", "8 O R"} << "O"
            << QString() << "O" << qint64(8);
        // The chain is unbroken here too, as statement 8 leads to L and L signs statement 9, so
        // the refusal comes from the count alone.
        QTest::newRow("nine statements")
            << "" << qint64(0)
            << QStringList{"1 R L", "2 L R", "3 R L", "4 L R", "5 R L", "6 L R", "7 R L", "8 L R", "9 O L"}
            << "O"
            << "more than 8 key statements"
            << "" << qint64(0);
        QTest::newRow("statements out of order") << "" << qint64(0) << QStringList{"2 R L", "1 O R"} << "R"
                                                 << "key statements cannot be read: line 2"
                                                 << "" << qint64(0);
        QTest::newRow("a line of another form")
            << "" << qint64(0) << QStringList{"1 R L", "2 MCowBQYDK2VwAyEA"} << "R"
            << "key statements cannot be read: line 2"
            << "" << qint64(0);
    }
    void keyStatements()
    {
        QFETCH(QString, held);
        QFETCH(qint64, heldSequence);
        QFETCH(QStringList, statements);
        QFETCH(QString, signer);
        QFETCH(QString, refusal);
        QFETCH(QString, reached);
        QFETCH(qint64, reachedSequence);
        // Sequence 5 equals the one already taken, and the judging time in 2027 is before the
        // expiry in 2030, so the release line cannot cause a refusal and only the keys decide.
        const PatchList list = listWith("Release: sequence 5 expires 2030-01-01T00:00:00Z");
        AcceptedList taken{.sequence = 5, .key = {}};
        if (!held.isEmpty()) {
            taken.key = TrustedKey{rawKey(held), heldSequence};
        }
        const SignedListVerdict verdict =
            judgeSignedList(list, signedBy(signer, list.bytes()), statementsFile(statements), rawKey("L"),
                            taken, utc("2027-01-01T00:00:00Z"));
        QCOMPARE(verdict.refusal.has_value(), !refusal.isEmpty());
        if (verdict.refusal) {
            QVERIFY2(verdict.refusal->contains(refusal), qPrintable(*verdict.refusal));
        }
        // In refused rows the reached columns repeat the held ones, so this also checks that a
        // refusal leaves the trusted key and its sequence alone.
        QCOMPARE(verdict.accepted.key.key, reached.isEmpty() ? QByteArray() : rawKey(reached));
        QCOMPARE(verdict.accepted.key.sequence, reachedSequence);
        // Kept in the settings as text, and read back the same.
        QVERIFY(AcceptedList::fromText(verdict.accepted.text()) == verdict.accepted);
    }

    // Each environment's launcher list and client list keep a sequence of their own: an older list
    // is refused only where a newer one of the same kind and environment was taken, and a refusal
    // keeps nothing.
    void sequencesArePerEnvironmentAndList_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<SignedListKind>("kind");
        QTest::addColumn<qint64>("change"); // of the second list's sequence against the first's
        QTest::addColumn<bool>("refused");
        QTest::newRow("the same list again") << "live" << SignedListKind::client << qint64(0) << false;
        QTest::newRow("a newer one") << "live" << SignedListKind::client << qint64(1) << false;
        QTest::newRow("an older one") << "live" << SignedListKind::client << qint64(-10) << true;
        QTest::newRow("an older launcher list") << "live" << SignedListKind::launcher << qint64(-10) << false;
        QTest::newRow("an older one of another environment")
            << "qa" << SignedListKind::client << qint64(-10) << false;
    }
    void sequencesArePerEnvironmentAndList()
    {
        QFETCH(QString, environment);
        QFETCH(SignedListKind, kind);
        QFETCH(qint64, change);
        QFETCH(bool, refused);
        // Starting 10 above the services' own sequence leaves room for the older lists. If the
        // services hold S, the first list has S + 10 and a change of -10 brings the second back to
        // S, which is still a valid sequence.
        const qint64 first = m_services.listRelease("t")->sequence + 10;
        const std::time_t expires = std::time(nullptr) + kDay;
        m_services.faults().setListRelease("t", sim::ListRelease{.sequence = first, .expires = expires});
        // Checked while the environment is still "live", so the first sequence is stored for the
        // live client list in every row. The row's own environment is set only after this.
        QCOMPARE(check(SignedListKind::client), std::nullopt);
        QCOMPARE(stored(QStringLiteral("live"), SignedListKind::client), first);

        const qint64 second = first + change;
        m_services.faults().setListRelease("t", sim::ListRelease{.sequence = second, .expires = expires});
        AuthModule::setCurrentEnv(environment);
        // Starts after the first check, so the lines counted below belong to the second check
        // alone.
        WarningCapture warnings;
        const std::optional<QString> refusal = check(kind);

        QCOMPARE(refusal.has_value(), refused);
        // The live client's sequence never goes down. When the second list belongs to "qa" or to
        // the launcher, it is S while the live client keeps S + 10.
        QCOMPARE(stored(QStringLiteral("live"), SignedListKind::client),
                 refused ? first : std::max(first, second));
        if (refused) {
            const QString why = QStringLiteral("release sequence %1 is lower than %2").arg(second).arg(first);
            QVERIFY2(refusal->contains(why), qPrintable(*refusal));
            // A refusal is logged once as a warning with the same reason the caller gets, and a
            // list that is taken logs none.
            QCOMPARE(warnings.lines().filter(why).size(), 1);
        } else {
            QCOMPARE(stored(environment, kind),
                     environment == QLatin1String("live") && kind == SignedListKind::client
                         ? std::max(first, second)
                         : second);
            QVERIFY(warnings.lines().isEmpty());
        }
    }

    // A list's expiry against the launcher's clock.
    void expiryAgainstTheClock_data()
    {
        // The two rows lie on either side of the expiry of the list the services hold by default,
        // so they depend on it being between 29 and 31 days away.
        QTest::addColumn<qint64>("days"); // from now
        QTest::addColumn<bool>("refused");
        QTest::newRow("a day before") << qint64(29) << false;
        QTest::newRow("a day after") << qint64(31) << true;
    }
    void expiryAgainstTheClock()
    {
        QFETCH(qint64, days);
        QFETCH(bool, refused);
        const sim::ListRelease release = *m_services.listRelease("t");
        const QDateTime now = QDateTime::currentDateTimeUtc().addDays(days);
        // The time is captured by value, so the clock stands still for the whole check.
        SignedLists::useClock([now] { return now; });

        const std::optional<QString> refusal = check(SignedListKind::client);

        QCOMPARE(refusal.has_value(), refused);
        if (refused) {
            const QString why = QStringLiteral("expired on %1 (release sequence %2)")
                                    .arg(QString::fromStdString(sim::isoUtc(release.expires)))
                                    .arg(release.sequence);
            QVERIFY2(refusal->contains(why), qPrintable(*refusal));
        }
        // init() has cleared the store, so an expired list must leave it empty, while a list taken
        // in time leaves its sequence.
        QCOMPARE(stored(QStringLiteral("live"), SignedListKind::client),
                 refused ? std::nullopt : std::optional<qint64>(release.sequence));
    }

    // The studio moves to its next key: lists signed by it are taken through the statement the build's
    // key signed, then without one, and the build's key no longer signs for that list.
    void rotatedKey_data()
    {
        QTest::addColumn<sim::ListSignature>("served");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("statement by the build's key") << sim::ListSignature::rotated << QString();
        QTest::newRow("statement by another studio's key")
            << sim::ListSignature::rotatedByOtherStudio
            << "key statement 1 is not signed by the key trusted before it";
    }
    void rotatedKey()
    {
        QFETCH(sim::ListSignature, served);
        QFETCH(QString, refusal);
        // Changes only how the services sign the list. The list and its release stay the same, so
        // the key is the only reason for a refusal.
        m_services.faults().setListSignature(served);

        const std::optional<QString> first = check(SignedListKind::client);

        // A list not signed by the trusted key sends the launcher to the ".keys" file beside it,
        // and one request has to be enough whether the statement turns out good or not.
        QCOMPARE(m_services.requestsTo("/lists/t.txt.keys").size(), 1u);
        const std::optional<AcceptedList> kept =
            test::waitFor(SignedLists::accepted(QStringLiteral("live"), SignedListKind::client));
        if (!refusal.isEmpty()) {
            QVERIFY(first);
            QVERIFY2(first->contains(refusal), qPrintable(*first));
            // Refused under an unknown key, the list leaves nothing behind, not even its sequence.
            QVERIFY(!kept);
            return;
        }
        QCOMPARE(first, std::nullopt);
        QVERIFY(kept);
        QCOMPARE(kept->key.key, rawKey("R"));
        QCOMPARE(kept->key.sequence, qint64(1));

        // The key is held now: no statement is fetched for the next list it signs.
        m_services.clearRequests();
        QCOMPARE(check(SignedListKind::client), std::nullopt);
        QVERIFY(m_services.requestsTo("/lists/t.txt.keys").empty());

        // Signed with the build's key again, without a newer statement: refused for this list, while
        // the launcher's own list, which never moved, still takes it.
        m_services.faults().setListSignature(sim::ListSignature::good);
        const std::optional<QString> retired = check(SignedListKind::client);
        QVERIFY(retired);
        QVERIFY2(retired->contains(QStringLiteral("not the studio's")), qPrintable(*retired));
        // The trusted key is held per kind of list, as the sequence is: the client list moved to
        // R, while the launcher list still starts from the build's key.
        QCOMPARE(check(SignedListKind::launcher), std::nullopt);
        QCOMPARE(
            test::waitFor(SignedLists::accepted(QStringLiteral("live"), SignedListKind::client))->key.key,
            rawKey("R"));
    }

private:
    // Runs the full check in the current environment and waits for it; an empty result means the
    // list was taken. The list is built here from the tree, URL and release the services hold, so
    // setListRelease() has to come before the call to have any effect on it.
    std::optional<QString> check(SignedListKind kind)
    {
        const std::string list = sim::makePatchList(m_tree.path().toStdString(), m_services.treeUrl("t"), {},
                                                    {.release = m_services.listRelease("t")});
        return test::waitFor(SignedLists::check(QString::fromStdString(m_services.patchListUrl("t")),
                                                PatchList::parse(QByteArray::fromStdString(list)), kind,
                                                std::make_shared<CancelToken>()));
    }

    // Empty in two cases: nothing was accepted for this environment and kind, or what was accepted
    // has no sequence.
    static std::optional<qint64> stored(const QString& environment, SignedListKind kind)
    {
        const std::optional<AcceptedList> kept = test::waitFor(SignedLists::accepted(environment, kind));
        return kept ? kept->sequence : std::nullopt;
    }

    // Members are built in this order and destroyed in reverse, so the test home is there before
    // the services and outlives them.
    test::TestHome m_home;
    sim::Services m_services;
    QTemporaryDir m_tree;
};

// Runs the tests with a QCoreApplication and no GUI. The moc include has to stay below the class,
// because a Q_OBJECT class defined in a .cpp file needs its generated code compiled in the same
// unit.
QTEST_GUILESS_MAIN(TestSignedLists)
#include "test_signed_lists.moc"
