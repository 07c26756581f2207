#include "analysis/FfmpegAudioFormat.h"

#include "analysis/AnalysisStop.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace tier
{
namespace
{
const char* const ffmpegFormatName = "FFmpeg";
const char* const defaultDemuxers = "mp3,aac,mov,caf,flac,ogg,wav,aiff";
constexpr int ioBufferBytes = 1 << 16;
constexpr int maxChannelsKept = 2;
constexpr std::int64_t maxStorableFrames = std::numeric_limits<int>::max() - 1;

void silenceFfmpegLogging()
{
    static std::once_flag once;
    std::call_once (once, [] { av_log_set_level (AV_LOG_QUIET); });
}

// ---- ffmpeg's I/O on a juce::InputStream -----------------------------------------------------------
int readFromStream (void* opaque, std::uint8_t* buffer, int size)
{
    auto* in = static_cast<juce::InputStream*> (opaque);
    const int got = size > 0 ? in->read (buffer, size) : 0;
    return got > 0 ? got : AVERROR_EOF;
}

std::int64_t seekInStream (void* opaque, std::int64_t offset, int whence)
{
    auto* in = static_cast<juce::InputStream*> (opaque);
    const std::int64_t total = in->getTotalLength();
    whence &= ~AVSEEK_FORCE;

    if (whence == AVSEEK_SIZE)
        return total >= 0 ? total : AVERROR (ENOSYS);

    std::int64_t target = -1;
    if (whence == SEEK_SET)
        target = offset;
    else if (whence == SEEK_CUR)
        target = in->getPosition() + offset;
    else if (whence == SEEK_END && total >= 0)
        target = total + offset;

    if (target < 0)
        return AVERROR (EINVAL);
    if (total >= 0)
        target = std::min (target, total);
    in->setPosition (target);
    return in->getPosition();
}

// ---- Owners of the ffmpeg objects of one decode --------------------------------------------------------
struct IoContext
{
    AVIOContext* io = nullptr;
    ~IoContext()
    {
        if (io != nullptr)
            av_freep (&io->buffer);
        avio_context_free (&io);
    }
};

struct FormatContext
{
    AVFormatContext* ctx = nullptr;
    ~FormatContext() { avformat_close_input (&ctx); }
};

struct CodecContext
{
    AVCodecContext* ctx = nullptr;
    ~CodecContext() { avcodec_free_context (&ctx); }
};

struct Packet
{
    AVPacket* pkt = av_packet_alloc();
    ~Packet() { av_packet_free (&pkt); }
};

struct Frame
{
    AVFrame* frame = av_frame_alloc();
    ~Frame() { av_frame_free (&frame); }
};

// ---- Decoded audio --------------------------------------------------------------------------------------
struct DecodedAudio
{
    double rate = 0.0;
    int channels = 0;
    std::array<std::vector<float>, maxChannelsKept> data;
    std::int64_t frames() const { return (std::int64_t) data[0].size(); }
};

template <typename T>
float toFloat (T x);
template <> float toFloat (std::uint8_t x) { return (float (x) - 128.0f) * (1.0f / 128.0f); }
template <> float toFloat (std::int16_t x) { return float (x) * (1.0f / 32768.0f); }
template <> float toFloat (std::int32_t x) { return float (double (x) * (1.0 / 2147483648.0)); }
template <> float toFloat (std::int64_t x) { return float (double (x) * (1.0 / 9223372036854775808.0)); }
template <> float toFloat (float x) { return x; }
template <> float toFloat (double x) { return float (x); }

template <typename T>
void appendChannel (std::vector<float>& dest, const AVFrame& frame, int channel, int count, bool planar)
{
    const int frameChannels = frame.ch_layout.nb_channels;
    const size_t start = dest.size();
    dest.resize (start + (size_t) count);
    float* out = dest.data() + start;
    if (planar)
    {
        const T* in = reinterpret_cast<const T*> (frame.extended_data[channel]);
        for (int i = 0; i < count; ++i)
            out[i] = toFloat<T> (in[i]);
    }
    else
    {
        const T* in = reinterpret_cast<const T*> (frame.extended_data[0]);
        for (int i = 0; i < count; ++i)
            out[i] = toFloat<T> (in[(size_t) i * (size_t) frameChannels + (size_t) channel]);
    }
}

bool appendSamples (std::vector<float>& dest, const AVFrame& frame, int channel, int count)
{
    const auto format = static_cast<AVSampleFormat> (frame.format);
    const bool planar = av_sample_fmt_is_planar (format) != 0;
    switch (av_get_packed_sample_fmt (format))
    {
        case AV_SAMPLE_FMT_U8: appendChannel<std::uint8_t> (dest, frame, channel, count, planar); return true;
        case AV_SAMPLE_FMT_S16: appendChannel<std::int16_t> (dest, frame, channel, count, planar); return true;
        case AV_SAMPLE_FMT_S32: appendChannel<std::int32_t> (dest, frame, channel, count, planar); return true;
        case AV_SAMPLE_FMT_S64: appendChannel<std::int64_t> (dest, frame, channel, count, planar); return true;
        case AV_SAMPLE_FMT_FLT: appendChannel<float> (dest, frame, channel, count, planar); return true;
        case AV_SAMPLE_FMT_DBL: appendChannel<double> (dest, frame, channel, count, planar); return true;
        default: return false;
    }
}

class Decoder
{
public:
    Decoder (juce::InputStream& in, const FfmpegAudioFormat::Options& opts) : input (in), options (opts) {}

    // Decodes the best audio stream into `out`; false when nothing usable came out.
    bool run (DecodedAudio& out)
    {
        if (! open())
            return false;

        Packet packet;
        Frame frame;
        if (packet.pkt == nullptr || frame.frame == nullptr)
            return false;

        // However a damaged container behaves, the packets it yields are bounded by its bytes.
        const std::int64_t streamBytes = input.getTotalLength();
        const std::int64_t maxPackets = streamBytes >= 0 ? 4 * streamBytes + 100000 : 50000000;
        std::int64_t packets = 0;

        bool demuxEnded = false;
        while (! finished)
        {
            if (! demuxEnded)
            {
                if (++packets > maxPackets || av_read_frame (format.ctx, packet.pkt) < 0)
                {
                    demuxEnded = true;
                    avcodec_send_packet (codec.ctx, nullptr); // drain what the decoder still holds
                }
                else
                {
                    // A packet the decoder refuses is damaged: skip it, as a player would.
                    if (packet.pkt->stream_index == streamIndex)
                    {
                        if (declaredDuration > 0)
                            keepEndPadding (*packet.pkt);
                        avcodec_send_packet (codec.ctx, packet.pkt);
                    }
                    av_packet_unref (packet.pkt);
                }
            }

            receiveFrames (frame.frame, out, demuxEnded);
        }
        return out.frames() > 0 && out.rate > 0.0;
    }

private:
    bool open()
    {
        auto* buffer = static_cast<unsigned char*> (av_malloc (ioBufferBytes));
        if (buffer == nullptr)
            return false;
        io.io = avio_alloc_context (buffer, ioBufferBytes, 0, &input, readFromStream, nullptr, seekInStream);
        if (io.io == nullptr)
        {
            av_free (buffer);
            return false;
        }

        format.ctx = avformat_alloc_context();
        if (format.ctx == nullptr)
            return false;
        format.ctx->pb = io.io;
        format.ctx->flags |= AVFMT_FLAG_CUSTOM_IO;

        // The container is always found by probing the content and must then be one of the allowed
        // demuxers: a demuxer that is forced takes some damaged or foreign bytes for its own.
        const juce::String demuxers = options.demuxers.isNotEmpty() ? options.demuxers : juce::String (defaultDemuxers);
        AVDictionary* dict = nullptr;
        av_dict_set (&dict, "format_whitelist", demuxers.toRawUTF8(), 0);

        const int opened = avformat_open_input (&format.ctx, nullptr, nullptr, &dict);
        av_dict_free (&dict);
        if (opened < 0)
            return false; // ffmpeg has freed the context and set it to null

        // The first audio stream that has a decoder, a stream marked as the default one preferred.
        // (Channels and rate are often unknown before decoding, so ffmpeg's own pick, which wants
        // them, would find nothing without a costly probing pass.)
        const AVCodec* decoder = nullptr;
        for (unsigned int i = 0; i < format.ctx->nb_streams; ++i)
        {
            const AVStream* candidate = format.ctx->streams[i];
            if (candidate->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
                continue;
            const AVCodec* found = avcodec_find_decoder (candidate->codecpar->codec_id);
            if (found == nullptr)
                continue;
            const bool isDefault = (candidate->disposition & AV_DISPOSITION_DEFAULT) != 0;
            if (decoder == nullptr || isDefault)
            {
                decoder = found;
                streamIndex = (int) i;
                if (isDefault)
                    break;
            }
        }
        if (decoder == nullptr)
            return false;
        for (unsigned int i = 0; i < format.ctx->nb_streams; ++i)
            if ((int) i != streamIndex)
                format.ctx->streams[i]->discard = AVDISCARD_ALL;

        codec.ctx = avcodec_alloc_context3 (decoder);
        if (codec.ctx == nullptr)
            return false;
        AVStream* stream = format.ctx->streams[streamIndex];
        if (avcodec_parameters_to_context (codec.ctx, stream->codecpar) < 0)
            return false;
        codec.ctx->thread_count = 1;
        codec.ctx->pkt_timebase = stream->time_base;
        noteDeclaredLength (*stream);
        return avcodec_open2 (codec.ctx, decoder, nullptr) >= 0;
    }

    /** Records the stream's length where its container states it exactly. Ogg's last granule
        position and an MP4 track's duration (after its edit list) give the true end, while the
        end trimming ffmpeg derives for them is wrong in two cases: an MP4 track's last AAC
        packet is never trimmed (its padding decodes as sound), and a Vorbis stream on one
        single Ogg page has its start misplaced, so the trimming cuts real frames off its end.
        Elsewhere (MP3's encoder header, FLAC, CAF) the trimming ffmpeg applies is right, and
        some of those durations are only estimates. */
    void noteDeclaredLength (const AVStream& stream)
    {
        const juce::String demuxer (format.ctx->iformat != nullptr ? format.ctx->iformat->name : "");
        const bool exact = demuxer == "ogg" || demuxer.startsWith ("mov,");
        if (exact && stream.duration != AV_NOPTS_VALUE && stream.duration > 0 && stream.time_base.num > 0
            && stream.time_base.den > 0)
        {
            declaredDuration = stream.duration;
            declaredTimeBase = stream.time_base;
            declaredPadding = std::max (0, stream.codecpar->initial_padding);
            declaredRate = stream.codecpar->sample_rate;
        }
    }

    /** The declared length in frames at the rate the stream decodes to (which can differ from
        the container's, as with AAC's spectral band replication); 0 when none is declared. */
    std::int64_t declaredFrames (int rate) const
    {
        if (declaredDuration <= 0 || rate <= 0)
            return 0;
        // Ogg counts an Opus stream's pre-skip into its duration; the decoder drops the pre-skip
        // from the start of the audio, so it is no part of the length.
        const std::int64_t padding = declaredRate > 0 ? av_rescale (declaredPadding, rate, declaredRate) : 0;
        const std::int64_t frames = av_rescale_q (declaredDuration, declaredTimeBase, AVRational { 1, rate }) - padding;
        return std::max<std::int64_t> (frames, 0);
    }

    /** Where the container states the length, the end is cut to it after decoding; the
        packet's own end trimming is cleared so that it cannot cut into that length first. The
        start trimming (encoder priming, pre-skip) stays with the decoder. */
    static void keepEndPadding (AVPacket& packet)
    {
        std::size_t size = 0;
        if (auto* skip = av_packet_get_side_data (&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
            skip != nullptr && size >= 8)
            std::memset (skip + 4, 0, 4);
    }

    void receiveFrames (AVFrame* frame, DecodedAudio& out, bool demuxEnded)
    {
        for (;;)
        {
            const int received = avcodec_receive_frame (codec.ctx, frame);
            if (received < 0)
            {
                // Wanting more input or reporting a damaged packet: go on with the next packet,
                // until the demuxer has nothing left and the drained decoder has given its last.
                if (demuxEnded || received == AVERROR_EOF)
                    finished = true;
                return;
            }
            consume (*frame, out);
            av_frame_unref (frame);
            if (finished)
                return;
        }
    }

    void consume (const AVFrame& frame, DecodedAudio& out)
    {
        const int channels = frame.ch_layout.nb_channels;
        const int rate = frame.sample_rate;
        if (channels <= 0 || rate <= 0 || frame.nb_samples <= 0 || frame.extended_data == nullptr)
            return;

        if (out.rate <= 0.0)
        {
            out.rate = rate;
            out.channels = std::min (channels, maxChannelsKept);
            maxFrames = maxStorableFrames;
            if (const auto declared = declaredFrames (rate); declared > 0)
                maxFrames = std::min (maxFrames, declared);
            if (options.maxSeconds > 0.0)
                maxFrames = std::min<std::int64_t> (maxFrames, (std::int64_t) std::trunc (rate * options.maxSeconds) + 1);
        }
        else if (rate != (int) out.rate)
        {
            finished = true; // a stream that changes rate midway ends there
            return;
        }

        const int count = (int) std::min<std::int64_t> (frame.nb_samples, maxFrames - out.frames());
        for (int c = 0; c < out.channels; ++c)
        {
            // A frame with fewer channels than the stream began with repeats its last one.
            if (! appendSamples (out.data[(size_t) c], frame, std::min (c, channels - 1), count))
            {
                for (auto& channel : out.data)
                    channel.resize (std::min (channel.size(), out.data[0].size()));
                finished = true;
                return;
            }
        }
        if (out.frames() >= maxFrames)
            finished = true;
    }

    juce::InputStream& input;
    const FfmpegAudioFormat::Options& options;
    IoContext io;
    FormatContext format;
    CodecContext codec;
    int streamIndex = -1;
    std::int64_t declaredDuration = 0; // in declaredTimeBase; 0: no length stated that we trust
    AVRational declaredTimeBase { 0, 1 };
    int declaredPadding = 0, declaredRate = 0;
    std::int64_t maxFrames = maxStorableFrames;
    bool finished = false;
};

// ---- The reader: serves the decoded frames --------------------------------------------------------------
class DecodedReader : public juce::AudioFormatReader
{
public:
    DecodedReader (juce::InputStream* in, DecodedAudio&& decoded)
        : juce::AudioFormatReader (in, ffmpegFormatName), audio (std::move (decoded))
    {
        sampleRate = audio.rate;
        numChannels = (unsigned int) audio.channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = audio.frames();
    }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer,
                                           startSampleInFile, numSamples, lengthInSamples);
        if (numSamples <= 0 || startSampleInFile < 0)
            return true;

        for (int c = 0; c < numDestChannels; ++c)
        {
            if (destSamples[c] == nullptr)
                continue;
            const auto& channel = audio.data[(size_t) std::min (c, audio.channels - 1)];
            std::memcpy (destSamples[c] + startOffsetInDestBuffer, channel.data() + startSampleInFile,
                         sizeof (float) * (size_t) numSamples);
        }
        return true;
    }

private:
    DecodedAudio audio;
};
} // namespace

FfmpegAudioFormat::FfmpegAudioFormat() : FfmpegAudioFormat (Options {}) {}

FfmpegAudioFormat::FfmpegAudioFormat (Options o)
    : juce::AudioFormat (ffmpegFormatName, o.extensions.isEmpty() ? defaultExtensions() : o.extensions),
      options (std::move (o))
{
}

juce::StringArray FfmpegAudioFormat::defaultExtensions()
{
    return { ".mp3", ".m4a", ".aac", ".caf", ".flac", ".ogg", ".wav", ".bwf", ".aiff", ".aif" };
}

juce::AudioFormatReader* FfmpegAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                             bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;
    silenceFfmpegLogging();

    DecodedAudio decoded;
    bool ok = false;
    try
    {
        Decoder decoder (*sourceStream, options);
        ok = decoder.run (decoded);
    }
    catch (...)
    {
        rethrowThreadCancellation();
        ok = false;
    }

    if (! ok)
    {
        if (deleteStreamIfOpeningFails)
            delete sourceStream;
        return nullptr;
    }
    return new DecodedReader (sourceStream, std::move (decoded));
}
} // namespace tier
