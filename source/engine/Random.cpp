#include "Random.h"

namespace kv
{

namespace
{
// Xorshift32 is linear over the state's bits, so 2^i steps are one fixed bit matrix, kept as four tables,
// one per byte of the state.

struct JumpTables
{
    uint32_t byByte[jumpPowers][4][256];
};

constexpr JumpTables makeJumpTables() noexcept
{
    JumpTables t {};
    uint32_t columns[32] {}; // where each state bit goes in 2^i steps
    for (int j = 0; j < 32; ++j)
    {
        uint32_t x = uint32_t { 1 } << j;
        columns[j] = xorshift32(x);
    }
    const auto apply = [](const uint32_t(&matrix)[32], uint32_t x) {
        uint32_t y = 0;
        for (int j = 0; j < 32; ++j)
            if ((x >> j & 1u) != 0)
                y ^= matrix[j];
        return y;
    };
    for (int i = 0; i < jumpPowers; ++i)
    {
        for (int b = 0; b < 4; ++b)
            for (uint32_t v = 0; v < 256; ++v)
                t.byByte[i][b][v] = apply(columns, v << (8 * b));
        uint32_t squared[32] {};
        for (int j = 0; j < 32; ++j)
            squared[j] = apply(columns, columns[j]);
        for (int j = 0; j < 32; ++j)
            columns[j] = squared[j];
    }
    return t;
}

constexpr JumpTables jumpTables = makeJumpTables();

inline uint32_t jumpByPower(uint32_t state, int i) noexcept
{
    const auto& t = jumpTables.byByte[i];
    return t[0][state & 0xFFu] ^ t[1][state >> 8 & 0xFFu] ^ t[2][state >> 16 & 0xFFu] ^ t[3][state >> 24];
}
} // namespace

uint32_t xorshift32Jump(uint32_t state, uint32_t steps) noexcept
{
    for (; steps >> jumpPowers != 0; steps -= uint32_t { 1 } << (jumpPowers - 1))
        state = jumpByPower(state, jumpPowers - 1);
    for (int i = 0; steps != 0; ++i, steps >>= 1)
        if ((steps & 1u) != 0)
            state = jumpByPower(state, i);
    return state;
}

} // namespace kv
