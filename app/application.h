// What the program does to its application object before it builds the window.
#pragma once

class QApplication;

namespace pradelix {

// Sets the window icon and lets a session's SIGTERM end the program like the close control.
void prepare_application(QApplication& app);

// Whether the window has somewhere to open: always on macOS and Windows; elsewhere an X11 or
// Wayland display, or a platform named with QT_QPA_PLATFORM or -platform. Without one Qt would
// abort with a page of advice.
bool display_available(int argc, char* argv[]);

} // namespace pradelix
