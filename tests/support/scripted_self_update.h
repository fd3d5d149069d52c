#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "app/module/self_update_questions.h"

namespace velk::test {

// Answers the launcher's own update from a script instead of a player, and records what it was
// asked and told, one line each: "update now?", "stopped: <why> <detail>", "paused",
// "go on after: <failure>", "report: <text>".
class ScriptedSelfUpdate : public SelfUpdateQuestions {
public:
    // The answers to "update now?" and "go on after a failure?", in order; true once they run out.
    QList<bool> answers;
    QStringList asked;

    QCoro::Task<bool> updateNow() override
    {
        asked.append(QStringLiteral("update now?"));
        co_return next();
    }
    QCoro::Task<void> stopped(SelfUpdateStop why, QString detail) override
    {
        static const char* const kNames[] = {"system error", "list failed", "download failed", "busy"};
        QString line = QStringLiteral("stopped: ") + QString::fromLatin1(kNames[static_cast<int>(why)]);
        if (!detail.isEmpty()) {
            line += QLatin1Char(' ') + detail;
        }
        asked.append(line);
        co_return;
    }
    QCoro::Task<void> paused() override
    {
        asked.append(QStringLiteral("paused"));
        co_return;
    }
    QCoro::Task<bool> goOnAfterFailure(EntryFailure failure) override
    {
        asked.append(QStringLiteral("go on after: ") + failure.text);
        co_return next();
    }
    void report(QString text) override { asked.append(QStringLiteral("report: ") + text); }

private:
    bool next() { return answers.isEmpty() ? true : answers.takeFirst(); }
};

} // namespace velk::test
