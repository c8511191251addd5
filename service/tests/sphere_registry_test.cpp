/*
 * Tests SphereRegistry through the Outbox each call returns: a list of texts, each addressed to a
 * connection id. The SphereTest fixture builds a registry with short timers and a predicate that
 * treats only alice and carol as having an accepted chat. open_with_alice_and_bob creates sphere
 * "s1" and joins two members, saving the tokens and token hashes that later calls must present.
 * The tests then cover relaying, calls, every way a sphere ends, the expiry warning, refused joins
 * and creation limits.
 */
#include "sphere_registry.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace vismo;

namespace {

// Mallory never becomes a member; she stands for an outsider in the refusal checks.
constexpr ConnectionId kAlice = 1, kBob = 2, kCarol = 3, kMallory = 4;

// std::get throws if the text does not parse, so this is only fed valid JSON.
json::Value msg(const std::string& text) { return std::get<json::Value>(json::parse(text)); }

// The messages of an outbox, parsed, per recipient.
std::multimap<ConnectionId, json::Value> by_recipient(const Outbox& out) {
    // A multimap, because one recipient may receive several messages; entries with the same key
    // stay in insertion order.
    std::multimap<ConnectionId, json::Value> m;
    for (const auto& o : out) m.emplace(o.to, msg(*o.text));
    return m;
}

// Returns the type of the first message addressed to that connection, or "" if none is.
std::string type_for(const Outbox& out, ConnectionId to) {
    for (const auto& o : out)
        if (o.to == to) return *msg(*o.text).string_member("type");
    return "";
}

// Gives "" for a member that is absent or not a string, so checks can compare without a null test.
std::string str(const json::Value& v, const char* key) {
    const std::string* s = v.string_member(key);
    return s ? *s : std::string();
}

class SphereTest : public ::testing::Test {
public:
    // With these timers, tick warns 120000 ms before the 600000 ms lifetime ends and drops a
    // member silent for more than 30000 ms.
    SphereSettings settings() {
        SphereSettings s;
        s.lifetime_ms = 600000;
        s.warning_ms = 120000;
        s.heartbeat_timeout_ms = 30000;
        return s;
    }
    // Only the alice and carol pair, in either order, counts as an accepted chat; this is what
    // later lets Carol join by name while Mallory cannot.
    SphereRegistry reg{settings(), [](const std::string& a, const std::string& b) {
                           return (a == "alice" && b == "carol") || (a == "carol" && b == "alice");
                       }};
    // Filled by open_with_alice_and_bob for use by the test bodies.
    std::string my_token, invite1, invite2, alice_hash, bob_hash;
    std::int64_t t0 = 1000000;

    // Alice creates "s1" and enters it; Bob joins with the first invitation.
    void open_with_alice_and_bob() {
        // The creator is told its own token plus two invitation tokens; the sphere stays "waiting"
        // until a second member is in.
        auto created = by_recipient(reg.create(kAlice, "Alice", msg(R"({"type":"sphere_create","sphere_id":"s1","theme":"green","name":"Team"})"), t0));
        const json::Value& c = created.find(kAlice)->second;
        ASSERT_EQ(str(c, "type"), "sphere_created");
        my_token = str(c, "my_token");
        const auto& invites = c.member("invite_tokens")->as_array();
        ASSERT_EQ(invites.size(), 2u);
        invite1 = invites[0].as_string();
        invite2 = invites[1].as_string();
        EXPECT_EQ(str(*c.member("sphere"), "status"), "waiting");
        EXPECT_EQ(str(*c.member("sphere"), "creator"), "Alice");

        // Creating a sphere does not make Alice a member; she joins with her own token. The
        // 64-character token_hash returned here is what later requests present to prove
        // membership.
        auto a = by_recipient(reg.join_token(kAlice, "Alice", msg(R"({"sphere_id":"s1","token":")" + my_token + "\"}"), t0));
        alice_hash = str(a.find(kAlice)->second, "token_hash");
        EXPECT_EQ(alice_hash.size(), 64u);
        // Bob's join moves the sphere to "active" and tells Alice, with a connected count of 2.
        auto b = reg.join_token(kBob, "Bob", msg(R"({"sphere_id":"s1","token":")" + invite1 + "\"}"), t0);
        auto bm = by_recipient(b);
        const json::Value& joined = bm.find(kBob)->second;
        bob_hash = str(joined, "token_hash");
        EXPECT_EQ(str(*joined.member("sphere"), "status"), "active");
        const json::Value& told = bm.find(kAlice)->second;
        EXPECT_EQ(str(told, "type"), "sphere_token_joined");
        EXPECT_EQ(told.member("connected_count")->as_integer(), 2);
        EXPECT_EQ(str(told, "status"), "active");
    }
};

}  // namespace

