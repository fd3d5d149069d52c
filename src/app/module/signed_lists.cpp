#include "app/module/signed_lists.h"

#include "app/app_log_categories.h"
#include "app/app_preference/app_preference.h"
#include "app/module/auth.h"
#include "platform/error_sink.h"

namespace velk {

namespace {

std::function<QDateTime()>& listClock()
{
    static std::function<QDateTime()> current;
    return current;
}

QDateTime now()
{
    return listClock() ? listClock()() : QDateTime::currentDateTimeUtc();
}

QString kindName(SignedListKind kind)
{
    return kind == SignedListKind::launcher ? QStringLiteral("launcher") : QStringLiteral("client");
}

} // namespace

QString SignedLists::settingKey(const QString& environment, SignedListKind kind)
{
    return QStringLiteral("string_signed_list_%1_%2").arg(kindName(kind), environment);
}

QCoro::Task<std::optional<AcceptedList>> SignedLists::accepted(QString environment, SignedListKind kind)
{
    const QString key = settingKey(environment, kind);
    const std::optional<QJsonValue> stored = co_await AppPreference::instance().getValue(key);
    if (!stored) {
        co_return std::nullopt;
    }
    std::optional<AcceptedList> accepted = AcceptedList::fromText(stored->toString());
    if (!accepted) {
        // Only someone with the player's own rights writes there; starting over beats locking the
        // player out of every update for good.
        errors::report(QStringLiteral("the setting %1 is no accepted list: %2").arg(key, stored->toString()));
    }
    co_return accepted;
}

QCoro::Task<std::optional<QString>> SignedLists::check(QString listUrl, PatchList list, SignedListKind kind,
                                                       std::shared_ptr<CancelToken> cancelToken)
{
    const QString environment = AuthModule::currentEnv();
    const std::optional<AcceptedList> before = co_await accepted(environment, kind);
    const SignedListVerdict verdict =
        co_await checkSignedList(listUrl, std::move(list), studioPublicKey().value(),
                                 before.value_or(AcceptedList{}), now(), std::move(cancelToken));
    if (verdict.refusal) {
        qCWarning(lcPatch).noquote() << "the" << kindName(kind) << "patch list of" << environment
                                     << "is refused:" << *verdict.refusal;
        co_return verdict.refusal;
    }
    if (verdict.accepted != before) {
        co_await AppPreference::instance().setValue(settingKey(environment, kind), verdict.accepted.text());
    }
    co_return std::nullopt;
}

void SignedLists::useClock(std::function<QDateTime()> clock)
{
    listClock() = std::move(clock);
}

} // namespace velk
