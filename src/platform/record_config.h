#pragma once

#include <QByteArray>

/// How a recording is made. The encoder is always AAC-LC; the container is
/// chosen by the file extension (".m4a" gives MPEG-4 audio).
struct RecordConfig {
    /// Requested bit rate in bit/s. The encoder never asks for more than the
    /// codec can carry at the chosen rate and channel count.
    int bitRate = 0;
    int sampleRate = 0;
    int channelCount = 0;
    /// The sound server's name for the input to record from; empty: the
    /// system's default input. A device that is gone gives the default too.
    QByteArray inputDevice;

    friend bool operator==(const RecordConfig&, const RecordConfig&) = default;
};
