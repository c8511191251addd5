// The device's position service as the location commands see it: a class
// with its class-level answers (are location services on, what has the user
// allowed) and manager objects that each live for one command. The shapes
// follow CoreLocation's CLLocationManager; other platforms map onto them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace vismo::location {

// CoreLocation's authorisation status values.
enum AuthorizationStatus : int {
    kNotDetermined = 0,
    kRestricted = 1,
    kDenied = 2,
    kAuthorizedAlways = 3,
    kAuthorizedWhenInUse = 4,
};

struct Fix {
    double latitude = 0;
    double longitude = 0;
    double horizontalAccuracy = -1;  // metres; negative marks an invalid fix
    double altitude = 0;             // metres; not finite when unknown
};

// One manager object, owned for the length of one command. Destroying the
// wrapper sends stopUpdatingLocation and then releases the object.
class LocationManager {
public:
    virtual ~LocationManager() = default;
    virtual void setDesiredAccuracy(double metres) = 0;
    virtual void requestWhenInUseAuthorization() = 0;
    virtual void startUpdatingLocation() = 0;
    virtual void stopUpdatingLocation() = 0;
    // The most recent position, if one has arrived.
    virtual std::optional<Fix> location() = 0;
};

class LocationSystem {
public:
    virtual ~LocationSystem() = default;
    // The manager class exists on this system.
    virtual bool hasManagerClass() = 0;
    virtual bool locationServicesEnabled() = 0;
    virtual int authorizationStatus() = 0;
    // A new manager (alloc, init); null when the class is gone or init fails.
    virtual std::unique_ptr<LocationManager> createManager() = 0;
};

// The commands' waits and the reading's time stamp.
class Clock {
public:
    virtual ~Clock() = default;
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
    virtual std::uint64_t nowMs() = 0;  // since 1970-01-01 UTC
};

Clock& systemClock();

// The platform's position service: CoreLocation on macOS, Qt Positioning
// elsewhere.
std::shared_ptr<LocationSystem> makePlatformLocationSystem();

}  // namespace vismo::location
