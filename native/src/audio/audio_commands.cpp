/*
 * Registers the four bridge commands on a command table, all backed by one shared recorder built
 * from the given host, sleep and log. Each handler is synchronous: it turns the JSON arguments
 * into a recorder call and maps the recorder's result to a CommandResult success or failure. The
 * first overload only supplies the Qt Multimedia host and the default sleep and log.
 */
#include "audio/audio_commands.h"

#include "audio/qt_audio_host.h"

#include <QJsonArray>
#include <QJsonObject>

namespace vismo {

void registerAudioCommands(CommandTable& table, AudioRecorderState& state) {
    registerAudioCommands(table, state, audio::makeQtAudioHost());
}

void registerAudioCommands(CommandTable& table, AudioRecorderState& state,
                           std::shared_ptr<audio::AudioHost> host, audio::Sleep sleep,
                           audio::Log log) {
    // One recorder for the life of the table; every command shares it.
    auto recorder = std::make_shared<audio::AudioRecorder>(state, std::move(host), std::move(sleep),
                                                           std::move(log));

    // Each handler captures the shared_ptr, so the recorder lives as long as any handler copy held
    // by the table.
    table.add({QStringLiteral("list_audio_devices"), CommandMode::Sync, {},
               [recorder](const QJsonObject&) {
                   QJsonArray list;
                   for (const auto& entry : recorder->listDevices()) {
                       // Each device becomes one object with its id and name, in the order the
                       // recorder lists them.
                       list.append(QJsonObject{{QStringLiteral("id"), QString::fromStdString(entry.id)},
                                               {QStringLiteral("name"),
                                                QString::fromStdString(entry.name)}});
                   }
                   return CommandResult::success(list);
               }});

    table.add({QStringLiteral("start_recording"),
               CommandMode::Sync,
               {{QStringLiteral("deviceId"), ArgType::String, ArgPresence::OptionalNullable}},
               [recorder](const QJsonObject& args) {
                   std::optional<std::string> deviceId;
                   const QJsonValue id = args.value(QStringLiteral("deviceId"));
                   // An absent or null deviceId, or any other non-string value, leaves deviceId
                   // empty.
                   if (id.isString()) deviceId = id.toString().toStdString();
                   auto started = recorder->start(deviceId);
                   if (!started.ok()) {
                       return CommandResult::failure(QString::fromStdString(started.error()));
                   }
                   return CommandResult::success(QJsonValue::Null);
               }});

    table.add({QStringLiteral("stop_recording"), CommandMode::Sync, {},
               [recorder](const QJsonObject&) {
                   auto wav = recorder->stop();
                   if (!wav.ok()) return CommandResult::failure(QString::fromStdString(wav.error()));
                   // The recorder's text is converted byte for byte, one character per byte, by
                   // the Latin-1 conversion.
                   return CommandResult::success(QString::fromLatin1(wav.value()));
               }});

    table.add({QStringLiteral("is_recording"), CommandMode::Sync, {},
               [recorder](const QJsonObject&) {
                   return CommandResult::success(recorder->isRecording());
               }});
}

}  // namespace vismo
