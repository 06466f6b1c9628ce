#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

// A PulseAudio server of the test's own (its own runtime folder, anonymous access, no default
// configuration), never the machine's. Once it answers, this process is pointed at it; that has
// to happen before Qt Multimedia is first used, which is why each test of this program runs in
// a process of its own.
class PrivatePulseServer {
public:
    // A null sink that plays at the given format, and a source that hears what it plays: a
    // virtual microphone of that format. (Qt lists no monitor sources, so the source is a remap
    // of the sink's monitor.)
    struct VirtualMic {
        QString name; // the source; the sink is named name + "_speaker"
        QString format; // "float32le", "s16le", ...; empty: the server's default format
        int rate = 16000;
        int channels = 1;
    };

    explicit PrivatePulseServer(const QList<VirtualMic>& mics);
    ~PrivatePulseServer();

    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // Empty when the server runs; else what went wrong and how to mend it.
    const QString& problem() const { return m_problem; }
    QProcessEnvironment environment() const { return m_environment; }
    QString tempPath(const QString& name) const { return m_dir.filePath(name); }

    // Starts playing a WAV file into the virtual microphone's sink; the process ends when the
    // file has been played.
    void play(QProcess& player, const QString& wavPath, const VirtualMic& mic) const;

    // Makes a source the one programs open when they ask for the default input; empty when it
    // worked.
    QString setDefaultSource(const QString& name) const;

    // The source names the server lists, or absent when it does not answer.
    static std::optional<QStringList> listedSources(const QProcessEnvironment& environment);

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    QProcessEnvironment m_environment;
    QString m_problem;
};

// Runs a helper program to its end; empty when it succeeded, else what it said.
QString runToolForTest(const QString& program, const QStringList& arguments, int timeoutMs = 60000);