TEST_F(SphereTest, MessagesFanOutToOthersWithTheServiceNamedSenderAndAreAcked) {
    open_with_alice_and_bob();
    // The request claims from_nickname "Alice", but the relayed copy says "Bob": the registry uses
    // the name passed with the connection.
    auto out = by_recipient(reg.message(kBob, "Bob", msg(R"({"type":"sphere_message","sphere_id":"s1","token_hash":")" + bob_hash +
                                                          R"(","msg_id":"smsg_1","ciphertext":"AAAA","counter":1,"from_nickname":"Alice"})")));
    ASSERT_EQ(out.count(kAlice), 1u);
    const json::Value& relayed = out.find(kAlice)->second;
    EXPECT_EQ(str(relayed, "from_nickname"), "Bob") << "the sender cannot claim another name";
    EXPECT_EQ(str(relayed, "ciphertext"), "AAAA");
    const json::Value& ack = out.find(kBob)->second;
    EXPECT_EQ(str(ack, "type"), "sphere_message_ack");
    EXPECT_EQ(str(ack, "msg_id"), "smsg_1");

    // Someone else's token hash, or none, sends nothing to the members.
    for (const std::string& hash : {alice_hash, std::string("nope")}) {
        auto refused = reg.message(kBob, "Bob", msg(R"({"sphere_id":"s1","token_hash":")" + hash + R"(","msg_id":"x"})"));
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].to, kBob);
        EXPECT_EQ(type_for(refused, kBob), "error");
    }
}

TEST_F(SphereTest, CallAnnouncementsGoToOthersAndSignalsToTheNamedMember) {
    open_with_alice_and_bob();
    // Carol takes the second invitation, making three members.
    reg.join_token(kCarol, "Carol", msg(R"({"sphere_id":"s1","token":")" + invite2 + "\"}"), t0);
    auto start = reg.call_announce(kAlice, "Alice", msg(R"({"type":"sphere_call_start","sphere_id":"s1","caller":"Alice"})"));
    std::set<ConnectionId> to;
    for (const auto& o : start) to.insert(o.to);
    // The announcement reaches every member except the caller.
    EXPECT_EQ(to, (std::set<ConnectionId>{kBob, kCarol}));

    // The lowercase "carol" in to_nickname reaches the connection that joined as "Carol", and only
    // that connection.
    auto offer = by_recipient(reg.call_signal(kAlice, "Alice", msg(R"({"type":"sphere_call_offer","sphere_id":"s1","to_nickname":"carol","offer":{"type":"offer","sdp":"v=0"}})")));
    ASSERT_EQ(offer.size(), 1u);
    EXPECT_EQ(offer.begin()->first, kCarol);
    EXPECT_EQ(str(offer.begin()->second, "from_nickname"), "Alice");

    // A non-member can neither announce nor signal.
    EXPECT_TRUE(reg.call_announce(kMallory, "Mallory", msg(R"({"sphere_id":"s1"})")).empty());
    EXPECT_TRUE(reg.call_signal(kMallory, "Mallory", msg(R"({"sphere_id":"s1","to_nickname":"bob"})")).empty());
}

