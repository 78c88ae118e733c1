/*
 * Carries controller values, learnt sources and program requests from the audio thread to the
 * message thread through atomics. A caught value raises its parameter's serial in `sent`, and
 * deliverValues copies that serial to `applied` once the value has been handed over. While the two
 * differ, overlay writes the caught value over the block's snapshot.
 */
#include "controller/ControllerIntake.h"

#include <cstring>

namespace kv
{

ControllerIntake::ControllerIntake() noexcept
{
    for (auto& t : target)
        t.store(-1, std::memory_order_relaxed);
    for (auto& p : pending)
        p.store(0, std::memory_order_relaxed);
    for (auto& a : applied)
        a.store(0, std::memory_order_relaxed);
}

void ControllerIntake::publish(const MidiMap& map) noexcept
{
    for (std::size_t s = 0; s < target.size(); ++s)
        target[s].store(map.target[s], std::memory_order_relaxed);
}

void ControllerIntake::programChange(int channel, int number, int programs) noexcept
{
    // The channel must be 1..16. Bank 1 with number 5 gives 133, kept only when `programs` is at
    // least 134; a newer request replaces one not yet taken.
    const int program = bank[static_cast<std::size_t>(channel - 1)] * 128 + number;
    if (number >= 0 && number < 128 && program < programs)
        requestedProgram.store(program, std::memory_order_release);
}

void ControllerIntake::overlay(ParamValues& values) const noexcept
{
    for (std::size_t i = 0; i < values.size(); ++i)
        if (sent[i] != applied[i].load(std::memory_order_acquire))
            values[i] = held[i];
}

int ControllerIntake::takeLearnt(int& param) noexcept
{
    // The source is read first: its acquire pairs with the release in move, which stores the
    // parameter before the source. In the other order a new source could come with an old
    // parameter.
    const int source = learntSource.exchange(-1, std::memory_order_acquire);
    param = learntParam.load(std::memory_order_relaxed);
    return source;
}

uint32_t ControllerIntake::bitsFromFloat(float f) noexcept
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

float ControllerIntake::floatFromBits(uint32_t bits) noexcept
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace kv
