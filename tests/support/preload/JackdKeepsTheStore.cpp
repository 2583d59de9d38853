// Loaded into the tests' jackd (LD_PRELOAD). jackd keeps port metadata in one
// store per user (/dev/shm/jack_db-<uid>), shared by every server of that
// user, and deletes it as it stops, also while other servers of the user
// still use it: a test server that stops would wipe the metadata of the
// user's own JACK session (pretty names of hardware ports, port groups).
// Here a stopping server deletes the store only when no other jackd of the
// user runs, as the last one out.
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool InTheStore(const char* path)
{
    static const char kStore[] = "/dev/shm/jack_db-";
    return path != nullptr && strncmp(path, kStore, sizeof kStore - 1) == 0;
}

// Whether a jackd of this user other than this one runs (a zombie does not).
bool AnotherServerRuns()
{
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return true; // when in doubt, keep it
    const pid_t self = getpid();
    const uid_t user = getuid();
    bool found = false;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid == self)
            continue;
        char path[64];
        snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        struct stat info {};
        if (stat(path, &info) != 0 || info.st_uid != user)
            continue;
        FILE* file = fopen(path, "re");
        if (file == nullptr)
            continue;
        char line[512] = {};
        const size_t got = fread(line, 1, sizeof line - 1, file);
        fclose(file);
        line[got] = '\0';
        // "<pid> (<name>) <state> ..."
        const char* open = strchr(line, '(');
        const char* close = strrchr(line, ')');
        if (open == nullptr || close == nullptr || close[1] == '\0' || close[2] == 'Z')
            continue;
        const size_t length = static_cast<size_t>(close - open - 1);
        if ((length == 5 && strncmp(open + 1, "jackd", 5) == 0) ||
            (length == 7 && strncmp(open + 1, "jackdmp", 7) == 0)) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

using PathCall = int (*)(const char*);

int Forward(const char* name, const char* path)
{
    const auto next = reinterpret_cast<PathCall>(dlsym(RTLD_NEXT, name));
    return next != nullptr ? next(path) : -1;
}

} // namespace

extern "C" {

int remove(const char* path)
{
    return InTheStore(path) && AnotherServerRuns() ? 0 : Forward("remove", path);
}

int unlink(const char* path)
{
    return InTheStore(path) && AnotherServerRuns() ? 0 : Forward("unlink", path);
}

int rmdir(const char* path)
{
    return InTheStore(path) && AnotherServerRuns() ? 0 : Forward("rmdir", path);
}

} // extern "C"
