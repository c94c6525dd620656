#pragma once

// The native types that the user interface and panel plugins create from QML, each in its own
// module, version 1.0. The program and the QML test runner register the same set.
void registerQmlTypes();
