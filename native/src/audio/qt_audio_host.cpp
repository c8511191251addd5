/*
 * Implements the audio host on Qt Multimedia. Devices wrap QAudioDevice, configurations come from
 * the device's preferred format, and each input stream runs a QAudioSource on its own event-loop
 * thread. The source writes into a QIODevice sink that passes only whole samples to the data
 * callback and holds any partial sample for the next write. Every use of the source and sink is
 * sent to the audio thread as a blocking queued call, so construction, play and destruction finish
 * before the calling thread goes on. Errors other than underruns reach the error callback as text.
 */
#include "audio/qt_audio_host.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>

#include <cstring>
#include <thread>

namespace vismo::audio {
namespace {

class QtDevice final : public HostDevice {
public:
    explicit QtDevice(QAudioDevice device) : device_(std::move(device)) {}
    std::optional<std::string> name() const override {
        const QString description = device_.description();
        // An empty description becomes nullopt, the interface's way of saying the name is unknown.
        if (description.isEmpty()) return std::nullopt;
        return description.toStdString();
    }
    const QAudioDevice& device() const { return device_; }

private:
    QAudioDevice device_;
};

// Receives what the audio source pushes and hands on whole samples only.
class SampleSink final : public QIODevice {
public:
    SampleSink(int bytesPerSample, DataCallback onData)
        : bytesPerSample_(bytesPerSample), onData_(std::move(onData)) {}

protected:
    // Opened write-only, so reading always fails.
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override {
        pending_.append(data, length);
        // Whole counts single samples, not frames; for example, with 4 bytes per sample and 10
        // pending bytes, 8 are handed on and 2 are kept.
        const qsizetype whole = pending_.size() - pending_.size() % bytesPerSample_;
        if (whole > 0) {
            onData_(std::span(reinterpret_cast<const std::byte*>(pending_.constData()),
                              static_cast<std::size_t>(whole)));
            pending_.remove(0, whole);
        }
        // Reports every byte as taken, including the held remainder, so the source never resends
        // it.
        return length;
    }

private:
    int bytesPerSample_;
    DataCallback onData_;
    QByteArray pending_;  // a partial sample left over from the last write
};

QString describe(QAudio::Error error) {
    switch (error) {
        case QAudio::NoError: return QStringLiteral("no error");
        case QAudio::OpenError: return QStringLiteral("the device could not be opened");
        case QAudio::IOError: return QStringLiteral("the device could not be read");
        case QAudio::UnderrunError: return QStringLiteral("the audio data came too late");
        case QAudio::FatalError: return QStringLiteral("the device is no longer usable");
    }
    return QStringLiteral("unknown error");
}

// The source lives on a thread of its own with an event loop, which Qt's
// audio backends need to deliver; the data callback runs there, apart from
// the capture thread that only waits.
class QtInputStream final : public InputStream {
public:
    QtInputStream(const QAudioDevice& device, const QAudioFormat& format, DataCallback onData,
                  ErrorCallback onError) {
        audioThread_.setObjectName(QStringLiteral("vismo-audio"));
        // The context is moved before the thread starts, so calls queued on it run on
        // audioThread_.
        context_.moveToThread(&audioThread_);
        audioThread_.start();
        // The call blocks until the lambda finishes, which keeps the references captured by [&] to
        // device, format and the callbacks valid while it runs.
        onAudioThread([&] {
            source_ = std::make_unique<QAudioSource>(device, format);
            sink_ = std::make_unique<SampleSink>(format.bytesPerSample(), std::move(onData));
            sink_->open(QIODevice::WriteOnly);
            QObject::connect(source_.get(), &QAudioSource::stateChanged,
                             [this, onError = std::move(onError)](QAudio::State) {
                                 // stateChanged fires on every transition; the error is read then,
                                 // and transitions with no error or with an underrun are not
                                 // reported.
                                 const QAudio::Error error = source_->error();
                                 if (error != QAudio::NoError && error != QAudio::UnderrunError) {
                                     onError(describe(error).toStdString());
                                 }
                             });
        });
    }

