#include "analysis/SampleLoader.h"

#include "analysis/AnalyseSample.h"
#include "analysis/FfmpegAudioFormat.h"
#include "analysis/NoShiftBank.h"
#include "analysis/PlainFile.h"
#include "analysis/SampleData.h"

extern "C"
{
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tier
{
namespace
{
constexpr double maxSourceSeconds = 120.0;
constexpr std::int64_t smallestFileFrames = 16;
constexpr std::int64_t smallestStoredFrames = 8;
constexpr size_t smallestStoredBytes = 32;
constexpr double silenceThreshold = 1e-6;
constexpr int maxChunksScanned = 1 << 16;
constexpr int jucePcmReadBufferBytes = 480 * 3 * 4; // JUCE's WAV and AIFF readers convert through this

juce::String text (const char* ascii) { return juce::String (ascii); }

std::int64_t framesToUse (const juce::AudioFormatReader& reader)
{
    const double cap = std::trunc (reader.sampleRate * maxSourceSeconds);
    return std::min<std::int64_t> (reader.lengthInSamples, static_cast<std::int64_t> (std::min (cap, 9.0e18)));
}

// ---- A look at WAV and AIFF chunk headers before JUCE's readers see them ------------------------------
// JUCE's readers size some metadata buffers by the length a chunk claims, and can loop without end
// on list chunks that claim to run past the end of the file, and they read past the real sample data
// as silence. The scan finds where the sample data really starts and refuses the file for JUCE's
// reader when a chunk it would allocate for lies beyond the end; the ffmpeg reader then gets its turn.
struct PcmLayout
{
    bool safeForJuce = true;
    std::int64_t dataStart = -1; // byte offset of the sample data, -1 when unknown
};

int chunkId (const char* name) { return (int) juce::ByteOrder::littleEndianInt (name); }

PcmLayout scanWav (juce::InputStream& in)
{
    PcmLayout layout;
    const std::int64_t fileSize = in.getTotalLength();
    in.setPosition (0);
    const int first = in.readInt();
    const bool rf64 = first == chunkId ("RF64");
    if (! rf64 && first != chunkId ("RIFF"))
        return layout; // not a RIFF file: JUCE's reader refuses it by itself
    const auto riffSize = (std::uint32_t) in.readInt();
    if (in.readInt() != chunkId ("WAVE"))
        return layout;

    const std::int64_t end = rf64 ? fileSize : std::min<std::int64_t> (fileSize, 8 + (std::int64_t) riffSize);
    std::int64_t rf64DataSize = -1;
    std::int64_t pos = 12;
    for (int n = 0; n < maxChunksScanned && pos + 8 <= end; ++n)
    {
        in.setPosition (pos);
        const int type = in.readInt();
        const auto length = (std::uint32_t) in.readInt();
        const std::int64_t body = pos + 8;
        std::int64_t size = length;

        if (rf64 && type == chunkId ("ds64") && length >= 28)
        {
            in.readInt64(); // size of the whole file
            rf64DataSize = in.readInt64();
        }

        if (type == chunkId ("data"))
        {
            layout.dataStart = body;
            if (rf64 && rf64DataSize > 0)
                size = rf64DataSize;
        }
        else if ((type == chunkId ("bext") || type == chunkId ("smpl") || type == chunkId ("inst")
                  || type == chunkId ("INST") || type == chunkId ("cue ") || type == chunkId ("LIST"))
                 && body + size > fileSize)
        {
            layout.safeForJuce = false;
            return layout;
        }
        if (size < 0 || size > fileSize)
            break;
        pos = body + size + (size & 1);
    }
    return layout;
}

PcmLayout scanAiff (juce::InputStream& in)
{
    PcmLayout layout;
    const std::int64_t fileSize = in.getTotalLength();
    in.setPosition (0);
    if (in.readInt() != chunkId ("FORM"))
        return layout;
    const int formSize = in.readIntBigEndian();
    const int kind = in.readInt();
    if (formSize < 0 || (kind != chunkId ("AIFF") && kind != chunkId ("AIFC")))
        return layout;

    const std::int64_t end = std::min<std::int64_t> (fileSize, 8 + (std::int64_t) formSize);
    std::int64_t pos = 12;
    for (int n = 0; n < maxChunksScanned && pos + 8 <= end; ++n)
    {
        in.setPosition (pos);
        const int type = in.readInt();
        const std::int64_t length = (std::uint32_t) in.readIntBigEndian();
        const std::int64_t body = pos + 8;

        if (type == chunkId ("SSND"))
        {
            const std::int64_t offset = in.readIntBigEndian();
            layout.dataStart = body + 8 + offset;
            if (layout.dataStart < 0 || layout.dataStart > fileSize)
            {
                layout.safeForJuce = false;
                return layout;
            }
        }
        else if (type == chunkId ("INST") && body + length > fileSize)
        {
            layout.safeForJuce = false;
            return layout;
        }
        pos = body + length;
    }
    return layout;
}

// JUCE's WAV and AIFF readers convert only these sample sizes, through a fixed buffer that must hold
// at least one frame; their length is cut to the frames the file really holds.
bool acceptJucePcmReader (juce::AudioFormatReader& reader, const PcmLayout& layout, std::int64_t fileSize)
{
    const auto bits = reader.bitsPerSample;
    if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || reader.numChannels < 1)
        return false;
    const std::int64_t bytesPerFrame = (std::int64_t) reader.numChannels * bits / 8;
    if (bytesPerFrame > jucePcmReadBufferBytes)
        return false;
    const std::int64_t available = std::max<std::int64_t> (0, fileSize - std::max<std::int64_t> (layout.dataStart, 0));
    reader.lengthInSamples = std::clamp<std::int64_t> (reader.lengthInSamples, 0, available / bytesPerFrame);
    return true;
}

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file, double maxSeconds);

// Reads the first `frames` frames of the reader's first one or two channels.
bool readFrames (juce::AudioFormatReader& reader, std::int64_t frames, juce::AudioBuffer<float>& buffer)
{
    if (frames > std::numeric_limits<int>::max())
        return false;
    const int channels = std::min<int> ((int) reader.numChannels, 2);
    if (channels < 1)
        return false;
    buffer.setSize (channels, (int) frames);
    return reader.read (&buffer, 0, (int) frames, 0, true, channels > 1);
}

// The bank is optional: a sample whose bank cannot be built (a worker thread that cannot start,
// memory running out) still loads and plays; only the pre-shifted playback is missing.
void addShiftBank (SampleData& sample, const ShiftBankBuilder& bankBuilder, const StopRequest& stop = {})
{
    try
    {
        bankBuilder.build (sample, stop);
    }
    catch (const AnalysisStopped&)
    {
        throw;
    }
    catch (...)
    {
        rethrowThreadCancellation();
        for (auto& slot : sample.shiftBank)
            std::vector<std::int16_t>().swap (slot);
        sample.bankScale = 1.0f;
        sample.bankStereo = false;
    }
}
} // namespace

