#include "app/module/blockchain.h"

#include <stdexcept>

#include <QJsonObject>

#include "app/module/auth.h"
#include "app/module/error_report.h"
#include "app/rest_api/api_method.h"
#include "app/rest_api/api_path.h"
#include "platform/task.h"

namespace velk {

QString BlockchainModule::chainId()
{
    return AuthModule::currentEnv() == QLatin1String("live") ? QStringLiteral("0x2105")
                                                             : QStringLiteral("0x14a34");
}

QCoro::Task<std::optional<QString>> BlockchainModule::getBalance(QString wallet)
{
    const Parameters query{{QStringLiteral("vpaOwner"), wallet},
                           {QStringLiteral("chainId"), chainId()},
                           {QStringLiteral("symbol"), QString::fromLatin1(kTokenSymbol)}};
    std::optional<QString> failure;
    try {
        const ApiResult result =
            co_await ApiMethod::get(ApiPath::getBalanceOf(AuthModule::currentEnv()), query);
        ErrorModule::reportFailure(result);
        const auto response = result.answer();
        if (!response) {
            throw std::runtime_error("no answer for the balance of " + wallet.toStdString());
        }
        // Each level may be missing: then there is simply no balance to show.
        QJsonValue level = response->data;
        for (const char* key : {"result", "data", "vpw", kTokenSymbol, "balance"}) {
            level = level.toObject().value(QLatin1String(key));
            if (level.isUndefined()) {
                co_return std::nullopt;
            }
        }
        if (!level.isString()) {
            throw std::runtime_error("the balance is not a text: " +
                                     QJsonValue(level).toVariant().toString().toStdString());
        }
        co_return level.toString();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    startTask(ErrorModule::sentryCapture(*failure), QStringLiteral("reporting a balance failure"));
    co_return std::nullopt;
}

} // namespace velk