TEST_F(SphereTest, EachEndingDestroysTheSphereForEveryMemberWithItsReason) {
    struct Case {
        const char* name;
        std::function<Outbox(SphereTest&)> act;
        const char* reason;
    };
    // "beacon" passes connection 0, so a leave works from the token hash alone. "replay" reuses
    // invite1, which Bob already spent. In "silence", Alice beats at t0+20000 but Bob has been
    // quiet since t0, so at t0+30001 he is past the 30000 ms timeout. In "expiry", both members
    // beat every 10000 ms until tick removes the sphere, by t0+600000 at the latest.
    const Case cases[] = {
        {"leave", [](SphereTest& t) { return t.reg.leave(kBob, msg(R"({"sphere_id":"s1","token_hash":")" + t.bob_hash + "\"}")); }, "user_left"},
        {"beacon", [](SphereTest& t) { return t.reg.leave(0, msg(R"({"sphere_id":"s1","token_hash":")" + t.bob_hash + "\"}")); }, "user_left"},
        {"disconnect", [](SphereTest& t) { return t.reg.disconnected(kBob); }, "user_disconnected"},
        {"replay", [](SphereTest& t) { return t.reg.join_token(kMallory, "Mallory", msg(R"({"sphere_id":"s1","token":")" + t.invite1 + "\"}"), t.t0); }, "token_replay_attack"},
        {"silence", [](SphereTest& t) {
             t.reg.heartbeat(kAlice, msg(R"({"sphere_id":"s1","token_hash":")" + t.alice_hash + "\"}"), t.t0 + 20000);
             return t.reg.tick(t.t0 + 30001);
         }, "heartbeat_timeout"},
        {"expiry", [](SphereTest& t) {
             for (std::int64_t at = t.t0; at <= t.t0 + 600000; at += 10000) {
                 for (auto [c, h] : {std::pair{kAlice, t.alice_hash}, std::pair{kBob, t.bob_hash}})
                     t.reg.heartbeat(c, msg(R"({"sphere_id":"s1","token_hash":")" + h + "\"}"), at);
                 auto out = t.reg.tick(at);
                 if (!t.reg.exists("s1")) return out;
             }
             return Outbox{};
         }, "expired"},
    };
    for (const auto& c : cases) {
        // Fresh registry for each case; no case joins by name, so the chat predicate can be empty.
        reg = SphereRegistry(settings(), {});
        open_with_alice_and_bob();
        auto out = c.act(*this);
        EXPECT_FALSE(reg.exists("s1")) << c.name;
        std::set<ConnectionId> told;
        for (const auto& o : out) {
            auto m = msg(*o.text);
            // Other messages, such as acks, are skipped; only the destruction notices are checked.
            if (str(m, "type") != "sphere_destroyed") continue;
            EXPECT_EQ(str(m, "reason"), c.reason) << c.name;
            told.insert(o.to);
        }
        EXPECT_TRUE(told.count(kAlice)) << c.name;
        // A disconnected Bob has no socket to notify, so his notice is only required in the other
        // cases.
        if (std::string(c.name) != "disconnect") {
            EXPECT_TRUE(told.count(kBob)) << c.name;
        }
        EXPECT_FALSE(told.count(kMallory)) << c.name << ": the intruder is not a member";
    }
}

