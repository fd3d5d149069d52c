#include "app/patch/transfer_rate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "app/i18n/messages.h"

namespace velk {

namespace {
qint64 steadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Samples closer together than this are folded into one step: a rate over a few milliseconds is
// noise.
constexpr qint64 kStepMs = 200;

// The average after `elapsedMs` in which `bytes` arrived.
double followed(double rate, qint64 bytes, qint64 elapsedMs)
{
    if (elapsedMs <= 0) {
        return rate;
    }
    const double instant = static_cast<double>(bytes) * 1000.0 / static_cast<double>(elapsedMs);
    const double weight =
        1.0 - std::exp(-static_cast<double>(elapsedMs) / static_cast<double>(TransferRate::kSmoothingMs));
    return rate + weight * (instant - rate);
}
} // namespace

TransferRate::TransferRate(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(steadyMilliseconds))
{
}

qint64 TransferRate::now() const
{
    return m_clock();
}

void TransferRate::reset()
{
    m_started = false;
    m_rate.reset();
    m_left = -1;
    m_shown = {};
    m_shownAt.reset();
}

void TransferRate::add(qint64 runReceived, qint64 runLeft)
{
    const qint64 time = now();
    // Fewer bytes than before can only be another run.
    if (!m_started || runReceived < m_latestBytes) {
        reset();
        m_started = true;
        m_originTime = time;
        m_originBytes = runReceived;
        m_foldTime = time;
        m_foldBytes = runReceived;
    }
    if (runReceived != m_latestBytes || time == m_originTime) {
        m_latestTime = time;
    }
    m_latestBytes = runReceived;
    m_left = runLeft;
    if (!m_rate) {
        if (time - m_originTime >= kWarmUpMs) {
            // The first figure is the plain average so far, not an average pulled up from zero.
            m_rate = static_cast<double>(runReceived - m_originBytes) * 1000.0 /
                     static_cast<double>(time - m_originTime);
            m_foldTime = time;
            m_foldBytes = runReceived;
        }
    } else if (time - m_foldTime >= kStepMs) {
        m_rate = followed(*m_rate, runReceived - m_foldBytes, time - m_foldTime);
        m_foldTime = time;
        m_foldBytes = runReceived;
    }
}

std::optional<double> TransferRate::bytesPerSecond() const
{
    if (!m_started) {
        return std::nullopt;
    }
    const qint64 time = now();
    if (!m_rate) {
        // No sample since the warm-up ended: the transfer stalled; what arrived is all there is.
        if (time - m_originTime < kWarmUpMs) {
            return std::nullopt;
        }
        return static_cast<double>(m_latestBytes - m_originBytes) * 1000.0 /
               static_cast<double>(time - m_originTime);
    }
    // The bytes since the last step arrived by the latest report; the time after it is time in
    // which nothing arrived.
    const double caughtUp = followed(*m_rate, m_latestBytes - m_foldBytes, m_latestTime - m_foldTime);
    return followed(caughtUp, 0, time - std::max(m_latestTime, m_foldTime));
}

std::optional<qint64> TransferRate::secondsLeft() const
{
    const std::optional<double> rate = bytesPerSecond();
    if (!rate || *rate < kStandingStill || m_left < 0 || now() - m_latestTime >= kStalledMs) {
        return std::nullopt;
    }
    return static_cast<qint64>(std::ceil(static_cast<double>(m_left) / *rate));
}

TransferRate::Reading TransferRate::reading() const
{
    const qint64 time = now();
    const bool shownAny = m_shown.bytesPerSecond || m_shown.secondsLeft;
    if (!shownAny || !m_shownAt || time - *m_shownAt >= kHoldMs) {
        m_shown = Reading{bytesPerSecond(), secondsLeft()};
        m_shownAt = time;
    }
    return m_shown;
}

QString rateText(double bytesPerSecond)
{
    static const char* const units[] = {"B/s", "KB/s", "MB/s", "GB/s"};
    double value = std::max(bytesPerSecond, 0.0);
    std::size_t unit = 0;
    for (;;) {
        // Bytes are whole; larger units keep one decimal below a hundred.
        const int decimals = unit > 0 && value < 99.95 ? 1 : 0;
        const double factor = decimals ? 10.0 : 1.0;
        const double rounded = std::round(value * factor) / factor;
        if (rounded < 1000.0 || unit + 1 == std::size(units)) {
            return QString::number(rounded, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
        }
        value /= 1000.0;
        ++unit;
    }
}

QString timeLeftText(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    if (seconds < 10) {
        return Messages::secondsLeft(seconds);
    }
    const qint64 fives = (seconds + 4) / 5 * 5;
    if (fives < 60) {
        return Messages::secondsLeft(fives);
    }
    const qint64 minutes = std::max<qint64>((seconds + 59) / 60, 1);
    if (minutes < 60) {
        return Messages::minutesLeft(minutes);
    }
    return Messages::hoursLeft(minutes / 60, minutes % 60);
}

} // namespace velk
