#include "app/module/auth.h"

namespace velk {

namespace {
struct Session {
    QString currentEnv = QStringLiteral("live");
    QString accessKey;
    QString token;
    std::optional<qint64> uid;
};

Session& session()
{
    static Session s;
    return s;
}
} // namespace

QString AuthModule::currentEnv()
{
    return session().currentEnv;
}

void AuthModule::setCurrentEnv(const QString& environment)
{
    session().currentEnv = environment;
}

QString AuthModule::accessKey()
{
    return session().accessKey;
}

void AuthModule::setAccessKey(const QString& accessKey)
{
    session().accessKey = accessKey;
}

QString AuthModule::token()
{
    return session().token;
}

void AuthModule::setToken(const QString& token)
{
    session().token = token;
}

std::optional<qint64> AuthModule::uid()
{
    return session().uid;
}

void AuthModule::setUid(std::optional<qint64> uid)
{
    session().uid = uid;
}

void AuthModule::reset()
{
    session() = Session{};
}

} // namespace velk
