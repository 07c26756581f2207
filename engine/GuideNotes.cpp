// Guide notes of the two note streams: the host's MIDI notes and the notes of the dropped clip's
// event table, read in song time and looped. Both become guide hits at the exact input sample where
// each note starts; their note-offs become hitEnd events that release what the hit started.
// Audio thread only; fixed tables, no allocation.
#include "engine/Engine.h"

#include "analysis/MidiClip.h"

#include <algorithm>
#include <cmath>

namespace tier
{
namespace
{
HeldNote* firstFree (std::array<HeldNote, maxHeldNotes>& held) noexcept
{
    for (auto& h : held)
        if (h.note == -1 && h.serial == -1)
            return &h;
    return nullptr;
}

HeldNote* firstHolding (std::array<HeldNote, maxHeldNotes>& held, int note) noexcept
{
    for (auto& h : held)
        if (h.serial != -1 && h.note == note)
            return &h;
    return nullptr;
}
} // namespace

void Engine::collectClipHits (const BlockContext& ctx) noexcept
{
    clipHitCount = 0;
    const auto* table = ctx.clipTable;
    if (ctx.guideMode != guideClip || !ctx.playing || table == nullptr)
        return;

    const int eventCount = std::clamp (table->eventCount, 0, ClipEventTable::maxEvents);
    if (eventCount == 0)
        return;

    const double loop = std::max (table->lengthBeats, 0.25);
    const double a = std::isfinite (ctx.transport->ppq) ? ctx.transport->ppq : 0.0;
    const double b = a + ctx.numSamples / ctx.samplesPerBeat;
    const double k0 = std::floor (a / loop);
    const double k1 = std::floor (b / loop);
    if (!(k0 <= k1))
        return;

    for (double k = k0; k <= k1 && clipHitCount < maxClipHits; k += 1.0)
    {
        for (int e = 0; e < eventCount && clipHitCount < maxClipHits; ++e)
        {
            const auto& ev = table->events[(size_t) e];
            const double beat = ev.beat + k * loop;
            if (!(beat >= a && beat < b))
                continue;

            ClipHit hit;
            // Rounding may place a hit at the very end; it still belongs to this block.
            hit.offset = std::min ((std::int32_t) std::trunc ((beat - a) * ctx.samplesPerBeat), ctx.numSamples - 1);
            hit.note = ev.note;
            hit.velocity = ev.velocity;
            hit.noteOn = ev.noteOn;

            // Behind every collected hit with an offset at or before its own.
            int at = clipHitCount;
            while (at > 0 && clipHits[(size_t) (at - 1)].offset > hit.offset)
            {
                clipHits[(size_t) at] = clipHits[(size_t) (at - 1)];
                --at;
            }
            clipHits[(size_t) at] = hit;
            ++clipHitCount;
        }
    }
}

void Engine::consumeGuideNotes (const BlockContext& ctx, int i, std::int64_t c, double beat, const HostMidiEvent* midi,
                                int midiCount, int& nextMidi, int& nextClipHit) noexcept
{
    // Events stamped beyond the block are taken at its last sample, so no note-off is lost.
    const bool lastSample = i == ctx.numSamples - 1;

    while (nextMidi < midiCount && (midi[nextMidi].sample <= i || lastSample))
    {
        const auto& ev = midi[nextMidi++];
        if (ev.noteOn)
        {
            lastMidiNoteOn = c;
            if (!ctx.midiNotesDrive)
                continue;
            const auto serial = takeSerial();
            if (auto* h = firstFree (midiHeld))
                *h = HeldNote { ev.note, serial };
            onGuideHit (c, ev.note, -1, serial, 1, ev.velocity, beat, *ctx.params, ctx.snapshot);
        }
        else if (auto* h = firstHolding (midiHeld, ev.note))
        {
            EngineEvent end;
            end.time = c;
            end.kind = EventKind::hitEnd;
            end.id = h->serial;
            insertEvent (end);
            *h = HeldNote {};
        }
    }

    while (nextClipHit < clipHitCount && clipHits[(size_t) nextClipHit].offset <= i)
    {
        const auto& hit = clipHits[(size_t) nextClipHit++];
        if (hit.noteOn)
        {
            const auto serial = takeSerial();
            if (auto* h = firstFree (clipHeld))
                *h = HeldNote { hit.note, serial };
            onGuideHit (c, hit.note <= 127 ? hit.note : -1, -1, serial, 0, hit.velocity, beat, *ctx.params,
                        ctx.snapshot);
        }
        else if (auto* h = firstHolding (clipHeld, hit.note))
        {
            EngineEvent end;
            end.time = c;
            end.kind = EventKind::hitEnd;
            end.id = h->serial;
            insertEvent (end);
            *h = HeldNote {};
        }
    }
}
} // namespace tier
