/*
 * Runs one WebSocket connection. After the handshake it reads text messages one at a time and
 * passes each to SharedState::on_message, and it sends replies through a queue that allows one
 * write in flight. Every handler holds a shared_ptr to the session, so the session lives as long
 * as an operation is pending; when it is destroyed it reports the close to the shared state and
 * releases its address. A timer drops sockets that do not register in time, and the frame size
 * limit is raised only after registration.
 */
#include "websocket_session.h"

#include "log.h"

#include <algorithm>

namespace vismo {

websocket_session::websocket_session(beast::tcp_stream&& stream, std::shared_ptr<SharedState> state,
                                     std::string remote, std::string path_nick)
    : ws_(std::move(stream)), state_(std::move(state)), register_timer_(ws_.get_executor()) {
    address = std::move(remote);
    path_nickname = std::move(path_nick);
    // The id comes from the shared state's counter, so each session gets its own.
    id = state_->next_connection_id();
}

websocket_session::~websocket_session() {
    // on_close is called only if on_open was, that is, after a successful accept; the address is
    // released in every case.
    if (opened_) state_->on_close(*this);
    state_->release(address);
}

void websocket_session::run(http::request<http::empty_body> req) {
    // Turns off the TCP stream's own deadline so that the WebSocket timeouts set below govern the
    // connection.
    beast::get_lowest_layer(ws_).expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    // Clients ping every 25 s; two minutes of silence means the peer is gone.
    timeouts.idle_timeout = std::chrono::seconds(120);
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
        res.set(http::field::server, "vismo-service");
    }));
    // Until the socket has registered it gets only small frames, so that
    // unauthenticated sockets cannot make the service buffer large messages.
    ws_.read_message_max(std::min<std::size_t>(kUnregisteredFrameMax, state_->config().max_ws_message_bytes));
    // Each message goes out whole rather than split into several frames.
    ws_.auto_fragment(false);
    ws_.async_accept(req, beast::bind_front_handler(&websocket_session::on_accept, shared_from_this()));
}

void websocket_session::fail(beast::error_code ec, const char* what) {
    // These codes are ordinary ways for a connection to end and are not logged; any other error is
    // logged at debug level.
    if (ec == net::error::operation_aborted || ec == websocket::error::closed || ec == net::error::eof ||
        ec == beast::error::timeout || ec == net::error::connection_reset)
        return;
    log::debug("ws_error", {{"conn", std::to_string(id)}, {"op", what}, {"error", ec.message()}});
}

void websocket_session::on_accept(beast::error_code ec) {
    if (ec) return fail(ec, "accept");
    opened_ = true;
    state_->on_open(shared_from_this());
    // A socket that does not register soon is dropped.
    register_timer_.expires_after(std::chrono::seconds(state_->config().register_timeout_seconds));
    // Holds only a weak pointer, so a pending timer does not keep a finished session alive; a
    // registered or vanished session is left alone.
    register_timer_.async_wait([weak = weak_from_this()](beast::error_code tec) {
        auto self = weak.lock();
        if (tec || !self || self->registered) return;
        self->hard_close();
    });
    do_read();
}

void websocket_session::do_read() {
    ws_.async_read(buffer_, beast::bind_front_handler(&websocket_session::on_read, shared_from_this()));
}

void websocket_session::on_read(beast::error_code ec, std::size_t) {
    if (ec) {
        // Stops the registration timer so it does not outlive the read loop.
        register_timer_.cancel();
        return fail(ec, "read");
    }
    // Binary frames are answered with an error, but the connection stays open.
    if (!ws_.got_text()) {
        buffer_.consume(buffer_.size());
        json::Object o;
        o.set("type", "error");
        o.set("code", "BAD_MESSAGE");
        o.set("error", "binary frames are not part of the protocol");
        send(std::make_shared<const std::string>(json::serialize(json::Value(std::move(o)))));
    } else {
        auto data = buffer_.cdata();
        state_->on_message(shared_from_this(),
                           std::string_view(static_cast<const char*>(data.data()), data.size()));
        buffer_.consume(buffer_.size());
        // The larger limit applies from the next read, and is set only once.
        if (registered && !frame_limit_raised_) {
            frame_limit_raised_ = true;
            ws_.read_message_max(state_->config().max_ws_message_bytes);
        }
    }
    // A large frame leaves a large buffer behind; idle sockets keep little.
    if (buffer_.capacity() > 64 * 1024) buffer_.shrink_to_fit();
    // Once closing has started, no further read is issued.
    if (!closing_) do_read();
}

void websocket_session::send(std::shared_ptr<const std::string> text, std::function<void()> on_sent) {
    enqueue(Item{std::move(text), std::move(on_sent)});
}

void websocket_session::refuse(std::shared_ptr<const std::string> text) {
    // Sends the text, then closes with a policy error code.
    enqueue(Item{std::move(text), {}, true, websocket::close_code::policy_error});
}

void websocket_session::close_replaced() {
    json::Object o;
    o.set("type", "error");
    o.set("code", "REPLACED");
    o.set("error", "this nickname connected from another socket");
    enqueue(Item{std::make_shared<const std::string>(json::serialize(json::Value(std::move(o)))), {}, true,
                 websocket::close_code::normal});
}

void websocket_session::enqueue(Item item) {
    // Messages sent before the handshake completes or after closing has begun are dropped.
    if (closing_ || !opened_) return;
    const auto& cfg = state_->config();
    // A client that does not read cannot make the service hold unbounded
    // data for it: past the limits it is disconnected.
    if (!queue_.empty() && (queue_.size() >= cfg.send_queue_max_messages ||
                            queued_bytes_ + item.text->size() > cfg.send_queue_max_bytes)) {
        log::warn("slow_client_dropped", {{"conn", std::to_string(id)}, {"queued", std::to_string(queue_.size())}});
        hard_close();
        return;
    }
    queued_bytes_ += item.text->size();
    queue_.push_back(std::move(item));
    // Only one write may be in flight; on_write starts the next one.
    if (!writing_) do_write();
}

void websocket_session::do_write() {
    if (queue_.empty() || closing_) return;
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front().text),
                    beast::bind_front_handler(&websocket_session::on_write, shared_from_this()));
}

void websocket_session::on_write(beast::error_code ec, std::size_t) {
    writing_ = false;
    if (ec) return fail(ec, "write");
    // The item stays at the front of the queue during the write because the write's buffer points
    // into its text; it is removed only after the write completes.
    Item done = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= done.text->size();
    if (done.on_sent) done.on_sent();
    // Anything queued behind a closing message is discarded, and the close handshake begins.
    if (done.close_after) {
        closing_ = true;
        queue_.clear();
        ws_.async_close(websocket::close_reason(done.code),
                        beast::bind_front_handler(&websocket_session::on_close, shared_from_this()));
        return;
    }
    do_write();
}

void websocket_session::on_close(beast::error_code ec) {
    // Stops the registration timer whether or not the close succeeded.
    register_timer_.cancel();
    if (ec) return fail(ec, "close");
}

// Closes without a handshake. Closing the socket aborts pending reads and writes with
// operation_aborted, which fail ignores; shutdown errors are captured in ec and dropped.
void websocket_session::hard_close() {
    closing_ = true;
    queue_.clear();
    register_timer_.cancel();
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close();
}

}  // namespace vismo
