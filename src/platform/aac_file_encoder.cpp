/*
 * Encodes captured PCM into an AAC-LC file through FFmpeg, and transcodes whole audio files by
 * decoding them and passing their samples through the same encoder. Samples go from write to
 * Ffmpeg::convert, which resamples them into the codec's planar float layout and appends them to a
 * FIFO. From there encodeBuffered cuts codec-sized frames and send writes the encoded packets into
 * the container. The constructor sets up every FFmpeg object and writes the header before any
 * write, and finish drains the resampler, the FIFO and the encoder, in that order, before the
 * trailer. Each FFmpeg failure becomes a std::runtime_error carrying a user-facing message and
 * FFmpeg's own reason.
 */
#include "platform/aac_file_encoder.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <algorithm>
#include <array>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// Copies FFmpeg's description of an error code into a buffer of the largest size FFmpeg defines
// for one, and returns it as a std::string.
std::string ffmpegError(int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(code, text.data(), text.size());
    return text.data();
}

/// Throws the user-facing failure @p what, with FFmpeg's reason, when @p code is an error.
int check(int code, const char* what) {
    // FFmpeg reports failures as negative codes; non-negative results, such as a count of samples,
    // pass through, so callers use check's return value directly.
    if (code < 0) {
        throw std::runtime_error(std::string(what) + "（" + ffmpegError(code) + "）");
    }
    return code;
}

// Qt delivers interleaved frames, so each format maps to FFmpeg's packed variant; any other value,
// such as Unknown, throws.
AVSampleFormat sampleFormatOf(QAudioFormat::SampleFormat format) {
    switch (format) {
    case QAudioFormat::UInt8:
        return AV_SAMPLE_FMT_U8;
    case QAudioFormat::Int16:
        return AV_SAMPLE_FMT_S16;
    case QAudioFormat::Int32:
        return AV_SAMPLE_FMT_S32;
    case QAudioFormat::Float:
        return AV_SAMPLE_FMT_FLT;
    default:
        throw std::runtime_error("麦克风提供的音频采样格式无法识别");
    }
}

} // namespace

// Owns all FFmpeg objects of one encoder; the destructor frees whatever exists, so a constructor
// that throws halfway still releases what it had allocated.
struct AacFileEncoder::Ffmpeg {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Resampler output, one plane per channel, reused while large enough.
    std::array<uint8_t*, AV_NUM_DATA_POINTERS> converted{};
    // Samples per channel the converted planes can hold; 0 until the first conversion allocates
    // them.
    int convertedCapacity = 0;
    // Samples per channel already sent to the encoder, used as each frame's pts in the codec's
    // one-sample time base.
    int64_t samplesEncoded = 0;

    ~Ffmpeg() {
        // av_samples_alloc places all planes in one block starting at converted[0], so freeing
        // that pointer frees them all.
        av_freep(&converted[0]);
        av_packet_free(&packet);
        av_frame_free(&frame);
        if (fifo) {
            av_audio_fifo_free(fifo);
        }
        swr_free(&resampler);
        avcodec_free_context(&codec);
        if (format) {
            // The output stream is closed before the format context that holds it is freed.
            avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    void convert(const uint8_t* input, int sampleCount) {
        // The bound covers this input plus what the resampler still holds, e.g. 480 samples at 48
        // kHz into 16 kHz give about 160. The planes are reallocated only when that bound exceeds
        // the current capacity. A null input with a count of 0 drains the resampler's delayed
        // samples.
        const int capacity = swr_get_out_samples(resampler, sampleCount);
        if (capacity > convertedCapacity) {
            av_freep(&converted[0]);
            check(av_samples_alloc(converted.data(), nullptr, codec->ch_layout.nb_channels, capacity,
                                   codec->sample_fmt, 0),
                  "录音缓冲区分配失败");
            convertedCapacity = capacity;
        }
        // Interleaved input is a single plane, so a one-element pointer array is enough.
        const uint8_t* inputs[] = {input};
        const int produced =
            check(swr_convert(resampler, converted.data(), capacity, input ? inputs : nullptr, sampleCount),
                  "录音重采样失败");
        check(av_audio_fifo_write(fifo, reinterpret_cast<void**>(converted.data()), produced),
              "录音缓冲区写入失败");
    }

    /// Encodes every whole frame in the FIFO, and with @p flushing also the last partial one.
    void encodeBuffered(bool flushing) {
        // Without flushing, a remainder shorter than frame_size waits for the next write: with
        // frame_size 1024 and 2500 samples buffered, two frames go out and 452 samples stay.
        // Flushing sends those 452 as a short last frame.
        while (av_audio_fifo_size(fifo) >= codec->frame_size || (flushing && av_audio_fifo_size(fifo) > 0)) {
            // The encoder may still reference the previous frame's buffers; this gives the frame
            // fresh ones in that case, so that data is not overwritten.
            check(av_frame_make_writable(frame), "录音缓冲区分配失败");
            frame->nb_samples = std::min(av_audio_fifo_size(fifo), codec->frame_size);
            av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), frame->nb_samples);
            frame->pts = samplesEncoded;
            samplesEncoded += frame->nb_samples;
            send(frame);
        }
    }

