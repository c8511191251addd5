/*
 * Serves one TCP connection as HTTP/1.1. Each cycle reads a header and picks a route, then reads
 * the body into memory, or into a file for uploads. It then writes one response and either loops
 * or closes. A WebSocket upgrade hands the stream to a websocket_session, ending this object's
 * part. Pending handlers keep the session alive through shared_from_this. The destructor abandons
 * any upload still named in upload_media_id_ and frees the address slot unless released_ shows the
 * WebSocket took it. Only one response is in flight at a time, held in response_ until on_write.
 */
#include "http_session.h"

#include "log.h"
#include "static_files.h"
#include "websocket_session.h"

#include <boost/asio/dispatch.hpp>
#include <limits>
#include <boost/beast/websocket/rfc6455.hpp>

namespace vismo {

namespace {
constexpr std::string_view kWsPrefix = "/ws/user/";

// Drops the query string: "/media/abc?token=t" gives "/media/abc".
std::string_view path_of(std::string_view target) {
    auto q = target.find('?');
    return q == std::string_view::npos ? target : target.substr(0, q);
}

// The value of `name` in the query string, percent-decoded.
std::string query_value(std::string_view target, std::string_view name) {
    // The first pair whose name matches wins, and pairs without '=' are skipped. A missing name or
    // a value that fails to decode gives an empty string. For "?x=1&token=t9" and "token", the
    // result is "t9".
    auto q = target.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
            auto v = percent_decode(pair.substr(eq + 1));
            return v ? *v : std::string();
        }
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return {};
}
}  // namespace

http_session::http_session(tcp::socket&& socket, std::shared_ptr<SharedState> state, std::string address)
    : stream_(std::move(socket)), state_(std::move(state)), address_(std::move(address)) {}

http_session::~http_session() {
    if (!upload_media_id_.empty()) state_->abandon_upload(upload_media_id_);
    if (!released_) state_->release(address_);
}

void http_session::run() {
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&http_session::do_read, shared_from_this()));
}

void http_session::fail(beast::error_code ec, const char* what) {
    // Closes, resets, timeouts and cancellations are routine ends of a connection and are not
    // logged.
    if (ec == net::error::operation_aborted || ec == http::error::end_of_stream || ec == net::error::eof ||
        ec == beast::error::timeout || ec == net::error::connection_reset)
        return;
    log::debug("http_error", {{"address", address_}, {"op", what}, {"error", ec.message()}});
}

void http_session::do_read() {
    // Each request gets a fresh parser, and the previous request's parsers and allowed origin are
    // cleared so that none of them carries over.
    header_parser_.emplace();
    header_parser_->header_limit(16 * 1024);
    // Each route checks the declared length itself (uploads may be large);
    // the parser that reads the body enforces the route's limit as it goes.
    header_parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    body_parser_.reset();
    upload_parser_.reset();
    cors_origin_.clear();
    // This timer covers reading the header and, for ordinary requests, reading the body too.
    stream_.expires_after(std::chrono::seconds(state_->config().http_timeout_seconds));
    http::async_read_header(stream_, buffer_, *header_parser_,
                            beast::bind_front_handler(&http_session::on_header, shared_from_this()));
}

