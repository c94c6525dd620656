// Build tool: renders the module's images from their SVG drawings.
//
//   svgrender render <images.txt> <svg folder> <output folder>
//   svgrender ico <drawing.svg> <output.ico> <side>...
//   svgrender sheet <images.txt> <image folder> <output.png>
//
// images.txt has one image a line: file name, drawing, display size (WxH), scale, ink and backdrop.
// The PNG is display size times scale; the ink ("-" for none) replaces "currentColor" in the drawing, so
// the resting and hovered icons are one drawing in two colours. The backdrop is only for the contact
// sheet, which shows every image on the window's colour at display size and at twice that.
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>
#include <optional>

namespace {

// One parsed manifest line; "home.png home.svg 24x24 2 - -" gives display 24x24, scale 2, no ink,
// no backdrop, and pixels() of 48x48.
struct Entry
{
    QString image;
    QString drawing;
    QSize display;
    int scale = 1;
    // "-" leaves the drawing as read; any other text replaces every "currentColor" in it.
    QString ink;
    // "-" for none; otherwise sheet hands it to QColor's string constructor, and a name QColor
    // cannot parse also draws no backdrop.
    QString backdrop;
    QSize pixels() const { return display * scale; }
};

// Writes the message to stderr and returns 1, so every mode can hand its result straight back as
// the exit status.
int fail(const QString &message)
{
    std::fprintf(stderr, "svgrender: %s\n", qPrintable(message));
    return 1;
}

// Returns every entry or nothing: the first bad line stops the read and sets error to "path:line:
// expected ...", so no partial manifest reaches render or sheet. A file with no image lines gives
// an empty list, which is not an error.
std::optional<QList<Entry>> readManifest(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = path + QLatin1String(": ") + file.errorString();
        return std::nullopt;
    }
    QList<Entry> entries;
    // Counts every line, blank and comment lines too, so the number in an error matches the line
    // in the file.
    int lineNumber = 0;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        ++lineNumber;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The line is already trimmed, so splitting on runs of whitespace yields no empty fields.
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")));
        // value(2) gives an empty string when there are fewer than three fields, so this split is
        // safe to make; "24x24" splits into two parts, "24" and "24x24x2" do not.
        const QStringList size = fields.value(2).split(QLatin1Char('x'));
        Entry e;
        // The flags start false, so a line with the wrong field count fails the check below even
        // though e keeps its defaults.
        bool widthOk = false, heightOk = false, scaleOk = false;
        if (fields.size() == 6 && size.size() == 2) {
            e = {fields[0],
                 fields[1],
                 QSize(size[0].toInt(&widthOk), size[1].toInt(&heightOk)),
                 fields[3].toInt(&scaleOk),
                 fields[4],
                 fields[5]};
        }
        // pixels().isEmpty() also rejects a zero or negative width, height or scale, e.g. "0x24"
        // or a scale of 0, which toInt accepts.
        if (!widthOk || !heightOk || !scaleOk || e.pixels().isEmpty()) {
            *error = QStringLiteral("%1:%2: expected <image> <drawing> <W>x<H> <scale> <ink> <backdrop>")
                         .arg(path)
                         .arg(lineNumber);
            return std::nullopt;
        }
        entries.append(e);
    }
    return entries;
}

// Reads the whole file, substitutes the ink in the raw bytes, then paints the drawing scaled onto
// a transparent image of exactly size.
std::optional<QImage> renderDrawing(const QString &path, const QString &ink, QSize size, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + QLatin1String(": ") + file.errorString();
        return std::nullopt;
    }
    QByteArray svg = file.readAll();
    // icon always passes "-", so icons keep the drawing's own colours.
    if (ink != QLatin1String("-"))
        svg.replace("currentColor", ink.toLatin1());
    // Built from the edited bytes rather than from the path, so the substituted colour is what
    // gets parsed.
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) {
        *error = path + QLatin1String(": not a drawing Qt Svg can read");
        return std::nullopt;
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(image.rect()));
    // The painter must finish before the image is converted and returned.
    painter.end();
    // Returned as straight, not premultiplied, ARGB32; both the PNG files and the icon's PNG
    // payloads are saved from this.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Renders entries in manifest order and stops at the first failure; PNGs already written stay.