    /// Sends one frame (null: end of stream) and writes every packet the encoder has ready.
    void send(const AVFrame* input) {
        check(avcodec_send_frame(codec, input), "录音编码失败");
        for (;;) {
            const int received = avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants more input, EOF that it is fully drained after a null
            // frame; both end this round normally.
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return;
            }
            check(received, "录音编码失败");
            // The muxer may choose its own stream time base when the header is written, so packet
            // times are converted from the codec's sample time base.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            check(av_interleaved_write_frame(format, packet), "录音文件写入失败");
        }
    }
};

AacFileEncoder::AacFileEncoder(const QString& path, const QAudioFormat& input, const RecordConfig& config)
    : m_ffmpeg(std::make_unique<Ffmpeg>())
    , m_inputFrameBytes(input.bytesPerFrame()) {
    // FFmpeg prints statistics at info level on standard error; keep its warnings only.
    av_log_set_level(AV_LOG_WARNING);
    Ffmpeg& f = *m_ffmpeg;
    const QByteArray file = QFile::encodeName(path);

    // The container is chosen from the file name's extension; an extension FFmpeg does not know
    // fails here.
    check(avformat_alloc_output_context2(&f.format, nullptr, nullptr, file.constData()),
          "不支持的录音文件类型");
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac || !(f.codec = avcodec_alloc_context3(aac))) {
        throw std::runtime_error("没有可用的 AAC 编码器");
    }
    // FFmpeg's native AAC encoder accepts planar float only, so the resampler produces that
    // format.
    f.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    f.codec->sample_rate = config.sampleRate;
    av_channel_layout_default(&f.codec->ch_layout, config.channelCount);
    // Caps the configured rate at what AAC-LC can carry: at 16 kHz mono, a requested 128000 bit/s
    // becomes 96000.
    f.codec->bit_rate = std::min(config.bitRate, maxBitRate(config.sampleRate, config.channelCount));
    f.codec->profile = FF_PROFILE_AAC_LOW;
    f.codec->time_base = AVRational{1, config.sampleRate};
    // Containers that keep codec setup data in their header, such as MPEG-4, need the encoder to
    // produce it separately from the packets.
    if (f.format->oformat->flags & AVFMT_GLOBALHEADER) {
        f.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    check(avcodec_open2(f.codec, aac, nullptr), "无法打开 AAC 编码器");

    f.stream = avformat_new_stream(f.format, nullptr);
    if (!f.stream) {
        throw std::runtime_error("无法创建录音文件的音轨");
    }
    f.stream->time_base = f.codec->time_base;
    check(avcodec_parameters_from_context(f.stream->codecpar, f.codec), "无法设置录音文件的音轨");

    // Qt gives only a channel count, so the input is assumed to use FFmpeg's default layout for
    // that count.
    AVChannelLayout inputLayout;
    av_channel_layout_default(&inputLayout, input.channelCount());
    check(swr_alloc_set_opts2(&f.resampler, &f.codec->ch_layout, f.codec->sample_fmt, f.codec->sample_rate,
                              &inputLayout, sampleFormatOf(input.sampleFormat()), input.sampleRate(), 0,
                              nullptr),
          "无法设置录音重采样");
    // A stereo device usually carries the same voice on both sides: average the
    // channels rather than add them, so the level (and headroom) stays as captured.
    check(av_opt_set_double(f.resampler, "rematrix_maxval", 1.0, 0), "无法设置录音重采样");
    check(swr_init(f.resampler), "无法设置录音重采样");

    // Sized for one codec frame at first; writes grow the FIFO as needed.
    f.fifo = av_audio_fifo_alloc(f.codec->sample_fmt, f.codec->ch_layout.nb_channels, f.codec->frame_size);
    f.frame = av_frame_alloc();
    f.packet = av_packet_alloc();
    if (!f.fifo || !f.frame || !f.packet) {
        throw std::runtime_error("录音缓冲区分配失败");
    }
    f.frame->format = f.codec->sample_fmt;
    f.frame->sample_rate = f.codec->sample_rate;
    // frame_size is known only after avcodec_open2; the buffers hold one full frame, the most
    // encodeBuffered puts into a frame.
    f.frame->nb_samples = f.codec->frame_size;
    check(av_channel_layout_copy(&f.frame->ch_layout, &f.codec->ch_layout), "录音缓冲区分配失败");
    check(av_frame_get_buffer(f.frame, 0), "录音缓冲区分配失败");

    // The file is opened last, so earlier failures leave no file on disk; a header that fails to
    // write removes the file it created.
    check(avio_open(&f.format->pb, file.constData(), AVIO_FLAG_WRITE), "无法创建录音文件");
    try {
        check(avformat_write_header(f.format, nullptr), "无法写入录音文件");
    } catch (...) {
        avio_closep(&f.format->pb);
        QFile::remove(path);
        throw;
    }
}

