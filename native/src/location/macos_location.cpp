// The position service on macOS: CoreLocation's CLLocationManager, reached
// through the Objective-C runtime. Built only on Apple platforms.
#include "location/location_manager.h"

#include <objc/message.h>
#include <objc/runtime.h>

// Exported by libobjc, not declared in its public headers.
extern "C" void* objc_autoreleasePoolPush(void);
extern "C" void objc_autoreleasePoolPop(void* pool);

namespace vismo::location {
namespace {

// Messages are sent through objc_msgSend cast to the method's real type.
// CLLocationCoordinate2D (two doubles) comes back in registers on both arm64
// and x86_64, so no _stret variant is needed.
template <typename R, typename... Args>
R send(id receiver, const char* selector, Args... args) {
    using Fn = R (*)(id, SEL, Args...);
    return reinterpret_cast<Fn>(objc_msgSend)(receiver, sel_registerName(selector), args...);
}

Class managerClass() { return objc_getClass("CLLocationManager"); }

struct Coordinate {
    double latitude;
    double longitude;
};

// Autoreleased objects (the location) are freed when the pool pops; the
// commands run on threads that have no pool of their own.
class AutoreleasePool {
public:
    AutoreleasePool() : pool_(objc_autoreleasePoolPush()) {}
    ~AutoreleasePool() { objc_autoreleasePoolPop(pool_); }
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

private:
    void* pool_;
};

class CoreLocationManager final : public LocationManager {
public:
    explicit CoreLocationManager(id manager) : manager_(manager) {}
    ~CoreLocationManager() override {
        send<void>(manager_, "stopUpdatingLocation");
        send<void>(manager_, "release");
    }
    CoreLocationManager(const CoreLocationManager&) = delete;
    CoreLocationManager& operator=(const CoreLocationManager&) = delete;

    void setDesiredAccuracy(double metres) override {
        send<void, double>(manager_, "setDesiredAccuracy:", metres);
    }
    void requestWhenInUseAuthorization() override {
        send<void>(manager_, "requestWhenInUseAuthorization");
    }
    void startUpdatingLocation() override { send<void>(manager_, "startUpdatingLocation"); }
    void stopUpdatingLocation() override { send<void>(manager_, "stopUpdatingLocation"); }

    std::optional<Fix> location() override {
        AutoreleasePool pool;
        id location = send<id>(manager_, "location");
        if (location == nil) return std::nullopt;
        const Coordinate c = send<Coordinate>(location, "coordinate");
        Fix fix;
        fix.latitude = c.latitude;
        fix.longitude = c.longitude;
        fix.horizontalAccuracy = send<double>(location, "horizontalAccuracy");
        fix.altitude = send<double>(location, "altitude");
        return fix;
    }

private:
    id manager_;  // owned: one retain from alloc
};

class CoreLocationSystem final : public LocationSystem {
public:
    bool hasManagerClass() override { return managerClass() != nil; }

    bool locationServicesEnabled() override {
        Class cls = managerClass();
        return cls != nil && send<BOOL>(reinterpret_cast<id>(cls), "locationServicesEnabled");
    }

    int authorizationStatus() override {
        Class cls = managerClass();
        if (cls == nil) return -1;
        return send<int>(reinterpret_cast<id>(cls), "authorizationStatus");
    }

    std::unique_ptr<LocationManager> createManager() override {
        Class cls = managerClass();
        if (cls == nil) return nullptr;
        id allocated = send<id>(reinterpret_cast<id>(cls), "alloc");
        if (allocated == nil) return nullptr;
        id manager = send<id>(allocated, "init");
        if (manager == nil) return nullptr;
        return std::make_unique<CoreLocationManager>(manager);
    }
};

}  // namespace

std::shared_ptr<LocationSystem> makePlatformLocationSystem() {
    return std::make_shared<CoreLocationSystem>();
}

}  // namespace vismo::location
