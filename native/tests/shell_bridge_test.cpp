// The shell's bridge and link rules without a web view: requests in, replies
// out, async commands hopping back to the main thread.
#include "core/greet_command.h"
#include "shell/app_context.h"
#include "shell/bridge.h"
#include "shell/external_opener.h"
#include "shell/shell_page.h"

#include "asset_index.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>

namespace vismo {
namespace {

// Creates one QCoreApplication per process on first use. argc and argv are static because Qt
// requires them to stay valid for the application's lifetime.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "vismo_shell_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Allows only these four schemes and is shared by every test.
const ExternalOpener& opener() {
    static const ExternalOpener instance({"http", "https", "mailto", "tel"});
    return instance;
}

class BridgeTest : public ::testing::Test {
protected:
    // Makes sure the application exists before any Qt object. It then registers greet, an async
    // slow_echo that records its thread and sleeps 50 ms, and a sync command that throws. Every
    // reply is parsed and kept together with the thread it arrived on.
    BridgeTest() {
        app();
        registerGreetCommand(commands_);
        commands_.add({QStringLiteral("slow_echo"), CommandMode::Async,
                       {{QStringLiteral("text"), ArgType::String, ArgPresence::Required}},
                       [this](const QJsonObject& args) {
                           workerThread_ = QThread::currentThread();
                           QThread::msleep(50);
                           return CommandResult::success(args.value(QLatin1String("text")));
                       }});
        commands_.add({QStringLiteral("explode"), CommandMode::Sync, {}, [](const QJsonObject&) -> CommandResult {
                           // Checks that the bridge turns a thrown exception into the "command
                           // explode failed: boom" reply.
                           throw std::runtime_error("boom");
                       }});
        // commands_ is declared before bridge_, so the bridge is destroyed before the table it
        // refers to.
        bridge_ = std::make_unique<ShellBridge>(commands_, opener());
        QObject::connect(bridge_.get(), &ShellBridge::reply, [this](const QString& text) {
            replyThreads_.push_back(QThread::currentThread());
            replies_.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
        });
    }

    // Lets queued replies arrive; bounded.
    void waitForReplies(std::size_t count) {
        QElapsedTimer timer;
        timer.start();
        // Processes events in 20 ms slices until enough replies have arrived or 5 s have passed.
        while (replies_.size() < count && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    CommandTable commands_;
    std::unique_ptr<ShellBridge> bridge_;
    std::vector<QJsonObject> replies_;
    std::vector<QThread*> replyThreads_;
    // Written from the worker thread by slow_echo and read by the tests afterwards.
    QThread* workerThread_ = nullptr;
};

// The id is a double because JSON numbers come back as doubles when parsed.
QJsonObject ok(double id, QJsonValue value) {
    return {{"id", id}, {"ok", true}, {"value", value}};
}
QJsonObject err(double id, const char* error) {
    return {{"id", id}, {"ok", false}, {"error", QString::fromUtf8(error)}};
}

TEST_F(BridgeTest, AnswersEachRequestWithItsId) {
    // Special characters pass through greet unchanged. A non-string cmd gives an empty name in the
    // error text. Missing or null args are checked as if empty, so the required argument is
    // reported missing. An array of args is rejected as not an object.
    const std::pair<const char*, QJsonObject> cases[] = {
        {R"({"id":1,"cmd":"greet","args":{"name":"Ada"}})",
         ok(1, "Hello, Ada! You've been greeted from Vismo.")},
        {R"({"id":2,"cmd":"greet","args":{"name":"</script>\"'\u2028"}})",
         ok(2, QString::fromUtf8("Hello, </script>\"'\u2028! You've been greeted from Vismo."))},
        {R"({"id":3,"cmd":"nope","args":{}})", err(3, "unknown command: nope")},
        {R"({"id":4,"cmd":7})", err(4, "unknown command: ")},
        {R"({"id":5,"cmd":"greet"})", err(5, "missing required argument `name` for command greet")},
        {R"({"id":6,"cmd":"greet","args":null})", err(6, "missing required argument `name` for command greet")},
        {R"({"id":7,"cmd":"greet","args":["Ada"]})", err(7, "invalid arguments for command greet: expected an object")},
        {R"({"id":8,"cmd":"greet","args":{"name":true}})",
         err(8, "invalid type for argument `name` of command greet: expected a string, got a boolean")},
        {R"({"id":9,"cmd":"explode","args":{}})", err(9, "command explode failed: boom")},
    };
    for (const auto& [request, want] : cases) {
        SCOPED_TRACE(request);
        replies_.clear();
        bridge_->invoke(QString::fromUtf8(request));
        // Sync commands answer before invoke returns.
        ASSERT_EQ(replies_.size(), 1u);
        EXPECT_EQ(replies_[0], want);
    }
}

TEST_F(BridgeTest, DropsRequestsWithoutAnId) {
    // Input that is empty, not a JSON object, has no id or has a string id gets no reply from any
    // of the three entry points.
    for (const char* request : {"", "not json", "[1,2]", R"({"cmd":"greet","args":{"name":"x"}})",
                                R"({"id":"1","cmd":"greet","args":{"name":"x"}})"}) {
        bridge_->invoke(QString::fromUtf8(request));
        bridge_->openExternal(QString::fromUtf8(request));
        bridge_->startDragging(QString::fromUtf8(request));
    }
    // Gives any queued reply one chance to arrive before asserting there are none.
    QCoreApplication::processEvents();
    EXPECT_TRUE(replies_.empty());
}

TEST_F(BridgeTest, AsyncCommandsRunOnAWorkerAndReplyOnTheMainThread) {
    bridge_->invoke(QStringLiteral(R"({"id":10,"cmd":"slow_echo","args":{"text":"first"}})"));
    bridge_->invoke(QStringLiteral(R"({"id":11,"cmd":"greet","args":{"name":"meanwhile"}})"));
    // The sync command was not held up by the async one.
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_EQ(replies_[0].value("id").toDouble(), 11);
    waitForReplies(2);
    ASSERT_EQ(replies_.size(), 2u);
    EXPECT_EQ(replies_[1], ok(10, "first"));
    ASSERT_NE(workerThread_, nullptr);
    // The handler ran off the main thread, yet every reply was emitted on it.
    EXPECT_NE(workerThread_, app().thread());
    for (QThread* t : replyThreads_)
        EXPECT_EQ(t, app().thread());
}

TEST_F(BridgeTest, DestroyingTheBridgeWaitsForRunningCommands) {
    bridge_->invoke(QStringLiteral(R"({"id":12,"cmd":"slow_echo","args":{"text":"late"}})"));
    bridge_.reset();  // must neither crash nor leave the worker touching a dead bridge
    QCoreApplication::processEvents();
    // Once reset returns the handler has already started, so workerThread_ is set.
    EXPECT_NE(workerThread_, nullptr);
}

TEST_F(BridgeTest, OpenExternalRefusesWhatTheOpenerMayNotOpen) {
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "vismo://localhost/index.html",
                            "https://", "ftp://example.org/", "relative/path", ""}) {
        SCOPED_TRACE(url);
        replies_.clear();
        QJsonObject request{{"id", 20}, {"url", QString::fromUtf8(url)}};
        bridge_->openExternal(QString::fromUtf8(QJsonDocument(request).toJson()));
        ASSERT_EQ(replies_.size(), 1u);
        EXPECT_EQ(replies_[0], err(20, "the external link opener refuses this URL"));
    }
}

