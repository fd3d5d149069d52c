#include <QTest>

#include "support/wait.h"

#include "app/module/auth.h"
#include "app/module/blockchain.h"
#include "app/module/sentry_client.h"
#include "sim/services.h"
#include "support/sim_hosts.h"
#include "support/test_home.h"

using namespace velk;

namespace {
const char kWallet[] = "0xA11CE";
}

class TestBlockchain : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        test::startServices(m_services, "9");
        m_services.setBalance(kWallet, "5000000000000000000");
    }

    void init()
    {
        AuthModule::reset();
        m_services.faults().clear();
        m_services.clearEnvelopes();
    }

    void chainPerEnvironment_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("chainId");
        QTest::addColumn<QString>("host");
        QTest::newRow("live") << "live"
                              << "0x2105"
                              << "live";
        QTest::newRow("liveqa") << "liveqa"
                                << "0x14a34"
                                << "test";
        QTest::newRow("qa") << "qa"
                            << "0x14a34"
                            << "test";
        QTest::newRow("dev") << "dev"
                             << "0x14a34"
                             << "test";
    }
    void chainPerEnvironment()
    {
        QFETCH(QString, environment);
        QFETCH(QString, chainId);
        QFETCH(QString, host);
        AuthModule::setCurrentEnv(environment);
        QCOMPARE(BlockchainModule::chainId(), chainId);
        const std::size_t before = m_services.balanceQueries().size();

        QCOMPARE(test::waitFor(BlockchainModule::getBalance(QString::fromLatin1(kWallet))),
                 std::optional(QStringLiteral("5000000000000000000")));

        const std::vector<sim::BalanceQuery> queries = m_services.balanceQueries();
        QCOMPARE(queries.size(), before + 1);
        QCOMPARE(QString::fromStdString(queries.back().chain), host);
        using Parameter = std::pair<std::string, std::string>;
        const std::vector<Parameter> expected{
            {"vpaOwner", kWallet}, {"chainId", chainId.toStdString()}, {"symbol", "VELK"}};
        QVERIFY(queries.back().parameters == expected);
    }

    void unreadableBalances_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("reported");
        QTest::newRow("no token entry")
            << "{\"result\":{\"data\":{\"vpw\":{\"OTHER\":{\"balance\":\"1\"}}}}}" << false;
        QTest::newRow("no result") << "{\"resCode\":\"S01\"}" << false;
        QTest::newRow("balance as a number")
            << "{\"result\":{\"data\":{\"vpw\":{\"VELK\":{\"balance\":5}}}}}" << true;
        QTest::newRow("balance null")
            << "{\"result\":{\"data\":{\"vpw\":{\"VELK\":{\"balance\":null}}}}}" << true;
    }
    void unreadableBalances()
    {
        QFETCH(QString, body);
        QFETCH(bool, reported);
        AuthModule::setCurrentEnv(QStringLiteral("qa"));
        m_services.faults().setBalanceBody(body.toStdString());
        QVERIFY(!test::waitFor(BlockchainModule::getBalance(QString::fromLatin1(kWallet))));
        test::waitFor(SentryClient::instance().flush());
        QCOMPARE(m_services.envelopes().size(), reported ? 1u : 0u);
    }

private:
    test::TestHome m_home;
    sim::Services m_services;
};

QTEST_MAIN(TestBlockchain)
#include "test_blockchain.moc"
