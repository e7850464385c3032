/*
 * Opens a file with libavformat and picks its best audio stream. It records the container, brand,
 * codec, profile, rate, channel count and stated duration, then decodes every packet of that
 * stream to compute the RMS of all samples and of the first tenth of a second. Each failing FFmpeg
 * call becomes a std::runtime_error through check(). unique_ptrs with custom deleters free the
 * format, decoder, packet and frame on every exit, including throws.
 */
#include "media_probe.h"

#include <QFile>
#include <cmath>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// FFmpeg reports errors as negative codes, and zero or positive codes pass. This lets check() also
// validate a stream index.
void check(int code, const char* what) {
    if (code < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, text, sizeof text);
        throw std::runtime_error(std::string(what) + ": " + text);
    }
}

} // namespace

ProbedAudio probeAudio(const QString& path) {
    AVFormatContext* rawFormat = nullptr;
    check(avformat_open_input(&rawFormat, QFile::encodeName(path).constData(), nullptr, nullptr), "open");
    // Owned only after the open succeeds, so the deleter runs only for a context that was actually
    // opened.
    const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format(
        rawFormat, [](AVFormatContext* f) { avformat_close_input(&f); });
    check(avformat_find_stream_info(format.get(), nullptr), "stream info");
    // Returns a negative error code when no audio stream exists, and check then throws.
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    check(index, "audio stream");
    const AVCodecParameters* params = format->streams[index]->codecpar;

    ProbedAudio probed;
    probed.container = QString::fromLatin1(format->iformat->name);
    if (const AVDictionaryEntry* brand = av_dict_get(format->metadata, "major_brand", nullptr, 0)) {
        probed.majorBrand = QString::fromLatin1(brand->value);
    }
    probed.codec = QString::fromLatin1(avcodec_get_name(params->codec_id));
    if (const char* profile = avcodec_profile_name(params->codec_id, params->profile)) {
        probed.profile = QString::fromLatin1(profile);
    }
    probed.sampleRate = params->sample_rate;
    probed.channels = params->ch_layout.nb_channels;
    // The container duration is in AV_TIME_BASE units (microseconds): 2500000 becomes 2500 ms.
    probed.durationMs = format->duration * 1000 / AV_TIME_BASE;

    const AVCodec* decoder = avcodec_find_decoder(params->codec_id);
    const std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> codec(
        avcodec_alloc_context3(decoder), [](AVCodecContext* c) { avcodec_free_context(&c); });
    check(avcodec_parameters_to_context(codec.get(), params), "decoder parameters");
    check(avcodec_open2(codec.get(), decoder, nullptr), "decoder");
    const std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                                [](AVPacket* p) { av_packet_free(&p); });
    const std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(),
                                                             [](AVFrame* f) { av_frame_free(&f); });

    double sumOfSquares = 0;
    double leadSumOfSquares = 0;
    qint64 samples = 0;
    // A tenth of the rate, counted per channel: 1600 frames, or 100 ms, at 16 kHz.
    const qint64 leadSamples = probed.sampleRate / 10;
    // Pulls every frame the decoder has ready. Only planar float is accepted, because each channel
    // plane is read directly as a float array.
    const auto drain = [&] {
        while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            if (frame->format != AV_SAMPLE_FMT_FLTP) {
                throw std::runtime_error("decoder gave samples other than planar float");
            }
            for (int channel = 0; channel < frame->ch_layout.nb_channels; ++channel) {
                const auto* data = reinterpret_cast<const float*>(frame->extended_data[channel]);
                for (int i = 0; i < frame->nb_samples; ++i) {
                    sumOfSquares += double(data[i]) * data[i];
                    // samples holds the frames counted before this frame, so samples + i is the
                    // frame's position in the stream; every channel contributes to the lead sum.
                    if (samples + i < leadSamples) {
                        leadSumOfSquares += double(data[i]) * data[i];
                    }
                }
            }
            samples += frame->nb_samples;
        }
    };
    // Packets from other streams are skipped but still unreferenced, so the packet can be reused
    // on each read.
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            check(avcodec_send_packet(codec.get(), packet.get()), "decode");
            drain();
        }
        av_packet_unref(packet.get());
    }
    // A null packet puts the decoder into draining mode, and the drain that follows collects the
    // frames it still holds.
    check(avcodec_send_packet(codec.get(), nullptr), "decode");
    drain();

    // The sum is divided by frames times channels; max(1, …) avoids a zero divisor when no channel
    // count is known. A half-scale sine gives about 0.354.
    probed.rms = samples ? std::sqrt(sumOfSquares / double(samples * std::max(1, probed.channels))) : 0;
    const qint64 lead = std::min(samples, leadSamples);
    // A file shorter than 100 ms averages over only the frames it has.
    probed.leadRms = lead ? std::sqrt(leadSumOfSquares / double(lead * std::max(1, probed.channels))) : 0;
    return probed;
}
