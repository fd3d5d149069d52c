#include "app/widgets/common/accessibility.h"

#include <cstdlib>

#include <QAccessible>
#include <QLineEdit>
#include <QVariant>

#include "app/i18n/messages.h"

namespace velk::accessibility {

namespace {

constexpr char kNameKey[] = "velkAccessibleNameKey";
constexpr char kDescriptionKey[] = "velkAccessibleDescriptionKey";
constexpr char kValue[] = "velkAccessibleValue";

QString keyedText(const QWidget* widget, const char* property)
{
    const QByteArray key = widget->property(property).toByteArray();
    return key.isEmpty() ? QString() : Messages::text(key.constData());
}

Listener& listener()
{
    static Listener instance;
    return instance;
}

void send(QAccessibleEvent& event)
{
    if (listener()) {
        listener()(&event);
    }
    QAccessible::updateAccessibility(&event);
}

} // namespace

void setNameKey(QWidget* widget, const char* key)
{
    widget->setProperty(kNameKey, QByteArray(key));
    if (qobject_cast<QLineEdit*>(widget)) {
        widget->setAccessibleName(Messages::text(key));
    }
}

void setDescriptionKey(QWidget* widget, const char* key)
{
    widget->setProperty(kDescriptionKey, QByteArray(key));
}

void setValueText(QWidget* widget, const QString& value)
{
    widget->setProperty(kValue, value);
}

QString keyedName(const QWidget* widget)
{
    return keyedText(widget, kNameKey);
}

QString keyedDescription(const QWidget* widget)
{
    return keyedText(widget, kDescriptionKey);
}

QString valueText(const QWidget* widget)
{
    return widget->property(kValue).toString();
}

void announceAlert(QWidget* dialog)
{
    QAccessibleEvent event(dialog, QAccessible::Alert);
    send(event);
}

void announceValue(QWidget* control, double value)
{
    QAccessibleValueChangeEvent event(control, value);
    send(event);
}

void announceValue(QWidget* control, const QString& value)
{
    QAccessibleValueChangeEvent event(control, value);
    send(event);
    // The value of a control that is not a field also stands in its description (see Control).
    QAccessibleEvent description(control, QAccessible::DescriptionChanged);
    send(description);
}

void announceName(QWidget* control)
{
    QAccessibleEvent event(control, QAccessible::NameChanged);
    send(event);
}

void setListener(Listener listener)
{
    accessibility::listener() = std::move(listener);
}

bool AnnounceThrottle::pass(std::optional<int> percent, qint64 nowMs)
{
    if (percent == m_last) {
        return false;
    }
    if (!percent) {
        // Nothing to say about a figure that went away; the next one that appears is news again.
        m_last.reset();
        return false;
    }
    const bool news = !m_last || *percent == 100 || std::abs(*percent - *m_last) >= kStep ||
                      nowMs - m_lastAt >= kIntervalMs;
    if (news) {
        m_last = percent;
        m_lastAt = nowMs;
    }
    return news;
}

} // namespace velk::accessibility
