/*
 * Decodes an audio file held in memory with FFmpeg and converts it to mono 16 kHz floats; it can
 * also write such samples out again as 16-bit PCM WAV. MemoryReader lets the demuxer read and seek
 * in the caller's bytes; packets of the chosen stream go to the decoder; drain collects the
 * decoded frames, and Resampler appends them to DecodedAudio.samples. DecodedAudio.seconds is
 * summed from the source frames before any resampling. Every FFmpeg object is held by a unique_ptr
 * with its own deleter, so a throw at any step releases what was made so far.
 */
#include "audio_decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// Reading position inside the caller's bytes, for FFmpeg's custom I/O.
struct MemoryReader {
    std::string_view bytes;
    int64_t position = 0;

    // Copies at most size bytes from the current position: with 100 bytes, position 90 and size
    // 64, it copies 10 bytes; at or past the end it reports end of file.
    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<MemoryReader*>(opaque);
        const int64_t left = static_cast<int64_t>(self->bytes.size()) - self->position;
        if (left <= 0)
            return AVERROR_EOF;
        const int count = static_cast<int>(std::min<int64_t>(left, size));
        std::memcpy(buffer, self->bytes.data() + self->position, count);
        self->position += count;
        return count;
    }

    // MP4 files written without "faststart" keep their index at the end, so the
    // demuxer must be able to seek.
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<MemoryReader*>(opaque);
        const auto size = static_cast<int64_t>(self->bytes.size());
        // AVSEEK_FORCE is only a hint and is masked off; AVSEEK_SIZE asks for the total length and
        // does not move the position.
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += self->position;
            break;
        case SEEK_END:
            offset += size;
            break;
        default:
            return -1;
        }
        // Targets outside 0..size are refused; seeking exactly to size is allowed, and the next
        // read then returns end of file.
        if (offset < 0 || offset > size)
            return -1;
        self->position = offset;
        return offset;
    }
};

struct IoDeleter {
    void operator()(AVIOContext* io) const {
        // avio_context_free does not free the I/O buffer, and FFmpeg may have replaced the one it
        // was given, so the buffer the context holds now is freed first.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct FormatDeleter {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ResamplerDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

// Mixes and resamples decoded frames to mono 16 kHz floats, set up from the
// first frame (streams whose format changes midway are resampled anew).
class Resampler {
public:
    void add(const AVFrame& frame, std::vector<float>& out) {
        // A new resampler is opened on the first frame and whenever the rate, sample format or
        // channel layout differs from the frame before.
        if (!m_context || frame.sample_rate != m_rate || frame.format != m_format ||
            av_channel_layout_compare(&frame.ch_layout, &m_layout) != 0)
            open(frame);
        // swr_get_out_samples gives an upper bound that includes samples still buffered inside the
        // resampler; the vector grows by that bound and then shrinks to the count actually made.
        const int room = swr_get_out_samples(m_context.get(), frame.nb_samples);
        if (room <= 0)
            return;
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(room));
        auto* target = reinterpret_cast<uint8_t*>(out.data() + at);
        const int made = swr_convert(m_context.get(), &target, room,
                                     const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
        // A negative result (a conversion error) appends nothing.
        out.resize(at + static_cast<std::size_t>(std::max(made, 0)));
    }

    void finish(std::vector<float>& out) {
        if (!m_context)
            return;
        // Asking with 0 input samples gives room for what is still buffered; swr_convert with no
        // input then flushes it.
        const int room = swr_get_out_samples(m_context.get(), 0);
        if (room <= 0)
            return;
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(room));
        auto* target = reinterpret_cast<uint8_t*>(out.data() + at);
        const int made = swr_convert(m_context.get(), &target, room, nullptr, 0);
        out.resize(at + static_cast<std::size_t>(std::max(made, 0)));
    }

    ~Resampler() { av_channel_layout_uninit(&m_layout); }

private:
    void open(const AVFrame& frame) {
        // The previous layout is released before the copy, so a reopen does not leak it.
        av_channel_layout_uninit(&m_layout);
        if (av_channel_layout_copy(&m_layout, &frame.ch_layout) < 0)
            throw AudioDecodeError("unusable channel layout");
        // in is a shallow copy that is only read from; m_layout keeps ownership and is the only
        // one uninitialised.
        AVChannelLayout in = m_layout;
        // A layout whose channel order is unspecified gets the default layout for the same number
        // of channels, so that it can be mixed down to mono.
        if (in.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&in, in.nb_channels);
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        SwrContext* raw = nullptr;
        if (swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, DecodedAudio::kSampleRate, &in,
                                static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0,
                                nullptr) < 0 ||
            swr_init(raw) < 0) {
            swr_free(&raw);
            throw AudioDecodeError("cannot resample the audio");
        }
        // reset frees the previous context through ResamplerDeleter.
        m_context.reset(raw);
        m_rate = frame.sample_rate;
        m_format = frame.format;
    }

