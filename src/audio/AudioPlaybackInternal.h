// What the playback units share among themselves (and with their tests): the
// render state, the synthesiser calls, the serialised SDL audio access and
// the test hooks. FluidSynth's and SDL's headers stay in the .cpp files.
#pragma once

#include "app/LockFreeMpmcQueue.h"
#include "audio/TavrinAudioPlayback.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct _fluid_synth_t;

namespace Tavrin::AudioPlayback {

using Synth = ::_fluid_synth_t;

inline constexpr std::uint32_t kChannelCount = 16;
inline constexpr std::uint32_t kNoteCount = 128;
inline constexpr std::uint32_t kPedalSourceCount = 256;
inline constexpr std::uint32_t kMaxPendingEvents = 256;
inline constexpr std::size_t kPlaybackQueueCapacity = 1024;
inline constexpr int kSampleRate = 44100;
inline constexpr std::uint32_t kDefaultPeriodFrames = 512;
inline constexpr std::uint8_t kReleaseAllStatus = 0xFF;
inline constexpr std::uint8_t kPedalFlag = 0x80;

struct PedalSource {
    std::uint64_t sourceId = 0;
    std::uint8_t channel = 0;
    std::uint8_t values[3] = {0, 0, 0}; // sustain, sostenuto, soft
    bool active = false;
};

// One global instance. The device fields are written by the control thread
// only; the note, pedal, pending and clock fields belong to the audio thread
// while a device runs and to the control thread while none does.
struct PlaybackState {
    Synth* synth = nullptr;
    std::uint32_t device = 0; // SDL audio device id, 0 = none open
    bool contextInitialised = false; // the SDL audio subsystem is ours
    std::atomic<bool> running{false};
    double sampleRate = kSampleRate;
    std::uint32_t periodFrames = kDefaultPeriodFrames; // as opened

    std::uint16_t holdCount[kChannelCount][kNoteCount] = {};
    bool sounding[kChannelCount][kNoteCount] = {};
    bool sostenutoCaptured[kChannelCount][kNoteCount] = {};
    bool sustain[kChannelCount] = {};
    bool sostenuto[kChannelCount] = {};
    bool soft[kChannelCount] = {};
    PedalSource pedalSources[kPedalSourceCount] = {};

    // Pending events, in the order they were stored, with their play time.
    TimedNote pending[kMaxPendingEvents] = {};
    std::uint32_t pendingCount = 0;

    double renderedMs = 0.0;
    double clockOffsetMs = 0.0;
    bool clockInitialised = false;
    std::atomic<bool> threadNamed{false};
    // Render callbacks since the program started (the audio thread counts).
    std::atomic<std::uint64_t> callbackCount{0};