AacFileEncoder::~AacFileEncoder() = default;

void AacFileEncoder::write(QByteArrayView pcm) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(pcm.data());
    qsizetype size = pcm.size();
    // Joins the bytes left over from the previous call with the new ones. With 16-bit stereo
    // (4-byte frames), 10 bytes give 2 frames and keep 2; a following 6 bytes make 8, which is 2
    // whole frames.
    if (!m_partialFrame.isEmpty()) {
        m_partialFrame.append(pcm);
        data = reinterpret_cast<const uint8_t*>(m_partialFrame.constData());
        size = m_partialFrame.size();
    }
    const int sampleCount = int(size / m_inputFrameBytes);
    if (sampleCount > 0) {
        m_ffmpeg->convert(data, sampleCount);
        m_ffmpeg->encodeBuffered(false);
    }
    // The leftover is copied before pcm or the old buffer can go away; when everything was
    // consumed it becomes empty, and the next call reads pcm directly.
    m_partialFrame =
        QByteArray(reinterpret_cast<const char*>(data) + qsizetype(sampleCount) * m_inputFrameBytes,
                   size - qsizetype(sampleCount) * m_inputFrameBytes);
}

void AacFileEncoder::finish() {
    // Only the first call flushes; a second would send frames to an encoder that has already
    // ended.
    if (m_finished) {
        return;
    }
    m_finished = true;
    Ffmpeg& f = *m_ffmpeg;
    // The order matters: the resampler's delayed samples reach the FIFO first, the FIFO's
    // remainder is encoded next, the null frame then drains the encoder's own delay, and only
    // after that can the trailer, with the MPEG-4 index, be written.
    f.convert(nullptr, 0);
    f.encodeBuffered(true);
    f.send(nullptr);
    check(av_write_trailer(f.format), "无法写完录音文件");
    // Closing here reports a failed final write as an error; avio_closep leaves pb null for the
    // destructor.
    check(avio_closep(&f.format->pb), "无法写完录音文件");
}