// Paths are joined with "/" and the output folder is not created here.
int render(const QString &manifest, const QString &drawings, const QString &output)
{
    QString error;
    const auto entries = readManifest(manifest, &error);
    if (!entries)
        return fail(error);
    for (const Entry &e : *entries) {
        const auto image = renderDrawing(drawings + QLatin1Char('/') + e.drawing, e.ink, e.pixels(), &error);
        if (!image)
            return fail(error);
        const QString target = output + QLatin1Char('/') + e.image;
        if (!image->save(target, "PNG"))
            return fail(target + QLatin1String(": cannot write"));
    }
    return 0;
}

// Little-endian: 0x1234 becomes the bytes 0x34, 0x12.
void put16(QByteArray &out, int v)
{
    out.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
}

// Low half first, so all four bytes come out little-endian.
void put32(QByteArray &out, int v)
{
    put16(out, v & 0xffff);
    put16(out, (v >> 16) & 0xffff);
}

// An icon file of PNG images, one per side; Qt and every current desktop read that form.
int icon(const QString &drawing, const QString &output, const QStringList &sides)
{
    // Parallel lists: pngs[i] was rendered at sizes[i].
    QList<QByteArray> pngs;
    QList<int> sizes;
    for (const QString &text : sides) {
        bool ok = false;
        const int side = text.toInt(&ok);
        // The cap is 256 because a directory entry holds the side in one byte, with 0 standing for
        // 256.
        if (!ok || side < 1 || side > 256)
            return fail(QLatin1String("icon side must be 1 to 256: ") + text);
        QString error;
        const auto image = renderDrawing(drawing, QStringLiteral("-"), QSize(side, side), &error);
        if (!image)
            return fail(error);
        QByteArray png;
        // Each PNG is encoded into memory so its length is known before the directory is written.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image->save(&buffer, "PNG");
        pngs.append(png);
        sizes.append(side);
    }
    QByteArray ico;
    // Six-byte header: reserved 0, type 1, image count.
    put16(ico, 0);
    put16(ico, 1); // icon
    put16(ico, int(pngs.size()));
    // The first image starts after the header and one 16-byte directory entry per image; three
    // sides give 6 + 48 = 54.
    int offset = 6 + 16 * int(pngs.size());
    for (int i = 0; i < pngs.size(); ++i) {
        const char side = char(sizes[i] == 256 ? 0 : sizes[i]); // 0 stands for 256
        // Width, height, palette size 0, reserved 0.
        ico.append(side).append(side).append(char(0)).append(char(0));
        put16(ico, 1);  // colour planes
        put16(ico, 32); // bits per pixel
        put32(ico, int(pngs[i].size()));
        put32(ico, offset);
        // Each payload follows the previous one, and they are appended below in the same order, so
        // these offsets hold.
        offset += int(pngs[i].size());
    }
    for (const QByteArray &png : pngs)
        ico.append(png);
    QFile file(output);
    // A short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly) || file.write(ico) != ico.size())
        return fail(output + QLatin1String(": cannot write"));
    return 0;
}

