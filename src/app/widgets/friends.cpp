/*
 * Builds the profile strip with the side banner under it, and turns raw account data into the
 * texts shown there. The setters pass their input through the static functions nicknameOf() and
 * balanceText(), which fall back to "-" for unusable input. A balance goes from decimal text to a
 * double count of tokens, then through positional() and grouped() to the label. The sign is taken
 * off first and put back last, so those two helpers handle magnitudes only.
 */
#include "app/widgets/friends.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/config/svg_icons.h"
#include "app/rest_api/api_path.h"
#include "app/widgets/common/accessibility.h"
#include "app/widgets/common/circle_image.h"
#include "app/widgets/common/custom_text.h"
#include "app/widgets/common/icon_label.h"
#include "app/widgets/content_wrapper.h"
#include "app/widgets/network_image.h"

namespace velk {

namespace {
constexpr std::size_t kTokenDecimals = 18;
constexpr std::size_t kShownDecimals = 6;
constexpr int kPictureSize = 48;

// The shortest text that reads back as `value`, written out in positional form: 1e-7 becomes
// 0.0000001 and 1e22 becomes 10000000000000000000000.0. There is always a point and a digit
// after it.
std::string positional(double value)
{
    // The shortest scientific form of a double takes at most 24 characters, so the buffer has room
    // to spare.
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, error == std::errc() ? end : buffer);
    const auto e = scientific.find('e');
    std::string digits;
    // Keeps the significant digits and drops the point: 1.234567e+03 gives "1234567" with exponent
    // 3. A minus sign would be dropped as well, so the value must not be negative.
    for (const char c : scientific.substr(0, e)) {
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    const int exponent = e == std::string::npos ? 0 : std::stoi(scientific.substr(e + 1));
    const int beforePoint = exponent + 1;
    const int count = static_cast<int>(digits.size());
    // Below one: 1.5e-07 has beforePoint -6, so six zeros go between "0." and "15", giving
    // 0.00000015.
    if (beforePoint <= 0) {
        return "0." + std::string(static_cast<std::size_t>(-beforePoint), '0') + digits;
    }
    // No digit is left for the fraction: 1e+22 has one digit and beforePoint 23, so 22 zeros are
    // appended and then ".0".
    if (beforePoint >= count) {
        return digits + std::string(static_cast<std::size_t>(beforePoint - count), '0') + ".0";
    }
    // The point falls inside the digits: "1234567" with beforePoint 4 gives 1234.567.
    return digits.substr(0, static_cast<std::size_t>(beforePoint)) + "." +
           digits.substr(static_cast<std::size_t>(beforePoint));
}

std::string grouped(const std::string& whole)
{
    std::string out;
    const std::size_t size = whole.size();
    for (std::size_t i = 0; i < size; ++i) {
        // A comma goes wherever the digits still to come are a multiple of three: "1234567" gets
        // one before index 1 and one before index 4. The test on i keeps "123" from starting with
        // a comma.
        if (i > 0 && (size - i) % 3 == 0) {
            out += ',';
        }
        out += whole[i];
    }
    return out;
}
} // namespace

Friends::Friends(int height, std::optional<QJsonObject> userInfo, std::optional<QString> balance,
                 QWidget* parent)
    : QWidget(parent)
{
    setFixedWidth(kWidth);

    m_nickname = new CustomText(QString(), TextStyle{.colour = Qt::white,
                                                     .size = 16,
                                                     .height = 1.2,
                                                     .weight = 700,
                                                     .alignment = Qt::AlignLeft | Qt::AlignVCenter,
                                                     .overflow = TextOverflow::ellipsis,
                                                     .maxLines = 1,
                                                     .shadows = {}});
    m_balance = new CustomText(QString(), TextStyle{.colour = QColor(255, 255, 255, 217),
                                                    .size = 14,
                                                    .height = 1.2,
                                                    .weight = 500,
                                                    .alignment = Qt::AlignLeft | Qt::AlignVCenter,
                                                    .overflow = TextOverflow::ellipsis,
                                                    .maxLines = 1,
                                                    .shadows = {}});
    auto* token = new IconLabel(CustomIcons::velkToken());
    token->setFixedSize(24, 24);

    auto* balanceRow = new QHBoxLayout;
    balanceRow->setContentsMargins(0, 0, 0, 0);
    balanceRow->setSpacing(6);
    balanceRow->addWidget(token);
    balanceRow->addWidget(m_balance, 1);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(4);
    texts->addStretch();
    texts->addWidget(m_nickname);
    texts->addLayout(balanceRow);
    texts->addStretch();

    auto* profile = new QWidget;
    m_profile = profile;
    profile->setObjectName(QStringLiteral("profile"));
    profile->setFixedHeight(kProfileHeight);
    profile->setFocusPolicy(Qt::TabFocus);
    profile->setAttribute(Qt::WA_StyledBackground);
    profile->setStyleSheet(QStringLiteral("QWidget#profile:focus { background: rgba(255, 255, 255, 28); }"));
    accessibility::setNameKey(profile, "a11yProfile");
    accessibility::setDescriptionKey(m_nickname, "a11yNickname");
    accessibility::setDescriptionKey(m_balance, "a11yBalance");
    auto* profileRow = new QHBoxLayout(profile);
    profileRow->setContentsMargins(20, 0, 16, 0);
    profileRow->setSpacing(12);
    // No picture of the player is loaded: it is the sample one.
    profileRow->addWidget(
        new CircleImage(QStringLiteral("images/profileSample.png"), kPictureSize, QColor(0x2E3354)), 0,
        Qt::AlignVCenter);
    profileRow->addLayout(texts, 1);

    m_sideBanner = new NetworkImage(ApiPath::sideBannerImage());
    m_sideBanner->setBottomRightRadius(ContentWrapper::kRadius);
    m_wrapper = new ContentWrapper(m_sideBanner, true, std::max(0, height - kProfileHeight));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(profile);
    column->addWidget(m_wrapper);

    // These calls use the wrapper and both labels, so they have to follow their creation.
    setPanelHeight(height);
    setUserInfo(std::move(userInfo));
    setBalance(std::move(balance));
}

void Friends::setUserInfo(std::optional<QJsonObject> userInfo)
{
    m_nickname->setText(nicknameOf(userInfo));
}

void Friends::setBalance(std::optional<QString> balance)
{
    m_balance->setText(balanceText(balance));
}

void Friends::setPanelHeight(int height)
{
    setFixedHeight(height);
    // The banner gets what the strip leaves over; the floor of 0 covers a panel shorter than the
    // strip.
    m_wrapper->setFixedHeight(std::max(0, height - kProfileHeight));
}

QString Friends::nicknameOf(const std::optional<QJsonObject>& userInfo)
{
    if (!userInfo) {
        return QStringLiteral("-");
    }
    // A missing or non-object "mypage" reads as an empty object, so it ends in "-" just as a
    // missing nickname does. An empty string is still a string and is shown as it is.
    const QJsonValue nickname =
        userInfo->value(QStringLiteral("mypage")).toObject().value(QStringLiteral("nickname"));
    return nickname.isString() ? nickname.toString() : QStringLiteral("-");
}

QString Friends::balanceText(const std::optional<QString>& balance)
{
    if (!balance) {
        return QStringLiteral("-");
    }
    std::string digits = balance->trimmed().toStdString();
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.erase(0, 1);
    }
    // Turns away a lone sign, a decimal point, an exponent and inner spaces, so that only digits
    // reach the split below.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return QStringLiteral("-");
    }
    // The quotient and remainder by 10^18, taken on the decimal digits: the count may be far
    // beyond any machine integer.
    const std::size_t split = digits.size() > kTokenDecimals ? digits.size() - kTokenDecimals : 0;
    const std::string quotientDigits = split > 0 ? digits.substr(0, split) : std::string("0");
    const std::string remainderDigits = digits.substr(split);
    double quotient = 0;
    const auto quotientRead =
        std::from_chars(quotientDigits.data(), quotientDigits.data() + quotientDigits.size(), quotient);
    // At most 18 digits, so the value stays below 10^18 and fits in 64 bits.
    std::uint64_t remainder = 0;
    std::from_chars(remainderDigits.data(), remainderDigits.data() + remainderDigits.size(), remainder);
    const double tokens = quotient + static_cast<double>(remainder) / 1e18;
    // A quotient too large for a double is reported as out of range and shown as "-".
    if (quotientRead.ec != std::errc() || !std::isfinite(tokens)) {
        return QStringLiteral("-");
    }

    const std::string text = positional(tokens);
    const auto point = text.find('.');
    // Cut, not rounded: 1.9999999 shows as 1.999999. Shorter fractions are not padded, so two
    // tokens show as "2.0".
    const std::string fraction = text.substr(point + 1, kShownDecimals);
    // Keeps "-0" from being shown with a minus sign: it gives "0.0".
    const bool zero = tokens == 0;
    return QString::fromStdString((negative && !zero ? "-" : "") + grouped(text.substr(0, point)) + "." +
                                  fraction);
}

} // namespace velk
