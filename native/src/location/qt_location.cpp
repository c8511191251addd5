// The position service on platforms without CoreLocation: Qt Positioning
// (GeoClue 2 on Linux).
//
// How it maps onto the authorisation states: Qt 6.4 has no permission API,
// and GeoClue asks its agent (the desktop's prompt) only when updates start,
// reporting a refusal as an access error. So:
//   - no position source plugin, or no default source: services disabled
//     ("disabled");
//   - a source refused access, and no position has arrived since: "denied";
//   - otherwise: "authorizedWhenInUse", since nothing can be asked ahead of
//     use. "notDetermined", "restricted" and "authorizedAlways" never occur,
//     so request_location_permission answers at once, without the 2 s wait.
#include "location/location_manager.h"

#include <QGeoPositionInfoSource>
#include <QThread>

#include <atomic>
#include <cmath>
#include <mutex>

namespace vismo::location {
namespace {

// Shared by the system and its managers.
struct AccessMemory {
    std::atomic<bool> refused{false};
};

class QtLocationManager final : public LocationManager {
public:
    explicit QtLocationManager(std::shared_ptr<AccessMemory> access) : access_(std::move(access)) {
        // The source delivers through the event loop of its thread; the
        // command's own thread only sleeps.
        thread_.setObjectName(QStringLiteral("vismo-location"));
        context_.moveToThread(&thread_);
        thread_.start();
        onThread([this] {
            source_.reset(QGeoPositionInfoSource::createDefaultSource(nullptr));
            if (!source_) return;
            source_->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
            QObject::connect(source_.get(), &QGeoPositionInfoSource::positionUpdated,
                             [this](const QGeoPositionInfo& info) { remember(info); });
            QObject::connect(source_.get(), &QGeoPositionInfoSource::errorOccurred,
                             [this](QGeoPositionInfoSource::Error error) {
                                 if (error == QGeoPositionInfoSource::AccessError) access_->refused = true;
                             });
        });
    }

    ~QtLocationManager() override {
        stopUpdatingLocation();
        onThread([this] { source_.reset(); });
        thread_.quit();
        thread_.wait();
    }

    bool valid() {
        bool ok = false;
        onThread([&] { ok = source_ != nullptr; });
        return ok;
    }

    // Qt chooses its own accuracy; every positioning method is allowed.
    void setDesiredAccuracy(double) override {}
    // GeoClue asks the user itself when updates start.
    void requestWhenInUseAuthorization() override {}

    void startUpdatingLocation() override {
        onThread([this] {
            if (source_) source_->startUpdates();
        });
    }
    void stopUpdatingLocation() override {
        onThread([this] {
            if (source_) source_->stopUpdates();
        });
    }

    std::optional<Fix> location() override {
        std::lock_guard lock(mutex_);
        return fix_;
    }

private:
    template <typename F>
    void onThread(F&& f) {
        QMetaObject::invokeMethod(&context_, std::forward<F>(f), Qt::BlockingQueuedConnection);
    }

    void remember(const QGeoPositionInfo& info) {
        if (!info.isValid()) return;
        const QGeoCoordinate c = info.coordinate();
        Fix fix;
        fix.latitude = c.latitude();
        fix.longitude = c.longitude();
        fix.altitude = c.type() == QGeoCoordinate::Coordinate3D ? c.altitude() : NAN;
        fix.horizontalAccuracy = info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy)
                                     ? info.attribute(QGeoPositionInfo::HorizontalAccuracy)
                                     : -1;
        access_->refused = false;
        std::lock_guard lock(mutex_);
        fix_ = fix;
    }

    std::shared_ptr<AccessMemory> access_;
    QThread thread_;
    QObject context_;  // lives on thread_
    std::unique_ptr<QGeoPositionInfoSource> source_;  // used on thread_ only
    std::mutex mutex_;  // guards fix_
    std::optional<Fix> fix_;
};

class QtLocationSystem final : public LocationSystem {
public:
    bool hasManagerClass() override { return !QGeoPositionInfoSource::availableSources().isEmpty(); }

    bool locationServicesEnabled() override {
        std::unique_ptr<QGeoPositionInfoSource> source(QGeoPositionInfoSource::createDefaultSource(nullptr));
        return source != nullptr;
    }

    int authorizationStatus() override { return access_->refused ? kDenied : kAuthorizedWhenInUse; }

    std::unique_ptr<LocationManager> createManager() override {
        auto manager = std::make_unique<QtLocationManager>(access_);
        if (!manager->valid()) return nullptr;
        return manager;
    }

private:
    std::shared_ptr<AccessMemory> access_ = std::make_shared<AccessMemory>();
};

}  // namespace

std::shared_ptr<LocationSystem> makePlatformLocationSystem() { return std::make_shared<QtLocationSystem>(); }

}  // namespace vismo::location
