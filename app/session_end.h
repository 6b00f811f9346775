// Ending the program from outside the window.
#pragma once

class QCoreApplication;

namespace pradelix {

// A desktop session ends its programs with SIGTERM at logout and shutdown: this makes SIGTERM
// leave the event loop the way the close control does, so the program ends with status 0 and
// never in the middle of writing a document. Windows ends GUI programs through window messages,
// which Qt already handles; there this does nothing.
void quit_on_terminate_signal(QCoreApplication& app);

} // namespace pradelix
