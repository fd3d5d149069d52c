#include "app/widgets/accessible_widgets.h"

#include <cmath>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QVariant>

#include "app/i18n/messages.h"
#include "app/widgets/card_banner.h"
#include "app/widgets/common/accessibility.h"
#include "app/widgets/common/custom_button.h"
#include "app/widgets/common/custom_dialog.h"
#include "app/widgets/common/custom_text.h"
#include "app/widgets/common/dropdown_button.h"
#include "app/widgets/friends.h"
#include "app/widgets/image_banner.h"
#include "app/widgets/progress_bar.h"
#include "app/widgets/start_button.h"

namespace velk::accessibility {

namespace {

// What every control shares: a name set on the widget wins, then its catalog key, then what the
// control itself shows.
class Control : public QAccessibleWidget {
public:
    Control(QWidget* widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            QString name = widget()->accessibleName();
            if (name.isEmpty()) {
                name = keyedName(widget());
            }
            return name.isEmpty() ? shownText() : name;
        }
        if (t == QAccessible::Description) {
            QString description = widget()->accessibleDescription();
            if (description.isEmpty()) {
                description = keyedDescription(widget());
            }
            // Screen readers on Linux read a button's description after its name and never ask
            // for its value, which Windows reads.
            return description.isEmpty() ? valueText(widget()) : description;
        }
        if (t == QAccessible::Value) {
            return valueText(widget());
        }
        return QAccessibleWidget::text(t);
    }

protected:
    virtual QString shownText() const { return QString(); }
};

class Button : public Control {
public:
    Button(QAbstractButton* button, QAccessible::Role role)
        : Control(button, role)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = Control::state();
        s.pressed = button()->isDown();
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names = Control::actionNames();
        if (button()->isEnabled()) {
            names.prepend(pressAction());
        }
        return names;
    }

    void doAction(const QString& action) override
    {
        if (action == pressAction() && button()->isEnabled()) {
            button()->click();
            return;
        }
        Control::doAction(action);
    }

protected:
    QString shownText() const override
    {
        if (auto* custom = qobject_cast<CustomButton*>(widget())) {
            return custom->options().label.value_or(QString());
        }
        return button()->text();
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// The environment selector, named by what it chooses; its value is the chosen entry. (Qt's own
// combo box on Linux reads its entry out as its name, and a player would not know what it is for.)
class DropDown : public Control {
public:
    explicit DropDown(QComboBox* box)
        : Control(box, QAccessible::ComboBox)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) {
            return box()->currentText();
        }
        return Control::text(t);
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction()} + Control::actionNames();
    }
    void doAction(const QString& action) override
    {
        if (action == showMenuAction()) {
            box()->showPopup();
            return;
        }
        Control::doAction(action);
    }

protected:
    QString shownText() const override { return box()->currentText(); }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

class Text : public Control {
public:
    explicit Text(CustomText* text)
        : Control(text, QAccessible::StaticText)
    {
    }

protected:
    QString shownText() const override { return static_cast<CustomText*>(widget())->text(); }
};

class Dialog : public Control {
public:
    explicit Dialog(DialogView* dialog)
        : Control(dialog, dialog->request().type == DialogType::alert ? QAccessible::AlertMessage
                                                                      : QAccessible::Dialog)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description) {
            return message();
        }
        return Control::text(t);
    }

protected:
    QString shownText() const override { return message(); }

private:
    QString message() const
    {
        return static_cast<DialogView*>(widget())->request().message.value_or(QString());
    }
};

// The thin bar of the progress control: its value is the percentage, its text what the control
// prints beside it (files done, speed, time left).
class Progress : public Control, public QAccessibleValueInterface {
public:
    Progress(QWidget* bar, ProgressBar* owner)
        : Control(bar, QAccessible::ProgressBar)
        , m_owner(owner)
    {
    }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::ValueInterface) {
            return static_cast<QAccessibleValueInterface*>(this);
        }
        return Control::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) {
            return m_owner ? m_owner->progressText() : QString();
        }
        return Control::text(t);
    }

    QVariant currentValue() const override
    {
        const std::optional<double> percentage = m_owner ? m_owner->controller()->percentage() : std::nullopt;
        return percentage ? QVariant(static_cast<int>(std::lround(*percentage))) : QVariant(0);
    }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    QPointer<ProgressBar> m_owner;
};

