/*
 * Keeps the accounts, open sessions, one-time tokens and logout records of an authentication
 * service in memory. A login stores a Session under a random access key, which userOf later
 * resolves to an account and logOut removes. Tokens live in their own map from token to uid until
 * they are redeemed. One mutex guards these maps, the records and the random generator; the
 * private helpers openLocked and randomHex do not lock and expect the caller to hold it.
 */
#include "sim/accounts.h"

#include <stdexcept>

namespace velk::sim {

namespace {
// Keys and tokens are long enough that a client can never guess one, and plain hex so that they
// need no escaping anywhere they travel.
constexpr std::size_t kAccessKeyLength = 48;
constexpr std::size_t kTokenLength = 32;

// The unreserved characters stay, everything else is percent-encoded, so a value never breaks the
// query it sits in.
std::string urlEncoded(const std::string& value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a byte such as 0xE9 in a signed char would be negative, and c >>
    // 4 would index before kHex. Here it becomes "%E9", and a space "%20".
    for (const unsigned char c : value) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '_' || c == '.' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}
} // namespace

Accounts::Accounts()
    : m_random(std::random_device{}())
{
    // Both passwords pass the launcher's form check: 8 to 16 characters with letters in both cases,
    // a digit and a special character.
    addUser(User{kDefaultUserId, "Velk!2345", 1024, "Velkan", "0x5e1f0c2a9b7d4e3f8a6c1b0d2e4f6a8c9b7d5e3f"});
    addUser(User{"tester02", "Qa#Tester9", 2048, "Tester", "0x0a1b2c3d4e5f60718293a4b5c6d7e8f901234567"});
}

// Replacing an account leaves its open sessions in place: userOf finds the new data by login ID,
// while a stored Session keeps the uid it was opened with.
void Accounts::addUser(User user)
{
    std::lock_guard lock(m_mutex);
    const std::string id = user.id;
    m_users[id] = std::move(user);
}

std::optional<User> Accounts::user(const std::string& id) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_users.find(id);
    if (found == m_users.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::vector<User> Accounts::users() const
{
    std::lock_guard lock(m_mutex);
    std::vector<User> all;
    for (const auto& [id, user] : m_users) {
        all.push_back(user);
    }
    return all;
}

std::optional<Session> Accounts::logIn(const std::string& environment, const std::string& id,
                                       const std::string& password)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_users.find(id);
    if (found == m_users.end() || found->second.password != password) {
        return std::nullopt;
    }
    return openLocked(environment, found->second);
}

Session Accounts::openSession(const std::string& environment, const std::string& id)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_users.find(id);
    if (found == m_users.end()) {
        throw std::invalid_argument("no account with the login ID " + id);
    }
    return openLocked(environment, found->second);
}

std::optional<User> Accounts::userOf(const std::string& environment, const std::string& accessKey) const
{
    std::lock_guard lock(m_mutex);
    const auto session = m_sessions.find(accessKey);
    // The key alone is not enough, the realm must match too: a key opened on "dev" works for "qa",
    // since both map to "qa", but not for "live".
    if (session == m_sessions.end() || realm(session->second.environment) != realm(environment)) {
        return std::nullopt;
    }
    const auto found = m_users.find(session->second.userId);
    if (found == m_users.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool Accounts::logOut(const std::string& environment, const std::string& accessKey)
{
    std::lock_guard lock(m_mutex);
    const auto session = m_sessions.find(accessKey);
    const bool ended =
        session != m_sessions.end() && realm(session->second.environment) == realm(environment);
    if (ended) {
        m_sessions.erase(session);
    }
    // A request that ended nothing is recorded as well, and under the same lock, so the records
    // stand in the order the requests took effect.
    m_logouts.push_back(LogoutRecord{environment, accessKey, ended});
    return ended;
}

std::string Accounts::issueToken(std::int64_t uid)
{
    std::lock_guard lock(m_mutex);
    std::string token = randomHex(kTokenLength);
    m_tokens[token] = uid;
    return token;
}

std::optional<std::int64_t> Accounts::redeemToken(const std::string& token)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_tokens.find(token);
    if (found == m_tokens.end()) {
        return std::nullopt;
    }
    const std::int64_t uid = found->second;
    // Lookup and erase share one lock, so of two threads redeeming the same token only one gets
    // the uid.
    m_tokens.erase(found);
    return uid;
}

std::string Accounts::loginLink(const std::string& environment, const std::string& id)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_users.find(id);
    if (found == m_users.end()) {
        throw std::invalid_argument("no account with the login ID " + id);
    }
    // openSession and issueToken would lock m_mutex a second time on this thread, which std::mutex
    // does not allow, so their steps are repeated here under the one lock.
    const Session session = openLocked(environment, found->second);
    std::string token = randomHex(kTokenLength);
    m_tokens[token] = found->second.uid;
    return "velklauncher://auth?token=" + urlEncoded(token) + "&accessKey=" + urlEncoded(session.accessKey) +
           "&env=" + urlEncoded(environment);
}

std::vector<Session> Accounts::sessions() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Session> open;
    for (const auto& [key, session] : m_sessions) {
        open.push_back(session);
    }
    return open;
}

std::vector<LogoutRecord> Accounts::logouts() const
{
    std::lock_guard lock(m_mutex);
    return m_logouts;
}

std::string Accounts::realm(const std::string& environment)
{
    if (environment == "live" || environment == "liveqa" || environment == "qa") {
        return environment;
    }
    return "qa";
}

Session Accounts::openLocked(const std::string& environment, const User& user)
{
    // The environment is stored as given, not as its realm; userOf and logOut apply realm to both
    // sides when they compare.
    Session session{randomHex(kAccessKeyLength), environment, user.uid, user.id};
    m_sessions[session.accessKey] = session;
    return session;
}

std::string Accounts::randomHex(std::size_t characters)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    while (out.size() < characters) {
        // One draw gives 64 bits, or 16 digits taken from the low end, so a 48-character key takes
        // three draws and a 32-character token two.
        std::uint64_t bits = m_random();
        for (int i = 0; i < 16 && out.size() < characters; ++i, bits >>= 4) {
            out += kHex[bits & 0xF];
        }
    }
    return out;
}

} // namespace velk::sim