namespace {

/// An input file being decoded to interleaved float samples.
struct Decoding {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* toFloat = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // Index of the chosen audio stream; packets of other streams are skipped.
    int stream = -1;
    QByteArray samples; ///< the latest frame, interleaved float

    explicit Decoding(const QString& path) {
        const QByteArray file = QFile::encodeName(path);
        check(avformat_open_input(&format, file.constData(), nullptr, nullptr), "无法打开音频文件");
        check(avformat_find_stream_info(format, nullptr), "无法识别音频文件");
        const AVCodec* decoder = nullptr;
        // On success the result is the stream's index; a negative code (no audio stream, or no
        // decoder for it) becomes the error.
        stream =
            check(av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0), "文件中没有音频");
        codec = avcodec_alloc_context3(decoder);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!codec || !packet || !frame) {
            throw std::runtime_error("音频缓冲区分配失败");
        }
        check(avcodec_parameters_to_context(codec, format->streams[stream]->codecpar), "无法解码音频文件");
        check(avcodec_open2(codec, decoder, nullptr), "无法解码音频文件");
        // Both values are later used as divisors and as buffer sizes, so zero or negative values
        // are rejected here.
        if (codec->ch_layout.nb_channels <= 0 || codec->sample_rate <= 0) {
            throw std::runtime_error("无法识别音频文件的声道或采样率");
        }
        // Only the sample format changes here; the encoder converts rate and channels
        // as it does for the microphone.
        check(swr_alloc_set_opts2(&toFloat, &codec->ch_layout, AV_SAMPLE_FMT_FLT, codec->sample_rate,
                                  &codec->ch_layout, codec->sample_fmt, codec->sample_rate, 0, nullptr),
              "无法转换音频采样格式");
        check(swr_init(toFloat), "无法转换音频采样格式");
    }

    ~Decoding() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&toFloat);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    [[nodiscard]] QAudioFormat sampleFormat() const {
        QAudioFormat pcm;
        pcm.setSampleRate(codec->sample_rate);
        pcm.setChannelCount(codec->ch_layout.nb_channels);
        pcm.setSampleFormat(QAudioFormat::Float);
        return pcm;
    }

    /// The share of the input file read so far.
    [[nodiscard]] double shareRead() const {
        // An input whose size is unknown reports 0. For example, 3 MB read of a 12 MB file gives
        // 0.25.
        const int64_t size = format->pb ? avio_size(format->pb) : -1;
        return size > 0 ? std::clamp(double(avio_tell(format->pb)) / double(size), 0.0, 1.0) : 0.0;
    }

    /// Sends @p input (null: the end) to the decoder and hands each decoded
    /// frame to @p take as interleaved float; returns the samples decoded.
    template <typename Take>
    int64_t decode(const AVPacket* input, Take take) {
        const int sent = avcodec_send_packet(codec, input);
        // A damaged packet costs its own few milliseconds, not the import.
        if (sent < 0 && sent != AVERROR_INVALIDDATA) {
            check(sent, "音频解码失败");
        }
        int64_t decoded = 0;
        for (;;) {
            const int received = avcodec_receive_frame(codec, frame);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                return decoded;
            }
            check(received, "音频解码失败");
            const int channels = codec->ch_layout.nb_channels;
            // Sized as samples × channels × 4 bytes: 1152 samples of stereo need 9216 bytes.
            samples.resize(qsizetype(frame->nb_samples) * channels * qsizetype(sizeof(float)));
            auto* out = reinterpret_cast<uint8_t*>(samples.data());
            const int converted =
                check(swr_convert(toFloat, &out, frame->nb_samples,
                                  const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples),
                      "无法转换音频采样格式");
            // The view points into samples, which the next frame overwrites, so take must use it
            // at once.
            take(QByteArrayView(samples.constData(),
                                qsizetype(converted) * channels * qsizetype(sizeof(float))));
            decoded += converted;
            av_frame_unref(frame);
        }
    }
};

} // namespace

