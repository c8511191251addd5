/*
 * Implements the three location commands on top of the LocationSystem and Clock abstractions, so
 * the same logic runs on CoreLocation, on Qt Positioning or on test fakes. Each command first
 * checks that the service exists and is switched on. Commands that need a manager create one for
 * that call alone and release it on return. The waits and the reading's time stamp go through
 * Clock, and registration binds the service, clock and log into the handlers stored in the table.
 */
#include "location/location_commands.h"

#include <QJsonObject>

#include <cmath>
#include <iostream>
#include <thread>

namespace vismo {
namespace location {
namespace {

bool servicesAvailable(LocationSystem& system) {
    return system.hasManagerClass() && system.locationServicesEnabled();
}

// Null when the manager class is missing or the system fails to create one; accuracy is only set
// on a manager that exists.
std::unique_ptr<LocationManager> newManager(LocationSystem& system) {
    if (!system.hasManagerClass()) return nullptr;
    auto manager = system.createManager();
    if (manager) manager->setDesiredAccuracy(kDesiredAccuracyMetres);
    return manager;
}

class SystemClock final : public Clock {
public:
    void sleepFor(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
    // Wall-clock milliseconds since the Unix epoch, used as the reading's time stamp.
    std::uint64_t nowMs() override {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    }
};

}  // namespace

// When services are unavailable the answer is "disabled", whatever the stored status; any status
// outside the five known values becomes "unknown".
QString checkPermission(LocationSystem& system) {
    if (!servicesAvailable(system)) return QStringLiteral("disabled");
    switch (system.authorizationStatus()) {
        case kNotDetermined: return QStringLiteral("notDetermined");
        case kRestricted: return QStringLiteral("restricted");
        case kDenied: return QStringLiteral("denied");
        case kAuthorizedAlways: return QStringLiteral("authorizedAlways");
        case kAuthorizedWhenInUse: return QStringLiteral("authorizedWhenInUse");
        default: return QStringLiteral("unknown");
    }
}

CommandResult requestPermission(LocationSystem& system, Clock& clock) {
    if (!servicesAvailable(system)) {
        return CommandResult::failure(QStringLiteral("Location services are disabled in System Preferences"));
    }
    const auto manager = newManager(system);
    if (!manager) return CommandResult::failure(QStringLiteral("Failed to create location manager"));

    // The status is read again only after a prompt, so a user who has already answered gets a
    // reply at once.
    int status = system.authorizationStatus();
    if (status == kNotDetermined) {
        // The system asks the user; an answer after the wait counts as no.
        manager->requestWhenInUseAuthorization();
        clock.sleepFor(kPermissionPromptWait);
        status = system.authorizationStatus();
    }
    // Only authorizedAlways (3) and authorizedWhenInUse (4) lie above kDenied (2), so 4 gives
    // true, and 0, 1 or 2 give false.
    return CommandResult::success(status > kDenied);
}

CommandResult getLocation(LocationSystem& system, Clock& clock, const Log& log) {
    if (!servicesAvailable(system)) {
        return CommandResult::failure(QStringLiteral("Location services are disabled"));
    }
    const auto manager = newManager(system);
    if (!manager) return CommandResult::failure(QStringLiteral("Failed to create location manager"));

    const int status = system.authorizationStatus();
    log("Location authorization status: " + std::to_string(status));
    if (status == kDenied) {
        return CommandResult::failure(QStringLiteral(
            "Location permission denied. Please enable in System Preferences > Privacy & Security > "
            "Location Services"));
    }
    if (status == kRestricted) return CommandResult::failure(QStringLiteral("Location access restricted"));
    // The status is not read again after this wait, so the polls below run whatever the user
    // answered.
    if (status == kNotDetermined) {
        manager->requestWhenInUseAuthorization();
        clock.sleepFor(kPermissionPromptWait);
    }

    manager->startUpdatingLocation();
    std::optional<Fix> fix;
    // Polling stops at the first fix; the first check comes after 500 ms, and 10 polls at 500 ms
    // give up after 5 s.
    for (int i = 0; i < kLocationPolls && !fix; ++i) {
        clock.sleepFor(kLocationPollInterval);
        fix = manager->location();
    }
    manager->stopUpdatingLocation();

    if (!fix) {
        return CommandResult::failure(QStringLiteral(
            "Could not get location. Make sure location services are enabled for this app."));
    }
    // Negative is CoreLocation's mark of an invalid fix; an accuracy that is
    // not a number at all is no better.
    if (!(fix->horizontalAccuracy >= 0)) {
        return CommandResult::failure(QStringLiteral("Location accuracy invalid - permission may be denied"));
    }
    // JSON has no NaN or infinity, so an unknown altitude is sent as null. The time stamp is taken
    // from the clock when the reply is built, not from the fix.
    QJsonObject reading{
        {QStringLiteral("latitude"), fix->latitude},
        {QStringLiteral("longitude"), fix->longitude},
        {QStringLiteral("accuracy"), fix->horizontalAccuracy},
        {QStringLiteral("altitude"),
         std::isfinite(fix->altitude) ? QJsonValue(fix->altitude) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("timestamp"), static_cast<qint64>(clock.nowMs())},
    };
    return CommandResult::success(reading);
}

// A function-local static lives until the program exits, which meets the rule that the clock
// outlives the table, and C++ makes its first initialisation thread-safe.
Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

// Each handler holds its own copy of the shared_ptr, so the service lives as long as the table.
// The clock is captured by reference, which is why it must outlive the table.
void registerLocationCommands(CommandTable& table, std::shared_ptr<LocationSystem> system,
                              Clock& clock, Log log) {
    table.add({QStringLiteral("get_location"), CommandMode::Async, {},
               [system, &clock, log](const QJsonObject&) { return getLocation(*system, clock, log); }});
    table.add({QStringLiteral("check_location_permission"), CommandMode::Sync, {},
               [system](const QJsonObject&) { return CommandResult::success(checkPermission(*system)); }});
    table.add({QStringLiteral("request_location_permission"), CommandMode::Sync, {},
               [system, &clock](const QJsonObject&) { return requestPermission(*system, clock); }});
}

}  // namespace location

// Uses the platform's service and the real clock, and writes each log line to stderr, flushed at
// once by endl.
void registerLocationCommands(CommandTable& table) {
    location::registerLocationCommands(table, location::makePlatformLocationSystem(),
                                       location::systemClock(),
                                       [](std::string_view line) { std::cerr << line << std::endl; });
}

}  // namespace vismo
