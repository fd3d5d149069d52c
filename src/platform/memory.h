#pragma once

namespace velk::memory {

// Before the first thread starts: large buffers (decoded pictures) get pages of their own that go
// back to the system when they are freed.
void preferReturnablePages();
// Hands what the process has freed back to the system: the heaps' free pages, and on Windows the
// pages of the working set, which come back as they are touched again. For a window that has gone
// into the tray and dropped what it drew.
void giveBackFreed();

} // namespace velk::memory
