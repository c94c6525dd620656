#include "AppSession.h"

#include <QtTest>

#include <memory>

// The harness's pointer and keyboard, as a Qt program on the private X server receives them: a bare
// window that prints every event it gets stands in for the program.
class InputTest final : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void clickArrivesWhereAimed_data();
    void clickArrivesWhereAimed();
    void dragIsPressMovesRelease();
    void keyArrivesAsItsKey_data();
    void keyArrivesAsItsKey();
    void typedTextArrivesWhole_data();
    void typedTextArrivesWhole();
    void shotWaitsForTheFirstFrame();

private:
    // The probe's event lines that start with `prefix`, in order.
    QStringList lines(const QString &prefix);
    void focusProbe();

    std::unique_ptr<AppSession> m_app;
    xcb_window_t m_window = XCB_WINDOW_NONE;
};

void InputTest::init()
{
    AppSession::Options options;
    options.program = QStringLiteral(INPUT_PROBE);
    m_app = std::make_unique<AppSession>(options);
    QString error;
    QVERIFY2(m_app->setUp(&error), qPrintable(error));
    QVERIFY(m_app->start());
    QVERIFY(m_app->waitForOutput("probe ready\n"));
    m_window = m_app->waitForWindow(QSize(400, 300));
    QVERIFY(m_window != XCB_WINDOW_NONE);
}

void InputTest::cleanup()
{
    m_app.reset();
}

QStringList InputTest::lines(const QString &prefix)
{
    QStringList result;
    for (const QString &line : QString::fromUtf8(m_app->output()).split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix))
            result.append(line);
    }
    return result;
}

// A click gives the probe the keyboard, as it would a user's window.
void InputTest::focusProbe()
{
    m_app->x().click(m_window, QPoint(200, 150));
    QVERIFY(m_app->waitForOutput("release button=1 buttons=0 at=200,150\n"));
}

void InputTest::clickArrivesWhereAimed_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("xButton");
    QTest::addColumn<int>("qtButton");
    QTest::newRow("left click near the top left corner") << QPoint(3, 4) << 1 << int(Qt::LeftButton);
    QTest::newRow("right click in the last pixel") << QPoint(399, 299) << 3 << int(Qt::RightButton);
    QTest::newRow("middle click in the middle") << QPoint(200, 150) << 2 << int(Qt::MiddleButton);
}

void InputTest::clickArrivesWhereAimed()
{
    QFETCH(QPoint, at);
    QFETCH(int, xButton);
    QFETCH(int, qtButton);
    m_app->x().click(m_window, at, xButton);
    const QString where = QStringLiteral("at=%1,%2").arg(at.x()).arg(at.y());
    QVERIFY(m_app->waitForOutput(
        QStringLiteral("release button=%1 buttons=0 %2\n").arg(qtButton).arg(where).toUtf8()));
    QCOMPARE(lines(QStringLiteral("press")),
             QStringList{QStringLiteral("press button=%1 buttons=%1 %2").arg(qtButton).arg(where)});
    QCOMPARE(lines(QStringLiteral("release")).size(), 1);
    QCOMPARE(m_app->x().pointer(), m_app->geometry(m_window).topLeft() + at);
}

void InputTest::dragIsPressMovesRelease()
{
    const QPoint from(50, 60);
    const QPoint to(210, 140);
    m_app->x().drag(m_window, from, to);
    QVERIFY(m_app->waitForOutput("release button=1 buttons=0 at=210,140\n"));
    QStringList events = lines(QStringLiteral("press"));
    QCOMPARE(events, QStringList{QStringLiteral("press button=1 buttons=1 at=50,60")});

    // Between press and release, only moves with the button held, along the line and in order; a
    // busy program may merge some, but it sees at least one and the last one at the end point.
    const QStringList all = QString::fromUtf8(m_app->output()).split(QLatin1Char('\n'));
    const int pressAt = int(all.indexOf(QStringLiteral("press button=1 buttons=1 at=50,60")));
    const int releaseAt = int(all.indexOf(QStringLiteral("release button=1 buttons=0 at=210,140")));
    QVERIFY(pressAt >= 0 && releaseAt > pressAt + 1);
    int lastX = from.x();
    for (int i = pressAt + 1; i < releaseAt; ++i) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^move button=0 buttons=1 at=(\\d+),(\\d+)$")).match(all.at(i));
        QVERIFY2(m.hasMatch(), qPrintable(all.at(i)));
        const int x = m.captured(1).toInt();
        const int y = m.captured(2).toInt();
        QVERIFY2(x > lastX, qPrintable(all.at(i)));
        QCOMPARE(y - from.y(), (x - from.x()) / 2);
        lastX = x;
    }
    QCOMPARE(lastX, to.x());
}

