#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QtGlobal>

namespace velk {

// The speed of a run and the time it still needs, as a person watching it should read them: the
// rate is an exponential average over a few seconds, so one fast or slow moment does not swing
// it, and it decays while nothing arrives; the figures shown are held for a second at a time.
class TransferRate {
public:
    // Milliseconds on a clock that never goes back; the default is the process's steady clock.
    using Clock = std::function<qint64()>;

    // The figures to show; each absent while there is nothing sound to say.
    struct Reading {
        std::optional<double> bytesPerSecond;
        std::optional<qint64> secondsLeft;
        bool operator==(const Reading&) const = default;
    };

    // Time for the rate to follow a change by two thirds.
    static constexpr qint64 kSmoothingMs = 4000;
    // Transfer seen before a rate is given at all.
    static constexpr qint64 kWarmUpMs = 1000;
    // How long the figures shown stay put.
    static constexpr qint64 kHoldMs = 1000;
    // Below this the transfer stands still and no time left is given.
    static constexpr double kStandingStill = 1.0;
    // Nor after this long without a byte: any figure would only grow by the second.
    static constexpr qint64 kStalledMs = 5000;

    explicit TransferRate(Clock clock = {});

    // Forgets everything: a new run starts.
    void reset();
    // The run's bytes received so far (never less than before within a run) and the bytes it still
    // expects to fetch, -1 when unknown.
    void add(qint64 runReceived, qint64 runLeft);

    // As of now, without holding.
    std::optional<double> bytesPerSecond() const;
    std::optional<qint64> secondsLeft() const;
    // The figures to show: recomputed at most once per kHoldMs once there are any.
    Reading reading() const;

private:
    qint64 now() const;

    Clock m_clock;
    bool m_started = false;
    qint64 m_originTime = 0;
    qint64 m_originBytes = 0;
    // The average as of m_foldTime, when m_foldBytes had arrived.
    std::optional<double> m_rate;
    qint64 m_foldTime = 0;
    qint64 m_foldBytes = 0;
    qint64 m_latestTime = 0;
    qint64 m_latestBytes = 0;
    qint64 m_left = -1;
    mutable Reading m_shown;
    mutable std::optional<qint64> m_shownAt;
};

// "850 B/s", "12.4 MB/s", "123 KB/s": units of 1000, three figures at most.
QString rateText(double bytesPerSecond);
// "45 s left", "2 min left", "1 h 5 min left" in the current language, rounded up to a step that
// does not flicker: whole seconds under ten, five seconds under a minute, then minutes.
QString timeLeftText(qint64 seconds);

} // namespace velk