// Every image on the window's colour, at display size and at twice that, each on the surface the
// pages put under it, named below.
int sheet(const QString &manifest, const QString &images, const QString &output)
{
    QString error;
    const auto entries = readManifest(manifest, &error);
    if (!entries)
        return fail(error);
    // Sheet width in pixels, the space around and between cells, the space inside a cell, and the
    // height of the name line.
    const int width = 2480, margin = 24, pad = 12, label = 22;
    struct Tile
    {
        QImage image;
        QString name;
        QColor backdrop;
        QSize display;
        // cell is the tile's rectangle on the sheet; beside says whether the twice-size copy sits
        // to the right of the display-size one.
        QRect cell;
        bool beside;
    };
    QList<Tile> tiles;
    // at is the top-left of the next cell; rowHeight is the tallest cell so far in the current
    // row, used to place the next row.
    QPoint at(margin, margin);
    int rowHeight = 0;
    for (const Entry &e : *entries) {
        QImage image(images + QLatin1Char('/') + e.image);
        if (image.isNull())
            return fail(images + QLatin1Char('/') + e.image + QLatin1String(": cannot read"));
        const QColor backdrop = e.backdrop == QLatin1String("-") ? QColor() : QColor(e.backdrop);
        // The twice-size copy goes beside the display-size one, or below it where the row is too narrow.
        const QSize d = e.display;
        // Beside needs 3w + 4 pad within 2480 - 48 = 2432 pixels, which holds up to a display
        // width of 794; a 64-wide image takes 240.
        const bool beside = d.width() * 3 + 4 * pad <= width - 2 * margin;
        // Beside: three display widths across and the copy's double height down; below: two widths
        // across and three heights down; both add the name line.
        QSize cellSize = beside ? QSize(d.width() * 3 + 4 * pad, d.height() * 2 + 2 * pad + label)
                                : QSize(d.width() * 2 + 2 * pad, d.height() * 3 + 4 * pad + label);
        cellSize.setWidth(qMax(cellSize.width(), 210)); // room for the name
        // Wraps when the cell would cross the right margin, but never for the first cell of a row,
        // so a cell wider than the sheet gets a row of its own rather than an empty row before it.
        if (at.x() + cellSize.width() > width - margin && at.x() > margin) {
            at = QPoint(margin, at.y() + rowHeight + margin);
            rowHeight = 0;
        }
        tiles.append({image, e.image, backdrop, d, QRect(at, cellSize), beside});
        at.rx() += cellSize.width() + margin;
        rowHeight = qMax(rowHeight, cellSize.height());
    }
    // The height follows the last row; with no entries the sheet is 2480 by 48.
    QImage out(width, at.y() + rowHeight + margin, QImage::Format_ARGB32_Premultiplied);
    out.fill(QColor(0x09, 0x0b, 0x19));
    QPainter p(&out);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Fonts need the QGuiApplication that main creates, on the offscreen platform, for this mode.
    QFont font(QStringLiteral("Sans"));
    font.setPixelSize(13);
    p.setFont(font);
    for (const Tile &t : tiles) {
        // The PNG of display times scale pixels is drawn into display-size and twice-size
        // rectangles, so a scale-2 image shows at half and at full resolution.
        const QRect small(t.cell.topLeft() + QPoint(pad, pad), t.display);
        const QPoint next =
            t.beside ? small.topRight() + QPoint(2 * pad, 0) : small.bottomLeft() + QPoint(0, 2 * pad);
        const QRect big(next, t.display * 2);
        for (const QRect &r : {small, big}) {
            if (t.backdrop.isValid()) {
                QPainterPath path;
                // The backdrop reaches pad / 2 = 6 pixels past each side of the image, with
                // corners of radius 8.
                path.addRoundedRect(QRectF(r).adjusted(-pad / 2, -pad / 2, pad / 2, pad / 2), 8, 8);
                p.fillPath(path, t.backdrop);
            }
            p.drawImage(r, t.image);
        }
        p.setPen(QColor(0x9a, 0xa0, 0xb4));
        // The name line sits pad below the larger copy and gives the PNG's pixel size, not the
        // display size.
        p.drawText(QRect(t.cell.left() + pad, big.bottom() + pad, t.cell.width(), label),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("%1  %2x%3").arg(t.name).arg(t.image.width()).arg(t.image.height()));
    }
    p.end();
    if (!out.save(output, "PNG"))
        return fail(output + QLatin1String(": cannot write"));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const QString mode = args.value(0);
    // render and sheet take exactly three operands; ico takes two plus at least one side, so icon
    // never writes an icon with no images.
    if (mode == QLatin1String("render") && args.size() == 4) {
        QCoreApplication app(argc, argv);
        return render(args[1], args[2], args[3]);
    }
    if (mode == QLatin1String("ico") && args.size() >= 4) {
        QCoreApplication app(argc, argv);
        return icon(args[1], args[2], args.mid(3));
    }
    if (mode == QLatin1String("sheet") && args.size() == 4) {
        // The sheet's names need fonts, so a GUI application, but no screen.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return sheet(args[1], args[2], args[3]);
    }
    // Any other mode or argument count prints the usage and exits with 1.
    return fail(QStringLiteral("usage: svgrender render <images.txt> <svg folder> <output folder> | "
                               "ico <drawing.svg> <output.ico> <side>... | "
                               "sheet <images.txt> <image folder> <output.png>"));
}
