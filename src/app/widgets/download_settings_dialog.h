#pragma once

#include <optional>

#include <QWidget>

#include <qcoro/qcorotask.h>

#include "app/module/download_settings.h"

namespace velk {

class CustomText;
class SimpleDropdownButton;
class TextInput;

// The fields of the download settings, shown inside the dialog: speed limit, parallel downloads
// and proxy. Says under the fields what keeps them from being saved.
class DownloadSettingsForm : public QWidget {
    Q_OBJECT
public:
    DownloadSettingsForm(const DownloadSettings& settings, bool sessionOnlyPassword,
                         QWidget* parent = nullptr);

    // The settings as entered; nullopt, with the reason shown, when they cannot be used.
    std::optional<DownloadSettings> entered();

    TextInput* limitInput() const { return m_limit; }
    SimpleDropdownButton* jobsInput() const { return m_jobs; }
    SimpleDropdownButton* proxyKindInput() const { return m_kind; }
    TextInput* hostInput() const { return m_host; }
    TextInput* portInput() const { return m_port; }
    TextInput* userInput() const { return m_user; }
    TextInput* passwordInput() const { return m_password; }
    // Empty and hidden while nothing is wrong.
    CustomText* problemText() const { return m_problem; }

    // Speed limits as the player writes them: megabytes per second, empty or 0 for none.
    static std::optional<qint64> limitOf(const QString& text);
    static QString limitText(qint64 bytesPerSecond);

private:
    void showProblem(const char* key);
    void kindChanged();

    TextInput* m_limit;
    SimpleDropdownButton* m_jobs;
    SimpleDropdownButton* m_kind;
    TextInput* m_host;
    TextInput* m_port;
    TextInput* m_user;
    TextInput* m_password;
    CustomText* m_problem;
};

// Opens the download settings over context; stores and applies them when confirmed.
QCoro::Task<void> showDownloadSettings(QWidget* context);

} // namespace velk