    std::unique_ptr<SwrContext, ResamplerDeleter> m_context;
    AVChannelLayout m_layout{};
    int m_rate = 0;
    int m_format = -1;
};

constexpr int kIoBufferSize = 64 * 1024;

} // namespace

DecodedAudio decodeAudio(std::string_view bytes) {
    if (bytes.empty())
        throw AudioDecodeError("empty input");
    // This sets FFmpeg's log level for the whole process, not only for this call.
    av_log_set_level(AV_LOG_QUIET);

    MemoryReader reader{bytes};
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer)
        throw std::bad_alloc();
    // Write flag 0 and no write callback make the context read-only; the seek callback is what
    // lets MP4 files with their index at the end open.
    std::unique_ptr<AVIOContext, IoDeleter> io(avio_alloc_context(
        buffer, kIoBufferSize, 0, &reader, &MemoryReader::read, nullptr, &MemoryReader::seek));
    if (!io) {
        // If avio_alloc_context fails, the buffer was not handed over and is still this function's
        // to free.
        av_free(buffer);
        throw std::bad_alloc();
    }

    AVFormatContext* rawFormat = avformat_alloc_context();
    rawFormat->pb = io.get();
    // AVFMT_FLAG_CUSTOM_IO keeps avformat from closing pb; the I/O context stays owned by io.
    rawFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    // When avformat_open_input fails, it frees rawFormat itself, so nothing is wrapped before this
    // check.
    if (avformat_open_input(&rawFormat, nullptr, nullptr, nullptr) < 0)
        throw AudioDecodeError("unknown container");
    // Declared after io, so it is destroyed before it: the demuxer closes before its I/O context
    // is freed.
    std::unique_ptr<AVFormatContext, FormatDeleter> format(rawFormat);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        throw AudioDecodeError("no stream information");

    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec)
        throw AudioDecodeError("no decodable audio stream");
    std::unique_ptr<AVCodecContext, CodecDeleter> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        throw AudioDecodeError("decoder does not open");

    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    DecodedAudio audio;
    Resampler resampler;
    auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            // Frames with no rate or no samples are skipped, so they add no seconds and cannot
            // divide by zero.
            if (frame->sample_rate > 0 && frame->nb_samples > 0) {
                // Seconds come from the source rate: 1024 samples at 48000 Hz add about 0.0213 s.
                audio.seconds += static_cast<double>(frame->nb_samples) / frame->sample_rate;
                resampler.add(*frame, audio.samples);
            }
            av_frame_unref(frame.get());
        }
    };
    // A damaged packet is skipped, as players do; the audio counts if any of it decodes.
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        // A packet the decoder refuses is skipped and reading goes on with the next one.
        if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet.get()) == 0)
            drain();
        av_packet_unref(packet.get());
    }
    // A null packet puts the decoder into draining mode, drain collects the frames it held back,
    // and only then is the resampler flushed.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    resampler.finish(audio.samples);
    // seconds stays 0 when no frame decoded, for example when every packet was refused.
    if (audio.seconds <= 0)
        throw AudioDecodeError("no audio samples decoded");
    return audio;
}

std::string encodeWav(const float* samples, std::size_t count) {
    std::string wav;
    const auto put = [&wav](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wav.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    // Two bytes per sample; the count times two is stored as a 32-bit size in the header.
    const auto dataBytes = static_cast<uint32_t>(count * 2);
    wav.reserve(44 + dataBytes);
    wav += "RIFF";
    // The RIFF chunk size is the file length minus 8: the 36 header bytes that follow plus the
    // data.
    put(36 + dataBytes, 4);
    wav += "WAVEfmt ";
    put(16, 4);
    put(1, 2); // PCM
    put(1, 2); // mono
    put(DecodedAudio::kSampleRate, 4);
    // The byte rate is 32000 (16000 samples × 2 bytes), followed by a block align of 2 and 16 bits
    // per sample.
    put(DecodedAudio::kSampleRate * 2, 4);
    put(2, 2);
    put(16, 2);
    wav += "data";
    put(dataBytes, 4);
    for (std::size_t i = 0; i < count; ++i) {
        const float clamped = std::clamp(samples[i], -1.0f, 1.0f);
        // Scaled by 32767 after clamping: 1.0 becomes 32767, -1.0 becomes -32767 and 0.5 becomes
        // 16383; the cast through int16_t to uint16_t keeps the two's-complement bits, which put
        // writes little-endian.
        put(static_cast<uint16_t>(static_cast<int16_t>(clamped * 32767.0f)), 2);
    }
    return wav;
}
