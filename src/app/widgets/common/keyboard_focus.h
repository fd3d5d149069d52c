#pragma once

class QFocusEvent;
class QWidget;

namespace velk::keyboardFocus {

// Starts following the player's input. Safe to call more than once; the controls that show
// keyboard focus call it as they are made.
void track();

// Whether the focus that `event` brings was moved by a key the player is pressing (Tab, Shift+Tab,
// an arrow in a menu). Qt also hands the focus on "as by Tab" when the focused control is hidden
// or deleted, a screen giving way to its busy view say; nobody pressed a key for that.
bool fromKeyboard(const QFocusEvent* event);

// Gives the focus back to widget (a dialog closing hands it back to the control that had it). When
// the player's last input was a key (Enter, Space, Escape), it arrives as the keyboard's, so a
// focus shown before the dialog shows again and a carousel read with the keyboard keeps still.
void giveBack(QWidget* widget);

} // namespace velk::keyboardFocus