// Tries the formats in order of registration; the first that claims the file by its extension and
// gives a reader wins.
std::unique_ptr<juce::AudioFormatReader> createSampleReader (const juce::File& file)
{
    return createSampleReader (file, maxSourceSeconds);
}

std::unique_ptr<juce::AudioFormatReader> createSampleReader (const juce::File& file, double maxSeconds)
{
    if (!isPlainFile (file))
        return {};
    try
    {
        return openReader (file, maxSeconds);
    }
    catch (...)
    {
        rethrowThreadCancellation();
        return {};
    }
}

namespace
{
std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file, double maxSeconds)
{
    juce::AudioFormatManager manager;
    manager.registerFormat (new juce::WavAudioFormat(), true);
    manager.registerFormat (new juce::AiffAudioFormat(), false);
    FfmpegAudioFormat::Options options;
    options.maxSeconds = maxSeconds;
    manager.registerFormat (new FfmpegAudioFormat (options), false);

    for (int i = 0; i < manager.getNumKnownFormats(); ++i)
    {
        auto* format = manager.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;
        std::unique_ptr<juce::FileInputStream> stream (file.createInputStream());
        if (stream == nullptr || ! stream->openedOk())
            continue;

        const bool isWav = dynamic_cast<juce::WavAudioFormat*> (format) != nullptr;
        const bool isAiff = dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr;
        PcmLayout layout;
        const std::int64_t fileSize = stream->getTotalLength();
        if (isWav || isAiff)
        {
            layout = isWav ? scanWav (*stream) : scanAiff (*stream);
            if (! layout.safeForJuce)
                continue;
            stream->setPosition (0);
        }

        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.release(), true));
        if (reader == nullptr)
            continue;
        if ((isWav || isAiff) && ! acceptJucePcmReader (*reader, layout, fileSize))
            continue;
        return reader;
    }
    return {};
}
} // namespace