    LockFreeMpmcQueue<TimedNote, kPlaybackQueueCapacity> queue;
};

extern PlaybackState g_playbackState;

// ---- Rendering (TavrinAudioRender.cpp) ---------------------------------------

// Clears hold counts, pedals, pending events and the render clock.
void ClearRenderState(PlaybackState& state);
// Empties the playback queue (no device may be rendering).
void DrainQueue(PlaybackState& state);
// Renders frameCount stereo interleaved float frames into out.
void RenderFrames(PlaybackState& state, float* out, std::uint32_t frameCount);
// The SDL audio callback; userdata is the PlaybackState.
void RenderAudio(void* userdata, std::uint8_t* stream, int length);
// Steady-clock milliseconds (the injected clock in tests).
double NowMs();

// ---- Synthesiser (TavrinAudioSynth.cpp) --------------------------------------

// A synthesiser at 44100 Hz, gain -4 dB, 64 voices, with the sound font
// loaded from memory. Null when the bytes are empty, too large or not a
// sound font, or when the voice limit cannot be set.
Synth* OpenSynthesiser(std::span<const std::uint8_t> soundFont);
// The same synthesiser without a sound font (it renders silence).
Synth* OpenSynthesiserWithoutSoundFont();
void CloseSynthesiser(Synth* synth);
// Gives every channel (the percussion channel included) preset 0, and
// renders a few frames so the synthesiser has made its buffers.
void SelectPianoOnAllChannels(Synth* synth);
void SynthNoteOn(Synth* synth, int channel, int note, int velocity);
void SynthNoteOff(Synth* synth, int channel, int note);
void SynthAllNotesOff(Synth* synth);
// Renders frameCount frames, stereo interleaved, into out (not mixed).
void SynthRender(Synth* synth, float* out, std::uint32_t frameCount);

// ---- SDL audio access (TavrinAudioDevices.cpp) -------------------------------

// Every SDL audio call of the program happens under this mutex: switching
// drivers tears SDL's audio down, so a listing must never run while playback
// opens or closes its device, and vice versa.
std::mutex& SdlAudioMutex();
// With the mutex held. Whether SDL was built with a driver of this name.
bool IsSdlAudioDriver(std::string_view name);
// With the mutex held. Initialises SDL audio on this driver ("" = SDL's own
// default order, which honours $SDL_AUDIODRIVER). False on failure.
bool InitSdlAudio(std::string_view driver);
// With the mutex held. Undoes one successful InitSdlAudio.
void QuitSdlAudio();
// The stable id of an SDL output device: its name (SDL opens devices by
// name), at most 256 bytes.
std::string GetDeviceId(std::string_view deviceName);
// Default devices first after the leading default entry, order otherwise
// kept.
void SortDevicesDefaultFirst(std::vector<OutputDevice>& devices);
// With the mutex held. Whether an output device SDL lists is there to be
// used (the test hook, when set, decides which ones are plugged in).
bool IsDevicePresent(std::string_view deviceName);
// With the mutex held. Whether an open device still plays: SDL stops a
// device whose hardware went away (and stops calling its callback), and a
// named device must still be present.
bool IsDevicePlaying(std::uint32_t device, std::string_view deviceName);

// ---- Test hooks ---------------------------------------------------------------

namespace Testing {

using Clock = double (*)();
// Replaces the render callback's steady clock; null restores it.
void SetClock(Clock clock);

enum class SynthCallKind : std::uint8_t { NoteOn, NoteOff, AllNotesOff, Render };
struct SynthCall {
    SynthCallKind kind = SynthCallKind::Render;
    std::uint8_t channel = 0;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    std::uint32_t frameStart = 0; // position in the buffer (Render: [start, end))
    std::uint32_t frameEnd = 0;
};
using SynthCallSink = void (*)(const SynthCall& call);
// Sees every synthesiser call the render callback makes; null removes it.
void SetSynthCallSink(SynthCallSink sink);

using SoundFontSource = std::span<const std::uint8_t> (*)();
// Replaces the "piano" resource as the sound font; null restores it.
void SetSoundFontSource(SoundFontSource source);

using PassHook = void (*)();
// Called by the control thread in each pass that opens a device, before it
// opens anything and outside the controller's lock; null removes it.
void SetPassHook(PassHook hook);

using DevicePresence = bool (*)(std::string_view deviceName);
// Stands in for the plugging and unplugging of devices: SDL's listed
// devices count as present only while it answers true, and an open named
// device it answers false for counts as lost. Null: every listed device is
// present.
void SetDevicePresence(DevicePresence presence);

// How often the control thread looks at a running device, and how long it
// waits between attempts to start a lost one again. Zero restores the
// defaults.
void SetWatchIntervals(std::chrono::milliseconds watch, std::chrono::milliseconds retry);

// Number of passes the control thread has made (each applied a request, or
// started a lost device again).
std::uint64_t GetPassCount();
// The id of the current control thread (default id when none runs).
std::thread::id GetControlThreadId();
// What the last successful start opened.
struct OpenedDevice {
    std::string driver; // SDL's name of the driver in use
    std::string deviceName; // empty = the default device
    std::uint32_t periodFrames = 0;
};
OpenedDevice GetOpenedDevice();

// Publishes a synthesiser into the render state as a device start would,
// without any device, so RenderFrames can be driven by the test.
bool BeginRenderSession(std::uint32_t periodFrames, bool withSoundFont);
void EndRenderSession();

} // namespace Testing
} // namespace Tavrin::AudioPlayback
