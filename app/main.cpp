#include "application.h"
#include "converter_window.h"
#include "desktop_start_host.h"
#include "report.h"
#include "start_action.h"

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    if (!pradelix::display_available(argc, argv)) {
        pradelix::write_line(
            stderr, pradelix::report_line("there is no display to open the window on; "
                                          "pradelix-convert converts templates from a shell"));
        return 1;
    }
    // The arguments go to Qt only, for its own options (platform, style, ...).
    QApplication app(argc, argv);
    pradelix::prepare_application(app);

    pradelix::DesktopStartHost host;
    pradelix::ConverterWindow window(host);
    // The notice needs the window as its parent, and the window needs the host first.
    host.set_notice_parent(&window);
    window.show();

    // Cancel and the close control close the last window, which ends the loop with 0; so does
    // a finished Start.
    const int status = app.exec();
    // The loop also ends when the session does, with a conversion running: it is stopped, or, if
    // it is replacing the template, finished. One that a disk which no longer answers holds must
    // not run into the program's clean-up: the program ends without it, its template untouched
    // (and what it left beside it removed by the next conversion).
    if (!window.wait_for_conversions(std::chrono::seconds(2))) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
