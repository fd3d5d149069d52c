#include "sim/fault_switches.h"

#include <utility>

namespace velk::sim {

namespace {
template <typename Value>
void setOrErase(std::map<std::string, Value>& map, const std::string& key, const std::optional<Value>& value)
{
    if (value) {
        map[key] = *value;
    } else {
        map.erase(key);
    }
}

template <typename Value>
std::optional<Value> lookUp(const std::map<std::string, Value>& map, const std::string& key)
{
    const auto found = map.find(key);
    if (found == map.end()) {
        return std::nullopt;
    }
    return found->second;
}
} // namespace

void FaultSwitches::setStatus(const std::string& path, std::optional<int> status)
{
    std::lock_guard lock(m_mutex);
    setOrErase(m_statuses, path, status);
}

std::optional<int> FaultSwitches::status(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return lookUp(m_statuses, path);
}

void FaultSwitches::setAnswerDelay(const std::string& path, std::optional<std::chrono::milliseconds> delay)
{
    std::lock_guard lock(m_mutex);
    setOrErase(m_delays, path, delay);
}

std::optional<std::chrono::milliseconds> FaultSwitches::answerDelay(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return lookUp(m_delays, path);
}

void FaultSwitches::setSlowBodies(SlowBodies slow)
{
    std::lock_guard lock(m_mutex);
    m_slow = slow;
}

SlowBodies FaultSwitches::slowBodies() const
{
    std::lock_guard lock(m_mutex);
    return m_slow;
}

void FaultSwitches::setDropAfter(const std::string& path, std::optional<std::size_t> bytes)
{
    std::lock_guard lock(m_mutex);
    setOrErase(m_drops, path, bytes);
}

std::optional<std::size_t> FaultSwitches::dropAfter(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return lookUp(m_drops, path);
}

void FaultSwitches::setGzipWithoutLength(const std::string& path, bool on)
{
    std::lock_guard lock(m_mutex);
    if (on) {
        m_gzipPaths.insert(path);
    } else {
        m_gzipPaths.erase(path);
    }
}

bool FaultSwitches::gzipWithoutLength(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return m_gzipPaths.contains(path);
}

void FaultSwitches::setAnswerLauncherDateForm(bool on)
{
    std::lock_guard lock(m_mutex);
    m_answerLauncherDateForm = on;
}

bool FaultSwitches::answerLauncherDateForm() const
{
    std::lock_guard lock(m_mutex);
    return m_answerLauncherDateForm;
}

void FaultSwitches::setWithoutLastModified(const std::string& path, bool on)
{
    std::lock_guard lock(m_mutex);
    if (on) {
        m_withoutLastModified.insert(path);
    } else {
        m_withoutLastModified.erase(path);
    }
}

bool FaultSwitches::withoutLastModified(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return m_withoutLastModified.contains(path);
}

void FaultSwitches::setLoginAnswer(std::optional<LoginAnswer> answer)
{
    std::lock_guard lock(m_mutex);
    m_loginAnswer = std::move(answer);
}

std::optional<LoginAnswer> FaultSwitches::loginAnswer() const
{
    std::lock_guard lock(m_mutex);
    return m_loginAnswer;
}

void FaultSwitches::setWorldLinkCode(std::optional<std::string> resCode)
{
    std::lock_guard lock(m_mutex);
    m_worldLinkCode = std::move(resCode);
}

std::optional<std::string> FaultSwitches::worldLinkCode() const
{
    std::lock_guard lock(m_mutex);
    return m_worldLinkCode;
}

void FaultSwitches::setUserInfoCode(std::optional<std::string> resCode)
{
    std::lock_guard lock(m_mutex);
    m_userInfoCode = std::move(resCode);
}

std::optional<std::string> FaultSwitches::userInfoCode() const
{
    std::lock_guard lock(m_mutex);
    return m_userInfoCode;
}

void FaultSwitches::setBalanceBody(std::optional<std::string> body)
{
    std::lock_guard lock(m_mutex);
    m_balanceBody = std::move(body);
}

std::optional<std::string> FaultSwitches::balanceBody() const
{
    std::lock_guard lock(m_mutex);
    return m_balanceBody;
}

void FaultSwitches::setBannerFault(BannerFault fault)
{
    std::lock_guard lock(m_mutex);
    m_bannerFault = fault;
}

BannerFault FaultSwitches::bannerFault() const
{
    std::lock_guard lock(m_mutex);
    return m_bannerFault;
}

void FaultSwitches::setIngestStatus(std::optional<int> status)
{
    std::lock_guard lock(m_mutex);
    m_ingestStatus = status;
}

std::optional<int> FaultSwitches::ingestStatus() const
{
    std::lock_guard lock(m_mutex);
    return m_ingestStatus;
}

void FaultSwitches::clear()
{
    std::lock_guard lock(m_mutex);
    m_statuses.clear();
    m_delays.clear();
    m_slow = {};
    m_drops.clear();
    m_gzipPaths.clear();
    m_answerLauncherDateForm = false;
    m_withoutLastModified.clear();
    m_loginAnswer.reset();
    m_worldLinkCode.reset();
    m_userInfoCode.reset();
    m_balanceBody.reset();
    m_bannerFault = BannerFault::none;
    m_ingestStatus.reset();
}

} // namespace velk::sim
