#include "Entry.h"
#include "TerminationSignals.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Windows gives every user a temporary folder of their own, and the single-instance guard names its
// segment and socket after that folder. Here /tmp is shared by all users, so one user's running
// instance would keep every other user's program from starting; the user's runtime folder is theirs
// alone. A temporary folder chosen explicitly is left as it is.
void useOwnTemporaryFolder()
{
    const char *chosen = std::getenv("TMPDIR");
    if (chosen && *chosen)
        return;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info;
    if (!runtime || !*runtime || ::stat(runtime, &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid())
        return;
    ::setenv("TMPDIR", runtime, 1);
}

} // namespace

// The arguments already arrive as 8-bit strings here; nothing to convert.
int main(int argc, char *argv[])
{
    // Before anything starts a thread: every thread inherits the signals held back.
    TerminationSignals::holdBack();
    useOwnTemporaryFolder();
    return qMain(argc, argv);
}
