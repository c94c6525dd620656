#pragma once

// Where the home page puts things in the 1180 x 700 main window with large cards, and what the
// plugin page and device dialog tests share: waiting for a card, opening its page or its dialog,
// finding a colour on the screen, and the plugin store of the program's home.

#include "AppSession.h"

#include <QDir>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>

namespace homegrid {

// Card i of the first row (cells 360 wide from x = 35, from y = 119 below the title bar and header).
inline QRect card(int i)
{
    return QRect(35 + 360 * i, 119, 350, 280);
}
inline QPoint cardCentre(int i)
{
    return card(i).center();
}
// Its more button, 32 x 32 at the bottom right, 8 px in.
inline QPoint moreButton(int i)
{
    return card(i).bottomRight() - QPoint(8 + 16, 8 + 16);
}
// The title bar's home button.
inline constexpr QPoint kHomeButton{30, 32};
// The plugin page fills the page stack: the window below its top 74 px.
inline constexpr QRect kPage{0, 74, 1180, 626};

// A record for the device reached the list (the card is drawn with it).
inline bool waitForCard(AppSession &app, const QString &name)
{
    return app.waitForOutput(QStringLiteral("新设备已添加: %1").arg(name).toUtf8());
}

// The start of the first row of 16 pixels of this colour within area (a filled shape, not the
// antialiased edge of a word); a null point when there is none.
inline QPoint findColour(const QImage &image, QRgb colour, const QRect &area, int tolerance = 6)
{
    constexpr int kRun = 16;
    const auto near = [&](QRgb p) {
        return qAbs(qRed(p) - qRed(colour)) <= tolerance && qAbs(qGreen(p) - qGreen(colour)) <= tolerance &&
               qAbs(qBlue(p) - qBlue(colour)) <= tolerance;
    };
    for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y) {
        int run = 0;
        for (int x = area.left(); x <= area.right() && x < image.width(); ++x) {
            run = near(image.pixel(x, y)) ? run + 1 : 0;
            if (run == kRun)
                return QPoint(x - kRun + 1, y);
        }
    }
    return {};
}

inline bool showsColour(AppSession &app, xcb_window_t window, QRgb colour, const QRect &area)
{
    return !findColour(app.x().grab(window), colour, area).isNull();
}

// The plugin store of the program's home.
inline QString pluginDir(AppSession &app, const QString &productId)
{
    return app.home() + QStringLiteral("/data/Halvarune/Halvarune/panel/") + productId;
}
inline QStringList storeFiles(AppSession &app, const QString &productId)
{
    return QDir(pluginDir(app, productId)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace homegrid
