#pragma once

#include <cstdint>

namespace tier
{
/** How the attacks of a recorded kit's kicks, snares and hats looked in their first moments (the
    five measures of an EarlyLook), each beside the band the full decision later gave it.

    A freshly prepared band meter starts its memory of attacks with these, so that the decision at
    the onset goes by neighbours from a guide's first hit instead of by a fixed split of the treble
    share, which names many of the first bars' soft snares and kicks under a hat wrongly. The
    guide's own hits overwrite them one by one, first row first, so once it has taught as many
    attacks as there are rows none of these is left. FactoryAttacks.cpp says how the rows were made. */
struct FactoryAttack
{
    float feature[5];
    std::uint8_t band; // 1 kick, 2 snare, 3 hat
};

extern const FactoryAttack factoryAttacks[];
extern const int factoryAttackCount;
} // namespace tier
