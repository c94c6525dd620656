// The stand-in library preloaded into a program that links the system's hidapi, its devices served
// by the device emulator program: what later end-to-end runs of the application rely on.

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A child process read line by line.
class Child
{
public:
    // The constructor starts the process right away and does not wait for it or check that it
    // started. A program that never starts shows up only as empty results from waitForLine.
    // Standard output and standard error are kept apart so waitForLine reads only standard output,
    // while standard error stays buffered for readAllStandardError.
    Child(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        process.setProgram(program);
        process.setArguments(args);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start();
    }
    // A child that is still running, for example after a failed check, is killed and given up to 3
    // s to end, so no emulator or probe outlives its test. A child that has already exited is left
    // alone.
    ~Child()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }

    // The next line that matches, skipping others; empty when none came in time.
    QString waitForLine(const QRegularExpression &re, int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            // Lines buffered by an earlier call are searched before anything new is read. Each
            // line taken is appended to seen, match or not, for failure messages. Lines that do
            // not match are dropped for good.
            while (!pending.isEmpty()) {
                const QString line = pending.takeFirst();
                seen << line;
                if (re.match(line).hasMatch())
                    return line;
            }
            // The deadline is checked only after the buffer is drained, so a matching line that is
            // already buffered is still returned once the time is up.
            if (t.elapsed() > timeoutMs)
                return {};
            // Polls in steps of 50 ms. chopped(1) removes the newline that readLine keeps, so each
            // complete line is taken without its '\n'.
            if (process.canReadLine() || process.waitForReadyRead(50)) {
                while (process.canReadLine())
                    pending << QString::fromUtf8(process.readLine()).chopped(1);
            } else if (process.state() == QProcess::NotRunning) {
                const QByteArray rest = process.readAllStandardOutput();
                if (rest.isEmpty())
                    return {};
                pending << QString::fromUtf8(rest).split('\n', Qt::SkipEmptyParts);
            }
        }
    }
    // Appends the newline that the line-based command readers need, then waits up to 3 s for the
    // bytes to be handed over.
    void write(const QString &line)
    {
        process.write((line + "\n").toUtf8());
        process.waitForBytesWritten(3000);
    }

    // Public so tests can kill the child, close its input, and read its exit status and standard
    // error.
    QProcess process;
    // Lines read from the child but not yet examined by waitForLine.
    QStringList pending;
    // Every line examined so far, in order, joined into failure messages such as the one after the
    // first arrival check.
    QStringList seen;
};

// Escapes the text and anchors both ends, so braces and dots in JSON are taken literally and only
// a whole line matches. For example, exactly("ready") does not match "ready now".
QRegularExpression exactly(const QString &line)
{
    return QRegularExpression("^" + QRegularExpression::escape(line) + "$");
}

} // namespace

