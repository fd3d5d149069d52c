#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>
#include <QWidget>

namespace velk {

class ContentWrapper;
class CustomText;
class NetworkImage;

// The profile panel at the right of the main screen: picture, nickname and token balance, and
// under them the tall side banner.
class Friends : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 246;
    static constexpr int kProfileHeight = 88;

    // `userInfo` is the user information's "result" object; `balance` the token balance in the
    // token's smallest unit, as decimal text.
    Friends(int height, std::optional<QJsonObject> userInfo, std::optional<QString> balance,
            QWidget* parent = nullptr);

    void setUserInfo(std::optional<QJsonObject> userInfo);
    void setBalance(std::optional<QString> balance);
    void setPanelHeight(int height);

    // "mypage" → "nickname", or "-".
    static QString nicknameOf(const std::optional<QJsonObject>& userInfo);
    // The balance in tokens (10^18 smallest units each) as the panel shows it: the shortest
    // decimal that reads back as the same double, whole part grouped by threes, at most six
    // fraction digits, cut; "-" when absent or not a whole number.
    static QString balanceText(const std::optional<QString>& balance);

    CustomText* nicknameLabel() const { return m_nickname; }
    CustomText* balanceLabel() const { return m_balance; }
    // Picture, nickname and balance: one stop of the keyboard and one thing read out.
    QWidget* profileStrip() const { return m_profile; }
    NetworkImage* sideBanner() const { return m_sideBanner; }

private:
    QWidget* m_profile = nullptr;
    CustomText* m_nickname = nullptr;
    CustomText* m_balance = nullptr;
    NetworkImage* m_sideBanner = nullptr;
    ContentWrapper* m_wrapper = nullptr;
};

} // namespace velk