juce::String fileIdentity (const juce::File& file)
{
    if (!isPlainFile (file))
        return {};
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};

    struct Md5Owner
    {
        AVMD5* md5 = av_md5_alloc();
        ~Md5Owner() { av_free (md5); }
    } owner;
    if (owner.md5 == nullptr)
        return {};
    av_md5_init (owner.md5);

    std::vector<std::uint8_t> chunk (1 << 16);
    for (;;)
    {
        const int got = in.read (chunk.data(), (int) chunk.size());
        if (got <= 0)
            break;
        av_md5_update (owner.md5, chunk.data(), (size_t) got);
    }
    std::uint8_t digest[16] {};
    av_md5_final (owner.md5, digest);
    return juce::String::toHexString (digest, (int) sizeof (digest), 0);
}

juce::StringArray sampleFileExtensions()
{
    return { ".wav", ".bwf", ".aiff", ".aif", ".flac", ".ogg", ".mp3", ".m4a", ".aac", ".caf" };
}

const ShiftBankBuilder& noShiftBank() noexcept
{
    static const NoShiftBank builder;
    return builder;
}

std::shared_ptr<SampleData> loadSampleFile (const juce::File& file, juce::String& message, double sampleRate,
                                            double hostBpm, const ShiftBankBuilder& bankBuilder,
                                            const StopRequest& stop)
{
    const juce::String name = file.getFileName();
    juce::String failure = text ("Cannot read ") + name;
    try
    {
        auto reader = createSampleReader (file);
        if (reader == nullptr || ! (reader->sampleRate > 0.0))
        {
            message = failure;
            return {};
        }

        const double sourceRate = reader->sampleRate;
        const std::int64_t readerLength = reader->lengthInSamples;
        const std::int64_t frames = framesToUse (*reader);
        if (frames < smallestFileFrames)
        {
            message = name + text (" is empty.");
            return {};
        }

        failure = text ("Cannot decode ") + name;
        juce::AudioBuffer<float> buffer;
        if (! readFrames (*reader, frames, buffer))
        {
            message = failure;
            return {};
        }
        reader.reset(); // the ffmpeg reader holds its own decoded copy: free it before the analysis

        failure = text ("Cannot use ") + name;
        auto sample
            = analyseSample (buffer, file.getFileNameWithoutExtension(), true, sourceRate, sampleRate, hostBpm, stop);
        buffer.setSize (0, 0);
        if (sample == nullptr)
        {
            message = failure;
            return {};
        }
        if (static_cast<double> (sample->peak) < silenceThreshold)
        {
            message = name + text (" is silent.");
            return {};
        }

        addShiftBank (*sample, bankBuilder, stop);
        sample->path = file.getFullPathName();
        sample->hash = fileIdentity (file);
        if (readerLength > frames)
            message = text ("Only the first 2 minutes of ") + name + text (" are used.");
        return sample;
    }
    catch (const AnalysisStopped&)
    {
        return {};
    }
    catch (...)
    {
        rethrowThreadCancellation();
        // Memory running out while decoding or analysing: the load fails with the step's message.
        message = failure;
        return {};
    }
}

std::shared_ptr<SampleData> decodeStoredSample (const juce::MemoryBlock& flacBytes, const juce::String& name,
                                                double sampleRate, double hostBpm, const ShiftBankBuilder& bankBuilder,
                                                double flacGain)
{
    if (flacBytes.getSize() < smallestStoredBytes)
        return {};
    // Written so that NaN fails too. A usable gain only ever undoes a scale-down.
    const float gain = (flacGain >= 1.0 && flacGain <= (double) SampleData::maxFlacGain) ? (float) flacGain : 1.0f;
    try
    {
        FfmpegAudioFormat::Options options;
        options.maxSeconds = maxSourceSeconds;
        options.extensions = { ".flac" };
        options.demuxers = "flac";
        FfmpegAudioFormat flac (options);
        std::unique_ptr<juce::AudioFormatReader> reader (
            flac.createReaderFor (new juce::MemoryInputStream (flacBytes, false), true));
        if (reader == nullptr || ! (reader->sampleRate > 0.0) || reader->lengthInSamples < smallestStoredFrames)
            return {};

        const double sourceRate = reader->sampleRate;
        juce::AudioBuffer<float> buffer;
        if (! readFrames (*reader, framesToUse (*reader), buffer))
            return {};
        reader.reset();
        if (gain != 1.0f)
            buffer.applyGain (gain);

        auto sample = analyseSample (buffer, name, false, sourceRate, sampleRate, hostBpm);
        buffer.setSize (0, 0);
        if (sample == nullptr)
            return {};

        addShiftBank (*sample, bankBuilder);
        sample->flacData = flacBytes;
        sample->flacGain = gain;
        return sample;
    }
    catch (...)
    {
        rethrowThreadCancellation();
        return {};
    }
}
} // namespace tier