// Each test gets a fresh temporary directory and emulator. The probe is started only when a test
// calls startProbe, and it is destroyed before the emulator.
class EmulatedBusTest final : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // The socket lives inside the temporary directory, so parallel or leftover runs cannot
        // share it.
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        socket = dir->filePath("bus.sock");
        // --stdin lets command() drive the emulator through its standard input. --socket names
        // where the preloaded library connects.
        emulator = std::make_unique<Child>(HIDSIM_EMULATOR, QStringList{"--stdin", "--socket", socket},
                                           QProcessEnvironment::systemEnvironment());
        // No test sends anything until the emulator reports READY with exactly this socket path.
        QCOMPARE(emulator->waitForLine(QRegularExpression("^READY ")), "READY " + socket);
    }
    void cleanup()
    {
        // The probe is destroyed first, so its connections are gone before the emulator is asked
        // to end.
        probe.reset();
        if (emulator) {
            // End of input ends the emulator, which removes its socket.
            emulator->process.closeWriteChannel();
            QVERIFY(emulator->process.waitForFinished(3000));
            QVERIFY(!QFile::exists(socket));
        }
        emulator.reset();
        // The directory goes last, once the emulator has exited and removed its socket.
        dir.reset();
    }

    void deviceArrivesAndTalksThroughThePreloadedStandIn()
    {
        const QString json = R"({"uuid":"e2e-a","pid":"p1","mcu_ver":"1.0","sub_ver":"2"})";
        // The device is added at a fixed path before the probe starts, so it is present when the
        // probe first looks.
        QCOMPARE(command("add-at /dev/emu-a " + json), QStringList{"ok /dev/emu-a"});
        startProbe();
        QVERIFY2(!probe->waitForLine(exactly("arrived /dev/emu-a " + json)).isEmpty(),
                 qPrintable(probe->seen.join('\n')));
        // One frame has reached the emulator before any write from the test: the probe's query,
        // which came before the arrival line.
        QCOMPARE(command("frames /dev/emu-a"), (QStringList{"0055AA0001000000", "ok 1"}));

        probe->write("bool /dev/emu-a 20 1");
        // The probe's bool write is the second frame. wait-frames blocks until the emulator has
        // counted 2.
        QCOMPARE(command("wait-frames /dev/emu-a 2"), QStringList{"ok 2"});
        QCOMPARE(command("frames /dev/emu-a").at(1), QString("0055AA00060005140100010121"));
        QVERIFY(!probe->waitForLine(exactly("data /dev/emu-a 20 true")).isEmpty());

        // A report the device sends on its own.
        QCOMPARE(command("frame /dev/emu-a 07 1E04000180"), QStringList{"ok"});
        // In the unit layout that unit() in the other test file builds, 1E04000180 is data point
        // 30, type 4, length 1, value 0x80. The probe prints this as the signed value -128.
        QVERIFY(!probe->waitForLine(exactly("data /dev/emu-a 30 -128")).isEmpty());

        // A second device plugged in while the program runs, then the first one unplugged.
        QCOMPARE(command(R"(add {"uuid":"e2e-b"})"), QStringList{"ok /dev/hidsim0"});
        QVERIFY(!probe->waitForLine(exactly(R"(arrived /dev/hidsim0 {"uuid":"e2e-b"})")).isEmpty());
        QCOMPARE(command("unplug /dev/emu-a"), QStringList{"ok"});
        QVERIFY(!probe->waitForLine(exactly("removed /dev/emu-a")).isEmpty());

        probe->write("reset /dev/hidsim0 1");
        // The probe reports the removal in response to its own reset, ahead of the emulator's
        // counters. Those counters then show two frames, one reset and no open handle.
        QVERIFY(!probe->waitForLine(exactly("removed /dev/hidsim0")).isEmpty());
        QCOMPARE(command("wait-frames /dev/hidsim0 2"), QStringList{"ok 2"});
        QCOMPARE(command("resets /dev/hidsim0"), QStringList{"ok 1"});
        QCOMPARE(command("wait-handles /dev/hidsim0 0"), QStringList{"ok 0"});

        probe->write("quit");
        QVERIFY(probe->process.waitForFinished(5000));
        QCOMPARE(probe->process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe->process.exitCode(), 0);
    }

    // The program ends with no event loop after the device manager goes: its scan and read threads
    // still end and are released before the application object is gone, not during the process's
    // teardown (where their last log lines would meet a logger already taken down).
    void quitReleasesEveryThreadBeforeTheApplicationGoes()
    {
        // Here stderr is read only after the probe has exited, so it holds every log line the
        // probe wrote, including the destructor lines of both workers.
        QCOMPARE(command(R"(add-at /dev/emu-q {"uuid":"q"})"), QStringList{"ok /dev/emu-q"});
        startProbe();
        QVERIFY(!probe->waitForLine(exactly(R"(arrived /dev/emu-q {"uuid":"q"})")).isEmpty());
        probe->write("quit");
        QVERIFY(probe->process.waitForFinished(10000));
        QCOMPARE(probe->process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe->process.exitCode(), 0);
        const QString log = QString::fromUtf8(probe->process.readAllStandardError());
        QVERIFY2(log.contains("~HIDThread"), qPrintable(log));
        QVERIFY2(log.contains("~HIDReceive"), qPrintable(log));
        // After a normal quit, the emulator must also see every handle of the device closed.
        QCOMPARE(command("wait-handles /dev/emu-q 0"), QStringList{"ok 0"});
    }

    // The probe is killed without warning. The emulator's handle count for the device must still
    // fall to 0 within 3 s.
    void aProgramThatDiesLeavesNoHandleOpen()
    {
        QCOMPARE(command("add-at /dev/emu-k {}"), QStringList{"ok /dev/emu-k"});
        startProbe();
        QVERIFY(!probe->waitForLine(exactly("arrived /dev/emu-k {}")).isEmpty());
        QCOMPARE(command("handles /dev/emu-k"), QStringList{"ok 1"});
        probe->process.kill();
        QVERIFY(probe->process.waitForFinished(3000));
        QCOMPARE(command("wait-handles /dev/emu-k 0 3000"), QStringList{"ok 0"});
    }

    void withoutTheEmulatorTheProgramSeesNoDevice()
    {
        QCOMPARE(command("add-at /dev/emu-n {}"), QStringList{"ok /dev/emu-n"});
        // The probe is pointed at a socket path that nobody listens on. For 1.5 s it must report
        // no arrival or removal, and it must still be running.
        startProbe(dir->filePath("nobody-listens.sock"));
        QVERIFY(probe->waitForLine(QRegularExpression("^(arrived|removed) "), 1500).isEmpty());
        QCOMPARE(probe->process.state(), QProcess::Running);
    }

    void commandsFromAnotherProcess()
    {
        QProcess send;
        // In --send mode, each --send is one command sent over the socket, and each answer goes to
        // standard output.
        send.start(HIDSIM_EMULATOR, {"--socket", socket, "--send", "add-at /dev/emu-s {\"uuid\": \"s 1\"}",
                                     "--send", "silent /dev/emu-s on", "--send", "list"});
        QVERIFY(send.waitForFinished(5000));
        QCOMPARE(send.exitCode(), 0);
        const QStringList lines =
            QString::fromUtf8(send.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // The list line gives path, vendor:product in hex, state, silent flag, counters and the
        // JSON exactly as sent, spaces included. The final ok counts the devices listed.
        QCOMPARE(lines, (QStringList{"ok /dev/emu-s", "ok",
                                     "/dev/emu-s 8888:171e plugged silent handles=0 frames=0 resets=0 "
                                     "dropped=0 json={\"uuid\": \"s 1\"}",
                                     "ok 1"}));

        // An error answer makes the sender exit with code 1 and print the error line as is.
        send.start(HIDSIM_EMULATOR, {"--socket", socket, "--send", "unplug /dev/emu-none"});
        QVERIFY(send.waitForFinished(5000));
        QCOMPARE(send.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(send.readAllStandardOutput()),
                 QString("error no such device: /dev/emu-none\n"));
    }

    // Rows give a malformed line and the beginning of the error the emulator must answer with.
    // Lines that name /dev/emu-ok refer to the device the test adds first.
    void malformedCommandsAreRefused_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("error");
        QTest::newRow("add, JSON cut short") << "add {not json"
                                             << "error product information not JSON";
        QTest::newRow("add, JSON not an object") << "add [1,2]"
                                                 << "error product information not a JSON object";
        QTest::newRow("add-at, JSON cut short") << R"(add-at /dev/emu-m {"uuid":"m")"
                                                << "error product information not JSON";
        QTest::newRow("json, not JSON") << "json /dev/emu-ok uuid=1"
                                        << "error product information not JSON";
        QTest::newRow("wait-frames, count not a number") << "wait-frames /dev/emu-ok many"
                                                         << "error usage";
        QTest::newRow("wait-handles, time not a number") << "wait-handles /dev/emu-ok 0 soon"
                                                         << "error usage";
        QTest::newRow("report, not hex") << "report /dev/emu-ok 0g"
                                         << "error bad command";
        QTest::newRow("silent, neither on nor off") << "silent /dev/emu-ok maybe"
                                                    << "error bad command";
        QTest::newRow("unknown verb") << "plugin /dev/emu-ok"
                                      << "error bad command";
    }
    // Each row first adds /dev/emu-ok with known JSON. The bad command must then get a single
    // error line and leave the device list exactly as before.
    void malformedCommandsAreRefused()
    {
        QFETCH(QString, line);
        QFETCH(QString, error);
        const QString json = R"({"uuid":"ok"})";
        QCOMPARE(command("add-at /dev/emu-ok " + json), QStringList{"ok /dev/emu-ok"});
        const QStringList answer = command(line);
        // Exactly one answer line is allowed, so an ok or partial output before the error also
        // fails.
        QCOMPARE(answer.size(), 1);
        QVERIFY2(answer[0].startsWith(error), qPrintable(answer[0]));
        // Nothing changed: no new device, the product information as it was.
        QCOMPARE(command("list"), (QStringList{"/dev/emu-ok 8888:171e plugged handles=0 frames=0 resets=0 "
                                               "dropped=0 json=" +
                                                   json,
                                               "ok 1"}));
    }

