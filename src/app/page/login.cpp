#include "app/page/login.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "app/i18n/messages.h"
#include "app/module/auth.h"
#include "app/page/self_update_dialogs.h"
#include "app/module/common_method.h"
#include "app/module/error_report.h"
#include "app/module/login_link.h"
#include "app/rest_api/api_method.h"
#include "app/rest_api/api_path.h"
#include "app/rest_api/res_code.h"
#include "app/widgets/circular_progress.h"
#include "app/widgets/common/accessibility.h"
#include "app/widgets/common/custom_button.h"
#include "app/widgets/common/custom_dialog.h"
#include "app/widgets/common/custom_text.h"
#include "app/widgets/common/circle_image.h"
#include "app/widgets/common/dropdown_button.h"
#include "app/widgets/common/text_input.h"
#include "app/widgets/gradient_background.h"
#include "platform/assets.h"
#include "platform/error_sink.h"
#include "platform/link_source.h"
#include "platform/task.h"

namespace velk {

namespace {

QWidget* divider()
{
    auto* line = new QWidget;
    line->setFixedSize(40, 1);
    line->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 0.3);"));
    return line;
}

} // namespace

const QList<QPair<QString, QString>>& LoginPage::environments()
{
    static const QList<QPair<QString, QString>> list{
        {QStringLiteral("live"), QStringLiteral("live")},
        {QStringLiteral("liveQa"), QStringLiteral("liveqa")},
        {QStringLiteral("qa"), QStringLiteral("qa")},
        {QStringLiteral("dev"), QStringLiteral("dev")},
    };
    return list;
}

bool LoginPage::isValidId(const QString& id)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z_][a-z0-9-_.]{4,15}$"));
    return pattern.match(id).hasMatch();
}

bool LoginPage::isValidPassword(const QString& password)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(?=.*[0-9])(?=.*[a-zA-Z])(?=.*\\W)(?=\\S+$).{8,16}$"));
    return pattern.match(password).hasMatch();
}

LoginPage::LoginPage(QWidget* parent)
    : QWidget(parent)
    , m_stack(new QStackedLayout(this))
    , m_busy(new CustomCircularProgress)
{
    setObjectName(QStringLiteral("LoginPage"));
    m_stack->addWidget(new GradientBackground(m_busy));
    m_form = buildForm();
    m_stack->addWidget(m_form);
    setBusy(true);
    QTimer::singleShot(0, this, [this] {
        // A screen taken away before it started does nothing.
        if (!isHidden()) {
            startTask(initApp(), QStringLiteral("starting the login screen"));
        }
    });
}

