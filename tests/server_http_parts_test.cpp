// The pieces of the service's HTTP layer that decide on bytes alone, driven in-process: route
// patterns, the request-head scanner, target decoding and the site an absolute target names, the
// request log's escaping, the key by which per-address limits count a client, the names a
// request's Host may give, and the reading of JSON bodies.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "body_pace.hpp"
#include "body_slots.hpp"
#include "head_scanner.hpp"
#include "host_names.hpp"
#include "http_connection.hpp"
#include "http_message.hpp"
#include "json_body.hpp"
#include "rate_limit.hpp"
#include "request_head.hpp"
#include "router.hpp"

using namespace orvix_service;

// An empty vector and none mean different things here: "/credits" matches with nothing captured,
// while "/credits/" does not match. A pattern has to cover the whole path, {rest} may span slashes
// but not be empty, and a {segment} is non-empty and stops at a slash.
TEST(ServiceHttpParts, RoutePatternsTakeWhatTheServicesRegexesTook) {
    struct Case {
        const char* pattern;
        std::string path;
        std::optional<std::vector<std::string>> captures;  // none: no match
    };
    // Exactly 16 characters, the shortest {id} the cases accept, with upper and lower case, a
    // dash, an underscore and digits in it. The cases around it pin the bounds: 15 and 129
    // characters are refused, 128 is taken.
    const std::string id16 = "AbCdEfGhIjKl-_09";
    const Case cases[] = {
        {"/credits", "/credits", std::vector<std::string>{}},
        {"/credits", "/credits/", std::nullopt},
        {"/credits", "//credits", std::nullopt},
        {"/credits", "/credit", std::nullopt},
        {"/files/{rest}", "/files/frames/a.png", std::vector<std::string>{"frames/a.png"}},
        {"/files/{rest}", "/files/a//b/", std::vector<std::string>{"a//b/"}},
        {"/files/{rest}", "/files/", std::nullopt},
        {"/files/{rest}", "/files", std::nullopt},
        {"/files/{rest}", "/filesx/a", std::nullopt},
        {"/update/{segment}/{segment}/{segment}", "/update/linux/x86_64/1.0.2",
         std::vector<std::string>{"linux", "x86_64", "1.0.2"}},
        {"/update/{segment}/{segment}/{segment}", "/update/linux/x86_64", std::nullopt},
        {"/update/{segment}/{segment}/{segment}", "/update/linux/x86_64/1.0.2/", std::nullopt},
        {"/update/{segment}/{segment}/{segment}", "/update//x86_64/1.0.2", std::nullopt},
        {"/checkout/{id}", "/checkout/" + id16, std::vector<std::string>{id16}},
        {"/checkout/{id}", "/checkout/" + std::string(128, 'a'), std::vector<std::string>{std::string(128, 'a')}},
        {"/checkout/{id}", "/checkout/" + std::string(15, 'a'), std::nullopt},
        {"/checkout/{id}", "/checkout/" + std::string(129, 'a'), std::nullopt},
        {"/checkout/{id}", "/checkout/" + std::string(15, 'a') + ".", std::nullopt},
        {"/checkout/{id}/pay", "/checkout/" + id16 + "/pay", std::vector<std::string>{id16}},
        {"/checkout/{id}/pay", "/checkout/" + id16 + "/cancel", std::nullopt},
        {"/checkout/{id}/pay", "/checkout/" + id16, std::nullopt},
        // A path far longer than any stack would take, had matching recursed once per character.
        {"/files/{rest}", "/files/" + std::string(1 << 20, 'x'), std::vector<std::string>{std::string(1 << 20, 'x')}},
        {"/update/{segment}/{segment}/{segment}", "/update/" + std::string(1 << 20, 'x'), std::nullopt},
    };
    for (const auto& c : cases) {
        // The path is cut to 80 characters because two of the cases are over a megabyte long and
        // would flood the trace of a failure.
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.path.substr(0, 80));
        PathCaptures captures;
        const bool matched = PathPattern(c.pattern).match(c.path, &captures);
        // This has to be an ASSERT: past it, a match implies that c.captures has a value, and the
        // lines below dereference it without asking again.
        ASSERT_EQ(matched, c.captures.has_value());
        if (!matched) continue;
        // The captures are laid out as a regex match is: entry 0 is the whole path and the
        // pattern's own captures start at 1. "/checkout/{id}/pay" therefore gives two entries for
        // its one placeholder.
        ASSERT_EQ(captures.size(), c.captures->size() + 1);
        EXPECT_EQ(captures[0].str(), c.path);
        for (size_t i = 0; i < c.captures->size(); ++i) EXPECT_EQ(captures[i + 1].str(), (*c.captures)[i]);
    }
}

TEST(ServiceHttpParts, TheRouterHandsAHandlerItsCapturesAndTakesHeadForGet) {
    Router router;
    std::vector<std::string> seen;
    // The handler copies its captures out as strings, so the check at the end does not depend on
    // how long the request's matches stay valid.
    router.get("/update/{segment}/{segment}/{segment}", [&](const Request& req, Response&) {
        seen = {req.matches[1].str(), req.matches[2].str(), req.matches[3].str()};
    });
    router.post("/credits/checkout", [](const Request&, Response&) {});
    // Both paths are registered, but under the other method. find() answers null for that just as
    // it would for an unknown path, so a caller cannot tell the two apart from its result.
    EXPECT_EQ(router.find("POST", "/update/a/b/c"), nullptr);
    EXPECT_EQ(router.find("GET", "/credits/checkout"), nullptr);
    // No HEAD route was registered, so a result here can only be the GET route standing in for it.
    const Route* route = router.find("HEAD", "/update/linux/x86_64/1.0.2");
    ASSERT_NE(route, nullptr);
    Request req;
    req.path = "/update/linux/x86_64/1.0.2";
    Response res;
    // The test sets nothing but the path on the request. The matches that the handler reads are
    // therefore filled in on the way through handle(), not by find().
    router.handle(*route, req, res);
    EXPECT_EQ(seen, (std::vector<std::string>{"linux", "x86_64", "1.0.2"}));
}

