// One HTTP connection: the API endpoints, media upload and download, the web
// client's files, CORS, and the upgrade to a WebSocket.
#pragma once

#include <utility>  // before Asio under C++20

#include "shared_state.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vismo {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Deriving from std::enable_shared_from_this means shared_from_this may be called only once the
// session is owned by a std::shared_ptr.
class http_session : public std::enable_shared_from_this<http_session> {
public:
    http_session(tcp::socket&& socket, std::shared_ptr<SharedState> state, std::string address);
    ~http_session();
    void run();

private:
    void do_read();
    void on_header(beast::error_code ec, std::size_t n);
    void on_body(beast::error_code ec, std::size_t n);
    void on_upload(beast::error_code ec, std::size_t n);
    void route(const http::request<http::string_body>& req);
    void serve_static(const http::request<http::string_body>& req, std::string_view path);
    void serve_media(const http::request<http::string_body>& req, std::string_view target);
    void start_upload(const http::request_header<>& header);

    template <class Body>
    void finish(http::response<Body>&& res, bool keep_alive);
    void send_json(unsigned status, std::string body, bool keep_alive);
    void send_error(unsigned status, std::string_view code, std::string_view error, bool keep_alive);
    void add_cors(http::response_header<>& h);
    void on_write(bool close, beast::error_code ec, std::size_t n);
    void fail(beast::error_code ec, const char* what);
    void drain();

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::shared_ptr<SharedState> state_;
    std::string address_;
    bool released_ = false;

    // Three parsers for requests that differ only in body type: none, a std::string, or Beast's
    // file_body, which writes the body to a file.
    std::optional<http::request_parser<http::empty_body>> header_parser_;
    std::optional<http::request_parser<http::string_body>> body_parser_;
    std::optional<http::request_parser<http::file_body>> upload_parser_;
    std::string upload_media_id_;
    // Echoed in CORS headers when the request's origin is allowed.
    std::string cors_origin_;
    // A shared_ptr<void> can own a response of any body type, with its type erased here.
    std::shared_ptr<void> response_;
    // 64 * 1024 = 65536 bytes, the size of the array that scratch_ owns.
    static constexpr std::size_t kScratch = 64 * 1024;
    std::unique_ptr<char[]> scratch_;
    std::uint64_t drained_ = 0;
};

}  // namespace vismo
