/*
 * Holds the fault settings behind one mutex. Each setter and getter locks for its whole body and
 * passes values by copy, so no reference into the maps gets out; two calls in a row may still see
 * different settings. In the maps and sets a missing key means that the switch is off. Statuses
 * and drops may carry a count as well: status and dropAfter only look, while takeStatus and
 * takeDropAfter use up one turn.
 */
#include "sim/fault_switches.h"

#include <utility>

namespace velk::sim {

namespace {
// None of these helpers locks. The members call them with m_mutex held, and a std::mutex must not
// be locked twice by one thread.
template <typename Value>
void setOrErase(std::map<std::string, Value>& map, const std::string& key, const std::optional<Value>& value)
{
    if (value) {
        map[key] = *value;
    } else {
        map.erase(key);
    }
}

// Uses find because operator[] would add an entry for each path asked about, and does not work on
// a const map.
template <typename Value>
std::optional<Value> lookUp(const std::map<std::string, Value>& map, const std::string& key)
{
    const auto found = map.find(key);
    if (found == map.end()) {
        return std::nullopt;
    }
    return found->second;
}
// Counted is a private type of FaultSwitches; deducing it lets these free functions work on it
// without naming it. decltype gives the type of its value, int for statuses and std::size_t for
// drops.
template <typename Counted>
void setCounted(std::map<std::string, Counted>& map, const std::string& key,
                const std::optional<decltype(Counted::value)>& value, std::optional<unsigned> times)
{
    // An absent `times` differs from 0u and so passes as unlimited, while 0 erases the entry. No
    // stored count is therefore ever 0, which take relies on when it decrements.
    if (value && times != 0u) {
        // Replaces the whole entry, so setting a path again starts a new count instead of adding
        // to the old one.
        map[key] = Counted{*value, times};
    } else {
        map.erase(key);
    }
}

// Leaves the count alone, so looking at a switch does not bring its end nearer.
template <typename Counted>
std::optional<decltype(Counted::value)> peek(const std::map<std::string, Counted>& map,
                                             const std::string& key)
{
    const auto found = map.find(key);
    if (found == map.end()) {
        return std::nullopt;
    }
    return found->second.value;
}

template <typename Counted>
std::optional<decltype(Counted::value)> take(std::map<std::string, Counted>& map, const std::string& key)
{
    const auto found = map.find(key);
    if (found == map.end()) {
        return std::nullopt;
    }
    // Copied first, since the erase below destroys the entry.
    const auto value = found->second.value;
    // With `times` 2 the first call leaves 1, the second erases the entry but still returns its
    // value, and the third finds nothing. An unlimited entry stops at the first test and is never
    // decremented.
    if (found->second.remaining && --*found->second.remaining == 0) {
        map.erase(found);
    }
    return value;
}

// Switching on or off twice has the same effect as once.
void setMember(std::set<std::string>& set, const std::string& key, bool on)
{
    if (on) {
        set.insert(key);
    } else {
        set.erase(key);
    }
}
} // namespace

void FaultSwitches::setStatus(const std::string& path, std::optional<int> status,
                              std::optional<unsigned> times)
{
    std::lock_guard lock(m_mutex);
    setCounted(m_statuses, path, status, times);
}

std::optional<int> FaultSwitches::status(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return peek(m_statuses, path);
}

// Reading and counting happen under one lock, so two threads arriving together cannot both take
// the last turn.
std::optional<int> FaultSwitches::takeStatus(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    return take(m_statuses, path);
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

// One setting for all paths, kept apart from m_delays; changing either leaves the other as it was.
void FaultSwitches::setDownloadRoundTrip(std::optional<std::chrono::milliseconds> delay)
{
    std::lock_guard lock(m_mutex);
    m_roundTrip = delay;
}

std::optional<std::chrono::milliseconds> FaultSwitches::downloadRoundTrip() const
{
    std::lock_guard lock(m_mutex);
    return m_roundTrip;
}

// The struct is replaced as a whole under the lock, so a reader on another thread never sees half
// of an old setting and half of a new one.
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

// A limit of 0 bytes is a stored value and not "off"; only nullopt, or `times` of 0, removes the
// entry.
void FaultSwitches::setDropAfter(const std::string& path, std::optional<std::size_t> bytes,
                                 std::optional<unsigned> times)
{
    std::lock_guard lock(m_mutex);
    setCounted(m_drops, path, bytes, times);
}

std::optional<std::size_t> FaultSwitches::dropAfter(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return peek(m_drops, path);
}

// Statuses and drops count in separate maps, so a turn taken here does not shorten a status set on
// the same path.
std::optional<std::size_t> FaultSwitches::takeDropAfter(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    return take(m_drops, path);
}

void FaultSwitches::setIgnoreRange(const std::string& path, bool on)
{
    std::lock_guard lock(m_mutex);
    setMember(m_ignoreRange, path, on);
}

bool FaultSwitches::ignoreRange(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return m_ignoreRange.contains(path);
}

void FaultSwitches::setGzipWithoutLength(const std::string& path, bool on)
{
    std::lock_guard lock(m_mutex);
    setMember(m_gzipPaths, path, on);
}

bool FaultSwitches::gzipWithoutLength(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return m_gzipPaths.contains(path);
}

// A path has one entry at most and the latest call wins. There is no count here: the entry lasts
// until nullopt or clear.
void FaultSwitches::setOversizeBody(const std::string& path, std::optional<OversizeBody> body)
{
    std::lock_guard lock(m_mutex);
    setOrErase(m_oversize, path, body);
}

std::optional<OversizeBody> FaultSwitches::oversizeBody(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return lookUp(m_oversize, path);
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
    setMember(m_withoutLastModified, path, on);
}

bool FaultSwitches::withoutLastModified(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return m_withoutLastModified.contains(path);
}

// `answer` is already this call's own copy, so it is moved into place; nullopt empties the member.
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

// The code is stored as given, with no check against a list of known codes.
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

// The text is kept unparsed, so a body that is not valid JSON can be set too.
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

// Needs no optional, because BannerFault::none is the off state.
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

void FaultSwitches::setListsWithoutHashes(bool on)
{
    std::lock_guard lock(m_mutex);
    m_listsWithoutHashes = on;
}

bool FaultSwitches::listsWithoutHashes() const
{
    std::lock_guard lock(m_mutex);
    return m_listsWithoutHashes;
}

void FaultSwitches::setListSignature(ListSignature signature)
{
    std::lock_guard lock(m_mutex);
    m_listSignature = signature;
}

ListSignature FaultSwitches::listSignature() const
{
    std::lock_guard lock(m_mutex);
    return m_listSignature;
}

// The key is the name of a download tree, not a request path as in the other maps.
void FaultSwitches::setListRelease(const std::string& tree, std::optional<ListRelease> release)
{
    std::lock_guard lock(m_mutex);
    if (release) {
        m_listReleases[tree] = *release;
    } else {
        m_listReleases.erase(tree);
    }
}

std::optional<ListRelease> FaultSwitches::listRelease(const std::string& tree) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_listReleases.find(tree);
    // Wrapping the value in std::optional gives both branches a common type; nullopt and a bare
    // ListRelease have none.
    return found == m_listReleases.end() ? std::nullopt : std::optional(found->second);
}

// Only the flag changes; releases set per tree stay stored and are there again when it goes off.
void FaultSwitches::setListsWithoutRelease(bool on)
{
    std::lock_guard lock(m_mutex);
    m_listsWithoutRelease = on;
}

bool FaultSwitches::listsWithoutRelease() const
{
    std::lock_guard lock(m_mutex);
    return m_listsWithoutRelease;
}

// Resets everything under a single lock, so no other thread meets a half-cleared set. The values
// must match the initial ones in the class, and a new switch needs its line here or it would
// outlast a clear. Unused turns of counted switches go with their entries.
void FaultSwitches::clear()
{
    std::lock_guard lock(m_mutex);
    m_statuses.clear();
    m_delays.clear();
    m_roundTrip.reset();
    m_slow = {};
    m_drops.clear();
    m_ignoreRange.clear();
    m_gzipPaths.clear();
    m_oversize.clear();
    m_answerLauncherDateForm = false;
    m_withoutLastModified.clear();
    m_loginAnswer.reset();
    m_worldLinkCode.reset();
    m_userInfoCode.reset();
    m_balanceBody.reset();
    m_bannerFault = BannerFault::none;
    m_ingestStatus.reset();
    m_listsWithoutHashes = false;
    m_listSignature = ListSignature::good;
    m_listReleases.clear();
    m_listsWithoutRelease = false;
}

} // namespace velk::sim