// Parts of a shared amount taken by named callers, and what each got.
class Takers {
public:
    // The three numbers are the whole amount, the share one named sender may hold, and the share
    // of the bodies sent under an empty name taken together. The last defaults to 0, which sets no
    // such limit.
    Takers(std::uint64_t total, std::uint64_t per_sender, std::uint64_t anonymous = 0)
        : slots_(total, per_sender, anonymous) {}
    // Those still waiting leave first: the parts held go back as the map of them goes, and must
    // not be handed to a caller here on the way.
    ~Takers() {
        // Members are destroyed in reverse order, so order_ is gone before held_ gives its parts
        // back. A waiter granted at that point would have its callback push into a dead vector.
        // Callers that are not waiting are told to leave as well, and the false they get is
        // ignored.
        for (const auto& [name, id] : names_) slots_.leave(id.c_str());
    }

    // True when the part was the caller's at once. `keeps`: false for a caller that is gone by the
    // time its part comes, and so drops it.
    bool take(const std::string& name, std::uint64_t amount, const std::string& sender = "", bool keeps = true) {
        // A caller is identified by the address of its string in names_. Map nodes do not move,
        // and emplace() hands back the existing entry for a known name, so a later leave() passes
        // the same pointer that take() did. The callback copies the name because it may run long
        // after take() has returned.
        auto hold = slots_.take(names_.emplace(name, name).first->second.c_str(), amount, sender,
                                [this, name, keeps](BodySlots::Hold granted) {
                                    // The grant is noted even when the caller does not keep it.
                                    // With `keeps` false the hold dies with the parameter, which
                                    // returns the part and lets the next waiter be granted; that
                                    // is how "gone" comes before "next" in the order.
                                    order_.push_back(name);
                                    if (keeps) held_[name] = std::move(granted);
                                });
        // An empty hold means the caller was queued. Its part then arrives through the callback,
        // and held_ has no entry for it until that happens.
        if (!hold) return false;
        held_[name] = std::move(hold);
        return true;
    }
    // Taken out of the map before it goes back: handing it on may grant another caller here.
    void drop(const std::string& name) { auto hold = held_.extract(name); }
    // True only while the caller is still waiting, so a second call for the same name gives false.
    // The name must have gone through take() before, or at() throws.
    bool leave(const std::string& name) { return slots_.leave(names_.at(name).c_str()); }
    // Who was granted a part after waiting, in order, since the last call.
    std::vector<std::string> granted() { return std::exchange(order_, {}); }

    // The caller's body is being read at `pace`; when told to give way, it is noted.
    void reading(const std::string& name, const BodyPace& pace) {
        // The callback only records the name and does not release the part, so a test can look at
        // the state between being told and letting go, and then call drop() itself. at() throws
        // for a caller that holds nothing.
        held_.at(name).reading(pace, [this, name] { gave_way_.push_back(name); });
    }
    // Gives the number of holders told to give way by this call; their names are collected through
    // the callbacks set in reading().
    size_t make_way(BodyPace::Clock::time_point now, std::uint64_t floor) { return slots_.make_way(now, floor); }
    // Who was told to give way, in order, since the last call.
    std::vector<std::string> gave_way() { return std::exchange(gave_way_, {}); }

private:
    // Declared first so that it is destroyed last: the holds in held_ give their parts back to it
    // as they go.
    BodySlots slots_;
    std::map<std::string, std::string> names_;  // a stable address for each caller
    std::map<std::string, BodySlots::Hold> held_;
    std::vector<std::string> order_;
    std::vector<std::string> gave_way_;
};

