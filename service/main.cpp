// vismo-service: the stand-in chat service.
//   vismo-service [--config FILE] [--port N] [--data-dir DIR] [--web-root DIR] ...
// The first line on stdout is "listening ADDRESS:PORT" once it accepts.
#include <utility>  // before Asio under C++20

#include "config.h"
#include "listener.h"
#include "log.h"
#include "shared_state.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>

// Exits with 2 for a bad command line or config, 1 for any exception that escapes startup or the
// event loop, and 0 after a signal stops the loop.
int main(int argc, char** argv) {
    using namespace vismo;
    namespace net = boost::asio;

    Config config;
    std::string error;
    if (!load_config(argc, argv, config, error)) {
        std::cerr << "vismo-service: " << error << "\n"
                  << "usage: vismo-service [--config FILE] [--port N] [--data-dir DIR] [--web-root DIR] "
                     "[--<setting> VALUE]...\n";
        return 2;
    }
    log::set_level(config.log_level);
    // With SIGPIPE ignored, writing to a socket the peer has closed returns an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        // A hint of 1 and a single ioc.run() call mean handlers never run in parallel, and
        // SharedState's maps have no locking.
        net::io_context ioc{1};
        auto state = std::make_shared<SharedState>(ioc, config);
        // make_address throws on a malformed address, and the catch below reports it.
        auto address = net::ip::make_address(config.address);
        auto server = std::make_shared<listener>(ioc, net::ip::tcp::endpoint{address, config.port}, state);
        // run only queues the first accept; nothing is accepted until ioc.run().
        server->run();
        // start purges expired media and envelopes once, then arms the one-second tick timer.
        state->start();

        // The endpoint is read back from the acceptor, so port 0 reports the port the system
        // chose.
        auto bound = server->local_endpoint();
        std::printf("listening %s:%u\n", bound.address().to_string().c_str(), static_cast<unsigned>(bound.port()));
        // The flush is needed because stdout into a pipe is block-buffered, and the listening line
        // would otherwise be held back.
        std::fflush(stdout);
        log::info("listening", {{"address", bound.address().to_string()},
                                {"port", std::to_string(bound.port())},
                                {"data_dir", config.data_dir},
                                {"web_root", config.web_root.empty() ? "-" : config.web_root},
                                {"turn", config.turn_secret.empty() ? "disabled" : "enabled"},
                                {"unsigned_registration", config.allow_unsigned_registration ? "allowed" : "refused"}});

        net::signal_set signals(ioc, SIGINT, SIGTERM);
        // Shutdown closes the acceptor, cancels the tick timer, then stops the context, so run
        // returns even while sessions are still open.
        signals.async_wait([&](const boost::system::error_code&, int sig) {
            log::info("stopping", {{"signal", std::to_string(sig)}});
            server->stop();
            state->stop();
            ioc.stop();
        });
        ioc.run();
    } catch (const std::exception& e) {
        log::error("fatal", {{"error", e.what()}});
        return 1;
    }
    return 0;
}
