/*
 * Runs one modifier on one message and rewrites its value, note, channel, controller or aftertouch
 * in place. The key and channel masks are tested first. With filterOnly set, the controller curve
 * type, and the velocity type for note-ons, return that test's outcome; otherwise the masks only
 * pick which messages the switch alters. A false result means the message is dropped.
 */
#include <cmath>

#include "engine/Curves.h"
#include "engine/Scales.h"
#include "engine/TavrinLua.h"
#include "model/Modifier.h"

namespace Tavrin {

bool Modifier::Apply(double& value, std::uint8_t& note, std::uint8_t& channel, unsigned long inputOrder,
                     bool isNoteOn, std::uint8_t* controllerNumber, double* controllerValue, double* aftertouchValue,
                     std::uint16_t globalScaleMask, std::uint8_t globalScaleRoot,
                     LuaScriptFailureReport* luaFailure) const
{
    // 255 marks a message without a note or channel, which that mask then cannot reject. A channel
    // from 16 to 254 fails before the shift.
    const bool keyPasses = note == 255 || keyMask.Passes(note);
    const bool channelPasses = channel == 255 || (channel < 16 && ((channelMask >> channel) & 1u) != 0);

    if (filterOnly)
    {
        if (type == ModifierType::ControllerCurve)
            return keyPasses && channelPasses;
        if (type == ModifierType::Velocity)
        {
            // The caller has judged the note-on by its protocol's rule (a
            // MIDI 2.0 note-on of velocity 0 starts a note too).
            const bool noteOn = isNoteOn && controllerNumber == nullptr && controllerValue == nullptr &&
                                aftertouchValue == nullptr && note != 255;
            // Note-offs and controllers pass whatever the masks say, so a held key can still be
            // released.
            return noteOn ? keyPasses && channelPasses : true;
        }
    }

    if (!keyPasses || !channelPasses)
        return true;

    switch (type)
    {
    case ModifierType::Velocity:
        if (value > 0.0)
        {
            // Zero never reaches the curve and stays zero. The negated comparison below also lifts
            // a NaN result to 1.
            value = ApplyValueCurve(value);
            // A curve never turns a sounding note-on into a note-off (a note-on
            // with velocity 0), whatever strength a file holds.
            if (isNoteOn && !(value >= 1.0))
                value = 1.0;
        }
        break;
    case ModifierType::Transpose:
        if (note != 255)
        {
            // Added as int so the sum cannot wrap: note 120 with transpose 12 gives 132, clamped
            // to 127.
            const int transposed = static_cast<int>(note) + transpose;
            note = static_cast<std::uint8_t>(transposed < 0 ? 0 : transposed > 127 ? 127 : transposed);
        }
        break;
    case ModifierType::Channel:
        channel = channelOut;
        break;
    case ModifierType::Scale:
        if (note != 255)
        {
            const std::uint16_t mask =
                scaleUsesGlobal ? globalScaleMask : GetAbsoluteNoteScalePitchMask(scaleRoot, scaleType);
            const std::uint8_t root = scaleUsesGlobal ? globalScaleRoot : scaleRoot;
            // A negative result leaves the note unchanged.
            const int snapped = SnapNoteToScale(note, mask, root, scaleSnappingMode);
            if (snapped >= 0)
                note = static_cast<std::uint8_t>(snapped);
        }
        break;
    case ModifierType::Lua:
        // The script's own result is returned, so this case alone can drop a message that passed
        // the masks.
        return ApplyLuaModifier(uniqueId, luaScript, inputOrder, isNoteOn, controllerNumber, controllerValue, value,
                                note, channel, aftertouchValue, luaFailure);
    case ModifierType::Aftertouch:
        if (aftertouchValue != nullptr)
            *aftertouchValue = ApplyValueCurve(*aftertouchValue);
        break;
    case ModifierType::ControllerCurve:
        if (controllerValue != nullptr)
            *controllerValue = ApplyValueCurve(*controllerValue);
        break;
    default:
        break;
    }
    return true;
}

} // namespace Tavrin
