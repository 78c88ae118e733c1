// The MIDI intake: held keys, the arp latch, the sustain pedals and pitch bends.

#include "Engine.h"

#include <algorithm>

namespace kv
{

namespace
{
// Turns note, pedal and wheel messages into per-channel key state; a note-on starts a voice
// directly only while the pattern mode is 0. A key counts as held while its stored velocity is
// above zero, and a separate released flag records a note-off that the pedal or latch outlasts.
// Note-off and pedal-up both end the arp note once no key on any channel is held.
bool validChannel(int channel) noexcept { return channel >= 1 && channel <= 16; }
bool validKey(int key) noexcept { return key >= 0 && key <= 127; }

bool anyHeld(const Engine& e) noexcept
{
    for (const auto& row : e.keys.heldVelocity)
        for (const float v : row)
            if (v > 0.0f)
                return true;
    return false;
}

// With the arp or a sequence on, latching keeps released keys held.
bool latching(const Engine& e) noexcept
{
    return e.params.arpLatch != 0 && e.currentPatternMode() != 0;
}

// The arp or sequence stops with its last held key.
void stopPatternWhenNothingHeld(Engine& e) noexcept
{
    if (e.currentPatternMode() != 0 && !anyHeld(e))
        e.endArpNote();
}
} // namespace

void Engine::noteOn(int channel, int key, float velocity) noexcept
{
    if (!validChannel(channel) || !validKey(key))
        return;
    const int row = channel - 1;
    const int mode = currentPatternMode();
    // Runs before the new key is stored, which would otherwise count as down itself. Latched keys
    // keep a velocity above zero, so only the released flag tells them from pressed ones.
    if (latching(*this))
    {
        // A key pressed while none is physically down starts a new latched chord.
        bool physicallyDown = false;
        for (int ch = 0; ch < 16 && !physicallyDown; ++ch)
            for (int k = 0; k < 128; ++k)
                if (keys.heldVelocity[ch][k] > 0.0f && !keys.keyReleased[ch][k])
                {
                    physicallyDown = true;
                    break;
                }
        if (!physicallyDown)
        {
            std::fill(&keys.heldVelocity[0][0], &keys.heldVelocity[0][0] + 16 * 128, 0.0f);
            endArpNote();
            clock.lastStep = noStep;
        }
    }
    const float v = std::clamp(velocity, 0.0f, 1.0f);
    keys.heldVelocity[row][key] = v;
    keys.keyReleased[row][key] = false;
    if (mode == 0)
        startVoice(channel, key, v);
    else if (clock.arpNote == -1)
        clock.lastStep = noStep;
}

void Engine::noteOff(int channel, int key) noexcept
{
    if (!validChannel(channel) || !validKey(key))
        return;
    const int row = channel - 1;
    const int mode = currentPatternMode();
    // Set even under the pedal or latch, so that pedal-up can find the keys to drop.
    keys.keyReleased[row][key] = true;
    const bool pedal = keys.sustainDown[row];
    if (!pedal && !latching(*this))
        keys.heldVelocity[row][key] = 0.0f;
    for (auto& v : voices)
    {
        if (v.note == key && v.channel == channel)
        {
            // Recorded even when the pedal keeps the voice sounding, because pedal-up releases the
            // channel's voices by this flag.
            v.keyDown = false;
            if (!pedal && mode == 0)
                releaseVoice(v);
        }
    }
    stopPatternWhenNothingHeld(*this);
}

void Engine::sustainPedal(int channel, bool down) noexcept
{
    if (!validChannel(channel))
        return;
    const int row = channel - 1;
    keys.sustainDown[row] = down;
    if (down)
        return;
    // Latched keys outlive the pedal. Without the latch, keys still pressed keep their velocity
    // and only released ones are cleared.
    if (!latching(*this))
        for (int key = 0; key < 128; ++key)
            if (keys.keyReleased[row][key])
                keys.heldVelocity[row][key] = 0.0f;
    for (auto& v : voices)
        if (v.channel == channel && !v.keyDown)
            releaseVoice(v);
    stopPatternWhenNothingHeld(*this);
}

void Engine::pitchWheel(int channel, int value, float range) noexcept
{
    if (!validChannel(channel))
        return;
    // With a range of 2, value 0 gives -2, 8192 gives 0 and 16383 gives about 1.9998.
    const float bend = static_cast<float>(value - 8192) / 8192.0f * range;
    keys.pitchBend[channel - 1] = std::clamp(bend, -range, range);
}

} // namespace kv
