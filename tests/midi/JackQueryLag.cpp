// Stands in for libjack's jack_port_get_all_connections in this test program
// (the program's own definition goes before the library's) and hands the
// question on to the library (see JackQueryLag.h).

#include "JackQueryLag.h"

#include <jack/jack.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace
{
std::mutex g_mutex;
std::string g_peer; // empty: not armed
bool g_lagged = false;
} // namespace

namespace JackTest
{

void LagNextConnectionQuery(const std::string& peer)
{
    std::lock_guard lock(g_mutex);
    g_peer = peer;
    g_lagged = false;
}

bool StopLaggingConnectionQueries()
{
    std::lock_guard lock(g_mutex);
    g_peer.clear();
    return std::exchange(g_lagged, false);
}

} // namespace JackTest

extern "C" const char** jack_port_get_all_connections(const jack_client_t* client, const jack_port_t* port)
{
    using Query = const char** (*)(const jack_client_t*, const jack_port_t*);
    static const auto real = reinterpret_cast<Query>(dlsym(RTLD_NEXT, "jack_port_get_all_connections"));
    const char** answer = real(client, port);
    std::lock_guard lock(g_mutex);
    if (g_peer.empty())
        return answer;
    std::size_t count = 0;
    bool listed = false;
    for (; answer != nullptr && answer[count] != nullptr; ++count)
        listed = listed || g_peer == answer[count];
    if (listed)
        return answer;
    // The stale answer, laid out as libjack's (one array the caller frees
    // with jack_free; the names are not the caller's to free).
    static std::string stale;
    stale = g_peer;
    auto** lagging = static_cast<const char**>(std::calloc(count + 2, sizeof(const char*)));
    for (std::size_t i = 0; i < count; ++i)
        lagging[i] = answer[i] == nullptr ? "" : answer[i];
    lagging[count] = stale.c_str();
    // (The names of the real answer live in the library's shared graph, not in its array.)
    if (answer != nullptr)
        jack_free(answer);
    g_peer.clear();
    g_lagged = true;
    return lagging;
}