void http_session::on_header(beast::error_code ec, std::size_t) {
    // The client closed between requests, so only our sending side is shut down and the session
    // ends.
    if (ec == http::error::end_of_stream) {
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        return;
    }
    if (ec == http::error::header_limit) return send_error(431, "TOO_LARGE", "request header too large", false);
    if (ec) return fail(ec, "read header");

    auto& header = header_parser_->get();
    if (auto origin = header[http::field::origin]; !origin.empty()) {
        // An origin is remembered only when allowed, so add_cors sends no CORS headers otherwise.
        if (state_->origin_allowed(origin, header[http::field::host])) cors_origin_ = std::string(origin);
    }
    std::string_view path = path_of(header.target());

    if (websocket::is_upgrade(header)) {
        if (path.substr(0, kWsPrefix.size()) != kWsPrefix)
            return send_error(404, "NOT_FOUND", "no WebSocket here", false);
        // For "/ws/user/alice" the nickname is "alice"; it is decoded and validated before any
        // WebSocket handshake.
        auto nickname = percent_decode(path.substr(kWsPrefix.size()));
        if (!nickname || !valid_nickname(*nickname))
            return send_error(400, "BAD_NICKNAME", "invalid nickname in path", false);
        // The connection now belongs to the WebSocket session, and so does its
        // place in the per-address count.
        released_ = true;
        auto ws = std::make_shared<websocket_session>(std::move(stream_), state_, address_, *nickname);
        ws->run(header_parser_->release());
        return;
    }

    // Uploads branch off before the JSON length check because they have their own, much larger
    // limit.
    if (header.method() == http::verb::post && path == "/upload") return start_upload(header);

    // A declared length above the limit is refused before reading: with the default 65536, a
    // declared 70000 gets 413 at once. Bodies without a declared length are caught by body_limit
    // while they are read.
    if (auto length = header_parser_->content_length(); length && *length > state_->config().max_json_body_bytes)
        return send_error(413, "TOO_LARGE", "request body too large", false);
    // The body parser takes over the already-parsed header.
    body_parser_.emplace(std::move(*header_parser_));
    body_parser_->body_limit(state_->config().max_json_body_bytes);
    http::async_read(stream_, buffer_, *body_parser_,
                     beast::bind_front_handler(&http_session::on_body, shared_from_this()));
}

void http_session::on_body(beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit) return send_error(413, "TOO_LARGE", "request body too large", false);
    if (ec) return fail(ec, "read body");
    route(body_parser_->get());
}

void http_session::start_upload(const http::request_header<>& header) {
    const auto& cfg = state_->config();
    // Refusals here close the connection, and drain then discards the rest of the body the client
    // is still sending.
    bool keep_alive = false;
    if (auto length = header_parser_->content_length(); length && *length > cfg.max_media_bytes)
        return send_error(413, "TOO_LARGE", "file too large", keep_alive);
    auto token = std::string(header["X-Media-Token"]);
    // begin_upload either refuses with a ready answer or returns the media id that names the
    // partial file.
    auto begun = state_->begin_upload(token);
    if (auto* refusal = std::get_if<HttpAnswer>(&begun)) return send_json(refusal->status, refusal->body, false);
    // The id is recorded so that the destructor abandons the upload if the session ends before
    // on_upload runs.
    upload_media_id_ = std::get<std::string>(begun);

    upload_parser_.emplace(std::move(*header_parser_));
    upload_parser_->body_limit(cfg.max_media_bytes);
    beast::error_code ec;
    upload_parser_->get().body().open(state_->partial_path(upload_media_id_).c_str(), beast::file_mode::write, ec);
    if (ec) {
        state_->abandon_upload(upload_media_id_);
        upload_media_id_.clear();
        return send_error(500, "STORE_FAILED", "cannot store the upload", false);
    }
    // The body goes straight to disk in pieces; it is never held in memory.
    stream_.expires_after(std::chrono::seconds(cfg.upload_timeout_seconds));
    http::async_read(stream_, buffer_, *upload_parser_,
                     beast::bind_front_handler(&http_session::on_upload, shared_from_this()));
}

void http_session::on_upload(beast::error_code ec, std::size_t) {
    // Taking the id out first means the destructor will not abandon an upload that this handler
    // finishes or abandons itself.
    std::string media_id = std::move(upload_media_id_);
    upload_media_id_.clear();
    beast::error_code size_ec;
    // The size is read from the written file before it is closed, and finish_upload receives it.
    std::uint64_t size = upload_parser_->get().body().file().size(size_ec);
    upload_parser_->get().body().close();
    if (ec) {
        state_->abandon_upload(media_id);
        if (ec == http::error::body_limit) return send_error(413, "TOO_LARGE", "file too large", false);
        return fail(ec, "upload");
    }
    if (size_ec) {
        state_->abandon_upload(media_id);
        return send_error(500, "STORE_FAILED", "cannot store the upload", false);
    }
    // Keep-alive is honoured only after a successful upload; every failure path closes.
    bool keep_alive = upload_parser_->get().keep_alive();
    HttpAnswer a = state_->finish_upload(media_id, size);
    send_json(a.status, std::move(a.body), keep_alive);
}

