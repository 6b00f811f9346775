// What the program does to its application object before it builds the window.
#pragma once

class QApplication;

namespace pradelix {

// Sets the window icon and lets a session's SIGTERM end the program like the close control.
void prepare_application(QApplication& app);

} // namespace pradelix