TEST(ServiceHttpParts, BodySlotsGoInOrderWithoutLettingAnySenderKeepEveryoneOut) {
    using Names = std::vector<std::string>;
    {
        SCOPED_TRACE("a large part is not passed by smaller ones, and goes first once there is room");
        Takers room(10, 0);
        EXPECT_TRUE(room.take("a", 6));
        // With 6 of 10 taken, 4 are free. The large part needs 6 and waits, and the small one
        // waits behind it although its 2 would fit; otherwise a stream of small bodies could keep
        // a large one out for good.
        EXPECT_FALSE(room.take("large", 6));
        EXPECT_FALSE(room.take("small", 2));
        room.drop("a");
        EXPECT_EQ(room.granted(), (Names{"large", "small"}));
        // 25 is cut down to the whole of 10, so the request can be met at all. It needs every part
        // back: after "large" is dropped, "small" still holds 2 and the wait goes on.
        EXPECT_FALSE(room.take("whole", 25)) << "more than the whole waits for the whole";
        room.drop("large");
        room.drop("small");
        EXPECT_EQ(room.granted(), (Names{"whole"}));
    }
    {
        SCOPED_TRACE("a sender past its share waits behind other senders");
        Takers turns(2, 1);
        EXPECT_TRUE(turns.take("a1", 1, "a"));
        // One of the two places is free, but "a" already holds its share of 1. That lets b1, which
        // comes later, take the free place ahead of a2.
        EXPECT_FALSE(turns.take("a2", 1, "a"));
        EXPECT_TRUE(turns.take("b1", 1, "b"));
        EXPECT_FALSE(turns.take("c1", 1, "c"));
        // The freed place passes over a2, first in line, because a1 is still held and "a" is still
        // at its share. Only dropping a1 makes a2 eligible.
        turns.drop("b1");
        EXPECT_EQ(turns.granted(), (Names{"c1"}));
        turns.drop("a1");
        EXPECT_EQ(turns.granted(), (Names{"a2"}));
        Takers anonymous(2, 1);
        EXPECT_TRUE(anonymous.take("n1", 1));
        EXPECT_TRUE(anonymous.take("n2", 1)) << "bodies of nobody in particular have no share unless given one";
    }
    {
        SCOPED_TRACE("a sender holding nothing takes a part larger than its share");
        Takers room(100, 25);
        // 60 is well over the share of 25, yet it is granted because "a" holds nothing at that
        // moment. Without this, a body larger than the share could not be taken at all.
        EXPECT_TRUE(room.take("a1", 60, "a"));
        // 40 are free, so only the share holds this back: "a" has 60 against 25. b1 fits both the
        // room and its own share and goes past.
        EXPECT_FALSE(room.take("a2", 1, "a"));
        EXPECT_TRUE(room.take("b1", 20, "b"));
        room.drop("a1");
        EXPECT_EQ(room.granted(), (Names{"a2"}));
    }
    {
        SCOPED_TRACE("a part dropped on its way, or left, goes to the next waiter");
        Takers turns(1, 0);
        EXPECT_TRUE(turns.take("holder", 1));
        EXPECT_FALSE(turns.take("gone", 1, "", false));
        EXPECT_FALSE(turns.take("left", 1));
        EXPECT_FALSE(turns.take("next", 1));
        EXPECT_TRUE(turns.leave("left"));
        EXPECT_FALSE(turns.leave("left"));
        // One drop leads to two grants: "gone" gets the part and lets it fall at once, and "next"
        // gets it after that. "left" took itself out of the queue and is not called.
        turns.drop("holder");
        EXPECT_EQ(turns.granted(), (Names{"gone", "next"}));
    }
    {
        SCOPED_TRACE("room that frees goes to an account's body before an earlier one of nobody");
        Takers room(100, 0);
        EXPECT_TRUE(room.take("n1", 60));
        EXPECT_FALSE(room.take("n2", 60));
        EXPECT_FALSE(room.take("a1", 45, "a"));
        // All 100 are free now. a1 takes 45 although n2 asked earlier, and the 55 that remain are
        // too few for the 60 of n2, which goes on waiting.
        room.drop("n1");
        EXPECT_EQ(room.granted(), (Names{"a1"}));
        // 10 would fit into the 55 that are free, but n2 stands ahead among the bodies of nobody
        // and may not be passed by one of its own kind.
        EXPECT_FALSE(room.take("n3", 10)) << "a body of nobody passed one first in line";
        room.drop("a1");
        EXPECT_EQ(room.granted(), (Names{"n2", "n3"}));
    }
    {
        SCOPED_TRACE("bodies of nobody hold their share together, and an account's body takes the rest");
        Takers room(100, 50, 30);
        EXPECT_TRUE(room.take("n1", 20));
        // 80 are free, but 20 and 15 make 35, over the 30 that bodies of nobody may hold together.
        // The account bodies that follow fill the rest: 20 + 50 + 30 = 100, so even c1 with its 1
        // has to wait.
        EXPECT_FALSE(room.take("n2", 15));
        EXPECT_TRUE(room.take("a1", 50, "a"));
        EXPECT_TRUE(room.take("b1", 30, "b"));
        EXPECT_FALSE(room.take("c1", 1, "c"));
        // 20 come free. c1 goes first, as an account's body, and takes 1; n2 then fits both the 19
        // left and the share of 30, which is unused again.
        room.drop("n1");
        EXPECT_EQ(room.granted(), (Names{"c1", "n2"}));
    }
}

