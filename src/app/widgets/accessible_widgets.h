#pragma once

namespace velk::accessibility {

// Tells assistive technology (screen readers) what the painted controls are: their role, their
// name in the current language, their state and value. Safe to call more than once.
void install();

} // namespace velk::accessibility