QWidget* LoginPage::buildForm()
{
    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    auto* box = new QWidget;
    m_box = box;
    box->setFixedWidth(360);
    outer->addStretch();
    outer->addWidget(box, 0, Qt::AlignHCenter);
    outer->addStretch();

    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new CustomText(Messages::text("appName"),
                                     TextStyle{.size = 32, .weight = 700, .alignment = Qt::AlignHCenter}));
    column->addSpacing(8);

    QStringList labels;
    for (const auto& [label, value] : environments()) {
        labels.append(label);
    }
    m_selector = new SimpleDropdownButton(labels.first(), labels, [this](int index) { m_chosen = index; });
    m_selector->setVisible(false);
    column->addWidget(m_selector, 0, Qt::AlignLeft);

    m_id = new TextInput(InputType::string);
    m_password = new TextInput(InputType::password);
    // Without a label the two empty fields would not say which is which.
    m_id->setPlaceholderText(Messages::text("idHint"));
    m_password->setPlaceholderText(Messages::text("passwordHint"));
    m_id->setObjectName(QStringLiteral("idInput"));
    m_password->setObjectName(QStringLiteral("passwordInput"));
    m_id->setAccessibleName(Messages::text("idHint"));
    m_password->setAccessibleName(Messages::text("passwordHint"));
    m_selector->setObjectName(QStringLiteral("environmentSelector"));
    m_selector->setAccessibleName(Messages::text("a11yEnvironment"));
    column->addWidget(m_id);
    column->addWidget(m_password);
    connect(m_password, &QLineEdit::returnPressed, this,
            [this] { startTask(onPressedButton(environment()), QStringLiteral("logging in")); });

    m_result = new CustomText(QString(), TextStyle{.colour = QColor(0xE5533D), .size = 13, .height = 1.4});
    m_result->setFixedWidth(360);
    m_result->setVisible(false);
    column->addWidget(m_result);

    m_login = new CustomButton(
        ButtonType::gradient,
        ButtonOptions{
            .label = Messages::text("loginButton"),
            .onPressed = [this] { startTask(onPressedButton(environment()), QStringLiteral("logging in")); },
            .height = 48,
            .fontSize = 18});
    m_login->setObjectName(QStringLiteral("loginButton"));
    column->addWidget(m_login);

    auto* links = new QHBoxLayout;
    auto* signUp =
        new CustomButton(ButtonType::text, ButtonOptions{.label = Messages::text("signUpButton"),
                                                         .onPressed = [this] { onPressedSignUp(); },
                                                         .textColour = QColor(0xBEBEC0)});
    signUp->setObjectName(QStringLiteral("signUpButton"));
    links->addWidget(signUp);
    links->addStretch();
    auto* findAccount =
        new CustomButton(ButtonType::text, ButtonOptions{.label = Messages::text("findAccountButton"),
                                                         .onPressed = [this] { onPressedSearchAccount(); },
                                                         .textColour = QColor(0xBEBEC0)});
    findAccount->setObjectName(QStringLiteral("findAccountButton"));
    links->addWidget(findAccount);
    column->addLayout(links);
    column->addSpacing(12);

    auto* heading = new QHBoxLayout;
    heading->addStretch();
    heading->addWidget(divider());
    heading->addSpacing(10);
    heading->addWidget(new CustomText(Messages::text("simpleLoginButton"),
                                      TextStyle{.colour = QColor(0xBEBEC0), .size = 13}));
    heading->addSpacing(10);
    heading->addWidget(divider());
    heading->addStretch();
    column->addLayout(heading);

    auto* easy = new QHBoxLayout;
    easy->setSpacing(24);
    easy->addStretch();
    auto* metamask =
        new CustomButton(ButtonType::widget,
                         ButtonOptions{.onPressed = [this] { onPressedMetamask(); },
                                       .width = 48,
                                       .height = 48,
                                       .child = new CircleImage(QStringLiteral("images/metaMask.png"), 48)});
    metamask->setObjectName(QStringLiteral("metamaskButton"));
    auto* google = new CustomButton(
        ButtonType::widget, ButtonOptions{.onPressed = [this] { onPressedGoogle(); },
                                          .width = 48,
                                          .height = 48,
                                          .child = new CircleImage(QStringLiteral("images/google.png"), 48)});
    google->setObjectName(QStringLiteral("googleButton"));
    accessibility::setNameKey(metamask, "a11yWalletLogin");
    accessibility::setNameKey(google, "a11yGoogleLogin");
    easy->addWidget(metamask);
    easy->addWidget(google);
    easy->addStretch();
    column->addLayout(easy);
    // The fields first, where the player starts typing; the selector, shown to testers only,
    // comes after them although it stands above.
    const QList<QWidget*> order{m_id, m_password, m_selector, m_login, signUp, findAccount, metamask, google};
    for (qsizetype i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
    fitBox();
    return page;
}

void LoginPage::fitBox()
{
    // The form is as tall as its contents at its fixed width, a wrapped message included.
    m_box->setFixedHeight(m_box->layout()->totalHeightForWidth(m_box->width()));
}

bool LoginPage::isBusy() const
{
    return m_stack->currentIndex() == 0;
}

void LoginPage::setBusy(bool busy)
{
    const bool arriving = !busy && m_stack->currentIndex() != 1;
    m_stack->setCurrentIndex(busy ? 0 : 1);
    if (arriving) {
        // The keyboard starts in the ID field, where a player starts typing.
        m_id->setFocus(Qt::OtherFocusReason);
    }
}

QString LoginPage::environment() const
{
    return m_selectorShown ? environments().at(m_chosen).second : QStringLiteral("live");
}

void LoginPage::setResultMessage(const std::optional<QString>& message)
{
    m_result->setVisible(message.has_value());
    m_result->setText(message.value_or(QString()));
    fitBox();
}

QCoro::Task<void> LoginPage::initApp()
{
    QPointer<LoginPage> self(this);
    startTask(checkIp(), QStringLiteral("checking the network address"));
    if (LinkSource* links = LinkSource::current()) {
        connect(links, &LinkSource::linkReceived, this, [this](const QString& link) {
            if (LoginLink::isLoginLink(link)) {
                setBusy(true);
                startTask(changeLogin(link), QStringLiteral("logging in with a link"));
            }
        });
    }
    co_await sleepFor(std::chrono::milliseconds(500));
    if (self) {
        setBusy(false);
    }
}

