// Tier render: one slot's voices for one sub-block. A gated tier keeps one looping voice in step
// with the song, opened and closed by a smoothed gate, pitched by key match, note following and
// glide, and sliced for the Beats and Slice warps; then the slot passes through its tone filter
// (a state-variable filter), gain and pan into the tier mix. Audio thread only; allocation-free.
#include "engine/Engine.h"

#include "engine/PlaybackRules.h"
#include "engine/SampleReader.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace tier
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// Serves as the tone filter's damping (1/Q), which gives a Butterworth response without a peak at
// the cutoff.
constexpr double sqrt2 = 1.41421356237309504880;

/** The loop voice's engine kind for a continuous loop mode (1 resample, 3 TONES, 4 COMPLEX). */
VoiceKind loopKindFor (int mode) noexcept
{
    return mode == 3 ? VoiceKind::tones : mode == 4 ? VoiceKind::complex : VoiceKind::resample;
}

// Section 10 can swap COMPLEX for resampling after loopMode is chosen, so the warp handed to
// startVoice is derived from the final kind and not from loopMode.
int warpForKind (VoiceKind kind) noexcept
{
    return kind == VoiceKind::tones ? 3 : kind == VoiceKind::complex ? 4 : 1;
}
} // namespace

void Engine::renderTier (int tier, std::int64_t renderTime, int n, const PositionSegment& transport,
                         const BlockParams& params, const RenderSnapshot& snapshot, float* mixLeft,
                         float* mixRight) noexcept
{
    if (tier < 0 || tier >= slotCount || n <= 0)
        return;
    // The local buffers of section 11 hold subBlockSize samples, so a longer request is shortened
    // instead of being written past their ends.
    n = std::min (n, subBlockSize);

    TierVoices& row = rows[(std::size_t) tier];
    const RenderTier& rt = snapshot.tiers[(std::size_t) tier];
    const SlotParams& slot = params.slots[(std::size_t) tier];
    const double rate = sampleRate;
    const std::size_t cell = (std::size_t) tier;

    // The region, bounded by the sample it plays.
    const SampleData* sample = rt.kind == 1 ? rt.sample.get() : nullptr;
    const int available = sample != nullptr ? readableFrames (*sample) : 0;
    const int start = std::clamp (rt.start, 0, available);
    // Clamping against start as well keeps regionFrames from going negative; without a sample,
    // available is 0 and the region is empty.
    const int end = std::clamp (rt.end, start, available);
    const int regionFrames = end - start;

    // 1, 2. Live, or a quick way out for a silent slot.
    const bool live = sample != nullptr && slot.on && params.mode == 0 && regionFrames >= 16;
    bool anyActive = row.activeCount() > 0;

    // The gate level is left alone here, since the two callers reach this point with different
    // leftovers of it.
    auto resetLoopState = [&row]
    {
        row.loopVoice = -1;
        row.lastSlice = -1;
        row.lastCycle = -1;
        row.pitchLatched = 0;
        row.freeBeatValid = 0;
        row.heldCount = 0;
    };
    auto publishSilent = [this, cell]
    {
        tierDisplayPosition[cell].store (-1.0f, std::memory_order_relaxed);
        tierDisplayLevel[cell].store (0.0f, std::memory_order_relaxed);
        tierDisplayPeak[cell].store (0.0f, std::memory_order_relaxed);
    };

    // A slot that has just been switched off does not leave here while voices still sound or the
    // gate is still closing; it goes on below until both have finished.
    if (!anyActive && !live && row.gateLevel < 0.00001f)
    {
        resetLoopState();
        publishSilent();
        return;
    }

    // 3. Loop mode, for a gated sample tier only.
    int loopMode = 0;
    // Being live means a non-null sample and a region of at least 16 frames. loopMode stays 0
    // otherwise, so the loop sections may read the sample and divide by the region without
    // checking again.
    if (live)
    {
        const int play = resolvedPlay (slot, *sample);
        int warp = slot.warp != 0 ? slot.warp : sample->autoWarp;
        // Reverse overrides both the slot's warp and the sample's own choice, so a reversed loop
        // is a continuous resampled one.
        if (slot.reverse)
            warp = 1;
        if (play == 1)
        {
            const int sliceCount = std::clamp (rt.sliceCount, 0, maxSnapshotSlices);
            const int tonalMode = sample->tonal ? 3 : 4;
            switch (warp)
            {
            case 2:
                // Slicing needs at least two slices and a loop tied to the tempo; failing either,
                // the loop is resampled.
                loopMode = (sliceCount >= 2 && rt.tempoLoop) ? 2 : 1;
                break;
            case 5:
                // Without a shift bank, or without usable slices, the choice falls to TONES for a
                // tonal sample and COMPLEX for the rest. The pitch mark test below may still turn
                // TONES into resampling.
                loopMode = hasShiftBank (*sample) ? ((rt.tempoLoop && sliceCount > 1) ? 5 : tonalMode) : tonalMode;
                break;
            case 3:
                loopMode = 3;
                break;
            case 4:
                loopMode = 4;
                break;
            default:
                loopMode = 1;
                break;
            }
            // TONES needs pitch marks; without them the loop is resampled.
            if (loopMode == 3 && sample->pitchMarks.size() < 4)
                loopMode = 1;
        }
    }

    // 4. Gate target.
    float target = 0.0f;
    bool loopPlays = false;
    if (loopMode != 0)
    {
        if (slot.trig == 0)
            target = transport.playing ? 1.0f : 0.0f;
        else
            target = row.heldCount > 0 ? row.heldLevel : 0.0f;
        // The loop keeps running after the target drops to 0, so that the release has sound to
        // fade. It ends once the gate is down to 0.0001.
        loopPlays = target > 0.0f || row.gateLevel > 0.0001f;
    }
    if (!loopPlays)
    {
        releaseVoices (tier, true);
        row.loopVoice = -1;
        row.lastSlice = -1;
        row.lastCycle = -1;
        // Unlatching lets the next opening take its pitch at once, where a latched one would glide
        // from the old pitch.
        row.pitchLatched = 0;
        anyActive = row.activeCount() > 0;
        if (!anyActive && row.gateLevel <= 0.0001f)
        {
            resetLoopState();
            row.gateLevel = 0.0f;
            publishSilent();
            return;
        }
    }

    const VoiceEngines engines = voiceEngines (tier);
    double displayPosition = -1.0;

    if (loopPlays)
    {
        // 5. Song position in beats: the transport's, or a free-running one while stopped.
        const double spb = transport.samplesPerBeat > 0.0 ? transport.samplesPerBeat : rate * 0.5;
        double beat;
        if (transport.playing)
        {
            beat = transport.positionAt (renderTime);
            row.freeBeatValid = 0;
        }
        else
        {
            // The free-running position begins at beat 0 and advances by this call's length: 48
            // samples at 24000 per beat add 0.002 beats. Playing the transport clears the flag, so
            // the next stop begins at 0 again.
            beat = row.freeBeatValid != 0 ? row.freeBeat : 0.0;
            row.freeBeat = beat + n / spb;
            row.freeBeatValid = 1;
        }
        if (!std::isfinite (beat))
            beat = 0.0;

        // 6. Pitch: the slot's, key-matched, unless note following has already set it.
        if (!(slot.notes && row.pitchLatched != 0))
        {
            float pitch = slot.pitch;
            if (slot.keyMatch && sample->key >= 0)
                pitch += (float) keyShift (effectiveKey (params.keyRoot, params.scale, detectedKey), sample->key);
            pitch = std::isfinite (pitch) ? std::clamp (pitch, -36.0f, 36.0f) : 0.0f;
            if (!slot.notes)
            {
                // Without note following the target tracks the slot on every call, so knob and key
                // changes reach a running loop through the glide.
                row.pitchTarget = pitch;
                row.loopTargetNote = -1.0f;
            }
            if (row.pitchLatched == 0)
            {
                // The first pitch after an opening sets both target and current value, leaving the
                // glide no distance to cover.
                row.pitchTarget = row.pitchNow = pitch;
                row.pitchLatched = 1;
            }
        }

        // 7. Glide.
        if (slot.glide > 0.0005f)
            row.pitchNow
                += (row.pitchTarget - row.pitchNow) * (float) (1.0 - std::exp (-n / ((double) slot.glide * rate)));
        else
            row.pitchNow = row.pitchTarget;
        // Twelve semitones up give a ratio of 2, twelve down 0.5.
        const double ratio = std::pow (2.0, (double) row.pitchNow / 12.0);

        // 8. Loop length.
        const double loopBeats = std::isfinite (rt.loopBeats) ? std::max (rt.loopBeats, 0.25) : 4.0;
        const double region = (double) regionFrames;
        const double startFraction = std::isfinite (slot.start) ? (double) slot.start : 0.0;

        if (loopMode == 2 || loopMode == 5)
        {
            // 9. Sliced loops: each slice of the song position starts its own voice.
            const int count = boundedSliceCount (rt);
            // Slice starts are forced into the current region, so a start outside it cannot lead
            // to a read beyond start..end.
            auto sliceAt = [&] (int j) { return std::clamp ((int) rt.slices[(std::size_t) j], start, end); };
            const double p = startFraction * loopBeats + beat;
            // floor, unlike truncation, keeps positions before the song start in order: with a 4
            // beat loop, beat -1 is cycle -1 and b is 3.
            const double cycleF = std::floor (p / loopBeats);
            // Bounded before the cast, because converting a double outside the 64-bit range is
            // undefined.
            const auto cycle = (std::int64_t) std::clamp (cycleF, -1.0e15, 1.0e15);
            const double b = p - cycleF * loopBeats;
            int z = 0;
            // Finds the last slice already reached, with slice starts scaled from frames to beats:
            // frame 24000 of a 96000 frame region over 4 beats begins at beat 1. The tiny
            // tolerance stops rounding from holding back a slice that is due exactly now.
            for (int j = 0; j < count; ++j)
                if (b + 1e-9 >= (double) (sliceAt (j) - start) / region * loopBeats)
                    z = j;
            const int bank = loopMode == 5 ? bankIndexForSemitones (row.pitchNow) : -1;

            // The cycle is compared too, so coming round to the same slice one cycle later still
            // starts it afresh. In mode 5 a pitch change that selects another bank also restarts
            // the slice.
            if (z != row.lastSlice || cycle != row.lastCycle || (loopMode == 5 && bank != row.lastBank))
            {
                releaseVoices (tier, true);
                // Output samples gone by since the slice was due, which is above zero when the
                // song lands in the middle of a slice.
                const double offset = spb * (b - (double) (sliceAt (z) - start) / region * loopBeats);
                const double speed = loopMode == 5 ? 1.0 : ratio;
                // A late start skips into the slice by the source frames it would have played by
                // now: 1000 samples late at ratio 2 enters 2000 frames in. The min keeps the
                // product small enough for the cast to int.
                const int first = offset > 1.5
                    ? sliceAt (z) + (int) std::min (std::trunc (speed * offset), (double) end)
                    : sliceAt (z);
                const int sliceEnd = z + 1 < count ? sliceAt (z + 1) : end;
                // With 8 frames or fewer left nothing starts, and the last slice, cycle and bank
                // stay unrecorded, so the test is made again on the next call.
                if (first < sliceEnd - 8)
                {
                    startVoice (tier, sample, slot, loopMode == 5 ? 5 : 1, first, row.pitchNow, -1.0f, 1.0f, 1.0,
                                sliceEnd, -1, true, z);
                    row.lastSlice = z;
                    row.lastCycle = cycle;
                    row.lastBank = bank;
                    currentSlice[cell].store (z, std::memory_order_relaxed);
                }
            }
            // Sounding slices follow the glide, while those already fading keep the rate they had.
            if (loopMode == 2)
                for (Voice& v : row.voices)
                    if (v.active != 0 && v.looping != 0 && v.fadeCountdown <= 0)
                        v.rate = ratio;
            displayPosition = b / loopBeats;
        }
        else
        {
            // 10. Continuous loops, kept in step with the song.
            double speed, voiceRate;
            if (rt.tempoLoop)
            {
                // Source frames per output sample that fit the region to its beats: 96000 frames
                // over 4 beats of 20000 samples give 1.2. A resampled loop uses this as its rate,
                // so its pitch then follows the tempo and not pitchNow.
                speed = region / (loopBeats * spb);
                voiceRate = speed;
            }
            else
            {
                // TONES and COMPLEX change pitch without changing speed, so they advance at 1; a
                // resampled loop advances by its pitch ratio.
                speed = (loopMode == 3 || loopMode == 4) ? 1.0 : ratio;
                voiceRate = ratio;
            }

            VoiceKind kind = loopKindFor (loopMode);
            // COMPLEX gives way to plain resampling when pitch, formant and speed are all neutral,
            // or when either of the row's two stretchers is unavailable.
            if (kind == VoiceKind::complex
                && ((std::abs (row.pitchNow) < 0.01f && std::abs (slot.formant) < 0.01f
                     && std::abs (speed - 1.0) < 0.0001)
                    || !stretcherAvailable (engines.complex[0]) || !stretcherAvailable (engines.complex[1])))
                kind = VoiceKind::resample;

            const double framesPerBeat = rt.tempoLoop ? region / loopBeats : spb * speed;
            // Only a tempo loop is wrapped to the region below. For other loops t may run past it:
            // 48000 frames in a 4 beat cycle of 96000 samples at speed 1 play for half the cycle,
            // then nothing starts until the cycle comes round.
            double t = (beat - std::floor (beat / loopBeats) * loopBeats) * framesPerBeat + region * startFraction;
            if (rt.tempoLoop)
            {
                t = std::fmod (t, region);
                if (t < 0.0)
                    t += region;
            }
            if (!std::isfinite (t))
                t = 0.0;
            // A reversed loop runs backwards through the region, still in step with the song.
            const bool reversed = slot.reverse;
            const double a = reversed ? (double) end - 1.0 - t : (double) start + t;

            Voice* loop = row.loopVoice >= 0 ? &row.voices[row.loopVoice] : nullptr;
            bool restart = true;
            // A voice is kept only while it is sounding, not fading, and of the same kind and
            // sample; a change in any of these leads to a fresh start.
            if (loop != nullptr && loop->active != 0 && loop->looping != 0 && loop->fadeCountdown <= 0
                && loop->kind == kind && loop->sample == sample)
            {
                restart = false;
                switch (kind)
                {
                case VoiceKind::resample:
                    // A distance above 64 frames counts as a jump and restarts the voice. Smaller
                    // drift is closed by 15 % per call, so 40 frames off becomes 34, which avoids
                    // an audible step.
                    if (std::abs (a - loop->position) > 64.0)
                        restart = true;
                    else
                    {
                        loop->position += 0.15 * (a - loop->position);
                        loop->rate = voiceRate;
                    }
                    break;
                case VoiceKind::tones:
                    moveToneVoice (*engines.tones[loop->engineSlot & 1], a);
                    break;
                case VoiceKind::complex:
                {
                    Stretcher* unit = engines.complex[loop->engineSlot & 1];
                    double playing = stretcherPosition (*unit) - start;
                    playing = std::fmod (playing, region);
                    if (playing < 0.0)
                        playing += region;
                    // The error is taken the short way round the loop. In a 48000 frame region, a
                    // target of 100 against a playing position of 47900 gives -47800, which
                    // becomes 200.
                    double e = (a - start) - playing;
                    if (e > region * 0.5)
                        e -= region;
                    if (e < -region * 0.5)
                        e += region;
                    // More than 30 ms of error, or a speed change above 5 %, is too much to
                    // correct by nudging. Anything less is corrected by at most 2 frames per call.
                    if (std::abs (e) > 0.03 * rate || std::abs (loop->stretch - speed) > 0.05 * speed)
                        restart = true;
                    else
                        stretcherNudge (*unit, std::clamp (e, -2.0, 2.0));
                    break;
                }
                case VoiceKind::bank:
                    restart = true;
                    break;
                }
                if (!restart)
                {
                    // The kept voice records the current speed, so the 5 % test on the next call
                    // compares with this one and a slow tempo change does not restart it.
                    loop->stretch = speed;
                    loop->semitones = row.pitchNow;
                    loop->targetNote = row.loopTargetNote;
                }
            }

            if (restart)
            {
                releaseVoices (tier, true);
                row.loopVoice = -1;
                // Within 8 frames of the edge the loop is heading for, no voice starts; each later
                // call tries again until the position has moved on.
                const bool room = reversed ? a >= (double) start + 8.0 : a < (double) end - 8.0;
                if (room)
                {
                    const int from = reversed ? start : (int) std::trunc (a);
                    const int to = reversed ? std::min (end, (int) std::trunc (a) + 1) : end;
                    Voice* v = startVoice (tier, sample, slot, warpForKind (kind), from, row.pitchNow,
                                           row.loopTargetNote, 1.0f, speed, to, -1, true, -1);
                    if (v != nullptr)
                    {
                        // startVoice was given only the part still to play. The bounds are widened
                        // to the whole region here, and the exact position is set below in place
                        // of the truncated one.
                        v->start = start;
                        v->end = end;
                        // Switches on the voice's own kind, so the engine set up is the one the
                        // voice really uses.
                        switch (v->kind)
                        {
                        case VoiceKind::resample:
                            v->position = a;
                            v->rate = voiceRate;
                            break;
                        case VoiceKind::tones:
                            startToneVoice (*engines.tones[v->engineSlot & 1], sample, INT_MAX, a, speed);
                            break;
                        case VoiceKind::complex:
                            stretcherStart (*engines.complex[v->engineSlot & 1], *sample, start, end, a, speed,
                                            rt.tempoLoop ? region : spb * loopBeats);
                            break;
                        case VoiceKind::bank:
                            break;
                        }
                    }
                }
            }
            displayPosition = std::clamp (t / std::max (region, 1.0), 0.0, 1.0);
        }
    }

    // 11. Voices: the loop into a local pair (it goes through the gate), hits straight to the slot.
    float loopL[subBlockSize], loopR[subBlockSize], slotL[subBlockSize], slotR[subBlockSize];
    std::fill (loopL, loopL + n, 0.0f);
    std::fill (loopR, loopR + n, 0.0f);
    std::fill (slotL, slotL + n, 0.0f);
    std::fill (slotR, slotR + n, 0.0f);
    bool rendered = false;
    float hitEnvelope = 0.0f;
    double hitDisplay = -1.0;
    for (Voice& v : row.voices)
    {
        if (v.active == 0)
            continue;
        rendered = true;
        if (v.looping != 0)
        {
            renderVoice (tier, v, n, loopL, loopR, slot.tune, slot.formant);
        }
        else
        {
            // Taken before rendering, so the display shows where the first resampled hit stood at
            // the start of this sub-block.
            if (hitDisplay < 0.0 && v.kind == VoiceKind::resample && regionFrames > 0)
                hitDisplay = std::clamp ((v.position - start) / (double) regionFrames, 0.0, 1.0);
            renderVoice (tier, v, n, slotL, slotR, slot.tune, slot.formant);
            hitEnvelope = std::max (hitEnvelope, v.envelope);
        }
    }

    // 12. Gate.
    const float attackK = (float) (1.0 - std::exp (-3.0 / (std::max ((double) slot.attack, 0.0005) * rate)));
    // The factor 3 means the gate covers about 95 % of the way (1 - e^-3) in the set time, as for
    // the attack. The lower limits prevent a division by zero.
    const float releaseK = (float) (1.0 - std::exp (-3.0 / (std::max ((double) slot.release, 0.002) * rate)));
    float gate = row.gateLevel;
    for (int i = 0; i < n; ++i)
    {
        // The loop alone passes through the gate; hits are already in the slot pair and keep their
        // own envelopes.
        gate += (target - gate) * (target > gate ? attackK : releaseK);
        slotL[i] += loopL[i] * gate;
        slotR[i] += loopR[i] * gate;
    }
    // The exponential approach would otherwise go on shrinking without settling at zero.
    if (target <= 0.0f && gate < 0.000001f)
        gate = 0.0f;
    row.gateLevel = gate;

    // 13. Smoothing of gain, tone and pan.
    const float slotGain = std::isfinite (slot.gain) ? std::max (slot.gain, 0.0f) : 0.0f;
    const float slotTone = std::isfinite (slot.tone) ? std::clamp (slot.tone, -1.0f, 1.0f) : 0.0f;
    const float slotPan = std::isfinite (slot.pan) ? slot.pan : 0.0f;
    // A negative gain marks a row with no smoothed values yet, which takes the settings directly.
    // As slotGain is never below 0, the mark does not come back through smoothing.
    if (row.smoothedGain < 0.0f)
    {
        row.smoothedGain = slotGain;
        row.smoothedTone = slotTone;
        row.smoothedPan = slotPan;
    }
    else
    {
        // Tone and pan close 20 % of the gap per call, so their speed depends on the sub-block
        // length; gain is smoothed per sample below.
        row.smoothedTone += 0.2f * (slotTone - row.smoothedTone);
        row.smoothedPan += 0.2f * (slotPan - row.smoothedPan);
    }
    const float gainK = (float) (1.0 - std::exp (-1.0 / (0.005 * rate)));

    // 14. Tone filter: 12 dB/octave state-variable filter, high-pass above 0, low-pass below.
    const float tone = row.smoothedTone;
    const bool filtering = std::abs (tone) > 0.01f;
    double a1 = 0.0, a2 = 0.0, a3 = 0.0;
    if (filtering)
    {
        // The cutoff moves exponentially: tone 0.5 is a high-pass at 200 Hz and 1 at 2000 Hz,
        // while -0.5 is a low-pass at 2000 Hz and -1 at 200 Hz.
        double fc = tone > 0.0f ? 20.0 * std::pow (100.0, (double) tone) : 20000.0 * std::pow (0.01, (double) -tone);
        // Staying below half the sample rate keeps the tangent finite and positive.
        fc = std::min (fc, 0.45 * rate);
        const double g = std::tan (pi * fc / rate);
        a1 = 1.0 / (1.0 + sqrt2 * g + g * g);
        a2 = g * a1;
        a3 = g * a2;
    }
    else
    {
        // Clearing the state lets the filter begin from rest when the tone next leaves the centre.
        std::fill (std::begin (row.filterState), std::end (row.filterState), 0.0f);
    }

    // 15. Pan and out.
    float panL, panR;
    panGains (row.smoothedPan, panL, panR);
    float peak = 0.0f;
    float smoothed = row.smoothedGain;
    double ic1L = row.filterState[0], ic2L = row.filterState[1], ic1R = row.filterState[2], ic2R = row.filterState[3];
    for (int i = 0; i < n; ++i)
    {
        smoothed += (slotGain - smoothed) * gainK;
        double xl = slotL[i], xr = slotR[i];
        if (filtering)
        {
            // Both channels share the coefficients but keep separate integrator states. The
            // high-pass is what remains of the input once the damped band-pass and the low-pass
            // are taken away.
            auto run = [&] (double x, double& ic1, double& ic2)
            {
                const double u = x - ic2;
                const double bp = a1 * ic1 + a2 * u;
                const double lp = ic2 + a2 * ic1 + a3 * u;
                ic1 = 2.0 * bp - ic1;
                ic2 = 2.0 * lp - ic2;
                return tone > 0.0f ? x - sqrt2 * bp - lp : lp;
            };
            xl = run (xl, ic1L, ic2L);
            xr = run (xr, ic1R, ic2R);
        }
        const float outL = smoothed * panL * (float) xl;
        const float outR = smoothed * panR * (float) xr;
        mixLeft[i] += outL;
        mixRight[i] += outR;
        peak = std::max ({ peak, std::abs (outL), std::abs (outR) });
    }
    row.smoothedGain = smoothed;
    if (filtering)
    {
        row.filterState[0] = (float) ic1L;
        row.filterState[1] = (float) ic2L;
        row.filterState[2] = (float) ic1R;
        row.filterState[3] = (float) ic2R;
    }

    // 16. Publish.
    if (row.gateLevel > 0.0001f || rendered)
    {
        // A row counts as active while its gate is open or any voice was rendered, so release
        // tails count too.
        row.lastActive = renderTime;
        lastTierActivity = renderTime;
    }
    // The loop's position takes precedence over a hit's; with neither, the value stays at -1.
    const double shown = displayPosition >= 0.0 ? displayPosition : hitDisplay;
    tierDisplayPosition[cell].store (rendered ? (float) shown : -1.0f, std::memory_order_relaxed);
    tierDisplayLevel[cell].store (std::max (row.gateLevel, hitEnvelope), std::memory_order_relaxed);
    tierDisplayPeak[cell].store (peak, std::memory_order_relaxed);
}
} // namespace tier