TranscodeEnd AacFileEncoder::transcode(const QString& input, const QString& output,
                                       const RecordConfig& config, qint64 maxOutputBytes,
                                       const TranscodeProgress& progress) {
    av_log_set_level(AV_LOG_WARNING);
    Decoding decoding(input);
    // Deletes the output on every exit, thrown or returned, unless dismissed once a complete
    // output within the limit exists.
    auto removeOutput = qScopeGuard([&output] { QFile::remove(output); });
    TranscodeEnd end;
    int64_t samples = 0;
    // Milliseconds of input decoded so far: 441000 samples at 44100 Hz give 10000.
    const auto durationMs = [&] {
        return samples * 1000 / decoding.codec->sample_rate;
    };
    {
        // The inner scope destroys the encoder, and with it every FFmpeg object, before the size
        // is read and before the guard may remove the file.
        AacFileEncoder encoder(output, decoding.sampleFormat(), config);
        const auto write = [&encoder](QByteArrayView pcm) {
            encoder.write(pcm);
        };
        // Progress and the output's size are looked at every so many packets: a
        // few times a second, and never a file-system call per packet.
        constexpr int kPacketsPerLook = 64;
        int packets = 0;
        for (;;) {
            const int read = av_read_frame(decoding.format, decoding.packet);
            if (read == AVERROR_EOF) {
                break;
            }
            check(read, "读取音频文件失败");
            if (decoding.packet->stream_index == decoding.stream) {
                samples += decoding.decode(decoding.packet, write);
            }
            av_packet_unref(decoding.packet);
            if (++packets % kPacketsPerLook != 0) {
                continue;
            }
            end.durationMs = durationMs();
            // Encoded data still buffered in memory is not counted here, so the size is checked
            // again after finish.
            if (QFileInfo(output).size() > maxOutputBytes) {
                end.kind = TranscodeEnd::Kind::TooLarge;
                return end;
            }
            if (progress && !progress(decoding.shareRead())) {
                end.kind = TranscodeEnd::Kind::Stopped;
                return end;
            }
        }
        // A null packet makes the decoder return the frames it still holds.
        samples += decoding.decode(nullptr, write);
        encoder.finish();
    }
    end.durationMs = durationMs();
    if (QFileInfo(output).size() > maxOutputBytes) {
        end.kind = TranscodeEnd::Kind::TooLarge;
        return end;
    }
    removeOutput.dismiss();
    // The final 1.0 is reported only on success; its answer is ignored because nothing is left to
    // stop.
    if (progress) {
        progress(1.0);
    }
    return end;
}

int AacFileEncoder::maxBitRate(int sampleRate, int channelCount) {
    // 6144 × 2 × 48000 / 1024 gives 576000 bit/s for 48 kHz stereo; the 64-bit product cannot
    // overflow before the division.
    return int(6144LL * channelCount * sampleRate / 1024);
}

// C-linkage entry points that AudioEncoderLibrary finds by the names PELKORA_AAC_TRANSCODER and
// PELKORA_AAC_ENCODER_FACTORY.
extern "C" Q_DECL_EXPORT TranscodeEnd pelkora_transcode_to_aac(const QString& input, const QString& output,
                                                               const RecordConfig& config,
                                                               qint64 maxOutputBytes,
                                                               const TranscodeProgress& progress) {
    return AacFileEncoder::transcode(input, output, config, maxOutputBytes, progress);
}

extern "C" Q_DECL_EXPORT AudioFileEncoder*
pelkora_make_aac_file_encoder(const QString& path, const QAudioFormat& input, const RecordConfig& config) {
    // The caller owns the new encoder; a constructor failure reaches the caller as its
    // std::runtime_error.
    return new AacFileEncoder(path, input, config);
}
