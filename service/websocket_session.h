// One WebSocket client at /ws/user/<nickname>: reads frames and hands them to
// the shared state; writes one frame at a time from a bounded queue.
#pragma once

#include <utility>  // before Asio under C++20

#include "shared_state.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <memory>
#include <string>

namespace vismo {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Derives from Peer so the shared state can reach this client through send, refuse and
// close_replaced; enable_shared_from_this lets the session give callbacks shared ownership of
// itself.
class websocket_session : public Peer, public std::enable_shared_from_this<websocket_session> {
public:
    // Takes the already connected TCP stream by rvalue reference, so the session owns the socket
    // from here on.
    websocket_session(beast::tcp_stream&& stream, std::shared_ptr<SharedState> state, std::string address,
                      std::string nickname);
    ~websocket_session() override;

    // Completes the upgrade that the HTTP session read.
    void run(http::request<http::empty_body> req);

    // on_sent defaults to an empty function, so callers that need no completion notice may omit
    // it.
    void send(std::shared_ptr<const std::string> text, std::function<void()> on_sent = {}) override;
    void refuse(std::shared_ptr<const std::string> text) override;
    void close_replaced() override;

private:
    // One pending outgoing message in queue_; by default it carries no close request and the
    // normal close code.
    struct Item {
        std::shared_ptr<const std::string> text;
        std::function<void()> on_sent;
        bool close_after = false;
        websocket::close_code code = websocket::close_code::normal;
    };

    void on_accept(beast::error_code ec);
    void do_read();
    void on_read(beast::error_code ec, std::size_t n);
    void enqueue(Item item);
    void do_write();
    void on_write(beast::error_code ec, std::size_t n);
    void on_close(beast::error_code ec);
    void fail(beast::error_code ec, const char* what);
    void hard_close();

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::shared_ptr<SharedState> state_;
    net::steady_timer register_timer_;
    // Pending outgoing items; only the front one is written at a time.
    std::deque<Item> queue_;
    // Starts at zero for an empty queue.
    std::size_t queued_bytes_ = 0;
    bool writing_ = false;
    bool closing_ = false;
    bool opened_ = false;
    bool frame_limit_raised_ = false;
    // 64 * 1024 is 65536 bytes; frame_limit_raised_ starts false alongside it.
    static constexpr std::size_t kUnregisteredFrameMax = 64 * 1024;
};

}  // namespace vismo
