// Loaded into the tests' jackd (LD_PRELOAD). jackd tells a client of what
// happens on the server through a socket and waits at most two seconds for
// an answer where it needs one. A new client is told of every client there
// is, and one that answers later is refused ("NotifyAddClient new_client
// fails"); libjack then cancels the refused client's notification thread
// wherever it is, and if that is inside its handling of a notice, a lock it
// shares with every client of the process stays taken: no client of that
// process opens again. On a loaded machine a test's process is held back that
// long, so the tests' servers wait longer, as they already do for a client's
// cycle (jackd -t).
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

constexpr time_t kJackdNoticeTimeOutSeconds = 2;   // jackd's own
constexpr time_t kTestServerNoticeTimeOutSeconds = 30;

using SetSocketOption = int (*)(int, int, int, const void*, socklen_t);

} // namespace

extern "C" int setsockopt(int socket, int level, int option, const void* value, socklen_t length)
{
    static const auto next = reinterpret_cast<SetSocketOption>(dlsym(RTLD_NEXT, "setsockopt"));
    if (next == nullptr)
        return -1;
    if (level == SOL_SOCKET && option == SO_RCVTIMEO && value != nullptr && length == sizeof(timeval)) {
        const auto* asked = static_cast<const timeval*>(value);
        if (asked->tv_sec == kJackdNoticeTimeOutSeconds && asked->tv_usec == 0) {
            const timeval longer{kTestServerNoticeTimeOutSeconds, 0};
            return next(socket, level, option, &longer, sizeof longer);
        }
    }
    return next(socket, level, option, value, length);
}
