// Audio output drivers and devices, and the one lock around SDL audio.
//
// SDL has a single audio subsystem per process: initialising it on another
// driver first shuts the current one down and closes every open device. So
// every SDL audio call is made under SdlAudioMutex, and a listing only probes
// other drivers while nobody holds the subsystem; while playback holds it,
// the listing reads the driver in use afresh and the others from the last
// probe.

#include "audio/AudioPlaybackInternal.h"

#include <SDL.h>

#include <algorithm>
#include <map>

namespace Tavrin::AudioPlayback {
namespace {

constexpr const char* kSystemDefaultName = "System Default";
constexpr std::size_t kMaxDeviceIdBytes = 256;
// Accepted by name (tests, headless runs, capturing to a file) but never
// offered to the user.
constexpr const char* kUnlistedDrivers[] = {"dummy", "disk"};

std::mutex g_sdlAudioMutex;
std::atomic<Testing::DevicePresence> g_devicePresence{nullptr};

struct ProbedDriver {
    bool opens = false;
    std::string resolvedDriver; // what SDL actually started for it
    std::vector<OutputDevice> devices;
};

// The last probe of each driver id ("" = system default), guarded by the
// SDL audio mutex.
std::map<std::string, ProbedDriver> g_probedDrivers;
// The driver id of the InitSdlAudio that currently holds the subsystem.
bool g_initialised = false;
std::string g_initialisedFor;

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return SDL_tolower(static_cast<unsigned char>(x)) == SDL_tolower(static_cast<unsigned char>(y));
           });
}

bool IsUnlisted(std::string_view name)
{
    for (const char* hidden : kUnlistedDrivers)
        if (EqualsIgnoringCase(name, hidden))
            return true;
    return false;
}

// The devices of the driver SDL is running now; the default entry first.
std::vector<OutputDevice> ListCurrentDevices()
{
    std::vector<OutputDevice> devices;
    // Exclusive mode does not exist on this platform.
    devices.push_back(OutputDevice{"", "", true, false});
    char* defaultName = nullptr;
    SDL_AudioSpec defaultSpec;
    if (SDL_GetDefaultAudioInfo(&defaultName, &defaultSpec, 0) != 0)
        defaultName = nullptr;
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (name == nullptr || !IsDevicePresent(name))
            continue;
        OutputDevice device;
        device.id = GetDeviceId(name);
        if (device.id.empty())
            device.id = name;
        device.name = name;
        device.isDefault = defaultName != nullptr && std::string_view(name) == defaultName;
        device.supportsExclusive = false;
        devices.push_back(std::move(device));
    }
    SDL_free(defaultName);
    SortDevicesDefaultFirst(devices);
    return devices;
}

ProbedDriver Probe(const std::string& id)
{
    ProbedDriver probed;
    if (!InitSdlAudio(id))
        return probed;
    probed.opens = true;
    const char* current = SDL_GetCurrentAudioDriver();
    probed.resolvedDriver = current != nullptr ? current : "";
    probed.devices = ListCurrentDevices();
    QuitSdlAudio();
    return probed;
}

OutputDriver MakeDriver(const std::string& id, std::vector<OutputDevice> devices)
{
    OutputDriver driver;
    driver.id = id;
    driver.name = id.empty() ? kSystemDefaultName : id;
    driver.devices = std::move(devices);
    return driver;
}

} // namespace

std::mutex& SdlAudioMutex()
{
    return g_sdlAudioMutex;
}

bool IsSdlAudioDriver(std::string_view name)
{
    if (name.empty())
        return false;
    const int count = SDL_GetNumAudioDrivers();
    for (int i = 0; i < count; ++i) {
        const char* driver = SDL_GetAudioDriver(i);
        if (driver != nullptr && EqualsIgnoringCase(name, driver))
            return true;
    }
    return false;
}

bool InitSdlAudio(std::string_view driver)
{
    if (driver.empty())
        SDL_ResetHint(SDL_HINT_AUDIODRIVER); // SDL's order, or $SDL_AUDIODRIVER
    else
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, std::string(driver).c_str(), SDL_HINT_OVERRIDE);
    const bool ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    // The choice is made; leave the hint as the environment set it.
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    if (ok) {
        g_initialised = true;
        g_initialisedFor = std::string(driver);
    }
    return ok;
}

void QuitSdlAudio()
{
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g_initialised = false;
    g_initialisedFor.clear();
}

std::string GetDeviceId(std::string_view deviceName)
{
    return std::string(deviceName.substr(0, std::min(deviceName.size(), kMaxDeviceIdBytes)));
}

void SortDevicesDefaultFirst(std::vector<OutputDevice>& devices)
{
    if (devices.size() > 2)
        std::stable_partition(devices.begin() + 1, devices.end(),
                              [](const OutputDevice& device) { return device.isDefault; });
}

bool IsDevicePresent(std::string_view deviceName)
{
    const Testing::DevicePresence presence = g_devicePresence.load(std::memory_order_acquire);
    return presence == nullptr || presence(deviceName);
}

bool IsDevicePlaying(std::uint32_t device, std::string_view deviceName)
{
    if (device == 0 || SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_PLAYING)
        return false;
    return deviceName.empty() || IsDevicePresent(deviceName);
}

namespace Testing {

void SetDevicePresence(DevicePresence presence)
{
    g_devicePresence.store(presence, std::memory_order_release);
}

} // namespace Testing

std::vector<OutputDriver> EnumerateOutputDrivers()
{
    std::lock_guard lock(g_sdlAudioMutex);
    std::vector<std::string> ids{""};
    const int count = SDL_GetNumAudioDrivers();
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDriver(i);
        if (name != nullptr && !IsUnlisted(name))
            ids.emplace_back(name);
    }

    std::vector<OutputDriver> drivers;
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
        for (const std::string& id : ids) {
            ProbedDriver probed = Probe(id);
            if (probed.opens)
                drivers.push_back(MakeDriver(id, probed.devices));
            g_probedDrivers[id] = std::move(probed);
        }
        return drivers;
    }

    // Someone (normally the running playback) holds the subsystem: probing
    // another driver would stop its device.
    const char* currentName = SDL_GetCurrentAudioDriver();
    const std::string current = currentName != nullptr ? currentName : "";
    for (const std::string& id : ids) {
        const auto probed = g_probedDrivers.find(id);
        const bool known = probed != g_probedDrivers.end();
        const bool inUse = known ? probed->second.opens && probed->second.resolvedDriver == current
                                 : (id.empty() ? g_initialised && g_initialisedFor.empty() : id == current);
        if (inUse && !current.empty())
            drivers.push_back(MakeDriver(id, ListCurrentDevices()));
        else if (known && probed->second.opens)
            drivers.push_back(MakeDriver(id, probed->second.devices));
    }
    return drivers;
}

} // namespace Tavrin::AudioPlayback
