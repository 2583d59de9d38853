// The light or dark appearance from the desktop portal: the setting
// "color-scheme" of "org.freedesktop.appearance" (0 no preference, 1 dark,
// 2 light), read over the session bus. libdbus is loaded at run time, so the
// program needs neither its headers nor the library when no desktop runs;
// without a portal the answer is dark.
#include "app/Platform.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace Tavrin::Platform::Detail {

namespace {

// Opaque libdbus types; the two records the caller owns are given room
// beyond their public size (DBusError 32 bytes, DBusMessageIter 72 bytes).
struct DBusConnection;
struct DBusMessage;
struct alignas(8) DBusErrorStorage {
    unsigned char bytes[64];
};
struct alignas(8) DBusIterStorage {
    unsigned char bytes[128];
};

constexpr int kTypeInvalid = 0;
constexpr int kTypeString = 's';
constexpr int kTypeUint32 = 'u';
constexpr int kTypeVariant = 'v';
constexpr int kReplyTimeoutMs = 250;

struct DBusApi {
    void (*errorInit)(DBusErrorStorage*) = nullptr;
    void (*errorFree)(DBusErrorStorage*) = nullptr;
    DBusConnection* (*openPrivate)(const char*, DBusErrorStorage*) = nullptr;
    std::uint32_t (*busRegister)(DBusConnection*, DBusErrorStorage*) = nullptr;
    void (*connectionClose)(DBusConnection*) = nullptr;
    void (*connectionUnref)(DBusConnection*) = nullptr;
    DBusMessage* (*newMethodCall)(const char*, const char*, const char*, const char*) = nullptr;
    std::uint32_t (*appendArgs)(DBusMessage*, int, ...) = nullptr;
    DBusMessage* (*sendWithReplyAndBlock)(DBusConnection*, DBusMessage*, int, DBusErrorStorage*) = nullptr;
    void (*messageUnref)(DBusMessage*) = nullptr;
    std::uint32_t (*iterInit)(DBusMessage*, DBusIterStorage*) = nullptr;
    int (*iterGetArgType)(DBusIterStorage*) = nullptr;
    void (*iterRecurse)(DBusIterStorage*, DBusIterStorage*) = nullptr;
    void (*iterGetBasic)(DBusIterStorage*, void*) = nullptr;
    bool loaded = false;
};

template <typename Function>
bool Bind(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

const DBusApi& Api()
{
    static DBusApi api;
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept loaded for the life of the process.
        void* library = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        api.loaded = Bind(library, "dbus_error_init", api.errorInit) &&
                     Bind(library, "dbus_error_free", api.errorFree) &&
                     Bind(library, "dbus_connection_open_private", api.openPrivate) &&
                     Bind(library, "dbus_bus_register", api.busRegister) &&
                     Bind(library, "dbus_connection_close", api.connectionClose) &&
                     Bind(library, "dbus_connection_unref", api.connectionUnref) &&
                     Bind(library, "dbus_message_new_method_call", api.newMethodCall) &&
                     Bind(library, "dbus_message_append_args", api.appendArgs) &&
                     Bind(library, "dbus_connection_send_with_reply_and_block", api.sendWithReplyAndBlock) &&
                     Bind(library, "dbus_message_unref", api.messageUnref) &&
                     Bind(library, "dbus_message_iter_init", api.iterInit) &&
                     Bind(library, "dbus_message_iter_get_arg_type", api.iterGetArgType) &&
                     Bind(library, "dbus_message_iter_recurse", api.iterRecurse) &&
                     Bind(library, "dbus_message_iter_get_basic", api.iterGetBasic);
    });
    return api;
}

// The color-scheme value, or -1 when the portal does not answer.
int ReadColorScheme(const DBusApi& api, const char* address)
{
    DBusErrorStorage error{};
    api.errorInit(&error);
    DBusConnection* connection = api.openPrivate(address, &error);
    if (connection == nullptr) {
        api.errorFree(&error);
        return -1;
    }
    int scheme = -1;
    if (api.busRegister(connection, &error) != 0) {
        DBusMessage* call = api.newMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                              "org.freedesktop.portal.Settings", "Read");
        const char* nameSpace = "org.freedesktop.appearance";
        const char* key = "color-scheme";
        if (call != nullptr &&
            api.appendArgs(call, kTypeString, &nameSpace, kTypeString, &key, kTypeInvalid) != 0) {
            DBusMessage* reply = api.sendWithReplyAndBlock(connection, call, kReplyTimeoutMs, &error);
            if (reply != nullptr) {
                // Read answers the value wrapped in one or two variants.
                DBusIterStorage iter{};
                if (api.iterInit(reply, &iter) != 0) {
                    DBusIterStorage inner{};
                    for (int depth = 0; depth < 3 && api.iterGetArgType(&iter) == kTypeVariant; ++depth) {
                        api.iterRecurse(&iter, &inner);
                        iter = inner;
                    }
                    if (api.iterGetArgType(&iter) == kTypeUint32) {
                        std::uint32_t value = 0;
                        api.iterGetBasic(&iter, &value);
                        scheme = static_cast<int>(value);
                    }
                }
                api.messageUnref(reply);
            }
        }
        if (call != nullptr)
            api.messageUnref(call);
    }
    api.errorFree(&error);
    api.connectionClose(connection);
    api.connectionUnref(connection);
    return scheme;
}

} // namespace

bool QueryPortalPrefersLight()
{
    // Only a plain socket address: other kinds (such as autolaunch) would
    // start programs.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr)
        return false;
    const std::string_view text(address);
    if (text.substr(0, 5) != "unix:" || text.find(';') != std::string_view::npos)
        return false;
    const DBusApi& api = Api();
    if (!api.loaded)
        return false;
    return ReadColorScheme(api, address) == 2;
}

} // namespace Tavrin::Platform::Detail
