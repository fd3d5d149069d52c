#pragma once

#include <functional>
#include <optional>

#include <QtGlobal>

class QAccessibleEvent;
class QString;
class QWidget;

namespace velk::accessibility {

// What the launcher tells assistive technology (screen readers) about its controls beyond what Qt
// knows: names and descriptions that follow the language, values, and announcements of changes.
// The interfaces that read these for each control live with the widgets (accessible_widgets.h).

// The widget's name, or its description, is this catalog key's text in the language current when
// it is read, so it follows a change of language without rebuilding the control. A text field
// keeps Qt's own interface, which reads only the widget's name: it takes the text of the language
// current when the key is set.
void setNameKey(QWidget* widget, const char* key);
void setDescriptionKey(QWidget* widget, const char* key);
// What a control that is not a field holds (the path a folder button chose), read with its name.
void setValueText(QWidget* widget, const QString& value);

// What the setters above left on the widget, in the language current now; empty when unset.
QString keyedName(const QWidget* widget);
QString keyedDescription(const QWidget* widget);
QString valueText(const QWidget* widget);

// A dialog that has just appeared, so that a screen reader reads its message out.
void announceAlert(QWidget* dialog);
// The control's value changed (the progress bar's percentage, a chosen folder).
void announceValue(QWidget* control, double value);
void announceValue(QWidget* control, const QString& value);
// The control's name changed (the start button's label).
void announceName(QWidget* control);

// Also hears every announcement above, whether or not a screen reader listens (Qt passes them on
// only while one does); nullptr stops it.
using Listener = std::function<void(QAccessibleEvent*)>;
void setListener(Listener listener);

// A download reports its progress many times a second; a screen reader that spoke every figure
// would never finish a sentence. A percentage passes when it moved by at least kStep points, or
// when kIntervalMs went by since the last one that passed; a figure that appears and reaching
// 100 % always pass.
class AnnounceThrottle {
public:
    static constexpr qint64 kIntervalMs = 1000;
    static constexpr int kStep = 10;

    // True when `percent` (absent: no figure) should be announced at `nowMs`.
    bool pass(std::optional<int> percent, qint64 nowMs);

private:
    std::optional<int> m_last;
    qint64 m_lastAt = 0;
};

} // namespace velk::accessibility