private:
    // One command to the emulator through its standard input; its answer lines, the last "ok"/"error".
    QStringList command(const QString &line)
    {
        // The command goes in as one line, and every following output line is collected until one
        // starts with ok or error.
        emulator->write(line);
        QStringList answer;
        for (;;) {
            // Takes any line. The 10 s limit covers commands such as wait-frames that block inside
            // the emulator.
            const QString l = emulator->waitForLine(QRegularExpression(".*"), 10000);
            // A timeout or an emulator that has exited yields a null line. The marker appended
            // here then appears in the QCOMPARE failure output.
            if (l.isNull())
                return answer << "(no answer)";
            answer << l;
            if (l.startsWith("ok") || l.startsWith("error"))
                return answer;
        }
    }

    void startProbe(const QString &socketPath = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", HIDSIM_LIBRARY);
        env.insert("HIDSIM_SOCKET", socketPath.isEmpty() ? socket : socketPath);
        probe = std::make_unique<Child>(DEVICELINK_PROBE, QStringList{}, env);
        // Tests go on only after the probe prints ready.
        QVERIFY(!probe->waitForLine(exactly("ready")).isEmpty());
    }

    std::unique_ptr<QTemporaryDir> dir;
    QString socket;
    // Both children are owned here so that cleanup can end them in the right order: probe first,
    // then emulator.
    std::unique_ptr<Child> emulator, probe;
};

QTEST_GUILESS_MAIN(EmulatedBusTest)
#include "tst_emulatedbus.moc"