void http_session::route(const http::request<http::string_body>& req) {
    std::string_view target = req.target();
    std::string_view path = path_of(target);
    bool keep_alive = req.keep_alive();
    auto method = req.method();

    // CORS preflight: an allowed origin gets the accepted methods and headers, which the browser
    // may cache for 600 seconds.
    if (method == http::verb::options) {
        if (cors_origin_.empty()) return send_error(403, "FORBIDDEN", "origin not allowed", keep_alive);
        http::response<http::empty_body> res{http::status::no_content, req.version()};
        res.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
        res.set(http::field::access_control_allow_headers, "Content-Type, X-Media-Token");
        res.set(http::field::access_control_max_age, "600");
        return finish(std::move(res), keep_alive);
    }

    // Each state call returns a status and a JSON body, which are sent as they are.
    auto call = [&](HttpAnswer a) { send_json(a.status, std::move(a.body), keep_alive); };
    if (method == http::verb::post) {
        if (path == "/register-identity") return call(state_->register_identity(req.body()));
        if (path == "/media/token") return call(state_->media_token(req.body()));
        if (path == "/api/sphere-leave") return call(state_->sphere_leave(req.body()));
        return send_error(404, "NOT_FOUND", "no such endpoint", keep_alive);
    }
    if (method == http::verb::get || method == http::verb::head) {
        constexpr std::string_view kTurn = "/turn-credentials/";
        if (path.substr(0, kTurn.size()) == kTurn) {
            auto nickname = percent_decode(path.substr(kTurn.size()));
            if (!nickname) return send_error(400, "BAD_NICKNAME", "invalid nickname", keep_alive);
            return call(state_->turn_credentials(*nickname));
        }
        // Media is matched before /health and the static fallback, which takes every other GET or
        // HEAD path.
        if (path.substr(0, 7) == "/media/") return serve_media(req, target);
        if (path == "/health") return send_json(200, "{\"ok\":true}", keep_alive);
        return serve_static(req, path);
    }
    return send_error(405, "METHOD_NOT_ALLOWED", "method not allowed", keep_alive);
}

void http_session::serve_media(const http::request<http::string_body>& req, std::string_view target) {
    bool keep_alive = req.keep_alive();
    // The id is whatever follows "/media/", and an id that fails to decode is passed as an empty
    // string. The token comes from the query string.
    auto id = percent_decode(path_of(target).substr(7));
    auto found = state_->begin_download(id ? *id : std::string(), query_value(target, "token"));
    if (auto* refusal = std::get_if<HttpAnswer>(&found)) return send_json(refusal->status, refusal->body, keep_alive);
    const auto& blob = std::get<BlobStore::Blob>(found);
    http::file_body::value_type body;
    beast::error_code ec;
    body.open(blob.path.c_str(), beast::file_mode::scan, ec);
    if (ec) return send_error(404, "NOT_FOUND", "media not found", keep_alive);
    auto size = body.size();
    http::response<http::file_body> res{std::piecewise_construct, std::make_tuple(std::move(body)),
                                        std::make_tuple(http::status::ok, req.version())};
    res.set(http::field::content_type, "application/octet-stream");
    res.set(http::field::cache_control, "no-store");
    res.content_length(size);
    // HEAD gets the same type and length with no body.
    if (req.method() == http::verb::head) {
        http::response<http::empty_body> head{http::status::ok, req.version()};
        head.set(http::field::content_type, "application/octet-stream");
        head.content_length(size);
        return finish(std::move(head), keep_alive);
    }
    finish(std::move(res), keep_alive);
}

