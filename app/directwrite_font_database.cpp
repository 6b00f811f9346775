// Stands in for the DirectWrite font database of a static Qt for MinGW built without Direct2D
// (tools/qt-mingw.sh): Qt's Gui library then leaves that database out, while its windows
// platform plugin still refers to the constructor, which it calls only when the program is
// started with "-platform windows:fontengine=directwrite". Every other start uses the GDI font
// database. CMake adds this file only to programs linked against such a Qt.
#include <QtGlobal>

class QWindowsDirectWriteFontDatabase {
public:
    QWindowsDirectWriteFontDatabase();
};

QWindowsDirectWriteFontDatabase::QWindowsDirectWriteFontDatabase() {
    qFatal("This Qt was built without the DirectWrite font database; start without "
           "fontengine=directwrite");
}
