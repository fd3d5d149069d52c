#pragma once

#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

namespace velk {

// The player's balance of the game's token, from the chain API of the current environment.
class BlockchainModule {
public:
    static constexpr char kTokenSymbol[] = "VELK";

    // The public identifier of the token's network ("live") or of its test network (all others).
    static QString chainId();
    // The balance as a decimal count of the token's smallest unit; absent when the service gave
    // none. Never fails: every failure is reported.
    static QCoro::Task<std::optional<QString>> getBalance(QString wallet);
};

} // namespace velk
