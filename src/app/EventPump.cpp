#include "app/EventPump.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/CoreEntryPoints.h"
#include "app/Log.h"
#include "app/MonitoringData.h"
#include "app/ProgramState.h"
#include "app/Redraw.h"
#include "app/UpdateApi.h"
#include "audio/TavrinAudioPlayback.h"
#include "engine/ActivityRecording.h"
#include "engine/BackendWorker.h"
#include "engine/InputDispatch.h"
#include "midi/MidiInput.h"
#include "midi/MidiSession.h"
#include "midi/MidiTime.h"
#include "model/Backups.h"
#include "model/ConfigFiles.h"
#include "model/EditorState.h"
#include "model/Hash.h"
#include "model/Presets.h"
#include "model/RemoteControl.h"
#include "model/Settings.h"
#include "model/UndoHistory.h"
#include "ui/Monitoring.h"
#include "ui/editors/CalibrationAssistant.h"
#include "ui/routing/PresetSavePopup.h"

namespace EventPump
{
namespace
{

constexpr std::uint64_t kAllBits = ~std::uint64_t{0};
constexpr std::uint64_t kPianoPlaybackId = 0;
constexpr double kPlaybackReleaseDelayMs = 500.0;
constexpr std::uint32_t kPedalDown = 64;

PlaybackFunctions RealPlayback()
{
    PlaybackFunctions f;
    f.requestStart = &Tavrin::AudioPlayback::RequestStart;
    f.requestStop = &Tavrin::AudioPlayback::RequestStop;
    f.getState = &Tavrin::AudioPlayback::GetState;
    f.getStartCount = &Tavrin::AudioPlayback::GetStartCount;
    f.queueNote = &Tavrin::AudioPlayback::QueueNote;
    f.queuePedal = &Tavrin::AudioPlayback::QueuePedal;
    f.queueReleaseAllNotes = &Tavrin::AudioPlayback::QueueReleaseAllNotes;
    return f;
}

PlaybackFunctions g_playback = RealPlayback();

// What the playback follow-up remembers between ticks.
struct PlaybackFollowState
{
    MonitoringTarget appliedTarget;     // route -1, port -1, output side
    std::uint64_t appliedStartCount = 0;
    double lastKeyDownMs = 0.0;
    bool releasePending = false;
};

PlaybackFollowState g_follow;

// The worker's activity snapshot the last tick looked at.
RouteEntryUiSnapshot g_seenRouteActivity;

// Whether two snapshots differ in what the windows show without a timer of
// their own: a beat start alone moves only the tempo light, which animates
// by itself while it is drawn.
bool SameShownActivity(const RouteEntryUiSnapshot& a, const RouteEntryUiSnapshot& b)
{
    if (!a || !b)
        return a == b;
    if (a->size() != b->size())
        return false;
    for (const auto& [routeId, state] : *a) {
        const auto other = b->find(routeId);
        if (other == b->end())
            return false;
        const RouteEntryUiState& o = other->second;
        if (state.lastActivityMs != o.lastActivityMs || state.beatLengthMs != o.beatLengthMs ||
            state.tempoMeasured != o.tempoMeasured || state.inputActivityMs != o.inputActivityMs ||
            state.outputActivityMs != o.outputActivityMs)
            return false;
    }
    return true;
}

// A time at least `age` ms before now; a time not earlier than now is young.
bool OlderThan(std::uint64_t timeMs, std::uint64_t nowMs, std::uint64_t age)
{
    return timeMs < nowMs && nowMs - timeMs >= age;
}

std::uint8_t WholeValue(double value)
{
    if (!(value > 0.0))
        return 0;
    return static_cast<std::uint8_t>(std::min(value, 127.0));
}

// A note-on velocity for the synthesiser: 1..127, so a replayed key never
// turns into a note-off.
std::uint8_t PlaybackVelocity(double value)
{
    return std::max<std::uint8_t>(WholeValue(value), 1);
}

void CopyEventIntoHighlight(const Event& event, KeyHighlight& highlight)
{
    highlight.stages.stages = event.stages;
    highlight.stages.marker = event.marker;
    highlight.channel = event.channel;
    highlight.held = true;
}

// True when anything was erased.
template <typename List>
bool EraseOlderThan(List& list, std::uint64_t nowMs, std::uint64_t age)
{
    return std::erase_if(list, [&](const auto& entry) { return OlderThan(entry.steadyTimeMs, nowMs, age); }) != 0;
}

// True when a pedal went down or up.
bool MergePedalEvents()
{
    bool changed = false;
    Event pedal;
    while (g_pedalEvents.TryDequeue(pedal)) {
        changed = true;
        auto same = std::find_if(g_pedalStates.begin(), g_pedalStates.end(), [&](const Event& entry) {
            return entry.routeId == pedal.routeId && entry.inputPortId == pedal.inputPortId &&
                   entry.portId == pedal.portId && entry.channel == pedal.channel &&
                   entry.stages[kNoteStageSent].note == pedal.stages[kNoteStageSent].note;
        });
        if (same != g_pedalStates.end())
            *same = pedal;
        else
            g_pedalStates.push_back(pedal);
    }
    std::erase_if(g_pedalStates, [](const Event& entry) { return entry.stages[kNoteStageSent].value < kPedalDown; });
    return changed;
}

// True when a step played or a processor's highlights were forgotten.
bool MergeArpeggiatorSteps(std::uint64_t nowMs)
{
    bool changed = false;
    ArpeggiatorStepEvent step;
    while (g_arpeggiatorStepEvents.TryDequeue(step)) {
        changed = true;
        ArpeggiatorStepHighlights& highlights = g_arpeggiatorStepHighlights[step.processorId];
        if (step.stepIndex >= highlights.stepTimes.size())
            highlights.stepTimes.resize(static_cast<std::size_t>(step.stepIndex) + 1, 0);
        highlights.stepTimes[step.stepIndex] = step.steadyTimeMs;
        highlights.lastMs = step.steadyTimeMs;
    }
    return std::erase_if(g_arpeggiatorStepHighlights, [&](const auto& entry) {
               return OlderThan(entry.second.lastMs, nowMs, kArpeggiatorStepKeepMs);
           }) != 0 || changed;
}

void ReportDroppedEvents()
{
    const std::uint64_t dropped = g_droppedPendingEvents.exchange(0);
    if (dropped != 0)
        LogWarning(fmt::format("Dropped {} events because the lock-free UI event queue is full.", dropped));
}

// The note-ons the calibration assistant measures. An input event keeps the
// velocity it arrived with in its first stage (its "as received" stage stays
// empty), so that is the one read.
void CaptureCalibration(const std::vector<Event>& events)
{
    CalibrationAssistantState& assistant = g_calibrationAssistant;
    if (!assistant.open || assistant.phase != kCalibrationPhaseMeasuring)
        return;
    for (const Event& event : events) {
        if (event.type != EventType::Input || !event.isNoteOn || event.portId != assistant.inputPortId)
            continue;
        assistant.histogram[WholeValue(event.stages[kNoteStageSent].value)] += 1.0f;
        ++assistant.sampleCount;
    }
}

void MergeAftertouch(const std::vector<AftertouchEvent>& records)
{
    for (const AftertouchEvent& record : records) {
        if (record.isPolyphonic) {
            auto same = std::find_if(
                g_aftertouchEventsDisplay.begin(), g_aftertouchEventsDisplay.end(), [&](const AftertouchEvent& e) {
                    return e.isPolyphonic && e.note == record.note && e.channel == record.channel &&
                           e.portId == record.portId && e.routeId == record.routeId;
                });
            if (same != g_aftertouchEventsDisplay.end()) {
                *same = record;
                continue;
            }
        }
        g_aftertouchEventsDisplay.push_back(record);
    }
}

void MergeControlChanges(const std::vector<ControlChangeEvent>& records)
{
    for (const ControlChangeEvent& record : records) {
        auto same = std::find_if(g_controlChangeEventsDisplay.begin(), g_controlChangeEventsDisplay.end(),
                                 [&](const ControlChangeEvent& e) {
                                     return e.controller == record.controller && e.channel == record.channel &&
                                            e.portId == record.portId && e.routeId == record.routeId;
                                 });
        if (same != g_controlChangeEventsDisplay.end())
            *same = record;
        else
            g_controlChangeEventsDisplay.push_back(record);
    }
}

// What makes a highlight the same key: its route, ports, channel and note.
struct HighlightKey
{
    std::uint64_t routeId = 0;
    std::uint64_t portId = 0;
    std::uint64_t inputPortId = 0;
    std::uint8_t channel = 0;
    std::uint8_t note = 0;

