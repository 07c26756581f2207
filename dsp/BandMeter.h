#pragma once

#include <cstdint>

namespace tier
{
/** Band energy meter that tells kick, snare and hat hits apart.

    Seven energies are followed, each a leaky sum of a squared signal (10 ms time constant): below
    65 Hz and from 65 to 130 Hz, where a kick's body sits; 130 Hz to 1 kHz, where snare and tom
    shells ring, and its lower part up to 350 Hz, where their fundamentals lie; everything above
    1 kHz (stick, wires, cymbals); above 7 kHz, where cymbals shimmer; and the whole signal. Every
    ~2 ms the seven sums go into a 64-entry ring. A hit is named by how each energy rose since just
    before its onset (see classifyHit).

    The bands below 1 kHz are filtered at a quarter of the rate, on the mean of every four samples
    (a good enough anti-alias filter so far below its first null), which keeps the meter as cheap
    as a plain three-band one: it runs on every input sample of the guide.

    A plain record with no heap storage, used by one thread: the engine holds two on the audio
    thread. prepareBandMeter runs when the engine is prepared; updateBands and the classifiers are
    allocation- and lock-free. Energies are sums of squared sample values. */
struct BandMeter
{
    static constexpr int ringSize = 64; // power of two

    enum Band
    {
        deep = 0, // below 65 Hz
        low, // 65 .. 130 Hz
        body, // 130 Hz .. 1 kHz
        treble, // above 1 kHz
        air, // above 7 kHz
        all, // the whole signal
        shell, // 130 .. 350 Hz, the lower part of body, where drum shells ring
        top, // above 11 kHz, the top of the air band, where a hat's sizzle reaches and snare wires fade
        bandCount
    };

    struct Entry
    {
        float energy[bandCount] {};
    };

    /** A second-order state-variable filter section (trapezoidal integration), which stays
        accurate in float at corners far below the sample rate. */
    struct Section
    {
        float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, k = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;
    };

    /** What this guide's own hits taught the later decision. A kit keeps its balance from hit to
        hit, so its kicks and snares form two clusters in the log of the sub share of the rise
        below 1 kHz (or, where its snares ring so low that they do not, in the log of the deep
        share below 65 Hz, among hits whose deep band rose), its lone hats and the drums that are
        no kicks two clusters in the log of the share of the whole rise below 1 kHz, and its lone
        snares a tight pile in the log of the air rise over the rise above 1 kHz, which a hat
        struck with a snare lifts. The last hits' values are kept, and a split moves from where the
        fixed rule puts it to between the two clusters this guide shows, only once both have been
        heard and stand clearly apart; the snare-with-hat split to a fixed distance above the
        lone snares' own level, a line through their lowest pile that may rise with the stroke's
        treble, once a pile has formed. */
    struct Learnt
    {
        static constexpr int size = 96; // hits remembered per feature

        float kickValue[size] {};
        float deepValue[size] {};
        float hatValue[size] {};
        float snareHatValue[size] {};
        float snareTrebleValue[size] {}; // the log of each of those snares' treble rise, beside its value
        std::int32_t kickCount = 0, kickPos = 0;
        std::int32_t deepCount = 0, deepPos = 0;
        std::int32_t hatCount = 0, hatPos = 0;
        std::int32_t snareHatCount = 0, snareHatPos = 0;
        bool kickKnown = false, hatKnown = false, snareHatKnown = false; // a split has been found in this guide
        float kickSplit = 0.0f, hatSplit = 0.0f; // in the feature's log units
        float snareTrebleLevel = 0.0f; // the middle of snareTrebleValue
        // The lone snares' own value as a line in the log of their treble rise: level at
        // snareTrebleLevel, rising by snareOwnSlope, read only between the treble rises it was learnt
        // from; a snare carries a hat a fixed distance above it (snareHatKnown once it is learnt).
        float snareOwnLevel = 0.0f, snareOwnSlope = 0.0f, snareOwnTrebleLo = 0.0f, snareOwnTrebleHi = 0.0f;
        bool deepKnown = false; // a kick/snare split in the deep share, used where the sub share shows none
        float deepSplit = 0.0f;
        float deepSubValue[size] {}; // the log of the sub share of each of those hits, beside its deep value
        bool deepSubKnown = false; // where the deep split parts hits whose sub shares lie clearly apart,
        float deepSubSplit = 0.0f; // a hit two thirds of the way to the kicks' is a kick whatever its deep rise
        // The log of the shell share of the body rise of this guide's lone snares (those whose top
        // does not lean to the air), whose middle tells whether its snares ring low enough for that
        // share to tell a hat from a snare; until a few lone snares have been heard, the same share
        // of the snares heard with a hat stands in (a hat adds little below 350 Hz).
        float snareShellValue[size] {};
        std::int32_t snareShellCount = 0, snareShellPos = 0;
        float hatSnareShellValue[size] {};
        std::int32_t hatSnareShellCount = 0, hatSnareShellPos = 0;
        bool shellTells = false;
        float hatShellSplit = 0.0f; // a hit whose log shell share lies below is a hat's, once shellTells
        // The same share among the hits that are no kicks and whose top leans to the air: the lone
        // hats and the drums struck with a hat; those far under the snares' share are the hats.
        float tiltShellValue[size] {};
        std::int32_t tiltShellCount = 0, tiltShellPos = 0;

