#include "dsp/BandMeter.h"

#include "dsp/FactoryAttacks.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tier
{
namespace
{
constexpr double pi = 3.1415926535897932384626433832795;

// Band edges. A kick's first 14 ms lie below ~130 Hz, also when its fundamental is low, while a
// snare's shell rings from ~150 Hz up; the split at 65 Hz lets a kick struck during the fade of the
// previous one show its rise above the old fundamental. Cymbals own the air above 7 kHz, and above
// 11 kHz, where snare wires fade, hats go on.
constexpr double splitHz = 65.0, subHz = 130.0, bodyHz = 1000.0, airHz = 7000.0, topHz = 11000.0;
constexpr double shellHz = 350.0; // a snare's or tom's shell rings below, a hat's share of the body lies above

// Damping factors (1/Q): the two sections of a fourth-order Butterworth response, and one of second order.
constexpr double butterK1 = 1.8477590650225735, butterK2 = 0.7653668647301796, butterK = 1.4142135623730951;

// The decision (see classifyHit), as shares of a hit's rise in energy.
constexpr double kickOfLowMid = 0.2; // sub share of sub + body for a kick; snares stay below ~0.07
constexpr double kickOfAll = 0.03; // and of everything, so that two tiny rises cannot make a kick
// A loud or bright hat over a kick swells the whole rise but adds nothing below 130 Hz, so the kick's
// sub share of everything falls far under kickOfAll while its share below 1 kHz stays a kick's. Such a
// hit is still a kick when it is kick-like by this guide's split and its share below 1 kHz lies
// clearly on the kick side of it (where the deep share tells kicks from low snares, that split alone
// decides: a low snare's sub share is a kick's), its sub still holds a share of everything that a
// hat's own rise rarely reaches (mostly under a thousandth), and the sub at least doubled: a kick
// brings its own, while a hit in the tail of the last kick only finds that kick's sub still swelling.
constexpr double kickUnderHatOfAll = 0.006;
constexpr double kickUnderHatMargin = 1.3; // times the kick split's sub share
constexpr double hatLowMidShare = 0.2; // a hat alone: little drum below 1 kHz ...
constexpr double hatAirOfTreble = 0.08; // ... and a top tilted towards the air band, unlike snare wires
// A dark recording or room lifts a lone hat's share below 1 kHz to where drums lie, but not the way
// that share is spread: a hat's lies mostly above 350 Hz, while a snare's shell mostly rings below,
// also when a loud hat is struck with it. Once a guide's own lone snares have shown where their
// shell share lies, a hit whose top leans to the air like a hat's and whose body band holds less
// than a third of that share below 350 Hz is a hat, whatever its share below 1 kHz. Only where
// those snares hold a clear share there: a kit's snare may be tuned or recorded to ring higher.
constexpr double hatShellOfSnare = 1.0 / 3.0; // of the lone snares' middle shell share
constexpr double hatShellMost = 0.27; // and never above: hats of dark copies hold under ~0.2, snares ~0.8
constexpr double snareShellLeast = 0.54; // lone snares' middle shell share for the rule to hold
constexpr int snareShellHits = 4; // lone snares heard before it may: their shares lie close together,
                                  // so a few tell, and the sooner the rule holds the fewer hats a guide's
                                  // first bars give the snare tiers
// A hat under a kick or snare: its air beside the drum's rise. A kick has no air of its own, so any
// air that at least doubles with it is a hat's, however dark the recording, and also where the last
// hat or a room still rings in the air band (a closed hat then lifts it only two- to threefold); a
// snare's wires reach the air band, so a hat must add a share of the whole rise beside them and
// double it at least, unlike a ringing cymbal.
constexpr double withHatAirShare[] = { 1.0e-5, 0.008 };
constexpr double withHatAirJump[] = { 2.0, 2.0 };
constexpr double joinedHatGrowth = 10.0; // air growth after the decision: a late hat's is 20x to 1000s x,
                                         // a snare's own ringing wires' about 5x
constexpr double joinedHatAirOfTreble = 0.2; // and its air against all above 1 kHz: hats 0.25 and up,
                                             // ringing wires about 0.13
// A kick or snare struck a little after a hat (a drummer's foot or hand behind the hat, or a
// sample whose sound starts later than the hat's) lands after the band time and inside the onset
// detector's refractory span, so no onset of its own answers it. A hit heard as a hat gains the
// drum when the energy below 1 kHz has since doubled and grown twice as much as that above: a
// hat's own body only fades, and an open hat's wash swells with its top. Where the drum is caught
// the moment it begins (the instrument), that energy must also stand twice as high as 6-10 ms
// before: a wash swells slowly.
constexpr double joinedDrumGrowth = 2.0, joinedDrumOverTreble = 2.0, joinedDrumSudden = 2.0;
constexpr int joinedDrumLatelyFrom = 3, joinedDrumLatelyTo = 5; // ring entries back: 6-10 ms
// Where a hat that joins a hit began: the air band's 1 ms sums are searched this far back (32
// quarter-millisecond entries, 8 ms) for the start of their latest rise.
constexpr int riseLookEntries = 32;
// A decision within a few ms of the onset (the instrument has no look-ahead to wait for more)
// reads the 1 ms sums: the 10 ms ones and the sub filters have not risen yet.
constexpr double earlyDecisionSeconds = 0.005;
// The same goes for a hit the onset detector reports later than that (a soft or slow attack: it
// looks 8 ms back): its 10 ms sums are still half risen, and the rules that read them whole sent
// pedal hats to the snare and kick tiers, so its attack decides like any other.
constexpr double attackDecisionSeconds = 0.008;
constexpr double earlyKickTrebleShare = 0.09; // a kick's attack: under ~0.08 of it above 1 kHz, a snare's over ~0.1
constexpr double earlyHatAirShare = 0.12; // a hat's: over ~0.14 of it above 7 kHz, a snare's under ~0.08
constexpr double earlyHatTrebleShare = 0.3;
constexpr double earlyWithHatAirShare[] = { 0.02, 0.08 }; // a hat under a kick's, a snare's attack
// Whether a hit is a hat, or brings one, is judged on how the 1 ms sums rose over what still sounded
// just before the onset: a kick's boom or a hat's hiss still ringing from the last hit is no part of
// this one (a hat struck while a kick still booms was heard as a kick, a kick in the hiss of the last
// hat as a kick with a hat). The rise of the treble and air is taken over their least level between
// 1 and 5 ms before the onset (a fading tail is lowest nearest the onset, and an onset placed a
// little late must not measure the hit against its own start), that of the rest over its highest
// level there (the energy of a low tail ripples). Telling a kick from a snare stays on the sums as
// they stand: on their rise the remembered attacks parted soft snares from kicks no better.
constexpr double earlyRiseNearest = 0.001, earlyRiseFarthest = 0.005; // seconds before the onset
constexpr double earlyRiseShare = 0.05; // of the 1 ms sum: with less rise than this, the sums as they stand
// The decision at the onset learns from this guide's own hits. The share of an attack above 1 kHz
// alone puts many kicks struck with a hat on the snare side of any fixed split, and a brighter
// kit's or microphone's kicks nearly all; a dark recording's hats fail the fixed hat look. Each
// attack the fixed hat look did not call a hat is kept with the band the full decision gave it
// 14 ms later, and a new one goes the way of most of its nearest neighbours among five measures:
// its treble share, its air against its treble, its level, how soon after the onset it is decided
// (a snare's sharp attack is heard sooner than a kick's), and how much of what sounds above 7 kHz
// lies above 11 kHz (read on the 10 ms sums as they stand, and counted double: kicks struck with a
// hat went to the snare tiers, and snares to the kick tiers, less often with it). Each neighbour's
// vote counts by how near it lies (one over its squared distance and attackDistanceFloor): an
// attack of one drum right beside the new one outweighs two of the other further off. A hat needs
// most of the weight, a kick most of it too, else the hit is a snare. Three neighbours, not more:
// where a guide's soft snares and kicks lie close, a wider vote reaches into the other drum's
// attacks and sends snares to the kick tiers; and not one, so that a single attack the full
// decision named wrongly does not decide alone.
constexpr int attackNeighbours = 3;
constexpr double attackDistanceFloor = 0.1; // so that one attack just like the new one does not outweigh all
constexpr int minAttacksEach = 4; // of each drum before the neighbours decide
constexpr double attackShareFloor = 1.0e-4; // of a share, so that an empty band is not a world apart
constexpr double attackTopWeight = 2.0; // the top's share against the other measures' log units

// What a guide teaches (see learnFromHit). Features are natural logs, floored so that a band that
// did not rise at all counts as far below the others rather than at minus infinity.
constexpr double featureFloor = -30.0;
// A split moves once a few hits of each kind show two clusters: every prepare starts a guide from
// the fixed splits, and waiting for twice as many left a recording unlike the fixed ones (snares
// tuned down, dark hats) named wrongly through most of its first eight bars.
constexpr int minHitsToLearn = 8; // remembered hits before any split moves
constexpr int minClusterHits = 4; // and at least this many on each side of a split
constexpr double keepSplitShare = 0.9; // of the best split's between-cluster spread, for a split to stay
constexpr double minClusterSeparation = 0.8; // the share of all spread that lies between two clusters;
                                             // one cluster's two halves hold well under 0.7 of it
constexpr int histogramBins = 28;
struct Histogram
{
    double lo, hi; // values beyond are counted in the end bins
    double splitLo, splitHi; // the plausible range of the split
    double distance; // the least distance between two clusters' means: a kit's soft and hard strokes of
                     // one drum lie closer
    double separation = minClusterSeparation; // the least share of all spread between the clusters
    bool keepsStart = true; // a starting split that parts the clusters nearly as well stays
};
// Kick against snare again, in the log of the deep share (below 65 Hz) of the rise below 1 kHz, among hits
// whose deep band rose at all. A kick's fundamental sits in or near that band, while a snare's shell, even
// tuned far down, rings above it: a rock kit's kicks hold a fifth and more there, its snares a few thousandths,
// and a snare dropped an octave still under ~0.15. Where the snares ring so low that the sub share of their
// rise nears a kick's, this share still parts the two.
constexpr Histogram deepFeature { -8.0, 0.0, -5.0, -1.2, 1.0, minClusterSeparation, false };
// A kick struck while the last one's fundamental still rings often raises nothing below 65 Hz, and the
// deep share then calls it a snare, though its share below 130 Hz stays a kick's. Where the hits the
// deep split names kicks and those it names snares hold clearly different sub shares (their middles
// at least this far apart in the log), a hit whose sub share lies two thirds of the way from the
// snares' middle to the kicks' or further is a kick whatever its deep rise; where the two lie close
// (snares tuned down to the kicks' sub share), the deep share alone decides as before.
constexpr double deepSubGap = 0.4;
constexpr double deepSubTowardsKicks = 2.0 / 3.0;
// A kick struck while the last one still rings (a sixteenth or an eighth on), whose fundamental meets
// the old one out of phase, can raise the energy below 130 Hz by nothing at all, so that every
// other band names it. Its rise there is also taken over the tail as the tail would have gone on:
// the sub band about every millisecond, a fourth-order linear prediction fitted over 40 ms before
// the onset (only where it follows the tail within a quarter of its energy), and what the band did
// beyond it since the onset, less eight times what the same prediction misses of the tail alone
// (a snare or hat in that ring leaves little beyond that).
constexpr int tailOrder = 4;
constexpr double tailFitSeconds = 0.040;
constexpr int tailFitMost = 64; // entries
constexpr double tailMisfit = 0.25;
constexpr double tailAloneMargin = 8.0;
// Kick against snare, in the log of the sub share of the rise below 1 kHz: a recorded rock kit's kicks hold 0.3
// to 0.95, its snares under 0.07; another kit or room moves both, but a snare holding half its low
// rise below 130 Hz, or a kick only a twentieth, is not plausible. The split goes to the middle of
// the gap: the fixed one, kept because it parts the clusters nearly as well, can run right through
// the snares of a kit tuned low or a boomy room, which then sit close to it.
constexpr Histogram kickFeature { -6.0, 1.0, -3.0, -0.69, 0.7, minClusterSeparation, false };
// Lone hat against the rest, in the log of the share of the whole rise below 1 kHz: that kit's hats
// hold under 0.18 of their rise there, its drums from 0.17 up (a drum under a loud hat) and mostly far
// more. A dark room or kit raises the hats' share, a bright one lowers the drums'.
constexpr Histogram hatFeature { -7.0, 0.0, -4.0, -0.36, 1.0 };
// A kit's or room's hats darker than its drums hold more below 350 Hz than a third of the snares'
// share (a dull pair, a hat microphone far off: up to ~0.3 and more where the snares hold ~0.8), but
// their own strokes lie close together. Among the hits that are no kicks and whose top leans to the
// air, those holding under half the lone snares' share are this guide's hats; once six of them are
// remembered, the hat split rises to 1.6 times their middle share, never past 0.6 of the snares'.
constexpr double hatShellUnderSnare = 0.5;
constexpr double hatShellAbove = 1.6;
constexpr double shellBelowSnare = 0.6;
// A snare with a hat against one without, in the log of the air rise over the rise above 1 kHz, among
// snares whose air rose at all. A snare's wires give the air band a share of their top that stays
// put from stroke to stroke in one recording (a rock kit's near 0.015, a dark room's or kit's down to
// 0.002), so this guide's lone snares pile up tightly at one level, while a hat struck with a snare
// adds air above it in proportion to the hat's level. The snare's own level is the lowest place where
// many remembered values lie close together (a stray low value from a hit in another's tail is
// passed over); a hit is heard with a hat once its air stands at least twice what the wires alone give
// there. The split only moves down from the fixed tilt: where the lowest pile lies higher (a guide
// whose snares all come with a hat) the fixed rule holds.
constexpr int snareOwnHits = 4; // values that make a pile
constexpr double snareOwnWidth = 0.5; // how close: a kit's lone snares spread over about 0.3
constexpr double snareHatAbove = 0.6931471805599453; // log 2: a hat at least doubles the wires' air
// A kit sampled in many layers brightens its wires with the stroke: the firmer, the more air per treble, so
// its lone snares lie along a rising line in the log of their treble rise rather than at one level, and a
// single level set by the softer strokes that make the lowest pile would hear a hat over every firm one.
// The line starts flat at the lowest pile and is fitted to the values lying near it, a few rounds over, so
// that it climbs along the lone snares stroke by stroke; a hat over a snare mostly stands a doubling and
// more above it and is left out, and a quiet one just above the pile is not reached as long as the line
// may lean only a little further up than down. It only rises (a firmer stroke does not darken the wires),
// and no faster than this per unit of log treble; with too few values near it, or too narrow a spread of
// strokes to show a slope, it stays flat.
constexpr double snareOwnNear = 0.35; // how far below the line a lone snare lies: half a pile and some
constexpr double snareOwnAbove = 0.45; // and above it
constexpr double snareOwnMaxSlope = 0.6;
constexpr double snareOwnSpread = 1.0; // least range of log treble among the values that set a slope
constexpr int snareOwnRounds = 8;

// That split holds for snares struck firmly, whose wires own the top of the hit. A ghost stroke's top is
// a few thousandths of a firm one's, and its balance of air to treble strays by up to a doubling (another
// layer of the kit, a cymbal's tail beside it), while a hat over it mostly outweighs its wires: below
// this share of the remembered snares' middle treble rise, a hat must lift the air fourfold.
constexpr double snareFirmTreble = 0.135; // e^-2; ghost strokes lie under ~0.07, firm ones over ~0.2

// A snare recorded bright (a close microphone over crisp wires, a kit tuned up) holds as much air
// beside its treble as a hat over it adds, so the split above passes every lone snare as one with a
// hat; a hat recorded dark adds too little air beside a firm snare's treble, and the split misses
// it. Snare wires fade above 11 kHz, where a hat's sizzle goes on: a rock kit's lone snares keep
// about a fifth of their air rise there, even brightened by 3 dB an octave about a third, while its
// hats keep nine tenths, a dark hat over a snare half, and a bright hat over a snare most of that.
// The lone snares are the lowest pile among all the snares' top shares (a hat only lifts it); where
// that pile lies at least a doubling under the lone hats' middle, a snare carries a hat where its
// top share lies more than a quarter of the way from the pile to the hats, and only there. A
// recording without that top (its hats dull, a low rate, a lossy file cut off) shows no such gap,
// and the split above decides alone.
constexpr double topGapLeast = 0.7; // log: the hats' middle at least this far above the snares' pile
constexpr double topSplitTowardsHats = 0.25;
constexpr int minSnareTopHits = 8; // snares heard before the split may move

constexpr int referenceEntries = 5; // ring entries past the reference whose highest level counts: ~10 ms,
                                    // a full ripple of a 50 Hz tail's energy

double usableRate (double rate)
{
    return (std::isfinite (rate) && rate > 0.0) ? rate : 48000.0;
}

void design (BandMeter::Section& s, double hz, double damping, double rate)
{
    const double g = std::tan (pi * std::min (hz, 0.45 * rate) / rate);
    const double a1 = 1.0 / (1.0 + g * (g + damping));
    s.a1 = (float) a1;
    s.a2 = (float) (g * a1);
    s.a3 = (float) (g * g * a1);
    s.k = (float) damping;
    s.s1 = s.s2 = 0.0f;
}

/** Runs one section; returns the low-pass output and writes the high-pass output. */
inline float run (BandMeter::Section& s, float x, float& highPass)
{
    const float v3 = x - s.s2;
    const float v1 = s.a1 * s.s1 + s.a2 * v3;
    const float v2 = s.s2 + s.a2 * s.s1 + s.a3 * v3;
    s.s1 = 2.0f * v1 - s.s1;
    s.s2 = 2.0f * v2 - s.s2;
    highPass = x - s.k * v1 - v2;
    return v2;
}
struct Rise
{
    double deep = 0.0, sub = 0.0, body = 0.0, shell = 0.0, treble = 0.0, air = 0.0, top = 0.0, all = 0.0;
    BandMeter::Entry ref;
};

/** Whether a hit samplesSinceOnset old is heard whole: the sub filters and the 10 ms sums take
    twice the early span to rise. */
bool heardWhole (const BandMeter& m, std::int64_t samplesSinceOnset)
{
    return samplesSinceOnset >= 2 * (std::int64_t) m.earlySpan;
}

/** The energy below 1 kHz of a set of band energies. */
float lowOf (const float (&energy)[BandMeter::bandCount])
{
    return energy[BandMeter::deep] + energy[BandMeter::low] + energy[BandMeter::body];
}

/** Squared misses of a short linear prediction of the sub band: fitted to the entries from
    fitEnd + fit - 1 back to fitEnd back (oldest first), run on for `steps` entries, the misses of
    its last `counted` steps each weighted as the 10 ms sums weigh a sample that old and given in
    their units. -1 where the stretch was silent, follows no pattern, or the prediction runs away. */
double tailMiss (const BandMeter& m, std::int64_t fitEnd, int fit, std::int64_t steps, std::int64_t counted,
                 double entrySamples, double leakPerEntry)
{
    const auto back
        = [&m] (std::int64_t j) { return (double) m.subRing[(m.subRingPos - 1 - j) & (BandMeter::subRingSize - 1)]; };
    double seg[tailFitMost];
    double energy = 0.0;
    for (int i = 0; i < fit; ++i)
    {
        seg[i] = back (fitEnd + fit - 1 - i);
        energy += seg[i] * seg[i];
    }
    if (!(energy > 1.0e-12))
        return -1.0;

    // Least squares for each entry from the tailOrder entries before it (the normal equations,
    // a little regularised, solved with partial pivoting).
    double a[tailOrder][tailOrder + 1] {};
    for (int t = tailOrder; t < fit; ++t)
        for (int i = 0; i < tailOrder; ++i)
        {
            a[i][tailOrder] += seg[t - 1 - i] * seg[t];
            for (int k = 0; k < tailOrder; ++k)
                a[i][k] += seg[t - 1 - i] * seg[t - 1 - k];
        }
    for (int i = 0; i < tailOrder; ++i)
        a[i][i] += 1.0e-9 * energy;
    for (int c = 0; c < tailOrder; ++c)
    {
        int pivot = c;
        for (int r = c + 1; r < tailOrder; ++r)
            if (std::abs (a[r][c]) > std::abs (a[pivot][c]))
                pivot = r;
        if (!(std::abs (a[pivot][c]) > 1.0e-30))
            return -1.0;
        for (int k = 0; k <= tailOrder; ++k)
            std::swap (a[c][k], a[pivot][k]);
        for (int r = 0; r < tailOrder; ++r)
            if (r != c)
            {
                const double f = a[r][c] / a[c][c];
                for (int k = c; k <= tailOrder; ++k)
                    a[r][k] -= f * a[c][k];
            }
    }
    double coef[tailOrder];
    for (int i = 0; i < tailOrder; ++i)
        coef[i] = a[i][tailOrder] / a[i][i];

    double misfit = 0.0, peak = 0.0;
    for (int t = tailOrder; t < fit; ++t)
    {
        double p = 0.0;
        for (int i = 0; i < tailOrder; ++i)
            p += coef[i] * seg[t - 1 - i];
        misfit += (seg[t] - p) * (seg[t] - p);
        peak = std::max (peak, std::abs (seg[t]));
    }
    if (misfit > tailMisfit * energy)
        return -1.0;

    double past[tailOrder];
    for (int i = 0; i < tailOrder; ++i)
        past[i] = seg[fit - 1 - i];
    double miss = 0.0;
    double weight = entrySamples * std::pow (leakPerEntry, (double) (counted - 1)); // of the oldest counted step
    for (std::int64_t step = 1; step <= steps; ++step)
    {
        double p = 0.0;
        for (int i = 0; i < tailOrder; ++i)
            p += coef[i] * past[i];
        if (std::abs (p) > 2.0 * peak)
            return -1.0;
        for (int i = tailOrder - 1; i > 0; --i)
            past[i] = past[i - 1];
        past[0] = p;
        if (steps - step < counted)
        {
            const double e = back (fitEnd - step) - p;
            miss += e * e * weight;
            weight /= leakPerEntry;
        }
    }
    return miss;
}

/** The rise of the sub band over the last hit's ringing tail as that tail would have gone on: what
    the band did beyond a short prediction of the tail since the onset (past its first 2 ms), less
    what the same prediction misses of the tail alone over as long a stretch just before. A kick in
    the ring of the last one adds its own fundamental, which the tail's pattern does not hold; a
    snare or hat in that ring adds little below 130 Hz. Negative where the tail cannot be told. */
double subRiseOverTail (const BandMeter& m, std::int64_t samplesSinceOnset)
{
    const double entrySamples = 4.0 * (double) std::max (m.subInterval, 1);
    const double entryRate = m.rate / entrySamples;
    const int fit = std::clamp ((int) std::lround (tailFitSeconds * entryRate), 2 * tailOrder, tailFitMost);
    const int gap = std::max (1, (int) std::lround (0.002 * entryRate));
    const auto since = (std::int64_t) ((double) std::max<std::int64_t> (samplesSinceOnset, 0) / entrySamples);
    const std::int64_t steps = since + gap, counted = since - gap + 1;
    if (counted < 1 || 2 * steps + fit >= BandMeter::subRingSize)
        return -1.0;
    const double leak = std::exp (-entrySamples / (0.01 * m.rate));
    const double hit = tailMiss (m, steps, fit, steps, counted, entrySamples, leak);
    const double alone = tailMiss (m, 2 * steps, fit, steps, counted, entrySamples, leak);
    if (hit < 0.0 || alone < 0.0)
        return -1.0;
    return std::max (0.0, hit - tailAloneMargin * alone);
}

/** How much each band rose over its level just before the onset that lies samplesSinceOnset back. */
Rise riseOf (const BandMeter& m, std::int64_t samplesSinceOnset)
{
    // Anything further back than the ring reaches reads its oldest entries; the bound keeps d + span from overflowing.
    const std::int64_t d
        = std::min<std::int64_t> (std::max<std::int64_t> (samplesSinceOnset, 0), std::int64_t { 1 } << 40);
    const std::int64_t k = std::min<std::int64_t> ((d + m.span) / std::max (m.interval, 1), BandMeter::ringSize - 2);

    // The reference is the highest level of each band over a few entries, not one entry: the energy
    // of a low tail ripples at twice its frequency, and a ripple must not pass for a rise.
    BandMeter::Entry ref = m.ring[(m.ringPos - 1 - k) & (BandMeter::ringSize - 1)];
    for (std::int64_t j = k + 1; j <= std::min<std::int64_t> (k + referenceEntries, BandMeter::ringSize - 1); ++j)
    {
        const auto& e = m.ring[(m.ringPos - 1 - j) & (BandMeter::ringSize - 1)];
        for (int b = 0; b < BandMeter::bandCount; ++b)
            ref.energy[b] = std::max (ref.energy[b], e.energy[b]);
    }
    const auto rise = [&] (int b) { return std::max (0.0, (double) m.energy[b] - ref.energy[b]); };

    // The sub band's two halves rise on their own: a kick struck while the last one's fundamental
    // still fades adds its attack above 65 Hz while the energy below falls.
    Rise r;
    r.sub = rise (BandMeter::deep) + rise (BandMeter::low);
    r.body = rise (BandMeter::body);
    r.shell = rise (BandMeter::shell);
    r.treble = rise (BandMeter::treble);
    r.air = rise (BandMeter::air);
    r.top = rise (BandMeter::top);
    r.all = std::max (r.sub + r.body + r.treble, rise (BandMeter::all));

    // A kick struck while the last one's fundamental still fades adds less below 65 Hz than the
    // tail held a moment before, so that band's rise is taken over the tail as it would have faded
    // by now: its fall over the ~10 ms before the reference, carried on to the decision.
    double older = 0.0;
    for (std::int64_t j = k + referenceEntries + 1;
         j <= std::min<std::int64_t> (k + 2 * referenceEntries, BandMeter::ringSize - 1); ++j)
        older = std::max (older,
                          (double) m.ring[(m.ringPos - 1 - j) & (BandMeter::ringSize - 1)].energy[BandMeter::deep]);
    const double newer = ref.energy[BandMeter::deep];
    double tail = newer;
    if (older > newer && newer > 0.0)
        tail = newer * std::pow (newer / older, (double) (k + 1 + referenceEntries / 2) / referenceEntries);
    r.deep = std::max (0.0, (double) m.energy[BandMeter::deep] - tail);

    r.ref = ref;
    return r;
}

double logRatio (double a, double b)
{
    return (a > 0.0 && b > 0.0) ? std::max (featureFloor, std::log (a / b)) : (a > 0.0 ? -featureFloor : featureFloor);
}

double kickValueOf (const Rise& r)
{
    return logRatio (r.sub, r.sub + r.body);
}

double deepValueOf (const Rise& r)
{
    return logRatio (r.deep, r.sub + r.body);
}

double hatValueOf (const Rise& r)
{
    return logRatio (r.sub + r.body, r.all);
}

/** Where to split the n values, starting from the split `from`: the split of their histogram
    into two groups that leaves the least spread within each (the two means of the groups, as far
    apart as the groups' own widths allow). Taken only when the two groups are clusters, not the
    two ends of one: the spread between them is most of the whole, each holds enough hits, and the
    split lies inside the plausible range. Where several splits part the groups alike (an empty
    stretch between them) the starting split stays if it lies there, else the middle is taken.
    False when the values show no two clusters. */
bool findSplit (const float* values, int n, const Histogram& h, double from, float& split)
{
    int count[histogramBins] {};
    double sum[histogramBins] {}, squares = 0.0, total = 0.0;
    const double width = (h.hi - h.lo) / histogramBins;
    for (int i = 0; i < n; ++i)
    {
        const double v = std::clamp ((double) values[i], h.lo, h.hi);
        const int b = std::clamp ((int) std::floor ((v - h.lo) / width), 0, histogramBins - 1);
        ++count[b];
        sum[b] += v;
        total += v;
        squares += v * v;
    }
    const double spread = squares - total * total / n; // n times the variance
    if (!(spread > 0.0))
        return false;

    double between[histogramBins] {}; // by edge: n times the spread of the two groups' means
    int below = 0;
    double sumBelow = 0.0, best = 0.0;
    for (int edge = 1; edge < histogramBins; ++edge)
    {
        below += count[edge - 1];
        sumBelow += sum[edge - 1];
        const int above = n - below;
        if (below < minClusterHits || above < minClusterHits)
            continue;
        const double meanBelow = sumBelow / below, meanAbove = (total - sumBelow) / above;
        if (meanAbove - meanBelow < h.distance)
            continue;
        between[edge] = (double) below * above / n * (meanAbove - meanBelow) * (meanAbove - meanBelow);
        best = std::max (best, between[edge]);
    }
    if (best < h.separation * spread)
        return false;
    int first = 1;
    while (between[first] < best * (1.0 - 1e-9))
        ++first;
    int last = first;
    while (last + 1 < histogramBins && between[last + 1] >= best * (1.0 - 1e-9))
        ++last;
    const double lo = h.lo + first * width, hi = h.lo + last * width;
    // The starting split stays while it parts the groups nearly as well.
    const int fromEdge = std::clamp ((int) std::lround ((from - h.lo) / width), 1, histogramBins - 1);
    const bool keep = (from >= lo && from <= hi) || (h.keepsStart && between[fromEdge] >= keepSplitShare * best);
    const double at = keep ? from : 0.5 * (lo + hi);
    if (at < h.splitLo || at > h.splitHi)
        return false;
    split = (float) at;
    return true;
}

/** The level of the lowest pile of values: the middle one of the first run of at least snareOwnHits
    values within snareOwnWidth of its lowest, in sorted order. False when no such pile exists. */
bool lowestPile (const float* values, int n, float& level)
{
    float sorted[BandMeter::Learnt::size];
    n = std::min (n, BandMeter::Learnt::size);
    std::copy (values, values + n, sorted);
    std::sort (sorted, sorted + n);
    for (int i = 0; i + snareOwnHits <= n; ++i)
    {
        if (sorted[i + snareOwnHits - 1] - sorted[i] > snareOwnWidth)
            continue;
        int end = i + snareOwnHits;
        while (end < n && sorted[end] - sorted[i] <= snareOwnWidth)
            ++end;
        level = sorted[(i + end) / 2];
        return true;
    }
    return false;
}

/** The middle of n values (the upper one of the two middle ones for an even n). */
float middleOf (const float* values, int n)
{
    float sorted[BandMeter::Learnt::size];
    n = std::clamp (n, 1, BandMeter::Learnt::size);
    std::copy (values, values + n, sorted);
    std::nth_element (sorted, sorted + n / 2, sorted + n);
    return sorted[n / 2];
}

/** The lone snares' line: own value = level + slope * (log treble - reference), read between lo and hi.
    Its slope is fitted by least squares to the values lying near the line (from snareOwnNear below it to
    snareOwnAbove above it), starting flat at the lowest pile, a few rounds over; it passes through that
    pile's level at the middle treble of the values near the pile, so that where the strokes show no
    slope it stands where the pile does. level comes in as the pile's. */
void ownLine (const float* values, const float* trebles, int n, double reference, double& level, double& slope,
              double& lo, double& hi)
{
    n = std::min (n, BandMeter::Learnt::size);
    const double pile = level;
    slope = 0.0;
    lo = hi = reference;
    float nearPile[BandMeter::Learnt::size];
    int inPile = 0;
    for (int i = 0; i < n; ++i)
        if (std::abs (values[i] - pile) <= snareOwnNear)
            nearPile[inPile++] = trebles[i];
    if (inPile == 0)
        return;
    const double pileTreble = middleOf (nearPile, inPile) - reference;
    double fitted = 0.0;
    for (int round = 0; round < snareOwnRounds; ++round)
    {
        double count = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
        double low = 1e30, high = -1e30;
        for (int i = 0; i < n; ++i)
        {
            const double x = trebles[i] - reference, y = values[i];
            const double above = y - (pile + fitted * (x - pileTreble));
            if (above < -snareOwnNear || above > snareOwnAbove)
                continue;
            count += 1.0;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
            low = std::min (low, x);
            high = std::max (high, x);
        }
        if (count < 2.0 * snareOwnHits || high - low < snareOwnSpread)
            break;
        const double next = std::clamp ((sxy - sx * sy / count) / (sxx - sx * sx / count), 0.0, snareOwnMaxSlope);
        lo = reference + low;
        hi = reference + high;
        const bool settled = std::abs (next - fitted) < 1e-4;
        fitted = next;
        if (settled)
            break;
    }
    slope = fitted;
    level = pile - slope * pileTreble;
}

void remember (float* values, std::int32_t& count, std::int32_t& pos, double value)
{
    values[pos] = (float) value;
    pos = (pos + 1) % BandMeter::Learnt::size;
    count = std::min (count + 1, BandMeter::Learnt::size);
}

/** What the 1 ms sums hold of the hit whose onset lies samplesSinceOnset back: their rise over
    the few ms before the onset (see earlyRiseShare), or the sums as they stand where the hit shows
    no rise of its own. */
struct EarlySums
{
    double all = 0.0, treble = 0.0, air = 0.0;
};

EarlySums earlySumsOf (const BandMeter& m, std::int64_t samplesSinceOnset)
{
    const std::int64_t step = std::max (m.fastInterval, 1);
    const std::int64_t d = std::clamp<std::int64_t> (samplesSinceOnset, 0, (std::int64_t) m.attackSpan);
    // Entry j (0 the newest) holds the sums of (fastCounter + j * step) samples ago.
    const std::int64_t nearAge = d + m.fastNear, farAge = d + m.fastFar;
    const std::int64_t first = std::max<std::int64_t> ((nearAge - m.fastCounter + step - 1) / step, 0);
    const std::int64_t last = std::min<std::int64_t> ((farAge - m.fastCounter) / step, BandMeter::fastRingSize - 1);
    float below = 0.0f, treble = 0.0f, air = 0.0f;
    for (std::int64_t j = first; j <= last; ++j)
    {
        const auto& e = m.fastRing[(m.fastRingPos - 1 - j) & (BandMeter::fastRingSize - 1)];
        below = std::max (below, e.below);
        treble = j == first ? e.treble : std::min (treble, e.treble);
        air = j == first ? e.air : std::min (air, e.air);
    }
    EarlySums rise;
    rise.treble = std::max (0.0, (double) m.fastTreble - treble);
    rise.air = std::max (0.0, (double) m.fastAir - air);
    rise.all = std::max (0.0, std::max (0.0, (double) m.fastAll - m.fastTreble) - below) + rise.treble;
    if (rise.all >= 1e-14 && rise.all >= earlyRiseShare * m.fastAll)
        return rise;
    return { (double) m.fastAll, (double) m.fastTreble, (double) m.fastAir };
}

// 1, 2 or 3 by the nearest remembered attacks, 0 while the guide has not taught both drums yet.
int attackBandOf (const BandMeter::Learnt& l, const EarlyLook& look)
{
    if (!look.valid)
        return 0;
    int heard[4] {};
    for (int i = 0; i < l.attackCount; ++i)
        ++heard[l.attackBand[i] & 3];
    if (heard[1] < minAttacksEach || heard[2] < minAttacksEach)
        return 0;

    // The few nearest, kept sorted by distance in a small array on the stack.
    float nearest[attackNeighbours];
    std::uint8_t band[attackNeighbours];
    int found = 0;
    for (int i = 0; i < l.attackCount; ++i)
    {
        float d = 0.0f;
        for (int f = 0; f < (int) std::size (look.feature); ++f)
        {
            const float x = look.feature[f] - l.attack[i][f];
            d += x * x;
        }
        if (found == attackNeighbours && d >= nearest[found - 1])
            continue;
        int at = found < attackNeighbours ? found++ : found - 1;
        for (; at > 0 && nearest[at - 1] > d; --at)
        {
            nearest[at] = nearest[at - 1];
            band[at] = band[at - 1];
        }
        nearest[at] = d;
        band[at] = l.attackBand[i];
    }
    double votes[4] {}, total = 0.0;
    for (int i = 0; i < found; ++i)
    {
        const double weight = 1.0 / ((double) nearest[i] + attackDistanceFloor);
        votes[band[i] & 3] += weight;
        total += weight;
    }
    if (2.0 * votes[3] > total)
        return 3;
    return 2.0 * votes[1] > total ? 1 : 2;
}
} // namespace

BandMeter::BandMeter()
{
    prepareBandMeter (*this, 48000.0);
}

void prepareBandMeter (BandMeter& m, double rate)
{
    rate = usableRate (rate);
    design (m.trebleHigh, bodyHz, butterK, rate);
    design (m.airA, airHz, butterK1, rate);
    design (m.airB, airHz, butterK2, rate);
    design (m.topA, topHz, butterK1, rate);
    design (m.topB, topHz, butterK2, rate);
    const double quarterRate = rate / 4.0;
    design (m.subA, subHz, butterK1, quarterRate);
    design (m.subB, subHz, butterK2, quarterRate);
    design (m.subSplit, splitHz, butterK, quarterRate);
    design (m.bodyHigh, subHz, butterK2, quarterRate);
    design (m.bodyLow, bodyHz, butterK, quarterRate);
    design (m.shellLow, shellHz, butterK, quarterRate);
    m.smooth = (float) std::exp (-1.0 / (0.01 * rate));
    m.quarterSmooth = (float) std::exp (-4.0 / (0.01 * rate));
    m.fastSmooth = (float) std::exp (-1.0 / (0.001 * rate));
    m.earlySpan = static_cast<std::int32_t> (std::min (std::trunc (earlyDecisionSeconds * rate), 1.0e9));
    m.attackSpan = static_cast<std::int32_t> (std::min (std::trunc (attackDecisionSeconds * rate), 1.0e9));
    m.fastAll = m.fastTreble = m.fastAir = 0.0f;
    // Entries every quarter of a millisecond; the ring reaches back over the attack span and the
    // stretch before the onset that the rise is taken over.
    m.fastInterval = static_cast<std::int32_t> (std::clamp (std::trunc (0.00025 * rate), 1.0, 1.0e6));
    m.fastNear = static_cast<std::int32_t> (std::min (std::trunc (earlyRiseNearest * rate), 1.0e9));
    m.fastFar = static_cast<std::int32_t> (std::min (std::trunc (earlyRiseFarthest * rate), 1.0e9));
    std::fill (std::begin (m.fastRing), std::end (m.fastRing), BandMeter::FastEntry {});
    m.fastRingPos = 0;
    m.fastCounter = 0;
    m.quarterSum = 0.0f;
    m.quarterCount = 0;
    m.rate = rate;
    m.subInterval = static_cast<std::int32_t> (std::clamp (std::round (rate / 4.0 / 1000.0), 1.0, 1.0e6));
    std::fill (std::begin (m.subRing), std::end (m.subRing), 0.0f);
    m.subRingPos = 0;
    m.subCounter = 0;

    m.interval = static_cast<std::int32_t> (std::min (std::trunc (0.002 * rate), 1.0e9));
    if (m.interval < 9)
        m.interval = 8;
    m.span = static_cast<std::int32_t> (std::min (std::trunc (0.004 * rate), 1.0e9));

    std::fill (std::begin (m.ring), std::end (m.ring), BandMeter::Entry {});
    std::fill (std::begin (m.energy), std::end (m.energy), 0.0f);
    m.ringPos = 0;
    m.counter = 0;
    m.learnt = BandMeter::Learnt {};
    auto& l = m.learnt;
    l.attackCount = std::min (factoryAttackCount, BandMeter::Learnt::attackSize);
    for (int i = 0; i < l.attackCount; ++i)
    {
        std::copy (std::begin (factoryAttacks[i].feature), std::end (factoryAttacks[i].feature), l.attack[i]);
        l.attackBand[i] = factoryAttacks[i].band;
    }
    l.attackPos = 0; // the guide's own hits replace the factory rows first
}

void updateBands (BandMeter& m, float x)
{
    if (!std::isfinite (x)) // one bad sample must not poison the recursive filters for good
        x = 0.0f;

    float treble = 0.0f, air1 = 0.0f, air = 0.0f, unused = 0.0f;
    run (m.trebleHigh, x, treble);
    run (m.airA, x, air1);
    run (m.airB, air1, air);
    float top1 = 0.0f, top = 0.0f;
    run (m.topA, x, top1);
    run (m.topB, top1, top);
    m.energy[BandMeter::treble] = m.smooth * m.energy[BandMeter::treble] + treble * treble;
    m.energy[BandMeter::air] = m.smooth * m.energy[BandMeter::air] + air * air;
    m.energy[BandMeter::top] = m.smooth * m.energy[BandMeter::top] + top * top;
    m.energy[BandMeter::all] = m.smooth * m.energy[BandMeter::all] + x * x;
    m.fastAll = m.fastSmooth * m.fastAll + x * x;
    m.fastTreble = m.fastSmooth * m.fastTreble + treble * treble;
    m.fastAir = m.fastSmooth * m.fastAir + air * air;
    if (++m.fastCounter >= m.fastInterval)
    {
        m.fastCounter = 0;
        m.fastRing[m.fastRingPos] = { std::max (0.0f, m.fastAll - m.fastTreble), m.fastTreble, m.fastAir };
        m.fastRingPos = (m.fastRingPos + 1) & (BandMeter::fastRingSize - 1);
    }

    m.quarterSum += x;
    if (++m.quarterCount >= 4)
    {
        const float q = 0.25f * m.quarterSum;
        m.quarterSum = 0.0f;
        m.quarterCount = 0;
        float aboveSub = 0.0f, low = 0.0f, bodyHigh = 0.0f;
        const float sub = run (m.subB, run (m.subA, q, aboveSub), unused);
        if (++m.subCounter >= m.subInterval)
        {
            m.subCounter = 0;
            m.subRing[m.subRingPos] = sub;
            m.subRingPos = (m.subRingPos + 1) & (BandMeter::subRingSize - 1);
        }
        const float deep = run (m.subSplit, sub, low);
        run (m.bodyHigh, aboveSub, bodyHigh);
        const float body = run (m.bodyLow, bodyHigh, unused);
        const float shell = run (m.shellLow, bodyHigh, unused);
        // Four samples' worth each, so that these sums share the scale of the full-rate ones.
        m.energy[BandMeter::deep] = m.quarterSmooth * m.energy[BandMeter::deep] + 4.0f * deep * deep;
        m.energy[BandMeter::low] = m.quarterSmooth * m.energy[BandMeter::low] + 4.0f * low * low;
        m.energy[BandMeter::body] = m.quarterSmooth * m.energy[BandMeter::body] + 4.0f * body * body;
        m.energy[BandMeter::shell] = m.quarterSmooth * m.energy[BandMeter::shell] + 4.0f * shell * shell;
    }

    if (++m.counter >= m.interval)
    {
        m.counter = 0;
        std::copy (std::begin (m.energy), std::end (m.energy), m.ring[m.ringPos].energy);
        m.ringPos = (m.ringPos + 1) & (BandMeter::ringSize - 1);
    }
}

BandDecision classifyHit (const BandMeter& m, std::int64_t samplesSinceOnset)
{
    if (samplesSinceOnset < m.attackSpan)
    {
        BandDecision early;
        if (!(m.fastAll >= 1e-14))
            return early;
        const EarlySums e = earlySumsOf (m, samplesSinceOnset);
        if (e.air >= earlyHatAirShare * e.all && e.treble >= earlyHatTrebleShare * e.all)
            early.band = 3;
        else if (const int learnt = attackBandOf (m.learnt, earlyLookOf (m, samplesSinceOnset)); learnt != 0)
            early.band = learnt;
        else if (m.fastTreble < earlyKickTrebleShare * m.fastAll)
            early.band = 1;
        early.withHat = early.band != 3 && e.air >= earlyWithHatAirShare[early.band - 1] * e.all;
        return early;
    }

    Rise r = riseOf (m, samplesSinceOnset);
    // Where this guide's kicks and snares part by their sub share, a kick struck while the last
    // one still rings is heard by what it adds beyond the ringing tail (see subRiseOverTail): the
    // plain rise of its energy can be nothing at all where the two fundamentals meet out of phase.
    if (m.learnt.kickKnown)
    {
        const double overTail = subRiseOverTail (m, samplesSinceOnset);
        if (overTail > r.sub)
        {
            r.all += overTail - r.sub;
            r.sub = overTail;
        }
    }
    const double sub = r.sub, body = r.body, treble = r.treble, air = r.air, all = r.all;
    const auto& ref = r.ref;

    BandDecision out;
    if (!(all >= 1e-14))
        return out;
    const double airShare = air / all;
    const bool hatTilt = air >= hatAirOfTreble * treble;
    // What this guide taught moves the splits; until it has, they stand where the fixed rule puts them.
    const auto& learnt = m.learnt;
    // Where the sub share shows no two clusters, the deep share may: a snare tuned low rings in
    // the sub band but hardly below 65 Hz, where a kick's fundamental lies. A hit that raised
    // nothing there over the fading tail counts as a snare, unless its sub share names it a kick
    // (see deepSubGap): a kick struck on the heels of the last one often raises nothing below 65 Hz
    // (its fundamental partly cancels the old one's).
    const bool byDeep = learnt.deepKnown && !learnt.kickKnown;
    const bool deepKick
        = deepValueOf (r) >= learnt.deepSplit || (learnt.deepSubKnown && kickValueOf (r) >= learnt.deepSubSplit);
    const bool kickLike = byDeep ? deepKick
        : learnt.kickKnown       ? kickValueOf (r) >= learnt.kickSplit
                                 : sub >= kickOfLowMid * (sub + body);
    const double hatShare = learnt.hatKnown ? std::exp ((double) learnt.hatSplit) : hatLowMidShare;
    // The least sub rise of a kick scales with the hat split: a bright recording's kicks under a hat
    // keep less of the whole rise below 1 kHz.
    const double kickAllScale = std::min (1.0, hatShare / hatLowMidShare);
    const double kickSplit = learnt.kickKnown ? (double) learnt.kickSplit : std::log (kickOfLowMid);
    // Only once the sub filters and the 10 ms sums have risen whole: a few ms after the onset the
    // sub of a kick still lags, and a small sub share then says little.
    const bool settled = heardWhole (m, samplesSinceOnset);
    if (sub >= kickOfAll * kickAllScale * all && kickLike)
        out.band = 1;
    else if (settled && kickLike && sub >= kickUnderHatOfAll * kickAllScale * all
             && sub >= ref.energy[BandMeter::deep] + ref.energy[BandMeter::low]
             && (byDeep || kickValueOf (r) >= kickSplit + std::log (kickUnderHatMargin)))
        out.band = 1;
    else if (hatTilt
             && (sub + body < hatShare * all || (learnt.shellTells && logRatio (r.shell, body) < learnt.hatShellSplit)))
        out.band = 3;
    if (out.band == 3)
        return out;
    const bool airJumped = m.energy[BandMeter::air] >= withHatAirJump[out.band - 1] * ref.energy[BandMeter::air];
    if (out.band == 2 && learnt.snareHatKnown)
    {
        const double logTreble = treble > 0.0 ? std::log (treble) : (double) learnt.snareTrebleLevel;
        const bool firm = treble > 0.0 && logTreble >= learnt.snareTrebleLevel + std::log (snareFirmTreble);
        const double along = std::clamp (logTreble, (double) learnt.snareOwnTrebleLo, (double) learnt.snareOwnTrebleHi)
            - learnt.snareTrebleLevel;
        const double own = learnt.snareOwnLevel + learnt.snareOwnSlope * along;
        const double firmSplit = std::min (std::log (hatAirOfTreble), own + snareHatAbove);
        const double split = firm ? firmSplit : std::min (std::log (hatAirOfTreble), firmSplit + snareHatAbove);
        out.withHat = airJumped && air > 0.0 && treble > 0.0 && std::log (air / treble) >= split;
    }
    else
        out.withHat = hatTilt && airShare >= withHatAirShare[out.band - 1] && airJumped;
    if (out.band == 2 && learnt.topKnown)
        out.withHat = airJumped && air > 0.0 && logRatio (r.top, air) >= learnt.topSplit;
    return out;
}

void learnFromHit (BandMeter& m, std::int64_t samplesSinceOnset)
{
    if (samplesSinceOnset < m.earlySpan)
        return;
    const Rise r = riseOf (m, samplesSinceOnset);
    if (!(r.all >= 1e-14))
        return;
    auto& l = m.learnt;
    const double kick = kickValueOf (r);
    // Kicks are told first, and only a top tilted towards the air can be a hat's: the rest tell
    // lone hats from drums. A hit with nothing at all below 1 kHz would form a cluster of its own
    // at the floor, apart from hats that have a little there.
    const double hat = hatValueOf (r);
    if (classifyHit (m, samplesSinceOnset).band != 1 && r.air >= hatAirOfTreble * r.treble && hat >= hatFeature.lo)
    {
        remember (l.hatValue, l.hatCount, l.hatPos, hat);
        if (l.hatCount >= minHitsToLearn)
            l.hatKnown
                = findSplit (l.hatValue, l.hatCount, hatFeature, std::log (hatLowMidShare), l.hatSplit) || l.hatKnown;
    }

    const BandDecision heard = classifyHit (m, samplesSinceOnset);

    // The top share of the lone hats and of every snare, with or without a hat: a bright guide's
    // lone snares may all be heard with one until the split is found. A hit whose top did not rise
    // at all (a ghost stroke's may not) would pile up at the floor, far under any snare's share.
    if (r.top > 0.0 && r.air > 0.0 && (heard.band == 2 || (heard.band == 3 && !heard.withHat)))
    {
        if (heard.band == 3)
            remember (l.hatTopValue, l.hatTopCount, l.hatTopPos, logRatio (r.top, r.air));
        else
            remember (l.snareTopValue, l.snareTopCount, l.snareTopPos, logRatio (r.top, r.air));
        float pile = 0.0f;
        if (l.hatTopCount >= minHitsToLearn && l.snareTopCount >= minSnareTopHits
            && lowestPile (l.snareTopValue, l.snareTopCount, pile))
        {
            const double hats = middleOf (l.hatTopValue, l.hatTopCount);
            l.topKnown = hats - pile >= topGapLeast;
            l.topSplit = (float) (pile + topSplitTowardsHats * (hats - pile));
        }
    }
    // Lone snares, whose top does not lean to the air, tell whether the shell share parts hats from snares.
    bool shellMoved = false;
    if (heard.band == 2 && !heard.withHat && r.air < hatAirOfTreble * r.treble && r.body > 0.0)
    {
        remember (l.snareShellValue, l.snareShellCount, l.snareShellPos, logRatio (r.shell, r.body));
        shellMoved = true;
    }
    else if (heard.band == 2 && heard.withHat && r.body > 0.0)
    {
        remember (l.hatSnareShellValue, l.hatSnareShellCount, l.hatSnareShellPos, logRatio (r.shell, r.body));
        shellMoved = true;
    }
    // A guide whose snares mostly come with a hat may take long to show a few alone; a hat adds
    // little below 350 Hz, so until then the snares heard with one stand in for them.
    const bool byHatSnares = l.snareShellCount < snareShellHits && l.hatSnareShellCount >= snareShellHits;
    // Hits that lean to the air, the lone hats and the drums heard with one, tell where this guide's hats lie.
    if (heard.band != 1 && r.air >= hatAirOfTreble * r.treble && r.body > 0.0)
    {
        remember (l.tiltShellValue, l.tiltShellCount, l.tiltShellPos, logRatio (r.shell, r.body));
        shellMoved = true;
    }
    if (shellMoved && (l.snareShellCount > 0 || byHatSnares))
    {
        const double snares = byHatSnares ? middleOf (l.hatSnareShellValue, l.hatSnareShellCount)
                                          : middleOf (l.snareShellValue, l.snareShellCount);
        l.shellTells = (byHatSnares || l.snareShellCount >= snareShellHits) && snares >= std::log (snareShellLeast);
        double split = std::min (snares + std::log (hatShellOfSnare), std::log (hatShellMost));
        float hats[BandMeter::Learnt::size];
        int n = 0;
        for (int i = 0; i < l.tiltShellCount; ++i)
            if (l.tiltShellValue[i] < snares + std::log (hatShellUnderSnare))
                hats[n++] = l.tiltShellValue[i];
        if (n >= minClusterHits)
            split = std::max (
                split,
                std::min ((double) middleOf (hats, n) + std::log (hatShellAbove), snares + std::log (shellBelowSnare)));
        l.hatShellSplit = (float) split;
    }

    // Snares whose air rose at all tell those struck with a hat from those without.
    if (heard.band == 2 && r.air > 0.0 && r.treble > 0.0)
    {
        l.snareTrebleValue[l.snareHatPos] = (float) std::log (r.treble); // beside the value remembered next
        remember (l.snareHatValue, l.snareHatCount, l.snareHatPos, logRatio (r.air, r.treble));
        l.snareTrebleLevel = middleOf (l.snareTrebleValue, l.snareHatCount);
        float own = 0.0f;
        if (l.snareHatCount >= minHitsToLearn && lowestPile (l.snareHatValue, l.snareHatCount, own))
        {
            double level = own, slope = 0.0, lo = 0.0, hi = 0.0;
            ownLine (l.snareHatValue, l.snareTrebleValue, l.snareHatCount, l.snareTrebleLevel, level, slope, lo, hi);
            l.snareOwnLevel = (float) level;
            l.snareOwnSlope = (float) slope;
            l.snareOwnTrebleLo = (float) lo;
            l.snareOwnTrebleHi = (float) hi;
            l.snareHatKnown = true;
        }
    }

    // Only hits with a drum below 1 kHz tell kicks from snares, and only those whose sub band rose
    // at all, for the same reason.
    const double hatShare = l.hatKnown ? std::exp ((double) l.hatSplit) : hatLowMidShare;
    if (!(r.sub + r.body >= hatShare * r.all) || kick < kickFeature.lo)
        return;
    remember (l.kickValue, l.kickCount, l.kickPos, kick);
    if (l.kickCount >= minHitsToLearn)
        l.kickKnown
            = findSplit (l.kickValue, l.kickCount, kickFeature, std::log (kickOfLowMid), l.kickSplit) || l.kickKnown;

    // A hit whose deep band did not rise over the fading tail would pile up at the floor, a
    // cluster of its own beside the snares' few thousandths, so it teaches the deep split nothing.
    // There is no fixed split to start from: the split goes to the middle of the gap.
    if (!(r.deep > 0.0))
        return;
    l.deepSubValue[l.deepPos] = (float) kick; // beside the value remembered next
    remember (l.deepValue, l.deepCount, l.deepPos, deepValueOf (r));
    if (l.deepCount >= minHitsToLearn)
        l.deepKnown = findSplit (l.deepValue, l.deepCount, deepFeature, deepFeature.lo, l.deepSplit) || l.deepKnown;
    if (l.deepKnown)
    {
        float kicks[BandMeter::Learnt::size], snares[BandMeter::Learnt::size];
        int kickCount = 0, snareCount = 0;
        for (int i = 0; i < l.deepCount; ++i)
            if (l.deepValue[i] >= l.deepSplit)
                kicks[kickCount++] = l.deepSubValue[i];
            else
                snares[snareCount++] = l.deepSubValue[i];
        l.deepSubKnown = false;
        if (kickCount >= minClusterHits && snareCount >= minClusterHits)
        {
            const double kickMiddle = middleOf (kicks, kickCount), snareMiddle = middleOf (snares, snareCount);
            l.deepSubKnown = kickMiddle - snareMiddle >= deepSubGap;
            l.deepSubSplit = (float) (snareMiddle + deepSubTowardsKicks * (kickMiddle - snareMiddle));
        }
    }
}

bool airGrewSince (const BandMeter& m, float airAtDecision)
{
    return m.energy[BandMeter::air] > joinedHatGrowth * std::max (0.0f, airAtDecision);
}

std::int64_t airRoseSamplesAgo (const BandMeter& m)
{
    // Entry j (0 the newest) holds the 1 ms sums of (fastCounter + j * fastInterval) samples ago.
    const int entries = std::min (BandMeter::fastRingSize - 1, riseLookEntries);
    float lowest = m.fastAir;
    for (int j = 0; j < entries; ++j)
        lowest = std::min (lowest, m.fastRing[(m.fastRingPos - 1 - j) & (BandMeter::fastRingSize - 1)].air);
    const float level = lowest + 0.2f * (m.fastAir - lowest);
    int at = entries;
    for (int j = 0; j < entries; ++j)
        if (m.fastRing[(m.fastRingPos - 1 - j) & (BandMeter::fastRingSize - 1)].air <= level)
        {
            at = j;
            break;
        }
    return m.fastCounter + (std::int64_t) at * std::max (m.fastInterval, 1);
}

bool hatJoinedSince (const BandMeter& m, float airAtDecision, std::int64_t samplesSinceOnset,
                     std::int64_t samplesSinceDecision)
{
    const double air = m.energy[BandMeter::air];
    // Where this guide's hats and snare wires part by the top of their air, that tells a hat
    // from the wires still ringing; a dark hat over a firm snare holds too little air beside the
    // snare's treble for the fixed share.
    const bool hatTop = m.learnt.topKnown ? logRatio (m.energy[BandMeter::top], air) >= m.learnt.topSplit
                                          : air >= joinedHatAirOfTreble * m.energy[BandMeter::treble];
    return airGrewSince (m, airAtDecision) && hatTop
        && (classifyHit (m, samplesSinceOnset).withHat
            || (heardWhole (m, samplesSinceDecision) && classifyHit (m, samplesSinceDecision).band == 3));
}

float lowEnergyOf (const BandMeter& m)
{
    return lowOf (m.energy);
}

bool drumGrewSince (const BandMeter& m, float lowAtDecision, float trebleAtDecision)
{
    const double low = lowEnergyOf (m), lowBefore = std::max (0.0f, lowAtDecision);
    const double trebleGrowth = m.energy[BandMeter::treble] / std::max (1e-30f, trebleAtDecision);
    return low > joinedDrumGrowth * lowBefore && low >= joinedDrumOverTreble * trebleGrowth * lowBefore;
}

bool lowRoseSuddenly (const BandMeter& m)
{
    double lately = 0.0;
    for (int j = joinedDrumLatelyFrom; j <= joinedDrumLatelyTo; ++j)
    {
        const auto& e = m.ring[(m.ringPos - 1 - j) & (BandMeter::ringSize - 1)];
        lately = std::max (lately, (double) lowOf (e.energy));
    }
    return lowEnergyOf (m) >= joinedDrumSudden * lately;
}

int drumHeardSince (const BandMeter& m, std::int64_t samplesSince)
{
    if (!heardWhole (m, samplesSince))
        return 0;
    const int band = classifyHit (m, samplesSince).band;
    return band == 1 || band == 2 ? band : 0;
}

int classifyBand (const BandMeter& m, std::int64_t samplesSinceOnset)
{
    return classifyHit (m, samplesSinceOnset).band;
}

EarlyLook earlyLookOf (const BandMeter& m, std::int64_t samplesSinceOnset)
{
    EarlyLook look;
    const double all = m.fastAll;
    if (!(all >= 1e-14) || samplesSinceOnset < 0 || m.earlySpan <= 0)
        return look;
    const double treble = std::max ((double) m.fastTreble, attackShareFloor * all);
    const double ms = (double) samplesSinceOnset * (earlyDecisionSeconds * 1000.0) / m.earlySpan;
    look.feature[0] = (float) std::log (treble / all);
    look.feature[1] = (float) std::log (std::max ((double) m.fastAir / treble, attackShareFloor));
    look.feature[2] = (float) (0.5 * std::log (all));
    look.feature[3] = (float) std::log (ms + 0.1);
    const double air = m.energy[BandMeter::air];
    const double topShare = air > 0.0 ? std::clamp ((double) m.energy[BandMeter::top] / air, 0.0, 1.0) : 0.0;
    look.feature[4] = (float) (attackTopWeight * std::log (std::max (topShare, attackShareFloor)));
    look.valid = true;
    return look;
}

void learnAttack (BandMeter& m, const EarlyLook& early, int band)
{
    if (!early.valid || band < 1 || band > 3)
        return;
    auto& l = m.learnt;
    std::copy (std::begin (early.feature), std::end (early.feature), l.attack[l.attackPos]);
    l.attackBand[l.attackPos] = (std::uint8_t) band;
    // Rows from attackPos on may still be factory rows: the count grows only past them.
    l.attackCount = std::max (l.attackCount, l.attackPos + 1);
    l.attackPos = (l.attackPos + 1) % BandMeter::Learnt::attackSize;
}
} // namespace tier