// A body's pace as the body queue sees it: bytes read at given moments.
TEST(ServiceHttpParts, ABodysPaceIsWhatItSentInTheLastWindow) {
    using namespace std::chrono_literals;
    using Clock = BodyPace::Clock;
    // Times are counted from a fixed point and passed in by hand, so nothing here sleeps or
    // depends on the machine's speed.
    const Clock::time_point start{};
    struct Read {
        std::chrono::milliseconds at;
        std::uint64_t bytes;
    };
    struct Case {
        const char* name;
        std::vector<Read> reads;
        std::chrono::milliseconds asked_at;
        std::optional<std::uint64_t> rate;  // bytes a second; none: not judged
        Clock::duration window = 2s;
    };
    // Spreads a rate over reads 100 ms apart, each with a tenth of a second's bytes; the end is
    // left out. 10'000 a second from 0 to 4000 ms gives 40 reads of 1'000, the last at 3900 ms.
    const auto steady = [](std::uint64_t per_second, std::chrono::milliseconds from, std::chrono::milliseconds to) {
        std::vector<Read> reads;
        for (auto at = from; at < to; at += 100ms) reads.push_back({at, per_second / 10});
        return reads;
    };
    const auto joined = [](std::vector<Read> first, const std::vector<Read>& then) {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    };
    // Worked through with the 2 s window: the fast start sends 50 MB at 0 ms, but asked at 6000 ms
    // only the reads since 4000 ms count, so 1'000 a second remain. The body that stops has its
    // last read at 900 ms, before the window that opens at 2000 ms, and comes to 0. With a window
    // of 4 ns, the last read at 3900 ms lies far outside it at 4000 ms.
    const Case cases[] = {
        {"a steady body", steady(10'000, 0ms, 4000ms), 4000ms, 10'000},
        {"a body read for less than the window is not judged yet", steady(0, 0ms, 1900ms), 1900ms, std::nullopt},
        {"a body that has sent nothing", {}, 2000ms, 0},
        {"a fast start buys no time once it is past", joined({{0ms, 50'000'000}}, steady(1'000, 0ms, 6000ms)), 6000ms,
         1'000},
        {"a body that stops sending", steady(1'000'000, 0ms, 1000ms), 4000ms, 0},
        {"a window of a few nanoseconds holds only what came within it", steady(10'000, 0ms, 4000ms), 4000ms, 0,
         std::chrono::nanoseconds(4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BodyPace pace(c.window);
        pace.begin(start);
        for (const auto& read : c.reads) pace.read(read.bytes, start + read.at);
        const auto rate = pace.rate(start + c.asked_at);
        ASSERT_EQ(rate.has_value(), c.rate.has_value());
        // The tolerance is 15 percent plus one byte: 1'501 either way for 10'000, and 1 for a rate
        // of 0, which so stays practically exact.
        if (c.rate) {
            // The window moves in steps: what it counts may begin up to a step early.
            EXPECT_NEAR(static_cast<double>(*rate), static_cast<double>(*c.rate), 0.15 * static_cast<double>(*c.rate) + 1);
        }
    }
    // One pace object goes through its states in order here: not begun, begun, ended, begun again.
    // No rate and a rate of 0 must stay apart, as only the second marks a body as slow.
    BodyPace pace(2s);
    EXPECT_FALSE(pace.rate(start + 10s)) << "a pace never begun";
    pace.begin(start);
    pace.end();
    EXPECT_FALSE(pace.rate(start + 10s)) << "a whole body is never slow";
    pace.begin(start + 10s);
    EXPECT_FALSE(pace.rate(start + 11s)) << "a new body starts afresh";
    // Exactly one window after begin() is enough to be judged: at 11 s only 1 s had passed and
    // there was no answer, at 12 s the full 2 s have passed and nothing was read.
    EXPECT_EQ(pace.rate(start + 12s), 0u);
}

TEST(ServiceHttpParts, TheSlowestBodiesBelowTheFloorGiveWayToTheBodiesThatWait) {
    using namespace std::chrono_literals;
    using Names = std::vector<std::string>;
    using Clock = BodyPace::Clock;
    const Clock::time_point start{};
    // 65'536 bytes a second. The cases just above it use 73'536, far enough over that dropping a
    // fraction at every read cannot push the pace below the floor.
    constexpr std::uint64_t floor = 64 * 1024;
    struct Body {
        const char* name;
        const char* sender;
        std::uint64_t amount;
        std::uint64_t per_second;  // as it is read
        // A body begun at 1500 ms has been read for 1.5 s when the test asks at 3 s. That is less
        // than the 2 s window, so its pace has no rate yet.
        std::chrono::milliseconds begun = 0ms;
    };
    struct Case {
        const char* name;
        std::uint64_t total, per_sender, anonymous;
        std::vector<Body> holders;
        Body waiter;
        // In the order they are told, slowest first; empty when the waiter has to go on waiting.
        Names gave_way;
    };
    // The holders leave too little for the waiter, by room or by share. In the case of several, w
    // needs 50 and nothing is free: y at 1'000 frees 30, z at 2'000 brings it to 60, and x keeps
    // its turn although it too is below the floor. Where a2 waits, 40 are free and its 20 would
    // fit, but "a" would hold 50 against its share of 40; ending b1, slower as it is, would not
    // help, so a1 is told.
    const Case cases[] = {
        {"the slowest of two below the floor gives its turn", 2, 1, 0,
         {{"a1", "a", 1, 10'000}, {"b1", "b", 1, 40'000}}, {"c1", "c", 1, 0}, {"a1"}},
        {"bodies at loopback speed never give way", 2, 1, 0,
         {{"a1", "a", 1, 100'000'000}, {"b1", "b", 1, 100'000'000}}, {"c1", "c", 1, 0}, {}},
        {"a body just above the floor keeps its turn", 2, 1, 0,
         {{"a1", "a", 1, floor + 8'000}, {"b1", "b", 1, floor + 8'000}}, {"c1", "c", 1, 0}, {}},
        {"a body read for less than the window is not judged yet", 2, 1, 0,
         {{"a1", "a", 1, 0, 1500ms}, {"b1", "b", 1, 0, 1500ms}}, {"c1", "c", 1, 0}, {}},
        {"as many give way as the waiter needs, slowest first", 100, 0, 0,
         {{"x", "x", 30, 3'000}, {"y", "y", 30, 1'000}, {"z", "z", 30, 2'000}, {"f", "f", 10, 100'000'000}},
         {"w", "w", 50, 0}, {"y", "z"}},
        {"a sender past its share makes way among its own bodies only", 100, 40, 0,
         {{"a1", "a", 30, 2'000}, {"b1", "b", 30, 1'000}}, {"a2", "a", 20, 0}, {"a1"}},
        {"bodies of nobody past their share make way among theirs", 100, 0, 40,
         {{"n1", "", 30, 2'000}, {"b1", "b", 30, 1'000}}, {"n2", "", 20, 0}, {"n1"}},
        {"an account's body takes the room of the slowest, of nobody or not", 100, 0, 60,
         {{"n1", "", 60, 1'000}, {"b1", "b", 40, 2'000}}, {"a1", "a", 50, 0}, {"n1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The paces outlive the holds that point at them.
        std::map<std::string, std::unique_ptr<BodyPace>> paces;
        Takers takers(c.total, c.per_sender, c.anonymous);
        // Three seconds is past the 2 s window for bodies begun at 0 ms, so those can be judged,
        // while those begun at 1500 ms cannot.
        const auto now = start + 3s;
        for (const auto& body : c.holders) {
            ASSERT_TRUE(takers.take(body.name, body.amount, body.sender));
            auto& pace = *paces.emplace(body.name, std::make_unique<BodyPace>(2s)).first->second;
            pace.begin(start + body.begun);
            // Reads go up to but not including `now`, the last one 100 ms before it. The division
            // drops fractions: 73'536 a second becomes 7'353 at each read.
            for (auto at = body.begun; start + at < now; at += 100ms) pace.read(body.per_second / 10, start + at);
            takers.reading(body.name, pace);
        }
        // Slow holders are already in place in several cases, yet none is told: being below the
        // floor costs a body its turn only when another is waiting for it.
        EXPECT_EQ(takers.make_way(now, floor), 0u) << "nobody waits";
        ASSERT_FALSE(takers.take(c.waiter.name, c.waiter.amount, c.waiter.sender));
        EXPECT_EQ(takers.make_way(now, floor), c.gave_way.size());
        EXPECT_EQ(takers.gave_way(), c.gave_way);
        // Until those told have let go, they are not told again, nor others in their place.
        EXPECT_EQ(takers.make_way(now + 100ms, floor), 0u);
        // Being told frees nothing by itself. The part comes back when the holder drops it, and
        // that drop is what grants the waiter.
        for (const auto& name : c.gave_way) takers.drop(name);
        // The waiter gets its part only if someone made way. Otherwise it is still queued when the
        // case ends, and the destructor of Takers takes it out.
        EXPECT_EQ(takers.granted(), c.gave_way.empty() ? Names{} : Names{c.waiter.name});
    }
}

// idle() and at_work() mark a connection as waiting or busy. at_work() also answers whether the
// connection still has its place, so a false means it was given away and the connection must not
// go on to serve a request.
TEST(ServiceHttpParts, AFullTableGivesTheNewcomerThePlaceOfTheConnectionThatHasWaitedLongest) {
    ServerLimits limits;
    limits.max_connections = 3;
    ConnectionTable table(limits);
    const auto a = table.add({}, "x");
    const auto b = table.add({}, "x");
    const auto c = table.add({}, "x");
    // Every place is at work: nobody yields.
    EXPECT_FALSE(table.has_room("x"));

    // The order of these calls sets who has waited longest: b, then a, then c, regardless of the
    // order in which they were added.
    table.idle(b);
    table.idle(a);
    table.idle(c);
    // c's next request has begun: it is at work again and keeps its place.
    EXPECT_TRUE(table.at_work(c));
    // has_room() is more than a question: with the table full it takes the place of the longest
    // waiting connection to make the answer true. b has lost its place here before d is even
    // added, so a call should be followed by the add() it was made for.
    EXPECT_TRUE(table.has_room("x"));
    EXPECT_FALSE(table.at_work(b)) << "b waited longest";
    const auto d = table.add({}, "x");
    EXPECT_TRUE(table.has_room("x"));
    EXPECT_FALSE(table.at_work(a));
    const auto e = table.add({}, "x");
    EXPECT_FALSE(table.has_room("x")) << "c, d and e are at work";

    // The ones that yielded were counted out when they yielded, not again when they close.
    table.remove(b, "x");
    table.remove(a, "x");
    EXPECT_FALSE(table.has_room("x"));
    // Three were counted, c, d and e, since removing b and a changed nothing. This is the first
    // removal that brings the count down, to two, and so the first that makes room.
    table.remove(e, "x");
    EXPECT_TRUE(table.has_room("x"));
    table.remove(c, "x");
    table.remove(d, "x");
}

TEST(ServiceHttpParts, HeadScannerRefusesAtTheFirstByteThatBreaksTheSyntax) {
    // The cases rest on the default limits, so changing a default moves their edges. A target of
    // 8192 bytes, the slash included, passes, and one of 8193 gets 414.
    const HeadLimits limits;
    struct Case {
        const char* name;
        std::string bytes;
        int status;  // 0: a whole head
    };
    const std::string good = "GET /credits HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer x\r\n\r\n";
    // A NUL is joined in as std::string(1, '\0') because a plain literal turned into a string ends
    // at its first NUL, which would quietly cut the case short.
    const Case cases[] = {
        {"a whole head", good, 0},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 0},
        {"empty lines before the request line", "\r\n\r\n" + good, 0},
        {"a tab and obs-text in a value", "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\tb\xc3\xa9\r\n\r\n", 0},
        {"an empty value", "GET / HTTP/1.1\r\nHost: x\r\nX-A:\r\n\r\n", 0},
        {"a target of 8 KB", "GET /" + std::string(8191, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 0},
        {"a target past 8 KB", "GET /" + std::string(8192, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        {"NUL in a value", "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer t" + std::string(1, '\0') + "junk\r\n\r\n", 400},
        {"DEL in a value", "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\x7f\r\n\r\n", 400},
        {"NUL in the target", "GET /a" + std::string(1, '\0') + "b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"a tab in the target", "GET /a\tb HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"space before a colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400},
        {"tab before a colon", "GET / HTTP/1.1\r\nHost\t: x\r\n\r\n", 400},
        {"a folded line", "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b\r\n\r\n", 400},
        {"an indented first field", "GET / HTTP/1.1\r\n Host: x\r\n\r\n", 400},
        {"bare LF line ends", "GET / HTTP/1.1\nHost: x\n\n", 400},
        {"a bare LF after a field", "GET / HTTP/1.1\r\nHost: x\nX-A: b\r\n\r\n", 400},
        {"a bare LF at the end", "GET / HTTP/1.1\r\nHost: x\r\n\n", 400},
        {"a bare CR", "GET / HTTP/1.1\r\nHost: x\rX-A: b\r\n\r\n", 400},
        {"a field without a name", "GET / HTTP/1.1\r\n: x\r\n\r\n", 400},
        {"a field without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", 400},
        {"a method that is no token", "G(T / HTTP/1.1\r\n\r\n", 400},
        {"two spaces after the method", "GET  / HTTP/1.1\r\n\r\n", 400},
        {"no version", "GET /\r\n\r\n", 400},
        {"a version of another protocol", "GET / FTP/1.1\r\n\r\n", 400},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", 505},
        {"101 fields", [] {
             std::string text = "GET / HTTP/1.1\r\n";
             // The 101 short fields come to 900 bytes in all, so it is their number that is
             // refused here and not their size.
             for (int i = 0; i < 101; ++i) text += "X-" + std::to_string(i) + ": v\r\n";
             return text + "\r\n";
         }(), 431},
        {"a field of 65 KB", "GET / HTTP/1.1\r\nX-A: " + std::string(65 * 1024, 'v') + "\r\n\r\n", 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fed at once and fed a byte at a time, the scanner decides alike.
        HeadScanner whole(limits);
        const auto at_once = whole.scan(c.bytes);
        // A scanner of its own, since one keeps its progress between calls. Each call passes the
        // whole head received so far, one byte longer than before, and not just the new byte.
        HeadScanner trickled(limits);
        // A head with an end of 0 means "not finished", so starting from one lets the loop run. It
        // stops at the first refusal or at the first finished head, and that last result is
        // compared.
        Outcome<HeadScanner::Head> bytewise = HeadScanner::Head{};
        for (size_t n = 1; n <= c.bytes.size() && bytewise && bytewise->end == 0; ++n)
            bytewise = trickled.scan(std::string_view(c.bytes).substr(0, n));
        const std::vector<const Outcome<HeadScanner::Head>*> outcomes{&at_once, &bytewise};
        for (const auto* scanned : outcomes) {
            if (c.status == 0) {
                // The message after << is evaluated only when the check fails, so error() is not
                // asked of a result that holds a value. The other checks written this way rely on
                // the same.
                ASSERT_TRUE(*scanned) << scanned->error().message;
                EXPECT_EQ((*scanned)->end, c.bytes.size());
            } else {
                ASSERT_FALSE(*scanned);
                EXPECT_EQ(scanned->error().status, c.status) << scanned->error().message;
            }
        }
    }
}

TEST(ServiceHttpParts, HeadScannerWaitsForTheRestOfAnUnfinishedHead) {
    HeadScanner scanner{HeadLimits{}};
    const std::string text = "\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\nGET /next";
    // The cuts fall before anything, inside the method, inside the field name, and between the CR
    // and LF that end the head. The head is 29 bytes long with its leading empty line, so 28 is
    // one byte short.
    for (size_t n : {0, 5, 20, 28}) {
        auto scanned = scanner.scan(std::string_view(text).substr(0, n));
        ASSERT_TRUE(scanned);
        EXPECT_EQ(scanned->end, 0u) << n;
    }
    auto scanned = scanner.scan(text);
    ASSERT_TRUE(scanned);
    // The head starts after the empty line and ends where the next request starts. Those following
    // bytes are left alone, so the caller can go on from `end` with a pipelined request.
    EXPECT_EQ(scanned->begin, 2u);
    EXPECT_EQ(scanned->end, text.find("GET /next"));
}

TEST(ServiceHttpParts, TargetsAreDecodedAndControlCharactersRefusedAfterDecoding) {
    struct Case {
        const char* target;
        std::optional<std::string> path;  // none: refused with 400
    };
    // The query is cut off before decoding, which is why %00 after the question mark does no harm.
    // A broken escape such as %zz or a lone % stays as it was sent. Dots are decoded but not
    // resolved: the result may contain "/../", and whoever turns it into a file name has to deal
    // with that.
    const Case cases[] = {
        {"/credits", "/credits"},
        {"/files/a%20b.png?x=%00", "/files/a b.png"},
        {"/files/%2e%2E/x", "/files/../x"},
        {"/a%zz%4", "/a%zz%4"},
        {"/a%", "/a%"},
        {"/files/frames/X.png%00.txt", std::nullopt},
        {"/x%0a127.0.0.1%20POST%20/credits/checkout%20200", std::nullopt},
        {"/x%0D", std::nullopt},
        {"/x%7f", std::nullopt},
        {"/x%1F", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto path = target_path(c.target);
        if (c.path) {
            ASSERT_TRUE(path) << path.error().message;
            EXPECT_EQ(*path, *c.path);
        } else {
            ASSERT_FALSE(path);
            EXPECT_EQ(path.error().status, 400);
        }
    }
}

TEST(ServiceHttpParts, ATargetInAbsoluteFormGivesItsPathAndTheSiteItNames) {
    struct Case {
        const char* target;
        std::optional<std::string> path;  // none: refused with 400
        // Stays none for a target that is only a path or "*"; such a request is judged by its Host
        // instead.
        std::optional<TargetSite> site = std::nullopt;
    };
    const Case cases[] = {
        {"/credits?x=1", "/credits"},
        {"*", "*"},
        {"http://127.0.0.1:8787/credits", "/credits", TargetSite{"http", "127.0.0.1:8787"}},
        {"HTTPS://Orvix.Example/files/a%20b.png?x=/y", "/files/a b.png", TargetSite{"https", "Orvix.Example"}},
        {"http://[::1]:8787/credits?x", "/credits", TargetSite{"http", "[::1]:8787"}},
        {"http://localhost:8787", "/", TargetSite{"http", "localhost:8787"}},
        {"http://localhost:8787?next=/credits", "/", TargetSite{"http", "localhost:8787"}},
        {"http://user@127.0.0.1:8787/credits", "/credits", TargetSite{"http", "user@127.0.0.1:8787"}},
        // Read as sent; which schemes the service answers for is the router's to say.
        {"ftp://127.0.0.1:8787/credits", "/credits", TargetSite{"ftp", "127.0.0.1:8787"}},
        {"http://127.0.0.1:8787/x%00", std::nullopt},
        {"http:///credits", std::nullopt},
        {"http:/credits", std::nullopt},
        {"mailto:someone@example.com", std::nullopt},
        {"localhost:8787", std::nullopt},
        // Neither a path nor a URL, though decoding or cutting the query would make one.
        {"%2Fcredits", std::nullopt},
        {"?x=/credits", std::nullopt},
        {"", std::nullopt},
        {"credits", std::nullopt},
        {"127.0.0.1:8787", std::nullopt},
        {"[::1]:8787", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto read = read_target(c.target);
        // A refusal leaves nothing more to compare, so the case ends here; the lines below
        // dereference the result and the expected path.
        if (!c.path) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().status, 400);
            continue;
        }
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(read->path, *c.path);
        ASSERT_EQ(read->site.has_value(), c.site.has_value());
        if (c.site) {
            EXPECT_EQ(read->site->scheme, c.site->scheme);
            EXPECT_EQ(read->site->authority, c.site->authority);
        }
    }
}

TEST(ServiceHttpParts, ATargetInAbsoluteFormNamesTheSiteInPlaceOfHost) {
    struct Case {
        const char* target;
        const char* host;  // none: no Host field
        // 421 means that the site named is not this service, 400 that the scheme is not one it
        // answers for.
        int status;        // 0: the service is named
    };
    struct Service {
        const char* public_url;
        std::vector<Case> cases;
    };
    const Service services[] = {
        {"http://127.0.0.1:8787", {
             {"/credits", "127.0.0.1:8787", 0},
             {"/credits", "rebound.example:8787", 421},
             {"/credits", nullptr, 0},
             {"http://127.0.0.1:8787/credits", "127.0.0.1:8787", 0},
             {"HTTP://LocalHost.:8787/", "127.0.0.1:8787", 0},
             {"http://[::1]:8787/credits", nullptr, 0},
             // The target's site is the request's, whatever Host says.
             {"http://localhost:8787/credits", "rebound.example:8787", 0},
             {"http://rebound.example:8787/credits", "127.0.0.1:8787", 421},
             {"http://127.0.0.1/credits", "127.0.0.1:8787", 421},  // port 80
             {"http://127.0.0.1:8788/credits", "127.0.0.1:8787", 421},
             {"http://user@127.0.0.1:8787/credits", "127.0.0.1:8787", 421},
             {"https://127.0.0.1:8787/credits", "127.0.0.1:8787", 400},
             {"ftp://127.0.0.1:8787/credits", "127.0.0.1:8787", 400},
         }},
        // Behind a proxy that speaks TLS.
        {"https://orvix.example", {
             {"https://orvix.example/credits", "127.0.0.1:8787", 0},
             {"https://ORVIX.example:443/credits", nullptr, 0},
             {"http://127.0.0.1:8787/credits", "orvix.example", 0},
             {"http://orvix.example/credits", "orvix.example", 421},  // port 80, not 443
             {"https://orvix.example:8787/credits", "orvix.example", 421},
             {"wss://orvix.example/credits", "orvix.example", 400},
         }},
    };
    for (const auto& service : services) {
        Router router;
        // Both services listen on the same loopback address and port, so the loopback names stay
        // valid even where the public URL is a different one.
        router.set_host_names(HostNames("127.0.0.1", 8787, service.public_url));
        for (const auto& c : service.cases) {
            SCOPED_TRACE(std::string(service.public_url) + ": " + c.target + " with Host " + (c.host ? c.host : "none"));
            // Every target here must be readable in itself; the refusals being tested come from
            // check_host(), not from the parsing.
            const auto target = read_target(c.target);
            ASSERT_TRUE(target) << target.error().message;
            Request req;
            req.path = target->path;
            req.site = target->site;
            // A null host leaves the field out entirely, which is not the same as an empty Host.
            if (c.host) req.headers.emplace_back("Host", c.host);
            const auto refusal = router.check_host(req);
            EXPECT_EQ(refusal ? refusal->status : 0, c.status);
        }
    }
}

TEST(ServiceHttpParts, TheLogEscapesControlCharactersBackslashesAndBytesPastAscii) {
    // The line break is the point: written raw, the rest of this path would look like a log entry
    // of its own.
    EXPECT_EQ(log_text("/x\n127.0.0.1 POST /credits 200"), "/x\\x0a127.0.0.1 POST /credits 200");
    // The length is given because the text holds a NUL. The backslash is doubled so that a client
    // sending the four characters \x0a cannot be confused with one that sent a real line break.
    EXPECT_EQ(log_text(std::string("a\0b\r\x7f\\", 6)), "a\\x00b\\x0d\\x7f\\\\");
    // Whatever a client sends, valid UTF-8 or not, a line stays ASCII.
    EXPECT_EQ(log_text("/files/été.png"), "/files/\\xc3\\xa9t\\xc3\\xa9.png");
    // Bytes are escaped one at a time with no attempt to read them as UTF-8, so a broken sequence
    // needs no special case; the printable characters between them pass as they are.
    EXPECT_EQ(log_text("/\xff\xc3(\x80~"), "/\\xff\\xc3(\\x80~");
}

TEST(ServiceHttpParts, PerAddressLimitsCountAnIPv6NetworkAsOneClient) {
    // Two takes are allowed for each client and the third is refused. Every call passes the same
    // second argument, so only the address tells the calls apart.
    RateLimit limit(2, 60);
    // One /64: a client that holds it picks any of its addresses.
    EXPECT_TRUE(limit.take("2001:db8:1:2::1", 0));
    // Shares the first 64 bits, 2001:db8:1:2, with the address before it, and so uses up the
    // second take of the same client.
    EXPECT_TRUE(limit.take("2001:db8:1:2:ffff:ffff:ffff:fffe", 0));
    EXPECT_FALSE(limit.take("2001:db8:1:2:a:b:c:d", 0));
    // The next /64 is another client; IPv4 clients count one address each, mapped or not.
    EXPECT_TRUE(limit.take("2001:db8:1:3::1", 0));
    EXPECT_TRUE(limit.take("192.0.2.1", 0));
    EXPECT_TRUE(limit.take("::ffff:192.0.2.1", 0));
    EXPECT_FALSE(limit.take("192.0.2.1", 0));
    EXPECT_TRUE(limit.take("192.0.2.2", 0));
}

TEST(ServiceHttpParts, AJsonBodyHoldingANulByteIsRefused) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string body;
        int status;  // 0: taken
    };
    // The s suffix keeps the bytes after a NUL, which a plain literal would lose, leaving a valid
    // object and a case that tests nothing. The escaped form is six ordinary characters in a raw
    // string: the body holds no NUL byte, and it is taken.
    const Case cases[] = {
        {"an object", R"({"email":"a@b.example"})", 0},
        {"an escaped NUL in a string", R"({"email":"a@b.example\u0000"})", 0},
        {"NUL after the object, then more", "{\"email\":\"a@b.example\"}\0{\"email\":\"c@d.example\"}"s, 400},
        {"NUL after the object", "{\"email\":\"a@b.example\"}\0"s, 400},
        {"NUL inside a string", "{\"email\":\"a@b\0.example\"}"s, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_object(c.body);
        if (c.status == 0) {
            EXPECT_TRUE(parsed.has_value()) << parsed.error().message;
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error().status, c.status);
        }
    }
}

TEST(ServiceHttpParts, AHostNamesTheServiceOnlyByItsOwnNamesAndPort) {
    struct Case {
        const char* host;
        bool named;
    };
    struct Service {
        const char* listen;
        int port;
        const char* public_url;
        std::vector<Case> cases;
    };
    const Service services[] = {
        {"127.0.0.1", 8787, "http://127.0.0.1:8787", {
             {"127.0.0.1:8787", true},
             {"localhost:8787", true},
             {"LocalHost:8787", true},
             {"localhost.:8787", true},
             {"[::1]:8787", true},
             {"[0:0:0:0:0:0:0:1]:8787", true},
             {" 127.0.0.1:8787 ", true},
             {"rebound.example:8787", false},
             {"127.0.0.1.rebound.example:8787", false},
             {"localhost.rebound.example:8787", false},
             {"127.0.0.1", false},  // port 80
             {"localhost:", false},
             {"127.0.0.1:8788", false},
             {"127.0.0.1:8787:8787", false},
             {"127.0.0.1:-8787", false},
             {"127.0.0.1:8787x", false},
             {"x@127.0.0.1:8787", false},
             {"localhost..:8787", false},
             {".:8787", false},
             {"[::1]", false},
             {"::1:8787", false},
             {"[::1:8787", false},
             {"[::2]:8787", false},
             {"", false},
         }},
        // Every address of the machine, on the default port, behind a name with TLS in front.
        {"0.0.0.0", 80, "https://Orvix.Example.", {
             {"orvix.example", true},
             {"ORVIX.example:443", true},
             {"orvix.example.", true},
             {"127.0.0.1", true},
             {"localhost:80", true},
             {"0.0.0.0:80", true},
             {"orvix.example:80", false},
             {"orvix.example:8443", false},
             {"192.0.2.1", false},
             {"rebound.example", false},
         }},
        {"::", 9000, "http://user@Service.Example:8443/base", {
             {"[::]:9000", true},
             {"[::1]:9000", true},
             {"service.example:8443", true},
             {"[::]", false},
             {"service.example", false},
             {"service.example:9000", false},
             {"user@service.example:8443", false},
         }},
    };
    for (const auto& service : services) {
        const HostNames names(service.listen, service.port, service.public_url);
        for (const auto& c : service.cases) {
            SCOPED_TRACE(std::string(service.listen) + " " + std::to_string(service.port) + ": \"" + c.host + "\"");
            // The answer is a plain yes or no: malformed values such as "localhost:" or
            // "[::1:8787" count as not named, with no error of their own.
            EXPECT_EQ(names.named_by(c.host), c.named);
        }
    }
}