void InputTest::keyArrivesAsItsKey_data()
{
    QTest::addColumn<quint32>("keysym");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Return") << quint32(XK_Return) << QStringLiteral("key 0x1000004 text=-");
    QTest::newRow("Escape") << quint32(XK_Escape) << QStringLiteral("key 0x1000000 text=-");
    QTest::newRow("keypad Enter") << quint32(XK_KP_Enter) << QStringLiteral("key 0x1000005 text=-");
    QTest::newRow("BackSpace") << quint32(XK_BackSpace) << QStringLiteral("key 0x1000003 text=-");
    QTest::newRow("small letter") << quint32(XK_q) << QStringLiteral("key 0x51 text=q");
    QTest::newRow("capital letter, with Shift") << quint32(XK_Q) << QStringLiteral("key 0x51 text=Q");
}

void InputTest::keyArrivesAsItsKey()
{
    QFETCH(quint32, keysym);
    QFETCH(QString, expected);
    focusProbe();
    m_app->x().tapKey(keysym);
    QVERIFY(m_app->waitForOutput(expected.toUtf8() + '\n'));
    // Exactly one press of it and its release; Shift, when needed, came and went around it.
    QCOMPARE(lines(expected).size(), 1);
    QVERIFY(m_app->waitForOutput(
        QStringLiteral("keyup %1").arg(expected.section(QLatin1Char(' '), 1, 1)).toUtf8()));
    QVERIFY2(lines(QStringLiteral("key ")).size() == (keysym == XK_Q ? 2 : 1), m_app->output().constData());
}

void InputTest::typedTextArrivesWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("words, digits and punctuation") << QStringLiteral("Kitchen light 2, on!");
    QTest::newRow("Latin-1 letters") << QStringLiteral("Zürich Ørsted façade");
    QTest::newRow("characters off the keymap") << QStringLiteral("客厅灯 ★ 1");
}

void InputTest::typedTextArrivesWhole()
{
    QFETCH(QString, text);
    focusProbe();
    m_app->x().typeText(text);
    QString typed;
    const auto collect = [&] {
        typed.clear();
        for (const QString &line : lines(QStringLiteral("key "))) {
            const QString chunk = line.section(QStringLiteral("text="), 1);
            if (chunk != QLatin1String("-"))
                typed += chunk;
        }
        return typed == text;
    };
    QVERIFY2(AppSession::waitFor(collect), qPrintable(typed));
}

// A new window shows what lay beneath it until it draws, which on a loaded machine can keep still for
// longer than a shot's settling time: the shot waits for the window's own first frame.
void InputTest::shotWaitsForTheFirstFrame()
{
    QVERIFY(m_app->quit());
    QVERIFY(m_app->start({QStringLiteral("--first-frame-after"), QStringLiteral("3000")}));
    const xcb_window_t window = m_app->waitForWindow(QSize(400, 300));
    QVERIFY(window != XCB_WINDOW_NONE);
    const QImage shot = m_app->shot(window, QStringLiteral("harness-late-first-frame"));
    QVERIFY(!shot.isNull());
    QCOMPARE(shot.pixel(200, 150), qRgb(0x20, 0x60, 0xa0));
    QCOMPARE(shot.pixel(0, 0), qRgb(0x20, 0x60, 0xa0));
}

QTEST_MAIN(InputTest)
#include "tst_e2e_input.moc"
