// The FluidSynth side of piano playback: a synthesiser without an audio driver
// of its own (the SDL render callback pulls samples from it), with the piano
// sound font read from memory rather than from a file.

#include "audio/AudioPlaybackInternal.h"

#include <fluidsynth.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace Tavrin::AudioPlayback {
namespace {

constexpr double kGainDb = -4.0;
constexpr int kVoiceLimit = 64;
constexpr std::size_t kMaxSoundFontBytes = 2147483647u;

// The loader's "file name" carries the address and size of the bytes, so the
// open callback needs no global and several loads could run side by side.
struct MemoryFile {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
};

void* OpenMemoryFile(const char* name)
{
    std::uintptr_t address = 0;
    std::size_t size = 0;
    if (name == nullptr || std::sscanf(name, "memory:%" SCNxPTR ":%zx", &address, &size) != 2 || address == 0)
        return nullptr;
    auto* file = new MemoryFile;
    file->data = reinterpret_cast<const std::uint8_t*>(address);
    file->size = size;
    return file;
}

int ReadMemoryFile(void* buffer, fluid_long_long_t count, void* handle)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (count < 0 || static_cast<std::size_t>(count) > file->size - file->position)
        return FLUID_FAILED;
    std::memcpy(buffer, file->data + file->position, static_cast<std::size_t>(count));
    file->position += static_cast<std::size_t>(count);
    return FLUID_OK;
}

int SeekMemoryFile(void* handle, fluid_long_long_t offset, int origin)
{
    auto* file = static_cast<MemoryFile*>(handle);
    long long base = 0;
    if (origin == SEEK_CUR)
        base = static_cast<long long>(file->position);
    else if (origin == SEEK_END)
        base = static_cast<long long>(file->size);
    else if (origin != SEEK_SET)
        return FLUID_FAILED;
    const long long target = base + offset;
    if (target < 0 || target > static_cast<long long>(file->size))
        return FLUID_FAILED;
    file->position = static_cast<std::size_t>(target);
    return FLUID_OK;
}

fluid_long_long_t TellMemoryFile(void* handle)
{
    return static_cast<fluid_long_long_t>(static_cast<MemoryFile*>(handle)->position);
}

int CloseMemoryFile(void* handle)
{
    delete static_cast<MemoryFile*>(handle);
    return FLUID_OK;
}

void SilenceFluidLog()
{
    // FluidSynth reports to stderr by default; the playback reports failures
    // through its state instead.
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
            fluid_set_log_function(level, nullptr, nullptr);
    });
}

fluid_synth_t* CreateBareSynth()
{
    SilenceFluidLog();
    fluid_settings_t* settings = new_fluid_settings();
    if (settings == nullptr)
        return nullptr;
    fluid_settings_setnum(settings, "synth.sample-rate", kSampleRate);
    fluid_settings_setnum(settings, "synth.gain", std::pow(10.0, kGainDb / 20.0));
    fluid_settings_setint(settings, "synth.audio-channels", 1); // one stereo pair
    fluid_settings_setint(settings, "synth.midi-channels", static_cast<int>(kChannelCount));
    // Only one thread uses the synthesiser at a time (the control thread
    // before the device starts, the audio thread while it runs), so the API
    // lock would only put a mutex into the render callback.
    fluid_settings_setint(settings, "synth.threadsafe-api", 0);
    // A dry piano, as the playback always sounded, and less work per sample.
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);

    fluid_synth_t* synth = new_fluid_synth(settings);
    if (synth == nullptr) {
        delete_fluid_settings(settings);
        return nullptr;
    }
    if (fluid_synth_set_polyphony(synth, kVoiceLimit) != FLUID_OK) {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
        return nullptr;
    }
    return synth;
}

bool LoadSoundFontFromMemory(fluid_synth_t* synth, fluid_settings_t* settings, std::span<const std::uint8_t> bytes)
{
    fluid_sfloader_t* loader = new_fluid_defsfloader(settings);
    if (loader == nullptr)
        return false;
    fluid_sfloader_set_callbacks(loader, OpenMemoryFile, ReadMemoryFile, SeekMemoryFile, TellMemoryFile,
                                 CloseMemoryFile);
    // The synthesiser owns the loader from here on and frees it with itself.
    fluid_synth_add_sfloader(synth, loader);
    char name[64];
    std::snprintf(name, sizeof name, "memory:%" PRIxPTR ":%zx", reinterpret_cast<std::uintptr_t>(bytes.data()),
                  bytes.size());
    return fluid_synth_sfload(synth, name, 1) != FLUID_FAILED;
}

} // namespace

Synth* OpenSynthesiser(std::span<const std::uint8_t> soundFont)
{
    if (soundFont.empty() || soundFont.size() > kMaxSoundFontBytes)
        return nullptr;
    fluid_synth_t* synth = CreateBareSynth();
    if (synth == nullptr)
        return nullptr;
    if (!LoadSoundFontFromMemory(synth, fluid_synth_get_settings(synth), soundFont)) {
        CloseSynthesiser(synth);
        return nullptr;
    }
    return synth;
}

Synth* OpenSynthesiserWithoutSoundFont()
{
    return CreateBareSynth();
}

void CloseSynthesiser(Synth* synth)
{
    if (synth == nullptr)
        return;
    // The settings outlive the synthesiser made from them.
    fluid_settings_t* settings = fluid_synth_get_settings(synth);
    delete_fluid_synth(synth);
    if (settings != nullptr)
        delete_fluid_settings(settings);
}

void SelectPianoOnAllChannels(Synth* synth)
{
    if (synth == nullptr)
        return;
    const int soundFontId = fluid_synth_sfcount(synth) > 0 ? fluid_sfont_get_id(fluid_synth_get_sfont(synth, 0)) : -1;
    for (int channel = 0; channel < static_cast<int>(kChannelCount); ++channel) {
        // The percussion channel would otherwise look presets up in the drum
        // bank; every channel plays the piano.
        fluid_synth_set_channel_type(synth, channel, CHANNEL_TYPE_MELODIC);
        if (soundFontId >= 0)
            fluid_synth_program_select(synth, channel, soundFontId, 0, 0);
    }
    // FluidSynth sizes some of its mixer buffers on the first render after
    // the voice limit changed: let that allocation happen here, on the
    // control thread, rather than in the first audio callback.
    float scratch[2 * 64];
    fluid_synth_write_float(synth, 64, scratch, 0, 2, scratch, 1, 2);
}

void SynthNoteOn(Synth* synth, int channel, int note, int velocity)
{
    fluid_synth_noteon(synth, channel, note, velocity);
}

void SynthNoteOff(Synth* synth, int channel, int note)
{
    fluid_synth_noteoff(synth, channel, note);
}

void SynthAllNotesOff(Synth* synth)
{
    fluid_synth_all_notes_off(synth, -1);
}

void SynthRender(Synth* synth, float* out, std::uint32_t frameCount)
{
    if (frameCount == 0)
        return;
    fluid_synth_write_float(synth, static_cast<int>(frameCount), out, 0, 2, out, 1, 2);
}

} // namespace Tavrin::AudioPlayback