    bool operator==(const HighlightKey&) const = default;
};

struct HighlightKeyHash
{
    std::size_t operator()(const HighlightKey& key) const
    {
        std::uint64_t h = key.routeId;
        for (const std::uint64_t v : {key.portId, key.inputPortId,
                                      static_cast<std::uint64_t>(key.channel) << 8 | key.note})
            h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

HighlightKey KeyOf(const KeyHighlight& highlight)
{
    return {highlight.routeUniqueId, highlight.portUniqueId, highlight.inputPortUniqueId, highlight.channel,
            highlight.stages.stages[kNoteStageSent].note};
}

HighlightKey KeyOf(const Event& event)
{
    return {event.routeId, event.portId, event.inputPortId, event.channel, event.stages[kNoteStageSent].note};
}

// The highlights by key for one tick: an open-addressing table of their
// positions, built once a tick and kept from tick to tick, so that it costs
// no allocation once it has grown to the busiest tick.
class HighlightIndex
{
public:
    // Room for the highlights there are and `added` more.
    void Build(const std::vector<KeyHighlight>& highlights, std::size_t added)
    {
        std::size_t size = 16;
        while (size < 2 * (highlights.size() + added))
            size *= 2;
        if (m_slots.size() < size)
            m_slots.resize(size);
        m_mask = size - 1;
        std::fill(m_slots.begin(), m_slots.begin() + static_cast<std::ptrdiff_t>(size), 0u);
        for (std::size_t i = 0; i < highlights.size(); ++i)
            Insert(highlights, i); // the first of a key stays, as a search finds it
    }

    // Position of the key's highlight, or -1.
    std::ptrdiff_t Find(const std::vector<KeyHighlight>& highlights, const HighlightKey& key) const
    {
        for (std::size_t slot = HighlightKeyHash{}(key) & m_mask;; slot = (slot + 1) & m_mask) {
            if (m_slots[slot] == 0)
                return -1;
            const std::size_t position = m_slots[slot] - 1;
            if (KeyOf(highlights[position]) == key)
                return static_cast<std::ptrdiff_t>(position);
        }
    }

    void Insert(const std::vector<KeyHighlight>& highlights, std::size_t position)
    {
        const HighlightKey key = KeyOf(highlights[position]);
        for (std::size_t slot = HighlightKeyHash{}(key) & m_mask;; slot = (slot + 1) & m_mask) {
            if (m_slots[slot] == 0) {
                m_slots[slot] = static_cast<std::uint32_t>(position + 1);
                return;
            }
            if (KeyOf(highlights[m_slots[slot] - 1]) == key)
                return;
        }
    }

private:
    std::vector<std::uint32_t> m_slots; // position + 1; 0 = free
    std::size_t m_mask = 0;
};

// True when a lit key was forgotten (the events themselves are counted by
// the caller).
bool MergeKeyHighlights(const std::vector<Event>& events, std::uint64_t nowMs)
{
    // The tick's events find their key through the index: with every key
    // held, walking all highlights for each event would cost the tick
    // highlights times events.
    static HighlightIndex index;
    bool indexed = false;
    for (const Event& event : events) {
        if (event.type != EventType::Output)
            continue;
        if (!indexed) {
            index.Build(g_keyHighlights, events.size());
            indexed = true;
        }
        const std::ptrdiff_t found = index.Find(g_keyHighlights, KeyOf(event));
        KeyHighlight* same = found >= 0 ? &g_keyHighlights[static_cast<std::size_t>(found)] : nullptr;
        if (event.isNoteOn) {
            if (same == nullptr) {
                KeyHighlight highlight;
                CopyEventIntoHighlight(event, highlight);
                highlight.portUniqueId = event.portId;
                highlight.inputPortUniqueId = event.inputPortId;
                highlight.routeUniqueId = event.routeId;
                highlight.releaseMs = 0;
                g_keyHighlights.push_back(highlight);
                index.Insert(g_keyHighlights, g_keyHighlights.size() - 1);
            } else {
                CopyEventIntoHighlight(event, *same);
            }
        } else if (same != nullptr) {
            same->held = false;
            same->releaseMs = nowMs;
        }
    }
    return std::erase_if(g_keyHighlights, [&](const KeyHighlight& highlight) {
               return !highlight.held && OlderThan(highlight.releaseMs, nowMs, kReleasedKeyKeepMs);
           }) != 0;
}

void AddMonitoringHistogramSample(const Event& event, const MonitoringTarget& target, RouteHistograms& histograms)
{
    NoteStages stages;
    stages.stages = event.stages;
    stages.marker = event.marker;
    const auto [before, after] = GetMonitoredNote(target, stages);
    AddHistogramSample(histograms.unmodified, before.note, before.value);
    AddHistogramSample(histograms.modified, before.note, after.value);
}

void AddHistogramSamples(const std::vector<Event>& events)
{
    // A tick's events mostly share their route and ports: the three
    // targets' histograms are looked up again only when those change.
    std::array<RouteHistograms*, 3> histograms{};
    const Event* previous = nullptr;
    for (const Event& event : events) {
        if (event.type != EventType::Output || !event.isNoteOn)
            continue;
        const NoteStage& input = event.stages[kNoteStageReceived];
        AddHistogramSample(g_unmodifiedHistogram, input.note, input.value);
        AddHistogramSample(g_modifiedHistogram, input.note, event.stages[kNoteStageSent].value);

        const std::array<MonitoringTarget, 3> targets{MonitoringTarget{event.routeId, kAllBits, false},
                                                      MonitoringTarget{event.routeId, event.inputPortId, true},
                                                      MonitoringTarget{event.routeId, event.portId, false}};
        const bool sameTargets = previous != nullptr && previous->routeId == event.routeId &&
                                 previous->inputPortId == event.inputPortId && previous->portId == event.portId;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (!sameTargets)
                histograms[i] = &g_monitoringHistograms[MonitoringHistogramKey(
                    targets[i].routeUniqueId, targets[i].portUniqueId, targets[i].isInput)];
            AddMonitoringHistogramSample(event, targets[i], *histograms[i]);
        }
        previous = &event;
    }
}

// Puts a restarted synthesiser, or one that now follows another target, in
// the state the target should sound in: everything off, then its held pedals
// and keys again.
void ReplayForTarget(const MonitoringTarget& target, double nowMs)
{
    g_playback.queueReleaseAllNotes(nowMs);
    for (const Event& pedal : g_pedalStates) {
        if (!IsMonitored(target, pedal))
            continue;
        g_playback.queuePedal(nowMs, pedal.channel, pedal.stages[kNoteStageSent].note,
                              WholeValue(pedal.stages[kNoteStageSent].value),
                              PlaybackPedalSourceId(pedal.routeId, pedal.inputPortId, pedal.portId));
    }
    for (const KeyHighlight& highlight : g_keyHighlights) {
        if (!highlight.held || !IsMonitored(target, highlight))
            continue;
        const NoteStage after = GetMonitoredNote(target, highlight.stages).second;
        g_playback.queueNote(nowMs, after.note, PlaybackVelocity(after.value), highlight.channel);
    }
}

bool PedalsUp(std::uint32_t pedals)
{
    return (pedals & 0xFF) < kPedalDown && ((pedals >> 8) & 0xFF) < kPedalDown &&
           ((pedals >> 16) & 0xFF) < kPedalDown;
}

} // namespace

std::uint64_t SteadyNowWholeMs()
{
    return static_cast<std::uint64_t>(Midi::SteadyNowNs() / 1000000);
}

void ProcessRemoteProgramChanges()
{
    std::vector<PendingRemoteProgramChange> taken;
    {
        std::lock_guard lock(g_pendingRemoteProgramChangesMutex);
        taken.swap(g_pendingRemoteProgramChanges);
    }
    // The newest program change that names a preset wins; the older ones of
    // this tick would only be replaced by it.
    for (auto change = taken.rbegin(); change != taken.rend(); ++change) {
        const auto& mappings = g_remoteControlConfig.mappings;
        auto mapping = std::find_if(mappings.begin(), mappings.end(), [&](const RemoteControlMapping& m) {
            return m.inputPortId == change->inputPortId && m.programIndex == change->program && !m.presetName.empty();
        });
        if (mapping != mappings.end()) {
            RequestLoadRoutes(mapping->presetName, false, false);
            return;
        }
    }
}

void ProcessPendingRoutePresetLoad()
{
    if (!g_pendingRoutePreset)
        return;
    const PendingRoutePreset request = std::move(*g_pendingRoutePreset);
    g_pendingRoutePreset.reset();

    BackupRoutesIfChanged();

    // The reader applies the load rules (tempo and scale defaulted, bounded
    // and kept where locked) and logs its own errors; nothing live changes
    // unless it succeeds.
    Tavrin::RouteSetFileContents contents;
    if (ReadRouteSetFile(request.name, request.fromBackups, contents) != Tavrin::RouteSetReadResult::Loaded)
        return;

    g_routes = std::move(contents.routes);
    if (g_internalClockBpm.exchange(contents.internalClockBpm) != contents.internalClockBpm)
        Midi::WakeBackendWorker();
    g_globalScalePitchMask.store(contents.globalScalePitchMask);
    g_globalScaleRoot.store(contents.globalScaleRoot);
    g_editorState.globalScaleRoot = contents.globalScaleRoot;

    const std::uint64_t routesHash = HashAllRoutes(true);
    g_routesHash = routesHash;
    UpdateBackendRouteSnapshot(routesHash);

    for (const Route& route : g_routes)
        FireRouteTriggers(route);

    if (!request.fromBackups) {
        // The loaded set is the current preset (also one loaded at start-up
        // or by a remote program change): a save proposes its name.
        CopyTextCut(g_routePresetName, kRoutePresetNameSize, request.name);
        g_routePresetMetadata = ReadPresetMetadata(RoutesFilePath(request.name, false));
        RefreshRecentRoutePresets(false);
        if (IsRouteSetPresetAvailable(request.name, false)) {
            std::vector<std::string>& recent = g_editorState.recentRoutePresets;
            std::erase(recent, request.name);
            recent.insert(recent.begin(), request.name);
            SaveEditorState();
        }
    } else if (request.restoresLastSession && g_routes.empty()) {
        // The last session ended with no routes (the user removed them): the
        // set starts empty as on a first start, with that session's tempo
        // and scale, counting as saved and backed up; there is nothing to
        // lose, so quitting asks nothing, and nothing was restored to tell.
        g_lastBackupHash = g_routesHash;
        LogDebug(fmt::format("The last session ended without routes (backup \"{}\"); the route set starts empty.",
                             request.name));
    } else {
        // A loaded backup is not a saved preset: it counts as backed up but
        // unsaved.
        g_lastBackupHash = g_routesHash;
        g_routesHash = kAllBits;
        if (request.restoresLastSession)
            LogInfo(fmt::format("The last session's routes were restored from their backup \"{}\".", request.name));
    }

    if (request.clearUndo)
        ClearUndoHistory();
    Tavrin::RequestRedraw();
}

void ProcessUpdateCheck()
{
    const std::int32_t poll = Tavrin::Update::Poll();
    // The settings window and the status bar show the check's state.
    if (poll != Tavrin::Update::kPollNothingNew)
        Tavrin::RequestRedraw();
    switch (poll) {
    case Tavrin::Update::kPollUpToDate:
        LogUpdateCheckStatus("You're up to date.");
        break;
    case Tavrin::Update::kPollAvailable:
        LogInfo(fmt::format("Update available: {}", Tavrin::Update::GetSnapshot().version));
        break;
    default:
        break;
    }
}

void ProcessPortChanges()
{
    // A notification during the rescan sets the flag again for the next tick.
    if (!g_portsInvalidated.exchange(false))
        return;
    Midi::RefreshPorts();
    Midi::UpdateConnections();
    Tavrin::RequestRedraw();
}

PlaybackStatus UpdatePlayback()
{
    const bool wanted = g_editorState.onscreenKeyboardPlaybackUniqueId == kPianoPlaybackId &&
                        (!g_settings.disableAudioWhenHidden || g_windowVisible);
    if (wanted)
        g_playback.requestStart(g_settings.audioDriver, g_settings.audioDevice, g_settings.audioBufferSize,
                                g_settings.audioExclusiveMode);
    else
        g_playback.requestStop();

    PlaybackStatus status;
    status.state = g_playback.getState();
    status.startCount = g_playback.getStartCount();
    if (wanted && status.state == Tavrin::AudioPlayback::kStateFailed) {
        // Switching the choice to none makes this the only warning.
        LogWarning("Unable to start piano playback.");
        g_editorState.onscreenKeyboardPlaybackUniqueId = kAllBits;
    }
    return status;
}

void CollectMonitoringData(std::uint64_t nowMs)
{
    // Kept from tick to tick (main thread only), so a busy tick does not
    // grow them anew.
    static std::vector<Event> events;
    static std::vector<AftertouchEvent> aftertouch;
    static std::vector<ControlChangeEvent> controlChanges;
    events.clear();
    aftertouch.clear();
    controlChanges.clear();
    {
        Event event;
        while (g_events.TryDequeue(event))
            events.push_back(event);
        AftertouchEvent record;
        while (g_aftertouchEvents.TryDequeue(record))
            aftertouch.push_back(record);
        ControlChangeEvent controlChange;
        while (g_controlChangeEvents.TryDequeue(controlChange))
            controlChanges.push_back(controlChange);
    }

    bool changed = !events.empty() || !aftertouch.empty() || !controlChanges.empty();
    changed |= MergePedalEvents();
    changed |= MergeArpeggiatorSteps(nowMs);
    ReportDroppedEvents();
    CaptureCalibration(events);

    // The list of recent note-ons is only drawn: a hidden window keeps none.
    if (g_windowVisible) {
        for (const Event& event : events) {
            if (event.type == EventType::Output && event.isNoteOn)
                g_eventsDisplay.push_back(event);
        }
    }
    MergeAftertouch(aftertouch);
    MergeControlChanges(controlChanges);
    changed |= MergeKeyHighlights(events, nowMs);

    changed |= EraseOlderThan(g_eventsDisplay, nowMs, kDisplayListKeepMs);
    changed |= EraseOlderThan(g_aftertouchEventsDisplay, nowMs, kDisplayListKeepMs);
    changed |= EraseOlderThan(g_controlChangeEventsDisplay, nowMs, kDisplayListKeepMs);

    AddHistogramSamples(events);
    // The monitor, the keyboards, the meters, the step grids and the
    // calibration assistant show what came in and what went out of date.
    if (changed)
        Tavrin::RequestRedraw();
}

void WatchRouteActivity()
{
    RouteEntryUiSnapshot latest = LoadRouteEntryUiSnapshot();
    if (latest == g_seenRouteActivity)
        return;
    if (!SameShownActivity(latest, g_seenRouteActivity))
        Tavrin::RequestRedraw();
    g_seenRouteActivity = std::move(latest);
}

void FollowPlayback(const PlaybackStatus& status, double nowMs)
{
    if (status.state != Tavrin::AudioPlayback::kStateRunning)
        return;
    const MonitoringTarget target = g_editorState.onscreenKeyboardMonitoring;

    if (status.startCount != g_follow.appliedStartCount || !(target == g_follow.appliedTarget)) {
        g_follow.appliedStartCount = status.startCount;
        g_follow.appliedTarget = target;
        g_playbackRouteId.store(target.routeUniqueId);
        g_playbackPortId.store(target.portUniqueId);
        g_playbackPortIsInput.store(target.isInput);
        ReplayForTarget(target, nowMs);
    }

    const bool anyKeyDown = std::any_of(g_keyHighlights.begin(), g_keyHighlights.end(),
                                        [&](const KeyHighlight& h) { return h.held && IsMonitored(target, h); });
    if (anyKeyDown) {
        g_follow.lastKeyDownMs = nowMs;
        g_follow.releasePending = true;
    } else if (g_follow.releasePending && nowMs - g_follow.lastKeyDownMs >= kPlaybackReleaseDelayMs &&
               PedalsUp(GetPedalStates(target))) {
        // Keys up long enough and no pedal holds anything: silence whatever
        // the synthesiser still rings, in case a note-off went missing.
        g_playback.queueReleaseAllNotes(nowMs);
        g_follow.releasePending = false;
    }
}

void SetPlaybackFunctionsForTesting(const PlaybackFunctions& functions)
{
    g_playback = functions.requestStart ? functions : RealPlayback();
}

void ResetForTesting()
{
    g_follow = PlaybackFollowState{};
    g_seenRouteActivity.reset();
    g_playback = RealPlayback();
}

} // namespace EventPump

namespace Tavrin {

void ProcessEvents()
{
    EventPump::ProcessRemoteProgramChanges();
    EventPump::ProcessPendingRoutePresetLoad();
    EventPump::ProcessUpdateCheck();
    ProcessPendingLogs();
    EventPump::ProcessPortChanges();
    const EventPump::PlaybackStatus playback = EventPump::UpdatePlayback();
    EventPump::CollectMonitoringData(EventPump::SteadyNowWholeMs());
    EventPump::WatchRouteActivity();
    EventPump::FollowPlayback(playback, static_cast<double>(EventPump::SteadyNowWholeMs()));
}

void SetWindowVisible(bool visible)
{
    g_windowVisible = visible;
    if (g_uiSnapshotsWanted.exchange(visible) != visible)
        Midi::WakeBackendWorker();
}

} // namespace Tavrin