    ~QtInputStream() override {
        // The source is stopped and freed on its own thread before the loop quits; wait then joins
        // the thread, so no queued work outlives the members.
        onAudioThread([&] {
            source_->stop();
            source_.reset();
            sink_.reset();
        });
        audioThread_.quit();
        audioThread_.wait();
    }

    Status play() override {
        QAudio::Error error = QAudio::NoError;
        onAudioThread([&] {
            source_->start(sink_.get());
            // The error is read in the same call as start, so it reflects this start and no later
            // event.
            error = source_->error();
        });
        if (error != QAudio::NoError) return Status::failure(describe(error).toStdString());
        return Done{};
    }

    // Only sleeps: delivery happens on the audio thread, so the calling thread needs no event
    // loop.
    void wait(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

private:
    template <typename F>
    void onAudioThread(F&& f) {
        // A blocking queued call from audioThread_ itself would wait on its own loop and never
        // return, so callers must be on another thread.
        QMetaObject::invokeMethod(&context_, std::forward<F>(f), Qt::BlockingQueuedConnection);
    }

    QThread audioThread_;
    QObject context_;  // lives on audioThread_
    // Created, used and destroyed on audioThread_ only.
    std::unique_ptr<QAudioSource> source_;
    std::unique_ptr<SampleSink> sink_;
};

SampleFormat toSampleFormat(QAudioFormat::SampleFormat format) {
    switch (format) {
        case QAudioFormat::Int16: return SampleFormat::Int16;
        case QAudioFormat::Int32: return SampleFormat::Int32;
        case QAudioFormat::Float: return SampleFormat::Float32;
        // Formats other than these three, UInt8 among them, map to Other.
        default: return SampleFormat::Other;
    }
}

std::string formatName(QAudioFormat::SampleFormat format) {
    switch (format) {
        case QAudioFormat::UInt8: return "U8";
        case QAudioFormat::Int16: return "I16";
        case QAudioFormat::Int32: return "I32";
        case QAudioFormat::Float: return "F32";
        default: return "Unknown";
    }
}

class QtAudioHost final : public AudioHost {
public:
    Result<std::vector<DevicePtr>> inputDevices() override {
        std::vector<DevicePtr> devices;
        // Every Qt audio input in Qt's order; this order is what device positions count.
        for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
            devices.push_back(std::make_shared<QtDevice>(device));
        }
        return devices;
    }

    DevicePtr defaultInputDevice() override {
        QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) return nullptr;
        return std::make_shared<QtDevice>(std::move(device));
    }

    Result<StreamConfig> defaultInputConfig(const HostDevice& device) override {
        // The cast requires that the device came from this host's inputDevices or
        // defaultInputDevice.
        const QAudioFormat format = static_cast<const QtDevice&>(device).device().preferredFormat();
        if (!format.isValid()) {
            return Result<StreamConfig>::failure("the device reports no usable input format");
        }
        return StreamConfig{static_cast<std::uint32_t>(format.sampleRate()),
                            static_cast<std::uint16_t>(format.channelCount()),
                            toSampleFormat(format.sampleFormat()), formatName(format.sampleFormat())};
    }

    Result<std::unique_ptr<InputStream>> openInputStream(const HostDevice& device,
                                                         const StreamConfig& config,
                                                         DataCallback onData,
                                                         ErrorCallback onError) override {
        const QAudioDevice& qtDevice = static_cast<const QtDevice&>(device).device();
        // Starts from the preferred format, so the sample format stays the device's own and only
        // the rate and channels come from config.
        QAudioFormat format = qtDevice.preferredFormat();
        format.setSampleRate(static_cast<int>(config.sampleRate));
        format.setChannelCount(config.channels);
        if (!qtDevice.isFormatSupported(format)) {
            return Result<std::unique_ptr<InputStream>>::failure(
                "the device does not accept its own default format");
        }
        // Converted to a base pointer here so that the returned Result holds the interface type.
        std::unique_ptr<InputStream> stream =
            std::make_unique<QtInputStream>(qtDevice, format, std::move(onData), std::move(onError));
        return stream;
    }
};

}  // namespace

std::shared_ptr<AudioHost> makeQtAudioHost() { return std::make_shared<QtAudioHost>(); }

}  // namespace vismo::audio
