import QtQuick

// The accent that runs through the program's look, from blue at the left to red at the right: the
// current settings tab, the tray menu row under the pointer, the home page's header bar.
Gradient {
    id: root

    orientation: Gradient.Horizontal

    GradientStop {
        position: 0
        color: "#2e00dc"
    }

    GradientStop {
        position: 1
        color: "#e02c24"
    }
}