TEST(ExternalOpener, AllowsOnlyItsSchemes) {
    // Scheme matching ignores case; https without a host and text with no scheme are refused.
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/a?b#c", true}, {"http://example.org", true},   {"mailto:a@example.org", true},
        {"tel:+390612345678", true},         {"HTTPS://EXAMPLE.ORG/", true}, {"https:///path-only", false},
        {"file:///etc/passwd", false},       {"javascript:alert(1)", false}, {"data:text/html,x", false},
        {"vismo://localhost/", false},       {"smb://host/share", false},    {"example.org", false},
    };
    for (const auto& [url, want] : cases)
        EXPECT_EQ(opener().allows(QUrl(QString::fromUtf8(url))), want) << url;
}

TEST(ShellPage, RecognisesOnlyTheApplicationsOwnOrigin) {
    // Requires the vismo scheme, the host exactly "localhost", no port and no user info.
    const std::pair<const char*, bool> cases[] = {
        {"vismo://localhost/index.html", true}, {"vismo://localhost", true},
        {"vismo://localhost:8080/", false},     {"vismo://evil/index.html", false},
        {"vismo://user@localhost/", false},     {"https://localhost/", false},
        {"vismo://localhost.evil.org/", false},
    };
    for (const auto& [url, want] : cases)
        EXPECT_EQ(isAppUrl(QUrl(QString::fromUtf8(url))), want) << url;
}

TEST(AppContext, NeedsTheStartPageInTheStore) {
    // Two stores, only one of which holds the start page /index.html.
    auto withStart = assetgen::OwnedAssetStore::build({{"/index.html", assetgen::compressBrotli("<p>")}});
    auto without = assetgen::OwnedAssetStore::build({{"/other.html", assetgen::compressBrotli("<p>")}});
    // The context has one "main" window with a fixed title and minimum size, and points at the
    // very store it was built from.
    const AppContext context = buildContext(withStart->store());
    ASSERT_EQ(context.windows.size(), 1u);
    EXPECT_EQ(context.windows[0].label, "main");
    EXPECT_EQ(context.windows[0].title, "Vismo - Encrypted Chat");
    EXPECT_EQ(context.windows[0].minimumInnerSize, QSize(800, 700));
    EXPECT_EQ(context.assets, &withStart->store());
    // Without /index.html in the store, buildContext throws runtime_error.
    EXPECT_THROW((void)buildContext(without->store()), std::runtime_error);
}

}  // namespace
}  // namespace vismo
