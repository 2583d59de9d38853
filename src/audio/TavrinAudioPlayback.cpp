// Playback control: the tick's start and stop requests, and the control
// thread that opens and closes the SDL audio device and the synthesiser.
//
// The tick calls RequestStart or RequestStop on every tick, so both only
// compare and store under a mutex; the slow work (loading the sound font,
// starting SDL audio, opening the device) happens on the control thread
// outside that mutex, so the tick never waits for the audio system.

#include "app/Log.h"
#include "app/Platform.h"
#include "audio/AudioPlaybackInternal.h"

#include <SDL.h>

#include <condition_variable>
#include <limits>

namespace Tavrin::AudioPlayback {
namespace {

struct PlaybackSettings {
    bool enabled = false;
    std::string driver;
    std::string device;
    std::uint32_t bufferSize = 0;
    bool exclusive = false;

    bool operator==(const PlaybackSettings&) const = default;
};

constexpr std::uint32_t kSupportedBufferSizes[] = {64, 128, 256, 512, 1024, 2048};
constexpr std::size_t kMaxSoundFontBytes = 2147483647u;

struct PlaybackController {
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    PlaybackSettings requested;
    bool shutdown = false;
    std::atomic<int> state{kStateStopped};
    std::atomic<std::uint64_t> startCount{0};

