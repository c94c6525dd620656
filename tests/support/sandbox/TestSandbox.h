#pragma once

// A throw-away per-user area for a whole test process: HOME and the XDG folders are set before the
// process starts, so that also paths fixed while statics are initialised (the plugin loader's
// fingerprint list) lie inside it.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace testsandbox {

inline constexpr char kSandboxVariable[] = "HALVARUNE_TEST_SANDBOX";

inline QString sandboxRoot()
{
    return qEnvironmentVariable(kSandboxVariable);
}

// Runs this executable again with HOME and the XDG folders in a fresh temporary folder and returns
// its exit status, or -1 when this process already is that run. The folders must be set before the
// process starts: the plugin fingerprint list's path is fixed while statics are initialised.
inline int runInSandbox(char **argv)
{
    if (qEnvironmentVariableIsSet(kSandboxVariable))
        return -1;
    QTemporaryDir area(QDir::tempPath() + QStringLiteral("/halvarune-test-XXXXXX"));
    if (!area.isValid()) {
        std::fprintf(stderr, "cannot create the test's per-user area\n");
        return 1;
    }
    const QString root = area.path();
    const struct
    {
        const char *variable;
        const char *folder;
    } folders[] = {{"HOME", "home"},
                   {"XDG_DATA_HOME", "data"},
                   {"XDG_CONFIG_HOME", "config"},
                   {"XDG_CACHE_HOME", "cache"},
                   {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto &folder : folders) {
        const QString path = root + QLatin1Char('/') + QLatin1String(folder.folder);
        QDir().mkpath(path);
        qputenv(folder.variable, QFile::encodeName(path));
    }
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv(kSandboxVariable, QFile::encodeName(root));

    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    if (child < 0)
        return 1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace testsandbox
