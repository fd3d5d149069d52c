#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sim/records.h"

namespace velk::sim {

// The account everything without a login of its own uses: the web-login pages and the login link
// that the program prints.
inline constexpr char kDefaultUserId[] = "player01";

// Accounts, sessions and one-time game-start tokens of the authentication API. It starts with two
// accounts, "player01" (uid 1024) and "tester02" (uid 2048); passwords in accounts.cpp. Every
// method may be called from any thread.
class Accounts {
public:
    Accounts();

    // Adds the account, or replaces the one with the same login ID.
    void addUser(User user);
    std::optional<User> user(const std::string& id) const;
    std::vector<User> users() const;

    // A fresh session when the pair names an account exactly; absent otherwise.
    std::optional<Session> logIn(const std::string& environment, const std::string& id,
                                 const std::string& password);
    // A fresh session of the account without its password, as a finished web login opens one;
    // throws std::invalid_argument for an unknown login ID.
    Session openSession(const std::string& environment, const std::string& id);
    // The account whose open session `accessKey` names on the authentication API of `environment`.
    std::optional<User> userOf(const std::string& environment, const std::string& accessKey) const;
    // Ends the session and keeps a record of the request either way; false when it named none.
    bool logOut(const std::string& environment, const std::string& accessKey);

    // A fresh one-time game-start token for the account.
    std::string issueToken(std::int64_t uid);
    // The account's uid the first time a token is redeemed; absent for any later time and for a
    // token never issued.
    std::optional<std::int64_t> redeemToken(const std::string& token);

    // velklauncher://auth?token=…&accessKey=…&env=… with a fresh token and a fresh session of the
    // account; throws std::invalid_argument for an unknown login ID.
    std::string loginLink(const std::string& environment, const std::string& id);

    std::vector<Session> sessions() const;
    std::vector<LogoutRecord> logouts() const;

    // dev and every other name share QA's authentication API, as the launcher's host table has it,
    // so a key opened through one is good for the other.
    static std::string realm(const std::string& environment);

private:
    Session openLocked(const std::string& environment, const User& user);
    std::string randomHex(std::size_t characters);

    mutable std::mutex m_mutex;
    std::mt19937_64 m_random;
    std::map<std::string, User> m_users;
    std::map<std::string, Session> m_sessions; // by access key
    std::map<std::string, std::int64_t> m_tokens;
    std::vector<LogoutRecord> m_logouts;
};

} // namespace velk::sim
