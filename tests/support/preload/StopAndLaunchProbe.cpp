// Loaded into the real program by tests (LD_PRELOAD) to hold its stop at a
// known point for as long as a test likes, and to tell when a launch has met
// a running instance: a stop that takes seconds on a busy machine (many
// files, a JACK library slow to let go), and a launch that comes during it,
// made certain.
//
// "remote-control.json" is written by the stop alone, after the other files
// and before the MIDI layer and JACK stop. While the file named by
// TAVRIN_TEST_HOLD_STOP exists, putting it in place waits; as the wait
// begins, "<that name>.held" is made, so the test knows the stop is under
// way. The wait ends when the test removes the file (or after a minute).
//
// The file named by TAVRIN_TEST_MARK_HELD_LOCK is made when the program
// finds the single-instance lock held by another process.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

bool EndsWith(const char* text, const char* end)
{
    const size_t length = strlen(text);
    const size_t endLength = strlen(end);
    return length >= endLength && strcmp(text + length - endLength, end) == 0;
}

bool Exists(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0;
}

void Touch(const char* path)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
}

} // namespace

extern "C" int rename(const char* from, const char* to)
{
    using Rename = int (*)(const char*, const char*);
    static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    const char* hold = getenv("TAVRIN_TEST_HOLD_STOP");
    if (hold != nullptr && to != nullptr && EndsWith(to, "/remote-control.json") && Exists(hold)) {
        Touch((std::string(hold) + ".held").c_str());
        for (int waited = 0; waited < 6000 && Exists(hold); ++waited)
            usleep(10000);
    }
    return real(from, to);
}

extern "C" int flock(int fd, int operation)
{
    using Flock = int (*)(int, int);
    static const Flock real = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
    const int result = real(fd, operation);
    const char* mark = getenv("TAVRIN_TEST_MARK_HELD_LOCK");
    if (result != 0 && errno == EWOULDBLOCK && mark != nullptr) {
        const int error = errno;
        char link[64];
        char target[4096] = {};
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        if (readlink(link, target, sizeof target - 1) > 0 && EndsWith(target, "/tavrin-pro.lock"))
            Touch(mark);
        errno = error;
    }
    return result;
}
