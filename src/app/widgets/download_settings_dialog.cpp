/*
 * Turns the stored download settings into form fields and the fields back into settings, and runs
 * the dialog around them. showDownloadSettings() fills a form with the current settings and lets
 * the dialog's check call entered(), which parses, validates and either returns the settings or
 * shows one problem. The result of the last check is what gets saved, so the form is not read
 * again after the dialog closes. The proxy list's positions carry meaning: labels, kinds and the
 * enabling of the proxy fields all depend on the same order.
 */
#include "app/widgets/download_settings_dialog.h"

#include <cmath>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "app/i18n/messages.h"
#include "app/widgets/common/accessibility.h"
#include "app/widgets/common/custom_dialog.h"
#include "app/widgets/common/custom_text.h"
#include "app/widgets/common/dropdown_button.h"
#include "app/widgets/common/text_input.h"

namespace velk {

namespace {

constexpr int kDialogWidth = 380;
// Binary megabytes: a typed 1 means 1048576 bytes per second.
constexpr double kMegabyte = 1024.0 * 1024.0;
// Far above any line the launcher meets; beyond it a typo is more likely than a wish.
constexpr double kMaxMegabytesPerSecond = 100000;

// In the order of the proxy list.
constexpr ProxySetting::Kind kKinds[] = {ProxySetting::Kind::system, ProxySetting::Kind::direct,
                                         ProxySetting::Kind::http, ProxySetting::Kind::https,
                                         ProxySetting::Kind::socks5};

// Must list the labels in the order of kKinds, because a position in one is used as an index into
// the other.
QStringList kindLabels()
{
    return {Messages::text("proxySystem"), Messages::text("proxyDirect"), QStringLiteral("HTTP"),
            QStringLiteral("HTTPS"), QStringLiteral("SOCKS5")};
}

CustomText* fieldLabel(const char* key)
{
    return new CustomText(Messages::text(key), TextStyle{.colour = QColor(0xBEBEC0),
                                                         .size = 13,
                                                         .alignment = Qt::AlignLeft | Qt::AlignVCenter,
                                                         .overflow = TextOverflow::ellipsis,
                                                         .maxLines = 1});
}

// Creates an input without a parent; the form takes it over once its layout is set. An error mark
// disappears with the next change of the text.
TextInput* field(const char* objectName, const char* nameKey, InputType type = InputType::string)
{
    auto* input = new TextInput(type);
    input->setObjectName(QString::fromLatin1(objectName));
    accessibility::setNameKey(input, nameKey);
    QObject::connect(input, &QLineEdit::textChanged, input, [input] { input->setError(false); });
    return input;
}

} // namespace

// Builds the widgets, copies the settings into them and only then lays them out. The two dropdowns
// are missing from the initialiser list because their labels are put together in the body first.
DownloadSettingsForm::DownloadSettingsForm(const DownloadSettings& settings, bool sessionOnlyPassword,
                                           QWidget* parent)
    : QWidget(parent)
    , m_limit(field("limitInput", "a11yDownloadLimit"))
    , m_host(field("hostInput", "a11yProxyHost"))
    , m_port(field("portInput", "a11yProxyPort"))
    , m_user(field("userInput", "a11yProxyUser"))
    , m_password(field("passwordInput", "a11yProxyPassword", InputType::password))
    , m_problem(new CustomText(QString(), TextStyle{.colour = QColor(0xFF6B6B),
                                                    .size = 12,
                                                    .height = 1.4,
                                                    .alignment = Qt::AlignHCenter | Qt::AlignTop}))
{
    QStringList jobLabels;
    for (int jobs = 1; jobs <= DownloadSettings::kMaxJobs; ++jobs) {
        jobLabels.append(QString::number(jobs));
    }
    m_jobs = new SimpleDropdownButton(QString::number(settings.jobs), jobLabels, {});
    m_jobs->setObjectName(QStringLiteral("jobsInput"));
    accessibility::setNameKey(m_jobs, "downloadJobs");
    const QStringList kinds = kindLabels();
    // A kind that is not in the list gives index 5, for which value() below returns an empty label
    // instead of reading out of range.
    const auto kindIndex =
        std::find(std::begin(kKinds), std::end(kKinds), settings.proxy.kind) - std::begin(kKinds);
    m_kind = new SimpleDropdownButton(kinds.value(kindIndex), kinds, [this](int) { kindChanged(); });
    m_kind->setObjectName(QStringLiteral("proxyKindInput"));
    accessibility::setNameKey(m_kind, "a11yProxyKind");
    m_problem->setObjectName(QStringLiteral("problemText"));

    m_limit->setText(limitText(settings.limit));
    m_limit->setPlaceholderText(Messages::text("downloadLimitOff"));
    m_host->setText(settings.proxy.host);
    // Port 0 means none is set and shows as an empty field.
    m_port->setText(settings.proxy.port ? QString::number(settings.proxy.port) : QString());
    m_port->setMaxLength(5);
    m_user->setText(settings.proxy.user);
    m_password->setText(settings.proxy.password);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(1, 1);
    auto* limitRow = new QHBoxLayout;
    limitRow->setSpacing(8);
    limitRow->addWidget(m_limit, 1);
    limitRow->addWidget(
        new CustomText(QStringLiteral("MB/s"), TextStyle{.size = 13, .alignment = Qt::AlignVCenter}));
    // Each label uses the current row and the field beside it moves the counter on, so the two
    // calls of a pair must stay together and in this order.
    int row = 0;
    grid->addWidget(fieldLabel("downloadLimit"), row, 0);
    grid->addLayout(limitRow, row++, 1);
    grid->addWidget(fieldLabel("downloadJobs"), row, 0);
    grid->addWidget(m_jobs, row++, 1);
    grid->addWidget(fieldLabel("proxy"), row, 0);
    grid->addWidget(m_kind, row++, 1);
    grid->addWidget(fieldLabel("proxyHost"), row, 0);
    grid->addWidget(m_host, row++, 1);
    grid->addWidget(fieldLabel("proxyPort"), row, 0);
    grid->addWidget(m_port, row++, 1);
    grid->addWidget(fieldLabel("proxyUser"), row, 0);
    grid->addWidget(m_user, row++, 1);
    grid->addWidget(fieldLabel("proxyPassword"), row, 0);
    grid->addWidget(m_password, row++, 1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 12);
    column->setSpacing(8);
    column->addLayout(grid);
    // Shown only when there is a stored password for the note to refer to.
    if (sessionOnlyPassword && !settings.proxy.password.isEmpty()) {
        auto* note = new CustomText(Messages::text("proxyPasswordSession"),
                                    TextStyle{.colour = QColor(0xBEBEC0), .size = 12, .height = 1.4});
        note->setObjectName(QStringLiteral("sessionNote"));
        column->addWidget(note);
    }
    column->addWidget(m_problem);
    m_problem->hide();
    // Called once by hand so that the proxy fields match the initial kind before the player
    // touches the list.
    kindChanged();
}

// Converts the typed limit to bytes per second. 0 means no limit and nullopt means the text is
// unusable, so callers must keep the two apart. "1,5" becomes 1.5 and gives 1572864.
std::optional<qint64> DownloadSettingsForm::limitOf(const QString& text)
{
    QString number = text.trimmed();
    if (number.isEmpty()) {
        return 0;
    }
    // A comma is a decimal separator here, never a thousands separator: "1,000" is read as 1.
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double megabytes = number.toDouble(&ok);
    if (!ok || !std::isfinite(megabytes) || megabytes < 0 || megabytes > kMaxMegabytesPerSecond) {
        return std::nullopt;
    }
    // The upper bound checked above keeps the product well within 64 bits.
    const auto bytes = static_cast<qint64>(std::llround(megabytes * kMegabyte));
    // A limit too small to download anything is no limit the player meant.
    if (megabytes > 0 && bytes < 1024) {
        // 0.0005 gives 524 bytes and is refused, 0.001 gives 1049 and passes. A plain 0 skips this
        // test and stays "no limit".
        return std::nullopt;
    }
    return bytes;
}

// The reverse of limitOf(), to six significant digits: 1572864 becomes "1.5". No limit becomes an
// empty text, which lets the placeholder show.
QString DownloadSettingsForm::limitText(qint64 bytesPerSecond)
{
    return bytesPerSecond > 0 ? QString::number(static_cast<double>(bytesPerSecond) / kMegabyte, 'g', 6)
                              : QString();
}

// Positions 0 and 1 are the system proxy and the direct connection, which need no details; a kind
// added to the list must respect that split. The fields are only disabled and keep their text, so
// switching back brings the entries back.
void DownloadSettingsForm::kindChanged()
{
    const bool explicitProxy = m_kind->currentIndex() >= 2;
    for (TextInput* input : {m_host, m_port, m_user, m_password}) {
        input->setEnabled(explicitProxy);
    }
}

void DownloadSettingsForm::showProblem(const char* key)
{
    m_problem->setText(Messages::text(key));
    m_problem->show();
}

// Stops at the first problem, so one message shows at a time. The limit is checked first, then the
// rest by problemOf().
std::optional<DownloadSettings> DownloadSettingsForm::entered()
{
    for (TextInput* input : {m_limit, m_host, m_port}) {
        input->setError(false);
    }
    // Starts from defaults: without an explicit proxy, whatever the disabled fields still hold is
    // left out of the result.
    DownloadSettings settings;
    const auto limit = limitOf(m_limit->text());
    if (!limit) {
        m_limit->setError(true);
        showProblem("downloadLimitInvalid");
        return std::nullopt;
    }
    settings.limit = *limit;
    // The list starts at one job, so index 0 stands for 1.
    settings.jobs = m_jobs->currentIndex() + 1;
    // Keeps the index within kKinds, for example when nothing is selected and it is -1. The bound
    // 4 must grow with the array.
    settings.proxy.kind = kKinds[std::clamp(m_kind->currentIndex(), 0, 4)];
    if (settings.proxy.isExplicit()) {
        settings.proxy.host = m_host->text().trimmed();
        bool ok = false;
        const int port = m_port->text().trimmed().toInt(&ok);
        // Text that is not a number, including an empty field, becomes -1, so it reaches
        // problemOf() as a value distinct from every real port.
        settings.proxy.port = ok ? port : -1;
        settings.proxy.user = m_user->text().trimmed();
        // Unlike host and user, the password is not trimmed, since spaces may belong to it.
        // Without a user it is dropped.
        settings.proxy.password = settings.proxy.user.isEmpty() ? QString() : m_password->text();
    }
    if (const auto problem = DownloadSettingsModule::problemOf(settings)) {
        const QString which = QString::fromLatin1(*problem);
        // The problem's key doubles as the message key and tells which field to mark. Any key
        // beginning with "proxyHost" marks the host; a key that matches neither test shows its
        // message without marking a field.
        if (which.startsWith(QLatin1String("proxyHost"))) {
            m_host->setError(true);
        } else if (which == QLatin1String("proxyPortInvalid")) {
            m_port->setError(true);
        }
        showProblem(*problem);
        return std::nullopt;
    }
    m_problem->hide();
    return settings;
}

QCoro::Task<void> showDownloadSettings(QWidget* context)
{
    // The context may be destroyed while the coroutine waits for the dialog or for saving.
    QPointer<QWidget> guard(context);
    auto* form = new DownloadSettingsForm(DownloadSettingsModule::current(),
                                          DownloadSettingsModule::passwordForSessionOnly());
    QPointer<DownloadSettingsForm> formGuard(form);
    // Shared between the check and this coroutine, so the entered settings outlive the form.
    auto chosen = std::make_shared<std::optional<DownloadSettings>>();
    DialogOptions options = DialogOptions()
                                .withCustom(form)
                                .withWidth(kDialogWidth)
                                .labels(std::nullopt, std::nullopt)
                                .checkedBy([formGuard, chosen] {
                                    // With the form gone there is nothing to read, so the check
                                    // fails.
                                    if (!formGuard) {
                                        return false;
                                    }
                                    *chosen = formGuard->entered();
                                    return chosen->has_value();
                                });
    // Named before the await: g++ 12 destroys the temporaries of an await expression twice.
    const QString title = Messages::text("downloadSettings");
    const bool confirmed = co_await CustomDialog::show(context, title, DialogType::confirm, options);
    // Leaves without saving when the dialog was cancelled or no check has produced settings.
    if (!confirmed || !*chosen) {
        co_return;
    }
    co_await DownloadSettingsModule::save(**chosen);
    // Asked again after saving, so the answer belongs to the new settings and not to those the
    // form was opened with. If the context is gone, only the note is skipped; the settings have
    // been handed over already.
    if (DownloadSettingsModule::passwordForSessionOnly() && guard) {
        const QString note = Messages::text("proxyPasswordSession");
        co_await CustomDialog::show(guard, note, DialogType::alert);
    }
}

} // namespace velk
