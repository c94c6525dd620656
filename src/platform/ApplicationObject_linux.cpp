#include "ApplicationObject.h"

#include <QApplication>

namespace ApplicationObject {

std::unique_ptr<QGuiApplication> create(int &argc, char **argv)
{
    // Where the X11 desktop offers only the XEmbed notification area (no StatusNotifier service), Qt
    // draws the tray icon as a widget, and creating a widget aborts a plain GUI application. The
    // widget application is a GUI application that also allows that.
    return std::make_unique<QApplication>(argc, argv);
}

} // namespace ApplicationObject
