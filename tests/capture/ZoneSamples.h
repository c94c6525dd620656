#pragma once

// The tests' own picking of the zone samples out of a whole screen, written from the layout that
// ScreenFrame::ZoneSamples describes: the reference that the reduction and the display server's sampling
// are held to.

#include <QRect>
#include <QSize>
#include <QtGlobal>

#include <array>
#include <cstring>
#include <vector>

namespace zonesamples {

// Where cell (row, column)'s samples come from on the screen and where they lie in the sample image.
struct Layout
{
    std::array<int, 3> x0{}, y0{}, columns{}, rows{}, blockX{}, blockY{};
    QSize size;

    // The screen pixel of the cell's sample (i, j) and its place in the sample image.
    QPoint screenPixel(int row, int column, int i, int j) const
    {
        return {x0[size_t(column)] + 8 * i, y0[size_t(row)] + 8 * j};
    }
    QPoint samplePixel(int row, int column, int i, int j) const
    {
        return {blockX[size_t(column)] + i, blockY[size_t(row)] + j};
    }
};

inline Layout layout(QSize screen)
{
    Layout l;
    const int w = screen.width() / 3;
    const int h = screen.height() / 3;
    for (size_t i = 0; i < 3; ++i) {
        l.x0[i] = int(i) * w;
        l.y0[i] = int(i) * h;
        const int width = i == 2 ? screen.width() - l.x0[i] : w;
        const int height = i == 2 ? screen.height() - l.y0[i] : h;
        l.columns[i] = (width + 7) / 8;
        l.rows[i] = (height + 7) / 8;
        if (i > 0) {
            l.blockX[i] = l.blockX[i - 1] + l.columns[i - 1];
            l.blockY[i] = l.blockY[i - 1] + l.rows[i - 1];
        }
    }
    l.size = QSize(l.blockX[2] + l.columns[2], l.blockY[2] + l.rows[2]);
    return l;
}

// The sample image of a whole screen of 4-byte pixels, rows width x 4 bytes apart.
inline std::vector<uchar> pick(const uchar *bits, QSize screen, qsizetype bytesPerLine)
{
    const Layout l = layout(screen);
    std::vector<uchar> samples(size_t(l.size.width()) * size_t(l.size.height()) * 4);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            for (int j = 0; j < l.rows[size_t(row)]; ++j)
                for (int i = 0; i < l.columns[size_t(column)]; ++i) {
                    const QPoint from = l.screenPixel(row, column, i, j);
                    const QPoint to = l.samplePixel(row, column, i, j);
                    std::memcpy(&samples[size_t(to.y() * l.size.width() + to.x()) * 4],
                                bits + from.y() * bytesPerLine + from.x() * 4, 4);
                }
    return samples;
}

} // namespace zonesamples