QCoro::Task<void> LoginPage::checkIp()
{
    QPointer<LoginPage> self(this);
    try {
        const ApiResult result = co_await ApiMethod::get(ApiPath::ipCheckApi());
        ErrorModule::reportFailure(result);
        const auto response = result.answer();
        const QStringList allowed = co_await CommonMethodModule::isWhiteUser();
        const std::optional<qint64> uid = AuthModule::uid();
        const bool show = (response && response->isJson && response->data == QJsonValue(true)) ||
                          allowed.contains(uid ? QString::number(*uid) : QStringLiteral("null"));
        if (show && self) {
            m_selectorShown = true;
            m_selector->setVisible(true);
            fitBox();
        }
    } catch (const std::exception& e) {
        startTask(ErrorModule::sentryCapture(QString::fromUtf8(e.what())),
                  QStringLiteral("reporting the IP check"));
    }
}

QCoro::Task<void> LoginPage::onPressedButton(QString environment)
{
    QPointer<LoginPage> self(this);
    const QString id = m_id->text();
    const QString password = m_password->text();
    if (id.isEmpty() || password.isEmpty()) {
        co_return;
    }
    if (!isValidId(id)) {
        setResultMessage(Messages::text("vaildId"));
        co_return;
    }
    if (!isValidPassword(password)) {
        setResultMessage(Messages::text("vaildPassword"));
        co_return;
    }
    setResultMessage(std::nullopt);
    QJsonObject body{{QStringLiteral("type"), 1},
                     {QStringLiteral("username"), id.trimmed()},
                     {QStringLiteral("password"), password.trimmed()}};
    const ApiResult result = co_await ApiMethod::post(ApiPath::loginApi(environment), std::move(body));
    ErrorModule::reportFailure(result);
    const auto response = result.answer();
    if (!self) {
        co_return;
    }
    if (!response || response->statusCode != 200) {
        co_await CustomDialog::show(this, Messages::text("errorSystem"), DialogType::alert,
                                    DialogOptions().withIcon());
        co_return;
    }
    const QJsonObject answer = response->data.toObject();
    if (resCodeOf(answer) == ResCode::success) {
        const QString accessKey = response->header(QStringLiteral("zuredu-diverizudor")).value_or(QString());
        SelfUpdateDialogs updateDialogs;
        co_await AuthModule::login(accessKey, environment, updateDialogs, fileCountCallback(), {},
                                   updateStartedCallback(), QString());
        co_return;
    }
    setResultMessage(answer.value(QStringLiteral("resMsg")).toString());
}

QCoro::Task<void> LoginPage::changeLogin(QString link)
{
    QPointer<LoginPage> self(this);
    if (!LoginLink::isLoginLink(link)) {
        co_return;
    }
    std::exception_ptr failure;
    QString stack;
    try {
        const LoginLink login = LoginLink::parse(link);
        SelfUpdateDialogs updateDialogs;
        co_await AuthModule::login(login.accessKey, login.environment, updateDialogs, fileCountCallback(), {},
                                   updateStartedCallback(), login.token);
        co_return;
    } catch (...) {
        failure = std::current_exception();
        stack = errors::stackTrace();
    }
    startTask(ErrorModule::sentryCapture(errors::describe(failure) + QStringLiteral(" / query : ") +
                                             LoginLink::queryForReport(link),
                                         stack),
              QStringLiteral("reporting a failed login link"));
    if (!self) {
        co_return;
    }
    setBusy(false);
    co_await CustomDialog::show(this, Messages::text("failedLogin"), DialogType::alert,
                                DialogOptions().dismissible(false).withIcon());
}

QCoro::Task<void> LoginPage::launchWeb(QString address)
{
    co_await CommonMethodModule::openUrl(address);
}

void LoginPage::startWeb(const QString& path)
{
    startTask(launchWeb(ApiPath::loginUrlByEnv(environment(), path)), QStringLiteral("opening a web page"));
}

FileCountCallback LoginPage::fileCountCallback()
{
    return [self = QPointer<LoginPage>(this)](int total, int done) {
        if (self) {
            self->onFileUpdated(total, done);
        }
    };
}

UpdateStartedCallback LoginPage::updateStartedCallback()
{
    return [self = QPointer<LoginPage>(this)](bool started) {
        if (self) {
            self->setBusy(started);
        }
    };
}

void LoginPage::onFileUpdated(int total, int done)
{
    m_busy->setProgress(updateProgressText(total, done));
}

} // namespace velk
