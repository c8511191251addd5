// Quits the application cleanly on SIGINT and SIGTERM, so that the web
// profile is closed in order and the page's storage is written to disk.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace vismo {

class SignalQuit : public QObject {
    Q_OBJECT
public:
    explicit SignalQuit(QObject* parent = nullptr);
    ~SignalQuit() override;

private:
    void onSignal();
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace vismo
