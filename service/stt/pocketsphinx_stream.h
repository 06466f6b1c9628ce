#pragma once

#include "service/stt/stt_stream.h"

#include <QPointer>
#include <optional>

class QThread;

namespace service {

class PocketSphinxWorker;

// PocketSphinx mode: each connection gets a decoder on a worker thread of its own, so the
// service's other work never waits on recognition. Interim results go out as the hypothesis
// grows, a final one 300 ms of audio after speech stops (or at CloseStream); times come from
// sample counts, so audio fed faster than real time is timed as spoken. The audio is decoded in
// blocks of fixed length whatever pieces it arrives in, so what is heard does not depend on
// how busy the machine is.
class PocketSphinxStream : public SttStream {
    Q_OBJECT
public:
    struct Options {
        QString modelDir; // empty: the one found at build time
        // Empty: the sermon model and its dictionary, built with the program.
        QString languageModel;
        QString dictionary;
        // The decoder's own noise removal (spectral subtraction of the noise it estimates).
        bool removeNoise = true;
        // A faint noise of this level (RMS, dB below full scale) laid under the input before
        // the decoder hears it; none when absent. See kNoiseFloorDbfs.
        std::optional<double> noiseFloorDbfs = kNoiseFloorDbfs;
    };

    // The noise removal estimates the noise from the quietest stretches. On a near-silent
    // input (a gated desk feed, a file's dither) that estimate is near nothing, and the speech
    // right after a pause is taken for noise and removed: the words at the edges of a sentence
    // are lost. A fixed floor of this level keeps the estimate where a quiet room's would be,
    // below what a microphone in a room picks up, so that noisy input, where the removal
    // helps, is untouched by it. Chosen with bench/speech/noise_floor.cpp.
    static constexpr double kNoiseFloorDbfs = -60.0;

    // The model folder found at build time; empty when the program was built without it.
    static QString defaultModelDir();
    // The language model of sermons and its dictionary, built with the program.
    static QString defaultLanguageModel();
    static QString defaultDictionary();
    static bool isAvailable();
    // Why a decoder could not start with the model folder (empty: the one found at build
    // time): built without PocketSphinx, or a file of the model missing. Empty when it can.
    static QString modelProblem(const QString& modelDir);

    PocketSphinxStream(Options options, Outlet outlet, QObject* parent = nullptr);
    ~PocketSphinxStream() override;

    void audio(const QByteArray& samples) override;
    void closeStream() override;

signals:
    // The decoder could not start; the stream has been closed with the reason.
    void recogniserFailed(const QString& reason);

private:
    QThread* m_thread;
    QPointer<PocketSphinxWorker> m_worker;
    bool m_closing = false;
};

} // namespace service
