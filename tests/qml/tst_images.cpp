// The images the module's pages name: each is in the module's resources where the pages' relative
// paths lead, fits the place it is shown in, is drawn (not blank), and a hovered icon stands out from
// its resting one on the window's background.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtTest>

#include <memory>

namespace {

const QString resourceFolder = QStringLiteral(":/qt/qml/assets/image/");
const QColor windowColour(0x09, 0x0b, 0x19);

// The brightest pixel of the image laid over the window's colour, as the user would see it.
int brightestOnWindow(const QImage &source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    int brightest = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int a = qAlpha(row[x]);
            const auto over = [a](int fg, int bg) { return (fg * a + bg * (255 - a)) / 255; };
            const QColor seen(over(qRed(row[x]), windowColour.red()),
                              over(qGreen(row[x]), windowColour.green()),
                              over(qBlue(row[x]), windowColour.blue()));
            brightest = qMax(brightest, qGray(seen.rgb()));
        }
    }
    return brightest;
}

} // namespace

class ImagesTest final : public QObject
{
    Q_OBJECT
private slots:
    void imageInResources_data();
    void imageInResources();
    void hoveredStandsOut_data();
    void hoveredStandsOut();
    void pagePathLoads_data();
    void pagePathLoads();
};

void ImagesTest::imageInResources_data()
{
    // display: the size a page shows the image at; pixels: a size it must have exactly, else it is at
    // least twice the display size in both directions, in the display size's proportions.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("display");
    QTest::addColumn<QSize>("pixels");
    for (const char *icon : {"home", "add", "message", "system", "minimize", "systemClose"}) {
        for (const char *state : {"Check", "Default"}) {
            const QString name = QStringLiteral("%1%2.png").arg(icon, state);
            QTest::newRow(qPrintable(name)) << name << QSize(16, 16) << QSize();
        }
    }
    for (const char *name : {"defView1.png", "hovView1.png", "defView2.png", "hovView2.png"})
        QTest::newRow(name) << name << QSize(24, 24) << QSize();
    QTest::newRow("moreCheck") << "moreCheck.png" << QSize(32, 32) << QSize();
    QTest::newRow("moreDefault") << "moreDefault.png" << QSize(32, 32) << QSize();
    QTest::newRow("down_arrows") << "down_arrows.png" << QSize(14, 14) << QSize(32, 32);
    QTest::newRow("helptop") << "helptop.png" << QSize(30, 30) << QSize();
    QTest::newRow("helpdown") << "helpdown.png" << QSize(30, 30) << QSize();
    // A file per density; Qt takes the @2x file on a screen of twice the density.
    const struct
    {
        const char *name;
        QSize display;
    } perDensity[] = {{"closeCheck", {24, 24}},      {"closeDefault", {24, 24}},
                      {"titleBackground", {1180, 64}}, {"vitta", {1180, 2}},
                      {"background", {1000, 460}},     {"big_highlight", {334, 190}},
                      {"small_highlight", {334, 152}}};
    for (const auto &image : perDensity) {
        QTest::newRow(image.name) << QString(image.name) + ".png" << image.display << image.display;
        QTest::newRow(qPrintable(QString(image.name) + "@2x"))
            << QString(image.name) + "@2x.png" << image.display << image.display * 2;
    }
    QTest::newRow("logo_transparent") << "logo_transparent.png" << QSize(100, 100) << QSize();
    QTest::newRow("third-party") << "third-party.png" << QSize(150, 150) << QSize();
}

