#pragma once

#include "analysis/AnalysisStop.h"
#include "analysis/NoShiftBank.h"
#include "analysis/SampleData.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace tier
{
/** Turning encoded audio into finished sample records: files dropped by the user or found again by
    their path, and the FLAC bytes a saved project or preset keeps for a sample.

    Both loaders decode at most the first two minutes and the first two channels of the source,
    analyse it with analyseSample at the engine rate `sampleRate` (Hz; hostBpm, 0 or less for none,
    is the tempo hint of the analysis), let `bankBuilder` build the pitch-shift bank (a builder
    that throws leaves the sample without a bank; the default builds none), and return a
    complete record that nobody else holds yet. They run on any non-audio thread (a load-pool
    thread, the message thread, the host's thread during prepare or state restore), share no
    mutable state and take no lock, so several may run at once.

    Hostile input is expected: no length or rate a header claims is trusted for an allocation
    (every decode buffer follows the audio the bytes really hold), and no exception leaves a
    loader: a load yields a record or, for files, a message. */

/** Decodes and analyses an audio file (WAV, AIFF, FLAC, Ogg Vorbis, MP3, M4A, AAC, CAF). Sets the
    record's path (full path) and hash (MD5 of the whole file). On failure returns an empty pointer
    and sets `message` to the text for the user ("Cannot read kick.wav", "kick.wav is empty.",
    "Cannot decode ...", "Cannot use ...", "... is silent."); a file longer than two minutes
    returns its record with the message "Only the first 2 minutes of NAME are used.". Otherwise
    `message` is left as it was passed. `stop` is asked at coarse intervals while the audio is
    analysed and its bank built; once it says so the load ends early with an empty pointer and
    `message` left as it was passed (whoever stopped it wants no answer). */
std::shared_ptr<SampleData> loadSampleFile (const juce::File& file, juce::String& message, double sampleRate,
                                            double hostBpm, const ShiftBankBuilder& bankBuilder = noShiftBank(),
                                            const StopRequest& stop = {});

/** Decodes stored FLAC bytes (read in place, not copied) into a record named `name`, whose
    flacData receives a copy of all the bytes; path and hash are left for the caller to set.
    `flacGain` is the gain stored with the bytes (SampleData::flacGain): the decoded audio is
    multiplied by it before the analysis, and the record keeps it. Stored gains are outside input:
    one that is not finite or lies outside 1 to SampleData::maxFlacGain counts as 1.
    Refuses silently (empty pointer) fewer than 32 bytes, bytes that are no FLAC stream, fewer
    than 8 frames, and audio the analysis cannot use. A silent stored sample is returned. */
std::shared_ptr<SampleData> decodeStoredSample (const juce::MemoryBlock& flacBytes, const juce::String& name,
                                                double sampleRate, double hostBpm,
                                                const ShiftBankBuilder& bankBuilder = noShiftBank(),
                                                double flacGain = 1.0);

/** The reader loadSampleFile decodes a file with: the first registered format that claims the
    file's extension and opens it (JUCE's WAV and AIFF readers, guarded against headers that claim
    more than the file holds, then the ffmpeg-backed reader, which keeps at most two channels and
    a little over two minutes). Its length never exceeds the frames the file really holds. Null
    when no format reads the file. For tools and tests that need the source's own properties. */
std::unique_ptr<juce::AudioFormatReader> createSampleReader (const juce::File& file);

/** The same reader with another cap on what the ffmpeg-backed formats decode: a little over
    maxSeconds (0: the whole stream). For tools that play whole songs as a guide. */
std::unique_ptr<juce::AudioFormatReader> createSampleReader (const juce::File& file, double maxSeconds);

/** The identity of a file's content: the MD5 of all its bytes as 32 lower-case hexadecimal
    digits (the sample cache's key). Reads the whole file; an unreadable file gives an empty
    string. */
juce::String fileIdentity (const juce::File& file);

/** The extensions loadSampleFile reads (".wav", ".bwf", ".aiff", ".aif", ".flac", ".ogg",
    ".mp3", ".m4a", ".aac", ".caf"), for file dialogs and drop targets. */
juce::StringArray sampleFileExtensions();
} // namespace tier
