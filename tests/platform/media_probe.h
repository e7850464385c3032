#pragma once

#include <QString>

/// What libavformat and libavcodec make of an audio file.
struct ProbedAudio {
    QString container;  ///< demuxer name, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
    QString majorBrand; ///< MPEG-4 brand, e.g. "M4A "
    QString codec;      ///< "aac"
    QString profile;    ///< "LC"
    int sampleRate = 0;
    int channels = 0;
    qint64 durationMs = 0; ///< as the container states it (what players show)
    double rms = 0;        ///< of all decoded samples; a full-scale sine gives 0.707
    double leadRms = 0;    ///< of the first 100 ms alone
};

/// Opens, probes and fully decodes the first audio stream of @p path.
/// Throws std::runtime_error when the file cannot be read or decoded.
ProbedAudio probeAudio(const QString& path);
