/*
 * Opens a TCP acceptor on one endpoint and runs an accept loop in which each completed accept
 * re-arms the next. Every accepted socket is counted against its remote address through the shared
 * state, then either handed to a new http_session or closed. The pending accept handler holds a
 * shared_ptr to the listener, which keeps it alive while an accept is outstanding. stop closes the
 * acceptor, and the loop ends through operation_aborted.
 */
#include "listener.h"

#include "http_session.h"
#include "log.h"

#include <boost/asio/strand.hpp>

namespace vismo {

listener::listener(net::io_context& ioc, tcp::endpoint endpoint, std::shared_ptr<SharedState> state)
    : ioc_(ioc), acceptor_(ioc), state_(std::move(state)) {
    // The order open, option, bind, listen is required, and reuse_address must come before bind.
    // Each call throws on failure, and main's try block catches it as fatal.
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(net::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(net::socket_base::max_listen_connections);
}

void listener::run() { do_accept(); }

void listener::stop() {
    beast::error_code ec;
    // The error_code overload stops a second close from throwing; the pending accept then
    // completes with operation_aborted.
    acceptor_.close(ec);
}

void listener::do_accept() {
    acceptor_.async_accept(ioc_, beast::bind_front_handler(&listener::on_accept, shared_from_this()));
}

void listener::on_accept(beast::error_code ec, tcp::socket socket) {
    // Aborted means stop closed the acceptor, so return without re-arming, which ends the loop.
    if (ec == net::error::operation_aborted) return;
    if (ec) {
        // Out of descriptors and the like: keep accepting once it passes.
        log::warn("accept_failed", {{"error", ec.message()}});
    } else {
        beast::error_code aec;
        auto remote = socket.remote_endpoint(aec);
        // When the peer is already gone, the lookup fails and the socket is counted under the
        // single key unknown.
        std::string address = aec ? std::string("unknown") : remote.address().to_string();
        if (state_->admit(address)) {
            socket.set_option(tcp::no_delay(true), aec);
            std::make_shared<http_session>(std::move(socket), state_, address)->run();
        } else {
            socket.close(aec);
        }
    }
    // The accept is re-armed after both failures and successes, so one failed accept does not stop
    // the server.
    do_accept();
}

}  // namespace vismo
