#pragma once

#include <optional>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

namespace velk::test {

// Runs a short helper program to its end; its standard output, or nullopt when it failed.
inline std::optional<QByteArray> runToEnd(const QString& program, const QStringList& arguments,
                                          const QProcessEnvironment& environment, int timeoutMs = 10000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// The screen a road's display has: the one VELK_ROAD_SCREEN names ("1920x1080") for a run of its own
// on another screen, else `usual`.
inline QSize roadScreen(QSize usual)
{
    const QStringList screen = qEnvironmentVariable("VELK_ROAD_SCREEN").split(QLatin1Char('x'));
    return screen.size() == 2 ? QSize(screen[0].toInt(), screen[1].toInt()) : usual;
}

// An X server of the test's own (Xvfb on a free display number) and xdotool to look at and drive
// its windows as a player would.
class XDisplay {
public:
    ~XDisplay() { stop(); }

    // False when Xvfb or xdotool is missing or the server does not come up.
    bool start(QSize screen = QSize(1400, 900))
    {
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (m_xdotool.isEmpty() || xvfb.isEmpty()) {
            return false;
        }
        // Xvfb picks a free number and tells it on its output.
        m_server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                              QStringLiteral("0"),
                              QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                              QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_server.waitForStarted(10000)) {
            return false;
        }
        QByteArray number;
        QDeadlineTimer deadline(20000);
        while (!number.contains('\n') && !deadline.hasExpired()) {
            m_server.waitForReadyRead(100);
            number += m_server.readAllStandardOutput();
        }
        if (!number.contains('\n')) {
            return false;
        }
        m_name = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
        m_screen = screen;
        m_environment.insert(QStringLiteral("DISPLAY"), m_name);
        return true;
    }

    void stop()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000)) {
                m_server.kill();
                m_server.waitForFinished(5000);
            }
        }
    }

    QString name() const { return m_name; }
    QSize screenSize() const { return m_screen; }

    // Where a window lies off the screen, as a failure tells it; empty when the screen holds it whole.
    QString offScreen(const QRect& frame) const
    {
        if (!frame.isEmpty() && QRect(QPoint(), m_screen).contains(frame)) {
            return {};
        }
        return QStringLiteral("%1 × %2 at %3, %4 on a %5 × %6 screen")
            .arg(frame.width())
            .arg(frame.height())
            .arg(frame.x())
            .arg(frame.y())
            .arg(m_screen.width())
            .arg(m_screen.height());
    }

    bool xdotool(const QStringList& arguments) const
    {
        return runToEnd(m_xdotool, arguments, m_environment).has_value();
    }

    // The first window with exactly this title, mapped ones only unless told otherwise.
    std::optional<QString> windowTitled(const QString& title, bool onlyVisible = true) const
    {
        QStringList arguments{QStringLiteral("search")};
        if (onlyVisible) {
            arguments << QStringLiteral("--onlyvisible");
        }
        arguments << QStringLiteral("--name")
                  << QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$');
        const std::optional<QByteArray> ids = runToEnd(m_xdotool, arguments, m_environment);
        if (!ids || ids->trimmed().isEmpty()) {
            return std::nullopt;
        }
        return QString::fromLatin1(ids->trimmed().split('\n').first());
    }

    std::optional<QRect> geometryOf(const QString& window) const
    {
        const std::optional<QByteArray> shell =
            runToEnd(m_xdotool, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window},
                     m_environment);
        if (!shell) {
            return std::nullopt;
        }
        QHash<QByteArray, int> values;
        for (const QByteArray& line : shell->split('\n')) {
            const qsizetype equals = line.indexOf('=');
            if (equals > 0) {
                values.insert(line.left(equals), line.mid(equals + 1).toInt());
            }
        }
        return QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
    }

    // A key pressed as a player at the keyboard presses it: the keyboard focus moved into the window
    // first, so that the key reaches the control that holds the focus there.
    bool pressKeyIn(const QString& window, const QString& key = QStringLiteral("space")) const
    {
        return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) &&
               xdotool({QStringLiteral("key"), key});
    }

    // A left click at a point of the screen.
    bool clickAt(QPoint point, int button = 1) const
    {
        return xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                        QStringLiteral("click"), QString::number(button)});
    }

private:
    QProcess m_server;
    QString m_name;
    QSize m_screen;
    QString m_xdotool;
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
};

} // namespace velk::test
