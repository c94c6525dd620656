#pragma once

#include <memory>

class QGuiApplication;

// The program's application object: a GUI application, of the class this platform's notification
// area needs.
namespace ApplicationObject {

std::unique_ptr<QGuiApplication> create(int &argc, char **argv);

} // namespace ApplicationObject