// A page of the main carousel: "banner 2 of 5", selected while in view.
class CarouselPage : public Control {
public:
    CarouselPage(QWidget* page, BannerCarousel* carousel)
        : Control(page, QAccessible::ListItem)
        , m_carousel(carousel)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = Control::state();
        s.selectable = true;
        s.selected = m_carousel && m_carousel->pages().indexOf(widget()) == m_carousel->currentIndex();
        return s;
    }

protected:
    QString shownText() const override
    {
        if (!m_carousel) {
            return QString();
        }
        const qsizetype at = m_carousel->pages().indexOf(widget());
        return Messages::bannerPage(static_cast<int>(at) + 1, m_carousel->count());
    }

private:
    QPointer<BannerCarousel> m_carousel;
};

class Card : public Control {
public:
    explicit Card(BannerCard* card)
        : Control(card, QAccessible::ListItem)
    {
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + Control::actionNames(); }
    void doAction(const QString& action) override
    {
        if (action == pressAction()) {
            banner::open(static_cast<BannerCard*>(widget())->banner());
            return;
        }
        Control::doAction(action);
    }

protected:
    QString shownText() const override { return static_cast<BannerCard*>(widget())->title()->text(); }
};

// The strip with the player's picture, nickname and balance, read out as one.
class Profile : public Control {
public:
    Profile(QWidget* strip, Friends* owner)
        : Control(strip, QAccessible::Grouping)
        , m_owner(owner)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description && m_owner) {
            return Messages::profileText(m_owner->nicknameLabel()->text(), m_owner->balanceLabel()->text());
        }
        return Control::text(t);
    }

private:
    QPointer<Friends> m_owner;
};

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) {
        return nullptr;
    }
    if (className == QLatin1String("velk::CustomButton")) {
        return new Button(static_cast<QAbstractButton*>(widget), QAccessible::PushButton);
    }
    if (className == QLatin1String("velk::SettingsMenuEntry")) {
        return new Button(static_cast<QAbstractButton*>(widget), QAccessible::MenuItem);
    }
    if (className == QLatin1String("velk::SettingsMenu")) {
        return new Control(widget, QAccessible::PopupMenu);
    }
    if (className == QLatin1String("velk::SimpleDropdownButton")) {
        return new DropDown(static_cast<QComboBox*>(widget));
    }
    if (className == QLatin1String("velk::CustomText")) {
        return new Text(static_cast<CustomText*>(widget));
    }
    if (className == QLatin1String("velk::DialogView")) {
        return new Dialog(static_cast<DialogView*>(widget));
    }
    if (className == QLatin1String("velk::BannerCarousel") ||
        className == QLatin1String("velk::CardBanner")) {
        return new Control(widget, QAccessible::List);
    }
    if (className == QLatin1String("velk::BannerCard")) {
        return new Card(static_cast<BannerCard*>(widget));
    }
    // Pages and the bar are plain widgets of their owners; the owner decides what they are.
    if (auto* carousel = qobject_cast<BannerCarousel*>(widget->parentWidget());
        carousel && carousel->pages().contains(widget)) {
        return new CarouselPage(widget, carousel);
    }
    if (className == QLatin1String("QWidget")) {
        if (auto* owner = qobject_cast<Friends*>(widget->parentWidget());
            owner && owner->profileStrip() == widget) {
            return new Profile(widget, owner);
        }
        if (auto* owner = qobject_cast<ProgressBar*>(widget->parentWidget());
            owner && owner->bar() == widget) {
            return new Progress(widget, owner);
        }
    }
    return nullptr;
}

} // namespace

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace velk::accessibility
