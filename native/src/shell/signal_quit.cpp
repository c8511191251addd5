/*
 * Turns SIGINT and SIGTERM into a quit of the Qt event loop: the handler writes the signal number
 * as one byte into one end of a socket pair, and a socket notifier on the other end reads it and
 * calls quit.
 */
#include "shell/signal_quit.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace vismo {

namespace {

// The self-pipe: the handler may only write a byte; the event loop reads it.
int signalPipe[2] = {-1, -1};

extern "C" void onQuitSignal(int signal) {
    const auto byte = static_cast<char>(signal);
    // Only write, which is async-signal-safe, runs in the handler; a failed write is ignored.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

}  // namespace

SignalQuit::SignalQuit(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        qWarning() << "no clean quit on signals: socketpair failed";
        return;
    }
    notifier_ = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalQuit::onSignal);

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

SignalQuit::~SignalQuit() {
    // A failed socketpair installed no handlers, so there is nothing to undo.
    if (!notifier_)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void SignalQuit::onSignal() {
    char byte = 0;
    // Reading the byte empties the socket, so the notifier does not fire again for the same
    // signal.
    [[maybe_unused]] const ssize_t got = ::read(signalPipe[1], &byte, 1);
    QCoreApplication::quit();
}

}  // namespace vismo