TEST_F(SphereTest, WarnsOnceBeforeExpiry) {
    open_with_alice_and_bob();
    auto beat = [&](std::int64_t at) {
        reg.heartbeat(kAlice, msg(R"({"sphere_id":"s1","token_hash":")" + alice_hash + "\"}"), at);
        reg.heartbeat(kBob, msg(R"({"sphere_id":"s1","token_hash":")" + bob_hash + "\"}"), at);
    };
    // At t0+470000, 130000 ms remain, which is more than the 120000 ms warning, so there is no
    // output yet.
    beat(t0 + 470000);
    EXPECT_TRUE(reg.tick(t0 + 470000).empty());
    beat(t0 + 480000);
    // At t0+480000, exactly 120000 ms remain: both members are warned, with 120 seconds.
    auto warn = by_recipient(reg.tick(t0 + 480000));
    ASSERT_EQ(warn.size(), 2u);
    EXPECT_EQ(str(warn.begin()->second, "type"), "sphere_expiring");
    EXPECT_EQ(warn.begin()->second.member("remaining_seconds")->as_integer(), 120);
    beat(t0 + 490000);
    // The warning has already been sent, so the next tick is silent again.
    EXPECT_TRUE(reg.tick(t0 + 490000).empty());
}

TEST_F(SphereTest, RefusesBadJoinsWithoutHarm) {
    open_with_alice_and_bob();
    // A guessed token, an unknown sphere and a missing token each get one error to the sender. The
    // sphere survives, so a wrong guess is not treated as a replay.
    const std::pair<ConnectionId, std::string> refused[] = {
        {kMallory, R"({"sphere_id":"s1","token":"guess"})"},
        {kMallory, R"({"sphere_id":"nope","token":"x"})"},
        {kMallory, R"({"sphere_id":"s1"})"},
    };
    for (const auto& [conn, m] : refused) {
        auto out = by_recipient(reg.join_token(conn, "Mallory", msg(m), t0));
        ASSERT_EQ(out.size(), 1u) << m;
        EXPECT_FALSE(str(out.begin()->second, "error").empty()) << m;
        EXPECT_TRUE(reg.exists("s1"));
    }
    // A name-based join needs an accepted chat with a member.
    EXPECT_EQ(str(by_recipient(reg.join(kMallory, "Mallory", msg(R"({"sphere_id":"s1"})"), t0)).begin()->second, "error"),
              "Not invited");
    // Carol's accepted chat with Alice lets her in without a token, and Alice is told.
    auto carol = by_recipient(reg.join(kCarol, "Carol", msg(R"({"sphere_id":"s1"})"), t0));
    EXPECT_EQ(str(carol.find(kCarol)->second, "type"), "sphere_joined");
    EXPECT_EQ(str(carol.find(kAlice)->second, "type"), "sphere_member_joined");
    // Carol used up the last invitation: its token now counts as replayed.
    auto late = reg.join_token(kMallory, "Mallory", msg(R"({"sphere_id":"s1","token":")" + invite2 + "\"}"), t0);
    // Destruction also reaches Carol, even though she joined by name.
    EXPECT_FALSE(reg.exists("s1"));
    EXPECT_EQ(type_for(late, kCarol), "sphere_destroyed");
}

TEST_F(SphereTest, CreationChecksIdsAndLimits) {
    // Missing, empty, slash-containing and non-string ids are each refused with an error.
    const std::string bad_ids[] = {R"({})", R"({"sphere_id":""})", R"({"sphere_id":"a/b"})", R"({"sphere_id":7})"};
    for (const auto& m : bad_ids)
        EXPECT_FALSE(str(by_recipient(reg.create(kAlice, "Alice", msg(m), t0)).begin()->second, "error").empty()) << m;
    reg.create(kAlice, "Alice", msg(R"({"sphere_id":"dup"})"), t0);
    EXPECT_EQ(str(by_recipient(reg.create(kBob, "Bob", msg(R"({"sphere_id":"dup"})"), t0)).begin()->second, "error"),
              "Sphere already exists");
    // Together with "dup", these three creates leave four spheres opened by Alice, so the next
    // create is refused.
    for (int i = 0; i < 3; ++i) reg.create(kAlice, "Alice", msg(R"({"sphere_id":"more)" + std::to_string(i) + "\"}"), t0);
    EXPECT_EQ(str(by_recipient(reg.create(kAlice, "Alice", msg(R"({"sphere_id":"five"})"), t0)).begin()->second, "error"),
              "Too many open spheres");
}
