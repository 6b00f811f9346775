#include "application.h"
#include "converter_window.h"
#include "desktop_start_host.h"

#include <QApplication>

int main(int argc, char* argv[]) {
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
    return app.exec();
}