    ~PlaybackController()
    {
        // Normally Shutdown has joined the thread already; never let a
        // joinable thread terminate the process at exit.
        if (!thread.joinable())
            return;
        {
            std::lock_guard lock(mutex);
            shutdown = true;
        }
        wake.notify_all();
        thread.join();
    }
};

PlaybackController g_controller;

std::atomic<Testing::SoundFontSource> g_soundFontSource{nullptr};
std::atomic<Testing::PassHook> g_passHook{nullptr};
std::atomic<std::uint64_t> g_passCount{0};
std::mutex g_openedMutex;
Testing::OpenedDevice g_opened;

// How often the control thread looks at a running device, and how long it
// waits between attempts to start a lost one (test hooks; 0 = default).
constexpr std::chrono::milliseconds kDefaultWatchInterval{1000};
constexpr std::chrono::milliseconds kDefaultRetryInterval{3000};
std::atomic<std::int64_t> g_watchMs{0};
std::atomic<std::int64_t> g_retryMs{0};

// Control thread: the device id the running playback asked for but did not
// find, so it plays on the driver's default device until that one is back.
std::string g_missingDevice;

std::uint32_t SupportedPeriod(std::uint32_t bufferSize)
{
    for (std::uint32_t size : kSupportedBufferSizes)
        if (size == bufferSize)
            return size;
    return kDefaultPeriodFrames;
}

std::span<const std::uint8_t> SoundFontBytes()
{
    if (Testing::SoundFontSource source = g_soundFontSource.load(std::memory_order_acquire))
        return source();
    return Platform::LoadResource(Platform::kResourcePiano);
}

// The name of the output device whose id is `wanted`, on the driver SDL runs
// now; empty (the default device) when none matches. SDL mutex held.
std::string FindDeviceName(const std::string& wanted)
{
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (name != nullptr && GetDeviceId(name) == wanted && IsDevicePresent(name))
            return name;
    }
    return {};
}

// The text, SDL's reason when it gave one, and a full stop.
std::string WithSdlError(std::string text)
{
    const char* reason = SDL_GetError();
    if (reason != nullptr && reason[0] != '\0')
        text += std::string(": ") + reason;
    return text + ".";
}

// A driver may open a device whose stream then fails at its first writes
// (sndio falling back to a sound server it cannot feed, a full disk): SDL
// stops such a device at once. A started device counts as running once its
// stream has taken a few periods, or once the guard has passed with the
// device still playing (a slow machine); it stopping before either is a
// failed start.
constexpr std::uint64_t kConfirmingCallbacks = 3;
constexpr std::chrono::milliseconds kConfirmingGuard{2000};

bool KeepsPlaying(PlaybackState& state, SDL_AudioDeviceID device)
{
    const std::uint64_t before = state.callbackCount.load(std::memory_order_acquire);
    const auto deadline = std::chrono::steady_clock::now() + kConfirmingGuard;
    for (;;) {
        const bool periodsTaken =
            state.callbackCount.load(std::memory_order_acquire) - before >= kConfirmingCallbacks;
        if (SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_PLAYING)
            return false;
        if (periodsTaken || std::chrono::steady_clock::now() >= deadline)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Opens and starts the device for `wanted`; true when it runs.
bool StartDevice(const PlaybackSettings& wanted)
{
    const std::span<const std::uint8_t> soundFont = SoundFontBytes();
    if (soundFont.empty() || soundFont.size() > kMaxSoundFontBytes)
        return false;
    Synth* synth = OpenSynthesiser(soundFont);
    if (synth == nullptr)
        return false;

    PlaybackState& state = g_playbackState;
    SDL_AudioSpec desired{};
    desired.freq = kSampleRate;
    desired.format = AUDIO_F32SYS;
    desired.channels = 2;
    desired.samples = static_cast<Uint16>(SupportedPeriod(wanted.bufferSize));
    desired.callback = RenderAudio;
    desired.userdata = &state;
    SDL_AudioSpec obtained{};

    std::lock_guard sdl(SdlAudioMutex());
    // An unknown driver name plays on SDL's default order instead.
    const bool namedDriver = !wanted.driver.empty() && IsSdlAudioDriver(wanted.driver);
    std::string deviceName;
    SDL_AudioDeviceID device = 0;
    bool onWantedDriver = false;
    if (InitSdlAudio(namedDriver ? std::string_view(wanted.driver) : std::string_view())) {
        state.contextInitialised = true;
        // An unknown device id plays on the default device. Exclusive mode
        // is never offered here, so the device always opens shared.
        if (!wanted.device.empty())
            deviceName = FindDeviceName(wanted.device);
        device = SDL_OpenAudioDevice(deviceName.empty() ? nullptr : deviceName.c_str(), 0, &desired, &obtained, 0);
        onWantedDriver = device != 0;
        if (device == 0) {
            QuitSdlAudio();
            state.contextInitialised = false;
            deviceName.clear();
        }
    }
    if (device == 0) {
        // Last resort: SDL's default drivers and default device.
        if (InitSdlAudio({})) {
            device = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
            if (device != 0)
                state.contextInitialised = true;
            else
                QuitSdlAudio();
        }
        if (device == 0) {
            LogDebug(WithSdlError("Piano playback could not open an audio device"));
            CloseSynthesiser(synth);
            return false;
        }
    }

    // Publish. The device is still paused, so the callback cannot run yet.
    state.device = device;
    state.sampleRate = obtained.freq > 0 ? obtained.freq : kSampleRate;
    state.periodFrames = obtained.samples > 0 ? obtained.samples : desired.samples;
    state.synth = synth;
    state.running.store(true, std::memory_order_release);
    state.threadNamed.store(false);
    ClearRenderState(state);
    SelectPianoOnAllChannels(synth);
    // Whatever was queued for the previous synthesiser is meaningless now.
    DrainQueue(state);

    SDL_PauseAudioDevice(device, 0);
    if (!KeepsPlaying(state, device)) {
        LogDebug(WithSdlError("Piano playback's audio device stopped as it started"));
        SDL_CloseAudioDevice(device);
        state.device = 0;
        QuitSdlAudio();
        state.contextInitialised = false;
        state.synth = nullptr;
        state.running.store(false, std::memory_order_release);
        CloseSynthesiser(synth);
        return false;
    }

    // A chosen device that is not plugged in is waited for while the
    // default device plays.
    g_missingDevice = onWantedDriver && deviceName.empty() ? wanted.device : std::string();
    std::lock_guard opened(g_openedMutex);
    const char* driverName = SDL_GetCurrentAudioDriver();
    g_opened = {driverName != nullptr ? driverName : "", deviceName, state.periodFrames};
    return true;
}

// What a look at the running device found.
enum class DeviceCheck { Playing, Lost, ChosenDeviceBack };

DeviceCheck CheckDevice()
{
    std::string openedName;
    {
        std::lock_guard opened(g_openedMutex);
        openedName = g_opened.deviceName;
    }
    std::lock_guard sdl(SdlAudioMutex());
    if (!IsDevicePlaying(g_playbackState.device, openedName))
        return DeviceCheck::Lost;
    if (!g_missingDevice.empty() && !FindDeviceName(g_missingDevice).empty())
        return DeviceCheck::ChosenDeviceBack;
    return DeviceCheck::Playing;
}

std::chrono::milliseconds Interval(const std::atomic<std::int64_t>& setting, std::chrono::milliseconds fallback)
{
    const std::int64_t ms = setting.load(std::memory_order_relaxed);
    return ms > 0 ? std::chrono::milliseconds(ms) : fallback;
}

void ControlLoop()
{
    using Clock = std::chrono::steady_clock;
    PlaybackSettings applied;
    int appliedResult = kStateStopped;
    // The device of `applied` was lost (or could not be opened again): it is
    // started again every retry interval until it runs. Meanwhile the state
    // says "starting", not "failed", so the tick keeps the user's choice.
    bool recovering = false;
    Clock::time_point retryAt;
    Clock::time_point watchAt;
    std::unique_lock lock(g_controller.mutex);
    while (!g_controller.shutdown) {
        // Start `applied` again although the request did not change.
        bool restart = false;
        DeviceCheck check = DeviceCheck::Playing;
        if (g_controller.requested == applied) {
            if (recovering) {
                if (Clock::now() < retryAt) {
                    g_controller.wake.wait_until(lock, retryAt);
                    continue;
                }
                restart = true;
            } else {
                // A request that changed and changed back before this thread
                // woke (a stop and a start within one wake-up, say) leaves
                // nothing to do but would leave the state at "starting" for
                // good. A running device simply keeps running; a failed start
                // is tried again, as it would have been had the thread seen
                // the change.
                if (g_controller.state.load() == kStateStarting) {
                    if (appliedResult == kStateFailed) {
                        applied = PlaybackSettings{};
                        continue;
                    }
                    g_controller.state.store(appliedResult);
                }
                if (appliedResult != kStateRunning) {
                    g_controller.wake.wait(lock);
                    continue;
                }
                // A running device is looked at now and then: SDL tells of
                // an unplugged device only by stopping it.
                if (Clock::now() < watchAt) {
                    g_controller.wake.wait_until(lock, watchAt);
                    continue;
                }
                watchAt = Clock::now() + Interval(g_watchMs, kDefaultWatchInterval);
                lock.unlock();
                check = CheckDevice();
                lock.lock();
                if (check == DeviceCheck::Playing || g_controller.shutdown || g_controller.requested != applied)
                    continue;
                restart = true;
                if (check == DeviceCheck::Lost) {
                    LogWarning("Piano playback lost its audio output device; it starts again when a device is "
                               "back.");
                    recovering = true;
                    g_controller.state.store(kStateStarting);
                }
            }
        }

        const PlaybackSettings wanted = restart ? applied : g_controller.requested;
        lock.unlock();
        StopDevice();
        int result = kStateStopped;
        bool success = false;
        if (wanted.enabled) {
            if (Testing::PassHook hook = g_passHook.load(std::memory_order_acquire))
                hook();
            success = StartDevice(wanted);
            result = success ? kStateRunning : kStateFailed;
        }
        g_passCount.fetch_add(1);
        lock.lock();

        if (restart && !success) {
            // Not a failed start the user has to hear of: the device that
            // ran went away. Try again later with the same settings.
            if (!recovering)
                LogWarning("Piano playback lost its audio output device; it starts again when a device is back.");
            recovering = true;
            retryAt = Clock::now() + Interval(g_retryMs, kDefaultRetryInterval);
            result = kStateStarting;
        } else {
            if (restart && success)
                LogInfo(recovering ? "Piano playback resumed." : "Piano playback is back on the chosen audio device.");
            recovering = false;
        }
        applied = wanted;
        appliedResult = result;
        watchAt = Clock::now() + Interval(g_watchMs, kDefaultWatchInterval);
        // The count goes up before the state shows "running", so a tick that
        // reads the state and then the count always sees the new count with
        // the new state and replays the held notes.
        if (success)
            g_controller.startCount.fetch_add(1);
        if (g_controller.requested == wanted)
            g_controller.state.store(result);
    }
    lock.unlock();
    // SDL keeps per-thread data (its error text, set by a failed start) that
    // it frees only for threads it created itself.
    SDL_TLSCleanup();
}

} // namespace

void RequestStart(std::string_view driver, std::string_view device, std::uint32_t bufferSize, bool exclusive)
{
    {
        std::lock_guard lock(g_controller.mutex);
        PlaybackSettings& requested = g_controller.requested;
        if (requested.enabled && requested.driver == driver && requested.device == device &&
            requested.bufferSize == bufferSize && requested.exclusive == exclusive)
            return;
        requested = PlaybackSettings{true, std::string(driver), std::string(device), bufferSize, exclusive};
        g_controller.state.store(kStateStarting);
        if (!g_controller.thread.joinable())
            g_controller.thread = std::thread(ControlLoop);
    }
    g_controller.wake.notify_one();
}

void RequestStop()
{
    {
        std::lock_guard lock(g_controller.mutex);
        if (!g_controller.requested.enabled)
            return;
        g_controller.requested = PlaybackSettings{};
        g_controller.state.store(kStateStopped);
    }
    g_controller.wake.notify_one();
}

int GetState()
{
    return g_controller.state.load();
}

std::uint64_t GetStartCount()
{
    return g_controller.startCount.load();
}

void Shutdown()
{
    std::thread thread;
    {
        std::lock_guard lock(g_controller.mutex);
        g_controller.requested = PlaybackSettings{};
        g_controller.shutdown = true;
        g_controller.state.store(kStateStopped);
        thread = std::move(g_controller.thread);
    }
    g_controller.wake.notify_all();
    if (thread.joinable())
        thread.join();
    {
        std::lock_guard lock(g_controller.mutex);
        g_controller.shutdown = false;
    }
    StopDevice();
}

void StopDevice()
{
    PlaybackState& state = g_playbackState;
    if (!state.running.load() && state.device == 0 && !state.contextInitialised && state.synth == nullptr)
        return;
    // Producers see the flag first and stop queueing.
    state.running.store(false, std::memory_order_release);
    {
        std::lock_guard sdl(SdlAudioMutex());
        if (state.device != 0) {
            // Returns only after the callback in progress has finished.
            SDL_CloseAudioDevice(state.device);
            state.device = 0;
        }
        if (state.contextInitialised) {
            QuitSdlAudio();
            state.contextInitialised = false;
        }
    }
    if (state.synth != nullptr) {
        CloseSynthesiser(state.synth);
        state.synth = nullptr;
    }
    state.pendingCount = 0;
    DrainQueue(state);
    g_missingDevice.clear();
}

void ResetForTesting()
{
    Shutdown();
    g_soundFontSource.store(nullptr);
    g_passHook.store(nullptr);
    g_passCount.store(0);
    Testing::SetDevicePresence(nullptr);
    g_watchMs.store(0);
    g_retryMs.store(0);
    g_controller.startCount.store(0);
    g_controller.state.store(kStateStopped);
    Testing::SetClock(nullptr);
    Testing::SetSynthCallSink(nullptr);
    ClearRenderState(g_playbackState);
    std::lock_guard opened(g_openedMutex);
    g_opened = {};
}

namespace Testing {

void SetSoundFontSource(SoundFontSource source)
{
    g_soundFontSource.store(source, std::memory_order_release);
}

void SetPassHook(PassHook hook)
{
    g_passHook.store(hook, std::memory_order_release);
}

void SetWatchIntervals(std::chrono::milliseconds watch, std::chrono::milliseconds retry)
{
    g_watchMs.store(watch.count());
    g_retryMs.store(retry.count());
}

std::uint64_t GetPassCount()
{
    return g_passCount.load();
}

std::thread::id GetControlThreadId()
{
    std::lock_guard lock(g_controller.mutex);
    return g_controller.thread.get_id();
}

OpenedDevice GetOpenedDevice()
{
    std::lock_guard opened(g_openedMutex);
    return g_opened;
}

bool BeginRenderSession(std::uint32_t periodFrames, bool withSoundFont)
{
    PlaybackState& state = g_playbackState;
    StopDevice();
    Synth* synth = withSoundFont ? OpenSynthesiser(SoundFontBytes()) : OpenSynthesiserWithoutSoundFont();
    if (synth == nullptr)
        return false;
    state.sampleRate = kSampleRate;
    state.periodFrames = periodFrames;
    state.synth = synth;
    // The caller's thread renders; it keeps its own name and priority.
    state.threadNamed.store(true);
    ClearRenderState(state);
    SelectPianoOnAllChannels(synth);
    DrainQueue(state);
    state.running.store(true, std::memory_order_release);
    return true;
}

void EndRenderSession()
{
    StopDevice();
}

} // namespace Testing
} // namespace Tavrin::AudioPlayback
