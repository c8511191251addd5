#include "audio/qt_audio_host.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QEventLoop>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>

#include <cstring>

namespace vismo::audio {
namespace {

class QtDevice final : public AudioDevice {
public:
    explicit QtDevice(QAudioDevice device) : device_(std::move(device)) {}
    std::optional<std::string> name() const override {
        const QString description = device_.description();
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
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override {
        pending_.append(data, length);
        const qsizetype whole = pending_.size() - pending_.size() % bytesPerSample_;
        if (whole > 0) {
            onData_(std::span(reinterpret_cast<const std::byte*>(pending_.constData()),
                              static_cast<std::size_t>(whole)));
            pending_.remove(0, whole);
        }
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

class QtInputStream final : public InputStream {
public:
    QtInputStream(const QAudioDevice& device, const QAudioFormat& format, DataCallback onData,
                  ErrorCallback onError)
        : source_(device, format),
          sink_(format.bytesPerSample(), std::move(onData)),
          onError_(std::move(onError)) {
        sink_.open(QIODevice::WriteOnly);
        QObject::connect(&source_, &QAudioSource::stateChanged, [this](QAudio::State) {
            if (source_.error() != QAudio::NoError && source_.error() != QAudio::UnderrunError) {
                onError_(describe(source_.error()).toStdString());
            }
        });
    }

    ~QtInputStream() override { source_.stop(); }

    Status play() override {
        source_.start(&sink_);
        if (source_.error() != QAudio::NoError) {
            return Status::failure(describe(source_.error()).toStdString());
        }
        return Done{};
    }

    void wait(std::chrono::milliseconds duration) override {
        // The source delivers through events of this thread.
        QEventLoop loop;
        QTimer::singleShot(duration, &loop, &QEventLoop::quit);
        loop.exec();
    }

private:
    QAudioSource source_;
    SampleSink sink_;
    ErrorCallback onError_;
};

SampleFormat toSampleFormat(QAudioFormat::SampleFormat format) {
    switch (format) {
        case QAudioFormat::Int16: return SampleFormat::Int16;
        case QAudioFormat::Int32: return SampleFormat::Int32;
        case QAudioFormat::Float: return SampleFormat::Float32;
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

    Result<StreamConfig> defaultInputConfig(const AudioDevice& device) override {
        const QAudioFormat format = static_cast<const QtDevice&>(device).device().preferredFormat();
        if (!format.isValid()) {
            return Result<StreamConfig>::failure("the device reports no usable input format");
        }
        return StreamConfig{static_cast<std::uint32_t>(format.sampleRate()),
                            static_cast<std::uint16_t>(format.channelCount()),
                            toSampleFormat(format.sampleFormat()), formatName(format.sampleFormat())};
    }

    Result<std::unique_ptr<InputStream>> openInputStream(const AudioDevice& device,
                                                         const StreamConfig& config,
                                                         DataCallback onData,
                                                         ErrorCallback onError) override {
        const QAudioDevice& qtDevice = static_cast<const QtDevice&>(device).device();
        QAudioFormat format = qtDevice.preferredFormat();
        format.setSampleRate(static_cast<int>(config.sampleRate));
        format.setChannelCount(config.channels);
        if (!qtDevice.isFormatSupported(format)) {
            return Result<std::unique_ptr<InputStream>>::failure(
                "the device does not accept its own default format");
        }
        std::unique_ptr<InputStream> stream =
            std::make_unique<QtInputStream>(qtDevice, format, std::move(onData), std::move(onError));
        return stream;
    }
};

}  // namespace

std::shared_ptr<AudioHost> makeQtAudioHost() { return std::make_shared<QtAudioHost>(); }

}  // namespace vismo::audio