void http_session::serve_static(const http::request<http::string_body>& req, std::string_view path) {
    bool keep_alive = req.keep_alive();
    const auto& root = state_->config().web_root;
    // An empty web_root turns the static fallback off entirely.
    if (root.empty()) return send_error(404, "NOT_FOUND", "not found", keep_alive);
    // resolve_static decides which file a path maps to. No file, or a file that cannot be opened,
    // means 404.
    auto file = resolve_static(root, path);
    if (!file) return send_error(404, "NOT_FOUND", "not found", keep_alive);
    http::file_body::value_type body;
    beast::error_code ec;
    body.open(file->c_str(), beast::file_mode::scan, ec);
    if (ec) return send_error(404, "NOT_FOUND", "not found", keep_alive);
    auto size = body.size();
    auto type = std::string(mime_type(*file));
    if (req.method() == http::verb::head) {
        http::response<http::empty_body> res{http::status::ok, req.version()};
        res.set(http::field::content_type, type);
        res.content_length(size);
        return finish(std::move(res), keep_alive);
    }
    http::response<http::file_body> res{std::piecewise_construct, std::make_tuple(std::move(body)),
                                        std::make_tuple(http::status::ok, req.version())};
    res.set(http::field::content_type, type);
    res.set(http::field::cache_control, "no-cache");
    res.set("X-Content-Type-Options", "nosniff");
    res.content_length(size);
    finish(std::move(res), keep_alive);
}

void http_session::add_cors(http::response_header<>& h) {
    h.set(http::field::server, "vismo-service");
    // The Server header goes on every response, but CORS headers only when the request's origin
    // was allowed. Vary tells caches that the answer depends on Origin.
    if (cors_origin_.empty()) return;
    h.set(http::field::access_control_allow_origin, cors_origin_);
    h.set(http::field::access_control_allow_credentials, "true");
    h.set(http::field::vary, "Origin");
}

void http_session::send_json(unsigned status, std::string body, bool keep_alive) {
    // The version 11 means HTTP/1.1, and prepare_payload sets Content-Length from the body.
    http::response<http::string_body> res{static_cast<http::status>(status), 11};
    res.set(http::field::content_type, "application/json");
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(body);
    res.prepare_payload();
    finish(std::move(res), keep_alive);
}

void http_session::send_error(unsigned status, std::string_view code, std::string_view error, bool keep_alive) {
    json::Object o;
    o.set("code", code);
    o.set("error", error);
    // Error bodies have the shape {"code": ..., "error": ...}.
    send_json(status, json::serialize(json::Value(std::move(o))), keep_alive);
}

template <class Body>
void http_session::finish(http::response<Body>&& res, bool keep_alive) {
    add_cors(res.base());
    res.keep_alive(keep_alive);
    // The response moves to the heap and is kept in response_ so that it outlives the asynchronous
    // write.
    auto sp = std::make_shared<http::response<Body>>(std::move(res));
    response_ = sp;
    // The write uses the upload timeout because a response may be a large media file.
    stream_.expires_after(std::chrono::seconds(state_->config().upload_timeout_seconds));
    http::async_write(stream_, *sp,
                      beast::bind_front_handler(&http_session::on_write, shared_from_this(), !keep_alive));
}

void http_session::on_write(bool close, beast::error_code ec, std::size_t) {
    response_.reset();
    if (ec) return fail(ec, "write");
    // After a closing response only the sending side is shut down, and drain reads until the
    // client closes.
    if (close) {
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        drain();
        return;
    }
    do_read();
}

void http_session::drain() {
    // Read and discard what the client still sends (the rest of a refused
    // upload) so that it sees the answer instead of a reset connection.
    if (drained_ > state_->config().max_media_bytes) return;
    // Each read gets its own 5-second timer, so a silent client ends the drain quickly.
    stream_.expires_after(std::chrono::seconds(5));
    // The scratch buffer is allocated on the first drain and reused for every later read.
    if (!scratch_) scratch_ = std::make_unique<char[]>(kScratch);
    stream_.async_read_some(net::buffer(scratch_.get(), kScratch),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                if (ec) return;
                                self->drained_ += n;
                                self->drain();
                            });
}

}  // namespace vismo