        // The log of the top's share of the air rise of this guide's lone hats and of its snares: a
        // snare's own wires reach there far less than a hat does, also in a bright recording where
        // they hold as much air beside their treble as a hat brings, or under a dark hat that adds
        // little air. Once the lone snares pile up clearly under the hats, a snare carries a hat
        // where its top share lies above topSplit, and only there (topKnown).
        float hatTopValue[size] {};
        float snareTopValue[size] {};
        std::int32_t hatTopCount = 0, hatTopPos = 0;
        std::int32_t snareTopCount = 0, snareTopPos = 0;
        bool topKnown = false;
        float topSplit = 0.0f;

        // How the attacks of this guide's hits looked in their first moments, each beside the band
        // the full decision later gave it: the decision right at the onset goes by the nearest of
        // these once both drums are remembered. A minute or so of a busy groove: fewer left the
        // soft strokes of each drum too thinly remembered for their neighbours to be their own.
        // A prepared meter starts with a recorded kit's attacks here (see FactoryAttacks.h), which
        // the guide's hits overwrite from the first row on; attackCount counts the rows in use.
        static constexpr int attackSize = 256;
        float attack[attackSize][5] {};
        std::uint8_t attackBand[attackSize] {};
        std::int32_t attackCount = 0, attackPos = 0;
    };

    BandMeter();

    Entry ring[ringSize] {};
    std::int32_t ringPos = 0;
    std::int32_t interval = 96; // samples between two ring entries
    std::int32_t counter = 0;
    std::int32_t span = 192; // samples looked back before an onset for the reference energies

    // Full rate: the treble and air bands.
    Section trebleHigh; // second-order high-pass at 1 kHz
    Section airA, airB; // fourth-order high-pass at 7 kHz
    Section topA, topB; // fourth-order high-pass at 11 kHz
    // Quarter rate: the sub and body bands.
    Section subA, subB; // fourth-order low-pass at 130 Hz
    Section subSplit; // second-order split of the sub band at 65 Hz
    Section bodyHigh, bodyLow; // with subA's high-pass a fourth-order high-pass at 130 Hz; then a 1 kHz low-pass
    Section shellLow; // after bodyHigh, a 350 Hz low-pass
    float quarterSum = 0.0f;
    std::int32_t quarterCount = 0;

    float energy[bandCount] {}; // by Band, now
    float smooth = 0.0f; // leak per sample
    float quarterSmooth = 0.0f; // leak per four samples
    // 1 ms sums of the whole signal, the treble and the air band, for a decision right at the onset.
    float fastAll = 0.0f, fastTreble = 0.0f, fastAir = 0.0f;
    float fastSmooth = 0.0f; // their leak per sample
    std::int32_t earlySpan = 240; // samples after an onset within which a hit teaches nothing (whole at twice it)
    std::int32_t attackSpan = 384; // samples after an onset within which a decision reads the 1 ms sums
    // The 1 ms sums every fastInterval samples over the last 16 ms, so that a decision at the onset
    // can read how they rose over what still sounded from fastNear to fastFar samples before it.
    struct FastEntry
    {
        float below = 0.0f, treble = 0.0f, air = 0.0f; // below: the whole signal's sum less the treble's
    };
    static constexpr int fastRingSize = 64; // power of two
    FastEntry fastRing[fastRingSize] {};
    std::int32_t fastRingPos = 0, fastCounter = 0;
    std::int32_t fastInterval = 12, fastNear = 48, fastFar = 240;

    // The sub band's own signal about every millisecond (every subInterval quarter-rate samples),
    // so that a hit's rise below 130 Hz can be taken over the last one's ringing tail as that tail
    // would have gone on.
    static constexpr int subRingSize = 128; // power of two
    float subRing[subRingSize] {};
    std::int32_t subRingPos = 0, subCounter = 0, subInterval = 12;
    double rate = 48000.0; // as prepared

