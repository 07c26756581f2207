// The guide input: the choice of guide, live hit detection on the followed audio, the guide notes
// of host MIDI and the clip, the song key and guide note, and the histories of guide hits and notes.
#include "engine/GuideInput.h"

#include "analysis/MidiClip.h"
#include "dsp/KeyEstimate.h"
#include "engine/EngineSink.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tier
{
namespace
{
// The latest an effect with its look-ahead plays a hit after its onset; a drum the instrument
// answered at once may gain a hat until then too.
constexpr double latestDispatchSeconds = 0.05;
// A hit's band is decided this long after its onset, when the meter has heard enough of it.
constexpr double bandSeconds = 0.014;
constexpr float unknownStrength = -1.0f; // a pending hit whose first 14 ms have not all been heard
// How long before the look-ahead runs out a hit is dispatched at the latest, for its answers to be
// queued in time.
constexpr double dispatchMarginSeconds = 0.012;
// How long the effect waits for a drum that began just before a hat's dispatch to show an onset
// of its own.
constexpr double drumOnsetWaitSeconds = 0.008;
// A song position more than this far behind where the last sample left it is a jump back.
constexpr double songJumpBeats = 0.001;
// A guide hit this near a host loop's end lies on the loop's start (half a 32nd note).
constexpr double loopEndReachBeats = 0.0625;
// The least fit to a key profile (a correlation) that lets heard audio set the song key.
constexpr float heardKeyMinimumScore = 0.65f;

std::int64_t samplesOf (double seconds, double rate) noexcept
{
    return (std::int64_t) std::trunc (seconds * rate);
}

double samplesPerBeatOf (const BlockContext& ctx) noexcept
{
    return ctx.samplesPerBeat > 0.0 ? ctx.samplesPerBeat : 24000.0;
}

/** Queues the end of a guide hit: whatever carries its id is released when it falls due. */
void queueHitEnd (EngineSink& sink, std::int64_t time, std::int32_t hitId) noexcept
{
    EngineEvent end;
    end.time = time;
    end.kind = EventKind::hitEnd;
    end.id = hitId;
    sink.insertEvent (end);
}

template <typename Held> HeldNote* firstFree (Held& held) noexcept
{
    for (auto& h : held)
        if (h.note == -1 && h.serial == -1)
            return &h;
    return nullptr;
}

template <typename Held> HeldNote* firstHolding (Held& held, int note) noexcept
{
    for (auto& h : held)
        if (h.serial != -1 && h.note == note)
            return &h;
    return nullptr;
}

void decideBand (PendingHit& h, BandMeter& meter, std::int64_t position) noexcept
{
    learnFromHit (meter, position - h.onset);
    const BandDecision decision = classifyHit (meter, position - h.onset);
    if (position - h.onset < meter.attackSpan)
        h.attack = earlyLookOf (meter, position - h.onset);
    h.band = decision.band;
    h.withHat = decision.withHat ? 1 : 0;
    h.airAtBand = meter.energy[BandMeter::air];
    h.lowAtBand = lowEnergyOf (meter);
    h.trebleAtBand = meter.energy[BandMeter::treble];
}
} // namespace

void GuideInput::prepare (double rate, bool instrumentBuild, std::int32_t lookaheadSamples) noexcept
{
    sampleRate = rate;
    instrument = instrumentBuild;
    lookahead = lookaheadSamples;
    for (auto& a : analysers)
    {
        prepareGuideOnsetDetector (a.onsets, sampleRate);
        preparePitchTracker (a.pitch, sampleRate);
        prepareBandMeter (a.bands, sampleRate);
        a.open = OpenHit {};
    }

    pendingHitCount = 0;
    bandWatchCount = 0;
    songJumpBackAt = blockBeforeJumpBack = -1;
    blockStartClock = previousBlockStart = -1;
    lastSongClock = -1;
    lastSongBeat = 0.0;
    midiHeld.fill (HeldNote {});
    clipHeld.fill (HeldNote {});
    clipHitCount = 0;
    nextMidi = 0;
    nextClipHit = 0;
    clipFollowed = false;
    clipNextBeat = 0.0;
    clipTableSeen = nullptr;
    lastNoteOn = longAgo;
    hitTimeCount = 0;
    hitTimeWrite = 0;
    noteHitCount = 0;
    guideNoteValue = 60;
    pitchRingCount = 0;
    pitchRingPos = 0;
    hopSampleCounter = 0;
    chromaUpdates = 0;
    keyChroma.fill (0.0f);
    detectedKeyValue = -1;
    keyMarksKept = 0;
    keyMarkNewest = 0;
    source = instrument ? GuideSource::midiIn : GuideSource::track;
}

GuideSource GuideInput::chooseSource (const BlockParams& params, const HostMidiEvent* midi, int midiCount,
                                      bool clipPresent, bool haveSidechain, std::int64_t blockStart) noexcept
{
    auto g = pageOf (params, instrument) != Page::tiers ? GuideSource::track : static_cast<GuideSource> (params.guide);
    if (g == GuideSource::automatic)
    {
        // A note-on arriving in this very block counts as recent MIDI, so the first note after a
        // silence is followed where it arrives instead of being judged against the old state.
        bool noteOnInBlock = false;
        for (int k = 0; k < midiCount && !noteOnInBlock; ++k)
            noteOnInBlock = midi[k].noteOn;

        if (clipPresent)
            g = GuideSource::clip;
        else if (instrument)
            g = GuideSource::midiIn;
        else if (noteOnInBlock || blockStart - lastNoteOn < samplesOf (4.0, sampleRate))
            g = GuideSource::midiIn;
        else
            g = GuideSource::track;
    }
    if (g == GuideSource::sidechain && !haveSidechain)
        g = GuideSource::track;
    if (g == GuideSource::clip && !clipPresent)
        g = GuideSource::track;
    if (g == GuideSource::track && instrument)
        g = GuideSource::midiIn;
    if (g < GuideSource::track || g > GuideSource::sidechain)
        g = instrument ? GuideSource::midiIn : GuideSource::track;
    source = g;
    return g;
}

int GuideInput::autoChoiceChangeWithin (const BlockParams& params, const HostMidiEvent* midi, int midiCount,
                                        bool clipPresent, std::int64_t blockStart, int numSamples) const noexcept
{
    if (instrument || clipPresent || numSamples < 2 || pageOf (params, instrument) != Page::tiers
        || static_cast<GuideSource> (params.guide) != GuideSource::automatic)
        return 0;

    int firstNoteOn = -1;
    int at = 0;
    for (int k = 0; k < midiCount && firstNoteOn < 0; ++k)
    {
        at = std::max (at, std::clamp (midi[k].sample, 0, numSamples - 1));
        if (midi[k].noteOn)
            firstNoteOn = at;
    }

    const std::int64_t hold = samplesOf (4.0, sampleRate);
    const bool midiAtStart = blockStart - lastNoteOn < hold;
    if (!midiAtStart)
        return std::max (firstNoteOn, 0);

    // Followed MIDI lapses to the track unless a note-on comes first.
    const std::int64_t lapse = lastNoteOn + hold - blockStart;
    if (lapse <= 0 || lapse >= numSamples || (firstNoteOn >= 0 && firstNoteOn <= lapse))
        return 0;
    return (int) lapse;
}

std::int32_t GuideInput::hopPeriod() const noexcept
{
    const auto& main = analysers[mainInput].pitch;
    return std::max (64, main.decimation * main.hop);
}

//==================================================================================================
void GuideInput::processSample (const BlockContext& ctx, int i, std::int64_t c, double beat, float mono, float side,
                                bool sidechainPresent, const HostMidiEvent* midi, int midiCount,
                                EngineSink& sink) noexcept
{
    if (!instrument)
        pushPitchSample (analysers[mainInput].pitch, mono, c);

    if (i == 0)
    {
        previousBlockStart = blockStartClock;
        blockStartClock = c;
        blockStartBeat = beat;
        if (ctx.playing && lastSongClock == c - 1 && beat < lastSongBeat + 1.0 / samplesPerBeatOf (ctx) - songJumpBeats)
        {
            songJumpBackAt = c;
            blockBeforeJumpBack = previousBlockStart;
        }
    }
    if (ctx.playing)
    {
        lastSongClock = c;
        lastSongBeat = beat;
    }

    if (++hopSampleCounter >= ctx.hopPeriod)
    {
        hopSampleCounter = 0;
        songKeyUpdate (ctx, c);
    }

    // Each live input's onset detector and band meter hear every one of its samples, whether it
    // is the guide or not: they judge a sample against the last milliseconds and seconds of it, so
    // one that had paused would take a drum still ringing when the guide comes back to its input
    // for a new hit. Audio that is not the guide takes no new hit; it still finishes the hits it
    // started, which are answered and ended.
    if (!instrument)
        detectLiveHits (c, mainInput, ctx, mono, beat, sink, ctx.guide == GuideSource::track);

    if (nextMidi < midiCount || nextClipHit < clipHitCount)
        consumeGuideNotes (ctx, i, c, beat, midi, midiCount, sink);

    if (sidechainPresent)
    {
        // The pitch tracker costs more than the other two together: it listens only while it may
        // name the note of a hit.
        const bool following = ctx.guide == GuideSource::sidechain;
        if (following || hitsInFlight (sidechainInput))
            pushPitchSample (analysers[sidechainInput].pitch, side, c);
        detectLiveHits (c, sidechainInput, ctx, side, beat, sink, following);
    }
}

bool GuideInput::hitsInFlight (int instance) const noexcept
{
    if (analysers[(std::size_t) instance].open.open != 0)
        return true;
    for (int k = 0; k < pendingHitCount; ++k)
        if (pendingHits[(std::size_t) k].instance == instance)
            return true;
    for (int k = 0; k < bandWatchCount; ++k)
        if (bandWatches[(std::size_t) k].instance == instance)
            return true;
    return false;
}

void GuideInput::detectLiveHits (std::int64_t position, int instance, const BlockContext& ctx, float sample,
                                 double beat, EngineSink& sink, bool takeNewHits) noexcept
{
    const int inst = instance != mainInput ? sidechainInput : mainInput;
    Analyser& analyser = analysers[(std::size_t) inst];
    OnsetDetector& detector = analyser.onsets;
    BandMeter& meter = analyser.bands;
    OpenHit& open = analyser.open;
    const double rate = sampleRate;

    updateBands (meter, sample);

    std::int64_t onset = 0;
    float levelAtReport = 0.0f; // early in the attack: the hit's strength is read 14 ms on
    const bool found = detectOnset (detector, position, onset, levelAtReport, sample, ctx.params->sense);
    // Nothing was heard before the engine's first sample: a hit already sounding there began there.
    onset = std::max<std::int64_t> (onset, 0);
    if (found && takeNewHits)
    {
        if (open.open != 0)
            queueHitEnd (sink, std::max (open.onset + 1, onset), open.hitId);

        // A new onset inside a watch is most likely the late drum or hat itself, which its own
        // decision answers.
        dropBandWatches (inst, onset);

        const std::int32_t id = sink.takeSerial();
        if (pendingHitCount < maxPendingHits)
        {
            PendingHit& h = pendingHits[(std::size_t) pendingHitCount++];
            h.onset = onset;
            // Its place in the song is taken now: the host may locate or wrap its loop before the
            // hit is dispatched, and the hit still belongs where it was played.
            h.onsetBeat = beat - (double) (position - onset) / samplesPerBeatOf (ctx);
            h.blockBeat = blockStartBeat;
            h.bandDue = onset + samplesOf (bandSeconds, rate);
            h.dispatchDue = onset
                + std::max<std::int64_t> (0,
                                          std::min<std::int64_t> (lookahead - samplesOf (dispatchMarginSeconds, rate),
                                                                  samplesOf (latestDispatchSeconds, rate)));
            h.strength = unknownStrength;
            h.level = 0.0f;
            h.hitId = id;
            h.band = -1;
            h.instance = (std::uint8_t) inst;
            h.attack = EarlyLook {};
            h.drumFrom = -1;
            h.hatFrom = -1;
        }
        open.open = 1;
        open.hitId = id;
        open.onset = onset;
        open.peak = detector.envelope;
    }
    else if (open.open != 0)
    {
        open.peak = std::max (open.peak, detector.envelope);
    }

    if (open.open != 0 && position - open.onset > samplesOf (0.02, rate) && detector.envelope < 0.22f * open.peak)
    {
        queueHitEnd (sink, position, open.hitId);
        open.open = 0;
    }

    // A hit waits for its band (14 ms of the meter after the onset) and then for its dispatch, late
    // enough for the pitch tracker and early enough for the look-ahead.
    int i = 0;
    while (i < pendingHitCount)
    {
        PendingHit& h = pendingHits[(std::size_t) i];
        if (h.instance != inst)
        {
            ++i;
            continue;
        }
        if (h.band < 0 && h.bandDue <= position)
            decideBand (h, meter, position);
        // The hit's loudness is known once its first 14 ms have passed (the detector cannot report
        // another hit that soon).
        if (h.strength < 0.0f && h.bandDue <= position)
        {
            h.strength = hitStrength (detector);
            h.level = detector.hitPeak;
        }
        // Where a drum joins a hat after the band time, note where it began, so that it is
        // answered there and not at the hat's onset.
        if (h.band == 3 && h.drumFrom < 0 && position > h.bandDue && drumGrewSince (meter, h.lowAtBand, h.trebleAtBand))
            h.drumFrom = riseStart (detector, position);
        // And where a hat joins a drum, by the air band's own rise: the drum may drown the hat in
        // the detector's envelope.
        if ((h.band == 1 || h.band == 2) && h.withHat == 0 && h.hatFrom < 0 && position > h.bandDue
            && airGrewSince (meter, h.airAtBand))
            h.hatFrom = position - airRoseSamplesAgo (meter);
        if (h.dispatchDue > position)
        {
            ++i;
            continue;
        }

        int joinedDrum = 0;
        bool joinedHat = false;
        if (h.band < 0)
            decideBand (h, meter, position);
        else if (h.band != 3 && h.withHat == 0
                 && hatJoinedSince (meter, h.airAtBand, position - h.onset, position - h.bandDue))
            joinedHat = true;
        if (h.band != 1 && !laterOnsetPending (inst, h.onset) && drumGrewSince (meter, h.lowAtBand, h.trebleAtBand))
        {
            // A drum struck a little behind the hat: the hat's tiers answer at the onset, the
            // drum's where it began. A kick behind a hat may have shown only its click by the band
            // time, which sounds like a snare: that hit is the kick's. A drum that has only just
            // begun may still get an onset of its own now that the detector's refractory span is
            // over: the hit waits a little for it, as far as the look-ahead allows, so that the
            // drum is not answered twice.
            const std::int64_t latest
                = h.onset + std::max<std::int64_t> (0, lookahead - samplesOf (dispatchMarginSeconds, rate));
            if (lowRoseSuddenly (meter) && position < latest)
            {
                h.dispatchDue = std::min (latest, position + samplesOf (drumOnsetWaitSeconds, rate));
                ++i;
                continue;
            }
            const int drum = drumHeardSince (meter, position - h.bandDue);
            if (drum != 0 && h.band == 3)
                joinedDrum = drum;
            else if (drum == 1)
                h.band = drum;
        }
        // Answered before its loudness is known (the instrument answers at the onset): every such
        // hit takes the tier's full level rather than a guess from the first sample of its attack.
        if (h.strength < 0.0f)
            h.strength = 1.0f;
        const PendingHit hit = h;
        for (int k = i + 1; k < pendingHitCount; ++k)
            pendingHits[(std::size_t) k - 1] = pendingHits[(std::size_t) k];
        --pendingHitCount;

        const float pitch = pitchAt (analyser.pitch, hit.onset + samplesOf (0.018, rate));
        const int note = pitch < 0.0f ? -1 : (int) std::lround (pitch);
        // A hit keeps the place it was played at, also where the host jumped before it could be
        // dispatched; but a block the host carried past its loop's end plays the loop's start
        // after the end while its positions run on. Where the host tells its loop, a hit in such a
        // block moves back by the loop's length; where it does not, a hit heard in the block
        // before a jump back takes its place from the song as the next block gives it.
        const double spb = samplesPerBeatOf (ctx);
        const BlockTransport* transport = ctx.transport;
        double hitBeat = hit.onsetBeat;
        if (transport != nullptr && transport->loopKnown)
        {
            // The loop's end is its start: a hit a hair before it (an onset is placed where its
            // rise began) belongs there too.
            if (transport->looping && hit.blockBeat < transport->loopEnd
                && hitBeat >= transport->loopEnd - loopEndReachBeats)
                hitBeat -= transport->loopEnd - transport->loopStart;
        }
        else if (songJumpBackAt > hit.onset && hit.onset >= blockBeforeJumpBack)
        {
            hitBeat = beat - (double) (position - hit.onset) / spb;
        }
        sink.onGuideHit (hit.onset, note, hit.band, hit.hitId, 0, hit.strength, hitBeat, ctx, hit.withHat != 0,
                         hit.level);
        // A drum or hat that joined the hit after the band time is answered where it began.
        if (joinedDrum != 0 || joinedHat)
        {
            const std::int64_t at = std::clamp (joinedHat ? hit.hatFrom : hit.drumFrom, hit.onset, position);
            sink.onJoinedBand (at, joinedHat ? 3 : joinedDrum, hit.hitId, hit.strength,
                               hitBeat + (double) (at - hit.onset) / spb, ctx);
        }

        if (hit.band >= 1 && hit.band <= 3 && position < hit.bandDue && bandWatchCount < maxPendingHits)
        {
            BandWatch& w = bandWatches[(std::size_t) bandWatchCount++];
            w = BandWatch {};
            w.onset = hit.onset;
            w.due = hit.bandDue;
            w.beat = hitBeat;
            w.strength = hit.strength;
            w.hitId = hit.hitId;
            w.band = (std::uint8_t) hit.band;
            w.instance = (std::uint8_t) inst;
            w.mayJoin = hit.withHat == 0;
            w.attack = hit.attack;
        }
    }

    for (int k = 0; k < bandWatchCount;)
    {
        BandWatch& watched = bandWatches[(std::size_t) k];
        if (watched.instance != inst || watched.due > position)
        {
            ++k;
            continue;
        }
        if (watched.lateHat)
        {
            // A hat may still join a drum after the band time (the main stroke of a flam whose
            // grace note was the onset): listened for as long as the effect would before it plays
            // the hit, and answered as soon as it is heard.
            const std::int64_t since = position - watched.onset;
            const bool joined = hatJoinedSince (meter, watched.airAtBand, since, since - samplesOf (bandSeconds, rate));
            if (joined)
                sink.onJoinedBand (position, 3, watched.hitId, watched.strength, watched.beat, ctx);
            if (joined || position - watched.onset >= samplesOf (latestDispatchSeconds, rate))
                bandWatches[(std::size_t) k] = bandWatches[(std::size_t) --bandWatchCount];
            else
                watched.due = position + std::max (1, meter.interval);
            continue;
        }
        if (watched.lateDrum)
        {
            // A drum may join a hat after the band time (struck a little behind it): listened for
            // as long as the effect would, and once it has begun, heard for a band time of its own
            // and answered then.
            if (watched.drumFrom < 0 && drumGrewSince (meter, watched.lowAtBand, watched.trebleAtBand)
                && lowRoseSuddenly (meter))
                watched.drumFrom = position;
            const bool heard = watched.drumFrom >= 0 && position - watched.drumFrom >= samplesOf (bandSeconds, rate);
            const int band = heard ? drumHeardSince (meter, position - watched.drumFrom) : 0;
            if (band != 0)
                sink.onJoinedBand (position, band, watched.hitId, watched.strength, watched.beat, ctx);
            if (heard || (watched.drumFrom < 0 && position - watched.onset >= samplesOf (latestDispatchSeconds, rate)))
                bandWatches[(std::size_t) k] = bandWatches[(std::size_t) --bandWatchCount];
            else
                watched.due = position + std::max (1, meter.interval);
            continue;
        }

        const BandWatch w = watched;
        bandWatches[(std::size_t) k] = bandWatches[(std::size_t) --bandWatchCount];
        learnFromHit (meter, position - w.onset);
        const BandDecision heard = classifyHit (meter, position - w.onset);
        if (w.band != 3)
            learnAttack (meter, w.attack, heard.band);
        if (!w.mayJoin)
            continue;
        if (w.band == 3 && heard.band != 3)
            sink.onJoinedBand (position, heard.band, w.hitId, w.strength, w.beat, ctx);
        else if (w.band != 3 && (heard.withHat || heard.band == 3))
            sink.onJoinedBand (position, 3, w.hitId, w.strength, w.beat, ctx);
        else
        {
            BandWatch& later = bandWatches[(std::size_t) bandWatchCount++]; // the slot just freed
            later = w;
            later.lateHat = w.band != 3;
            later.lateDrum = w.band == 3;
            later.airAtBand = meter.energy[BandMeter::air];
            later.lowAtBand = lowEnergyOf (meter);
            later.trebleAtBand = meter.energy[BandMeter::treble];
            later.due = position + std::max (1, meter.interval);
        }
    }
}

bool GuideInput::laterOnsetPending (int instance, std::int64_t onset) const noexcept
{
    for (int k = 0; k < pendingHitCount; ++k)
        if (pendingHits[(std::size_t) k].instance == instance && pendingHits[(std::size_t) k].onset > onset)
            return true;
    return false;
}

void GuideInput::dropBandWatches (int instance, std::int64_t before) noexcept
{
    for (int k = 0; k < bandWatchCount;)
    {
        if (bandWatches[(std::size_t) k].instance == instance && bandWatches[(std::size_t) k].onset < before)
            bandWatches[(std::size_t) k] = bandWatches[(std::size_t) --bandWatchCount];
        else
            ++k;
    }
}

//==================================================================================================
// Guide notes of the two note streams: the host's MIDI notes and the notes of the dropped clip's
// event table, read in song time and looped. Both become guide hits at the exact input sample where
// each note starts; their note-offs become hitEnd events that release what the hit started.

void GuideInput::collectClipHits (const BlockContext& ctx, EngineSink& sink) noexcept
{
    clipHitCount = 0;
    const auto* table = ctx.clipTable;
    const int eventCount = table != nullptr ? std::clamp (table->eventCount, 0, ClipEventTable::maxEvents) : 0;
    const bool follow = ctx.guide == GuideSource::clip && ctx.playing && eventCount > 0;
    const double a = std::isfinite (ctx.transport->ppq) ? ctx.transport->ppq : 0.0;
    const double b = a + ctx.numSamples / ctx.samplesPerBeat;

    // Hosts round their positions, so a block may start a hair before or after where the previous
    // one ended: the window then goes on from there, so that no event is lost or played twice. A
    // larger difference is a jump (a host loop, a locate): the held notes end now.
    constexpr double jitter = 0.01; // beats
    const bool continuous = follow && clipFollowed && table == clipTableSeen && std::abs (a - clipNextBeat) <= jitter;
    if (!continuous)
    {
        for (auto& h : clipHeld)
            if (h.serial != -1)
            {
                queueHitEnd (sink, ctx.blockStart, h.serial);
                h = HeldNote {};
            }
    }
    const double from = continuous ? clipNextBeat : a;
    clipFollowed = follow;
    clipTableSeen = table;
    clipNextBeat = b;
    if (!follow || !(from < b))
        return;

    // The clip repeats every `loop` beats from song position 0. A note ending at the loop's end has
    // its note-off at the next repetition's start, so the repetition before the window is looked
    // at as well.
    const double loop = std::max (table->lengthBeats, 0.25);
    const double k0 = std::floor (from / loop) - 1.0;
    const double k1 = std::floor (b / loop);
    if (!(k0 <= k1) || k1 - k0 > 1.0e6)
        return;

    // A note on a sample (a beat, a triplet) comes out of the arithmetic a rounding step early or
    // late, and truncating it then put it a whole sample early at some block starts and not at
    // others. Notes within a millionth of a sample before one count as on it: the window is moved
    // by as much, so that such a note at a block's end belongs to the next block, at its start.
    constexpr double onSample = 1.0e-6;
    const double hair = onSample / ctx.samplesPerBeat;
    for (double k = k0; k <= k1 && clipHitCount < maxClipHits; k += 1.0)
    {
        for (int e = 0; e < eventCount && clipHitCount < maxClipHits; ++e)
        {
            const auto& ev = table->events[(std::size_t) e];
            const double beat = ev.beat + k * loop;
            if (!(beat >= from - hair && beat < b - hair))
                continue;

            ClipHit hit;
            hit.offset = (std::int32_t) std::clamp (std::trunc ((beat - a) * ctx.samplesPerBeat + onSample), 0.0,
                                                    (double) (ctx.numSamples - 1));
            hit.note = ev.note;
            hit.velocity = ev.velocity;
            hit.noteOn = ev.noteOn;

            // Behind every collected hit with an offset at or before its own.
            int at = clipHitCount;
            while (at > 0 && clipHits[(std::size_t) (at - 1)].offset > hit.offset)
            {
                clipHits[(std::size_t) at] = clipHits[(std::size_t) (at - 1)];
                --at;
            }
            clipHits[(std::size_t) at] = hit;
            ++clipHitCount;
        }
    }
}

void GuideInput::consumeGuideNotes (const BlockContext& ctx, int i, std::int64_t c, double beat,
                                    const HostMidiEvent* midi, int midiCount, EngineSink& sink) noexcept
{
    // Events stamped beyond the block are taken at its last sample, so no note-off is lost.
    const bool lastSample = i == ctx.numSamples - 1;

    while (nextMidi < midiCount && (midi[nextMidi].sample <= i || lastSample))
    {
        const auto& ev = midi[nextMidi++];
        if (ev.noteOn)
        {
            lastNoteOn = c;
            if (!ctx.midiNotesDrive)
                continue;
            const auto serial = sink.takeSerial();
            if (auto* h = firstFree (midiHeld))
                *h = HeldNote { ev.note, serial };
            sink.onGuideHit (c, ev.note, -1, serial, 1, ev.velocity, beat, ctx);
        }
        else if (ev.note == allNotesOff || ev.note == allSoundOff)
        {
            for (auto& h : midiHeld)
                if (h.serial != -1)
                {
                    queueHitEnd (sink, c, h.serial);
                    h = HeldNote {};
                }
            // A panic stops what no note holds, as a stopping transport does, and the answers
            // still waiting in the look-ahead with it; hits heard after it play.
            if (ev.note == allSoundOff)
            {
                EngineEvent stop;
                stop.time = c;
                stop.kind = EventKind::stopAll;
                sink.insertEvent (stop);
            }
        }
        else if (auto* h = firstHolding (midiHeld, ev.note))
        {
            queueHitEnd (sink, c, h->serial);
            *h = HeldNote {};
        }
    }

    while (nextClipHit < clipHitCount && clipHits[(std::size_t) nextClipHit].offset <= i)
    {
        const auto& hit = clipHits[(std::size_t) nextClipHit++];
        if (hit.noteOn)
        {
            const auto serial = sink.takeSerial();
            if (auto* h = firstFree (clipHeld))
                *h = HeldNote { hit.note, serial };
            sink.onGuideHit (c, hit.note <= 127 ? hit.note : -1, -1, serial, 0, hit.velocity, beat, ctx);
        }
        else if (auto* h = firstHolding (clipHeld, hit.note))
        {
            queueHitEnd (sink, c, h->serial);
            *h = HeldNote {};
        }
    }
}

//==================================================================================================
void GuideInput::recordGuideHit (std::int64_t time, int note, float strength) noexcept
{
    hitTimes[(std::size_t) hitTimeWrite] = HitTime { time, strength };
    hitTimeWrite = (hitTimeWrite + 1) % hitHistorySize;
    hitTimeCount = std::min (hitTimeCount + 1, hitHistorySize);

    if (note < 0)
        return;

    // Kept in time order, the oldest making room.
    if (noteHitCount >= hitHistorySize)
    {
        for (int k = 1; k < noteHitCount; ++k)
            noteHits[(std::size_t) k - 1] = noteHits[(std::size_t) k];
        noteHitCount = hitHistorySize - 1;
    }
    int at = noteHitCount;
    while (at > 0 && noteHits[(std::size_t) at - 1].time > time)
    {
        noteHits[(std::size_t) at] = noteHits[(std::size_t) at - 1];
        --at;
    }
    noteHits[(std::size_t) at] = NoteHit { time, note };
    ++noteHitCount;

    // Played notes have no audio for the pitch trackers: they feed the song key themselves.
    if (source == GuideSource::midiIn || source == GuideSource::clip)
        keyChroma[(std::size_t) (note % 12)] += strength + 0.5f;
}

bool GuideInput::latestHitWithin (std::int64_t reference, std::int64_t maxAge, std::int64_t& found) const noexcept
{
    bool any = false;
    for (int q = 0; q < hitTimeCount; ++q)
    {
        const std::int64_t h = hitTimes[(std::size_t) q].time;
        const std::int64_t age = reference - h;
        if (age >= 0 && age <= maxAge && (!any || h > found))
        {
            found = h;
            any = true;
        }
    }
    return any;
}

bool GuideInput::latestHitWithin (std::int64_t reference, std::int64_t maxAge, HitTime& found) const noexcept
{
    bool any = false;
    for (int q = 0; q < hitTimeCount; ++q)
    {
        const HitTime& h = hitTimes[(std::size_t) q];
        const std::int64_t age = reference - h.time;
        if (age >= 0 && age <= maxAge && (!any || h.time > found.time))
        {
            found = h;
            any = true;
        }
    }
    return any;
}

bool GuideInput::hitBetween (std::int64_t from, std::int64_t to) const noexcept
{
    if (from > to)
        return false;
    for (int q = 0; q < hitTimeCount; ++q)
        if (hitTimes[(std::size_t) q].time >= from && hitTimes[(std::size_t) q].time <= to)
            return true;
    for (int q = 0; q < pendingHitCount; ++q)
        if (pendingHits[(std::size_t) q].onset >= from && pendingHits[(std::size_t) q].onset <= to)
            return true;
    return false;
}

std::int64_t GuideInput::hitLatency (GuideSource guide) const noexcept
{
    if (guide == GuideSource::track)
        return analysers[mainInput].onsets.lookback;
    if (guide == GuideSource::sidechain)
        return analysers[sidechainInput].onsets.lookback;
    return 0;
}

int GuideInput::latestNoteUpTo (std::int64_t limit) const noexcept
{
    for (int q = noteHitCount - 1; q >= 0; --q)
        if (noteHits[(std::size_t) q].time <= limit)
            return noteHits[(std::size_t) q].note;
    return -1;
}

float GuideInput::trackedPitchAt (std::int64_t position) const noexcept
{
    const PitchTracker& tracker = analysers[mainInput].pitch;
    const std::int64_t newest = tracker.historyPos;
    const std::int64_t perHop = std::max<std::int64_t> (1, (std::int64_t) tracker.decimation * tracker.hop);
    if (position >= 0 && newest >= 0)
    {
        const std::int64_t h = std::min (position / perHop, newest);
        if (newest - h <= 4000)
        {
            const float p = tracker.history[(std::size_t) (h & (PitchTracker::historySize - 1))];
            if (p >= 0.0f)
                return p;
        }
    }
    return -1.0f;
}

float GuideInput::guidePitchAt (std::int64_t position) const noexcept
{
    const float p = trackedPitchAt (position);
    return p >= 0.0f ? p : (float) guideNoteValue;
}

float GuideInput::guidePitchForRender (std::int64_t t) const noexcept
{
    const float p = trackedPitchAt (t);
    return p >= 0.0f ? p : (float) keyMarkFor (t).note;
}

void GuideInput::markKeyChange (std::int64_t c) noexcept
{
    const KeyMark& newest = keyMarks[(std::size_t) keyMarkNewest];
    if (keyMarksKept > 0 && newest.key == detectedKeyValue && newest.note == guideNoteValue)
        return;
    if (keyMarksKept > 0)
        keyMarkNewest = (keyMarkNewest + 1) % keyMarkCount;
    keyMarks[(std::size_t) keyMarkNewest] = KeyMark { c, detectedKeyValue, guideNoteValue };
    keyMarksKept = std::min (keyMarksKept + 1, keyMarkCount);
}

GuideInput::KeyMark GuideInput::keyMarkFor (std::int64_t renderTime) const noexcept
{
    // Before the first change the values stand as they started; past the oldest mark kept, as it
    // says (only a block far longer than any host's could reach that far back).
    const std::int64_t input = renderTime + lookahead;
    KeyMark found { 0, -1, 60 };
    for (int k = 0; k < keyMarksKept; ++k)
    {
        const KeyMark& m = keyMarks[(std::size_t) ((keyMarkNewest - k + keyMarkCount) % keyMarkCount)];
        found = m;
        if (m.from <= input)
            return m;
    }
    return keyMarksKept > 0 ? found : KeyMark { 0, detectedKeyValue, guideNoteValue };
}

std::int32_t GuideInput::heldSerial (bool fromClip, int note) const noexcept
{
    for (const auto& h : fromClip ? clipHeld : midiHeld)
        if (h.serial != -1 && h.note == note)
            return h.serial;
    return -1;
}

//==================================================================================================
void GuideInput::songKeyUpdate (const BlockContext& ctx, std::int64_t c) noexcept
{
    // Guide note: the median of the main tracker's confident pitches.
    if (!instrument)
    {
        const auto& main = analysers[mainInput].pitch;
        if (main.pitch >= 0.0f && main.confidence > 0.8f)
        {
            const int countBefore = pitchRingCount;
            pitchRing[(std::size_t) pitchRingPos] = main.pitch;
            pitchRingPos = (pitchRingPos + 1) % (int) pitchRing.size();
            pitchRingCount = std::min (pitchRingCount + 1, (int) pitchRing.size());
            if (countBefore >= 7 && pitchRingPos % 8 == 0)
            {
                std::array<float, 64> sorted = pitchRing;
                const auto mid = sorted.begin() + pitchRingCount / 2;
                std::nth_element (sorted.begin(), mid, sorted.begin() + pitchRingCount);
                guideNoteValue = (std::int32_t) std::lroundf (*mid);
            }
        }
    }

    // Song key: a decaying histogram of the guide's pitch classes.
    const float* heard = ctx.guide == GuideSource::track ? analysers[mainInput].pitch.chroma
        : ctx.guide == GuideSource::sidechain            ? analysers[sidechainInput].pitch.chroma
                                                         : nullptr;
    for (int b = 0; b < 12; ++b)
        keyChroma[(std::size_t) b]
            = keyChroma[(std::size_t) b] * ctx.chromaDecay + (heard != nullptr ? heard[b] : 0.0f);
    for (auto& a : analysers)
        std::fill (std::begin (a.pitch.chroma), std::end (a.pitch.chroma), 0.0f);

    const int before = chromaUpdates++;
    if (before >= 31)
    {
        chromaUpdates = 0;
        float sum = 0.0f;
        for (float v : keyChroma)
            sum += v;
        if (sum > 0.5f)
        {
            // Heard audio names a key only when its pitch classes fit a key profile well: a single
            // steady note scores 0.68 and a line of a few notes more, while what still reaches the
            // chroma from drums (a tom fill sliding over neighbouring pitch classes) scores less.
            // Below that the last key stays. Played notes keep every estimate, as they always have.
            float score = 0.0f;
            const int k = estimateKey (keyChroma.data(), &score);
            const bool heard = ctx.guide == GuideSource::track || ctx.guide == GuideSource::sidechain;
            if (k >= 0 && (!heard || score >= heardKeyMinimumScore))
                detectedKeyValue = k;
        }
    }
    markKeyChange (c);
}
} // namespace tier