void ImagesTest::imageInResources()
{
    QFETCH(QString, name);
    QFETCH(QSize, display);
    QFETCH(QSize, pixels);
    const QImage image = QImage(resourceFolder + name).convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(!image.isNull(), qPrintable(resourceFolder + name));

    if (pixels.isValid()) {
        QCOMPARE(image.size(), pixels);
    } else {
        QVERIFY2(image.width() >= 2 * display.width() && image.height() >= 2 * display.height(),
                 qPrintable(QStringLiteral("%1x%2").arg(image.width()).arg(image.height())));
        const double shape =
            double(image.width()) / image.height() / (double(display.width()) / display.height());
        QVERIFY2(qAbs(shape - 1.0) < 0.02, qPrintable(QString::number(shape)));
    }

    // Drawn: some pixel at least half opaque, and not one flat colour.
    bool opaque = false, varied = false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            opaque = opaque || qAlpha(p) >= 128;
            varied = varied || p != first;
        }
    }
    QVERIFY(opaque);
    QVERIFY(varied);
}

void ImagesTest::hoveredStandsOut_data()
{
    QTest::addColumn<QString>("hovered");
    QTest::addColumn<QString>("resting");
    for (const char *icon : {"home", "add", "message", "system", "minimize", "systemClose", "more", "close"})
        QTest::newRow(icon) << QStringLiteral("%1Check.png").arg(icon)
                            << QStringLiteral("%1Default.png").arg(icon);
    QTest::newRow("View1") << "hovView1.png"
                           << "defView1.png";
    QTest::newRow("View2") << "hovView2.png"
                           << "defView2.png";
}

void ImagesTest::hoveredStandsOut()
{
    QFETCH(QString, hovered);
    QFETCH(QString, resting);
    const int bright = brightestOnWindow(QImage(resourceFolder + hovered));
    const int dim = brightestOnWindow(QImage(resourceFolder + resting));
    // Resting icons are plainly visible on the window, hovered ones plainly brighter.
    QVERIFY2(dim >= 100, qPrintable(QString::number(dim)));
    QVERIFY2(bright >= dim + 40, qPrintable(QStringLiteral("%1 against %2").arg(bright).arg(dim)));
}

void ImagesTest::pagePathLoads_data()
{
    // page: a file of the module (its URL decides where relative paths lead); size: the Image's size
    // with no size set, in device-independent pixels; loaded: the pixels read for it on a screen of
    // density 1, times the density where the image has a file per density.
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("loaded");
    QTest::addColumn<bool>("perDensity");
    QTest::newRow("a page of the module")
        << "HomeUI.qml"
        << "../assets/image/background.png" << QSize(1000, 460) << QSize(1000, 460) << true;
    QTest::newRow("a page in a subfolder")
        << "components/CustomComboBox.qml"
        << "../../assets/image/down_arrows.png" << QSize(32, 32) << QSize(32, 32) << false;
    QTest::newRow("a page two folders down")
        << "platformSet/HelpCenter/ReplyRectangle.qml"
        << "../../../assets/image/helptop.png" << QSize(60, 60) << QSize(60, 60) << false;
    QTest::newRow("the dialog's close button, at its own size")
        << "deviceMoreSet/DeviceMoreSet.qml"
        << "../../assets/image/closeCheck.png" << QSize(24, 24) << QSize(24, 24) << true;
    QTest::newRow("the built-in device image")
        << "DeviceListView.qml"
        << "../assets/image/third-party.png" << QSize(300, 300) << QSize(300, 300) << false;
}

void ImagesTest::pagePathLoads()
{
    QFETCH(QString, page);
    QFETCH(QString, source);
    QFETCH(QSize, size);
    QFETCH(QSize, loaded);
    QFETCH(bool, perDensity);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(QStringLiteral("import QtQuick\nImage { source: \"%1\" }").arg(source).toUtf8(),
                      QUrl(QStringLiteral("qrc:/qt/qml/QuorilanSync/") + page));
    const std::unique_ptr<QObject> image(component.create());
    QVERIFY2(image, qPrintable(component.errorString()));
    QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
    const QSize shown(qRound(image->property("implicitWidth").toReal()),
                      qRound(image->property("implicitHeight").toReal()));
    QCOMPARE(shown, size);
    const qreal density = perDensity ? qApp->devicePixelRatio() : 1.0;
    QCOMPARE(image->property("sourceSize").toSize(), loaded * density);
}

QTEST_MAIN(ImagesTest)
#include "tst_images.moc"