    Learnt learnt;
};

/** What a decision right at the onset saw of a hit's attack, kept until the full decision tells
    what the hit was. valid is false when nothing had sounded yet. */
struct EarlyLook
{
    float feature[5] {};
    bool valid = false;
};

/** How a hit is heard: its band (1 low = kick, 2 mid = snare, 3 high = hat) and, for a low or
    mid hit, whether a hat sounded with it. */
struct BandDecision
{
    int band = 2;
    bool withHat = false;
};

/** Computes the coefficients, interval and span for the rate and clears every state, including
    what was learnt of the last guide (the memory of attacks starts again from the factory rows).
    A rate that is not a positive finite number is taken as 48000 Hz. */
void prepareBandMeter (BandMeter& meter, double rate);

/** Feeds one sample. */
void updateBands (BandMeter& meter, float sample);

/** Decision for a hit whose onset lies samplesSinceOnset samples back, from how much each energy
    rose above its highest level in the ~10 ms that end about 4 ms before the onset. Mid without a
    hat when nothing rose. */
BandDecision classifyHit (const BandMeter& meter, std::int64_t samplesSinceOnset);

/** Adds the hit whose onset lies samplesSinceOnset samples back to what the meter has learnt of
    this guide, and moves the later decision's splits if its hits now show two clusters. Runs once
    per hit, before its decision; a hit still within the early span teaches nothing. */
void learnFromHit (BandMeter& meter, std::int64_t samplesSinceOnset);

/** For a low or mid hit whose band was decided samplesSinceDecision samples back, when the air
    energy stood at airAtDecision: true when a hat has joined it since (a flam, or a hat a few ms
    behind the drum). The air band must have grown tenfold since the decision and lean towards the
    air like a hat, not like the wires of a snare that keep ringing (where the guide has shown how
    far its hats and wires reach above 11 kHz: reach there like a hat), and classifyHit must now hear
    a hat with the hit, or a hat alone in what rose since the decision (a loud hat over a ghost
    stroke, whose wires set the snare-with-hat split apart). */
bool hatJoinedSince (const BandMeter& meter, float airAtDecision, std::int64_t samplesSinceOnset,
                     std::int64_t samplesSinceDecision);

/** True when the air band has grown tenfold since a decision taken when it stood at airAtDecision:
    the first thing hatJoinedSince asks. */
bool airGrewSince (const BandMeter& meter, float airAtDecision);

/** How many samples ago the air band's latest rise began: the latest of its 1 ms sums, kept every
    quarter millisecond over the last 8 ms, still at or below a fifth of the way from their lowest
    to now (8 ms where none is). */
std::int64_t airRoseSamplesAgo (const BandMeter& meter);

/** For a hit whose band was decided when the energy below and above 1 kHz stood at lowAtDecision
    and trebleAtDecision: true when a drum has joined it since, a foot or hand a little behind a
    hat. The energy below 1 kHz must have doubled and grown clearly more than that above (an open
    hat's wash swells both). */
bool drumGrewSince (const BandMeter& meter, float lowAtDecision, float trebleAtDecision);

/** True when the energy below 1 kHz stands at least twice its highest level 6-10 ms before: a drum
    begins suddenly, while an open hat's wash swells slowly. */
bool lowRoseSuddenly (const BandMeter& meter);

/** The band (1 kick, 2 snare) classifyHit hears in what rose since samplesSince samples back, as if
    an onset lay there, or 0 for a hat or while that is too recent to tell. */
int drumHeardSince (const BandMeter& meter, std::int64_t samplesSince);

/** The meter's energy below 1 kHz, as drumGrewSince compares it. */
float lowEnergyOf (const BandMeter& meter);

/** What a decision at samplesSinceOnset (within the attack span) sees of the hit's attack. */
EarlyLook earlyLookOf (const BandMeter& meter, std::int64_t samplesSinceOnset);

/** Teaches the decision at the onset that a hit whose attack looked like early was heard as band
    (1 kick, 2 snare, 3 hat) by the full decision; empty looks teach nothing. */
void learnAttack (BandMeter& meter, const EarlyLook& early, int band);

/** The band of classifyHit alone: 1 low (kick), 2 mid (snare), 3 high (hat). */
int classifyBand (const BandMeter& meter, std::int64_t samplesSinceOnset);
} // namespace tier
