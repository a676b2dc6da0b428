// The local web service's own HTTP layer under clients that do not play fair: heads that could be
// read two ways, compressed, endless or deeply nested bodies, header floods, overlong targets,
// slow senders, thousands of connections from one address, a second service on the same port,
// and bodies of the wrong type.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/raw_http.hpp"
#include "support/service_process.hpp"
#include "util/encoding.hpp"
#include "util/process.hpp"
#include "util/unique_fd.hpp"

using nlohmann::json;
using orvix_lib::util::UniqueFd;
using orvix_test::bearer;
using orvix_test::chunked;
using orvix_test::connect_to;
using orvix_test::head;
using orvix_test::RawReply;
using orvix_test::read_reply;
using orvix_test::round_trip;
using orvix_test::send_all;
using orvix_test::ServiceProcess;
using namespace std::chrono_literals;

namespace {

int port_of(const ServiceProcess& service) { return std::stoi(service.url().substr(service.url().rfind(':') + 1)); }

// Tests read mail through this count of directory entries. Each sign_in leaves one entry behind,
// so a test that signs in once expects 1 as its baseline and not 0. The iterator throws if the
// outbox directory does not exist.
size_t outbox_count(const ServiceProcess& service) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(service.data_dir() / "outbox")) ++count;
    return count;
}

// Parsing with exceptions off turns a malformed body into a discarded value, which is no object
// and so fails the first check. That ASSERT returns from this helper only; the caller's loop goes
// on to its next case. The key is looked up before it is indexed because operator[] on a const
// object needs it to exist.
void expect_error_body(const RawReply& reply) {
    const auto body = json::parse(reply.body(), nullptr, false);
    ASSERT_TRUE(body.is_object()) << reply.text;
    EXPECT_TRUE(body.contains("error") && body["error"].is_string()) << reply.text;
}

const std::string login_body = R"({"email":"smuggled@example.com"})";

// The service's answer to GET /credits on a fresh connection, asked again for up to five seconds
// while it has no room; 0 when it had none.
int status_once_room(int port) {
    // The deadline is tested only between attempts, so an attempt begun just before it may still
    // finish a little past the five seconds.
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < give_up) {
        const UniqueFd fd = connect_to(port, 1s);
        if (fd && send_all(fd.get(), head("GET /credits", {}, port))) {
            // A status of 0 counts as no reply and leads to another attempt. Any real status,
            // including a refusal such as 401, ends the wait.
            if (const int status = read_reply(fd.get()).status; status != 0) return status;
        }
        std::this_thread::sleep_for(100ms);
    }
    return 0;
}

}  // namespace

// Each case sends the same sign-in with framing that two readers could end at different places.
// The outbox then tells whether a body was acted on, which the status alone would not show.
TEST(ServiceHttp, BodiesWhoseEndIsInDoubtAreRefused) {
    ServiceProcess service;
    const int port = port_of(service);
    const std::string length = "Content-Length: " + std::to_string(login_body.size());
    // The NUL is added as a one-character std::string because a string literal would end there.
    // The whole is 32 + 1 + 29 = 62 bytes, and the case declares all of them, so its framing is
    // sound and only the content is at fault.
    const std::string with_nul = login_body + std::string(1, '\0') + R"({"email":"other@example.com"})";
    struct Case {
        const char* name;
        std::vector<std::string> fields;
        std::string body;
        int status;
    };
    // The true length is 32. The second case offers 32 and 5, and "3x" would become 3 for a reader
    // that stops at the first character that is no digit. Both orders of length and chunked are
    // listed so that the result cannot depend on which field comes first.
    const Case cases[] = {
        {"two equal lengths", {"Content-Type: application/json", length, length}, login_body, 400},
        {"two lengths", {"Content-Type: application/json", length, "Content-Length: 5"}, login_body, 400},
        {"length and chunked", {"Content-Type: application/json", length, "Transfer-Encoding: chunked"}, chunked(login_body), 400},
        {"chunked and length", {"Content-Type: application/json", "Transfer-Encoding: chunked", length}, chunked(login_body), 400},
        {"another coding", {"Content-Type: application/json", "Transfer-Encoding: gzip, chunked"}, chunked(login_body), 501},
        {"length not a number", {"Content-Type: application/json", "Content-Length: 3x"}, login_body, 400},
        // The JSON reader would stop at the NUL and take the object before it.
        {"a NUL after the object", {"Content-Type: application/json", "Content-Length: " + std::to_string(with_nul.size())},
         with_nul, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = round_trip(port, head("POST /auth/login", c.fields, port) + c.body);
        EXPECT_EQ(reply.status, c.status) << reply.text;
    }
    EXPECT_EQ(outbox_count(service), 0u) << "no refused request was acted on";

    // The same body, framed once, is taken.
    const auto sound = round_trip(port, head("POST /auth/login", {"Content-Type: application/json", "Transfer-Encoding: chunked"}, port) +
                                          chunked(login_body));
    EXPECT_EQ(sound.status, 200) << sound.text;
    // This also gives the zero above its meaning: an accepted sign-in does show up in the outbox.
    EXPECT_EQ(outbox_count(service), 1u);
}

TEST(ServiceHttp, CompressedBodiesAreRefusedAndChunkedOnesCountAgainstTheLimit) {
    ServiceProcess service;
    const int port = port_of(service);
    const std::string token = service.sign_in("bodies@example.com");
    // Four million zero bytes shrink to a few kilobytes, so the body as sent is small and its
    // declared length is true. The test needs a shell with head and gzip on the machine.
    auto bomb = orvix_lib::util::run_process("/bin/sh", {"-c", "head -c 4000000 /dev/zero | gzip -9c"});
    ASSERT_TRUE(bomb && bomb->succeeded());
    const std::string json_type = "Content-Type: application/json";

    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    // Trailing spaces keep this valid JSON, so size is the only ground for refusing it: 30 +
    // 204800 = 204830 bytes. It is sent once chunked and once with a declared length, and both
    // ways must meet the same limit.
    const std::string padded_login = R"({"email":"padded@example.com"})" + std::string(200 * 1024, ' ');
    // The run of 'A' is well-formed base64, its length being a multiple of four, so the 413 cannot
    // come from a decoding error.
    const std::string big_frame = R"({"frame_base64":")" + std::string(29 * 1024 * 1024, 'A') + "\"}";
    const Case cases[] = {
        {"gzip report",
         head("POST /telemetry/error", {json_type, "Content-Encoding: gzip", "Content-Length: " + std::to_string(bomb->out.size())}, port) +
             bomb->out,
         415},
        {"gzip chunked report", head("POST /telemetry/error", {json_type, "Content-Encoding: gzip", "Transfer-Encoding: chunked"}, port) +
                                    chunked(bomb->out),
         415},
        {"deflate sign-in", head("POST /auth/login", {json_type, "Content-Encoding: deflate", "Content-Length: 2"}, port) + "{}", 415},
        {"chunked sign-in past the limit", head("POST /auth/login", {json_type, "Transfer-Encoding: chunked"}, port) + chunked(padded_login),
         413},
        {"declared sign-in past the limit",
         head("POST /auth/login", {json_type, "Content-Length: " + std::to_string(padded_login.size())}, port) + padded_login, 413},
        {"chunked frame past the limit",
         head("POST /upload-frame", {json_type, "Authorization: Bearer " + token, "Transfer-Encoding: chunked"}, port) +
             chunked(big_frame, 1024 * 1024),
         413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = round_trip(port, c.request);
        // Only the first 300 characters are printed on failure, which keeps a large reply from
        // flooding the test output.
        EXPECT_EQ(reply.status, c.status) << reply.text.substr(0, 300);
        expect_error_body(reply);
    }
    EXPECT_EQ(outbox_count(service), 1u) << "only the sign-in of this test was mailed";

    // A body far past every limit is not read to its end: the service closes the connection.
    const UniqueFd endless = connect_to(port);
    ASSERT_TRUE(endless);
    send_all(endless.get(), head("POST /auth/login", {json_type, "Transfer-Encoding: chunked"}, port));
    const std::string chunk = chunked(std::string(1024 * 1024, ' '), 1024 * 1024);
    // A chunked body ends with "0\r\n\r\n", which is five bytes. Without them each piece is one
    // whole 1 MB chunk that promises more, so pieces can be sent one after another as a single
    // body that never ends.
    const std::string piece = chunk.substr(0, chunk.size() - 5);  // without the last chunk
    bool cut_off = false;
    // A failed send is the sign that the service has closed. It may come some pieces after the
    // close, since the kernel's buffers still take data for a while, so the test allows 200 tries
    // and does not expect the first to fail.
    for (int i = 0; i < 200 && !cut_off; ++i) cut_off = !send_all(endless.get(), piece);
    EXPECT_TRUE(cut_off) << "200 MB were taken in";
}

// The cases come in pairs on either side of a limit, one for the number of fields and one for
// their total size, so a limit that moves in either direction is noticed.
TEST(ServiceHttp, HeadsPastTheLimitsAreRefusedWith431) {
    ServiceProcess service;
    const int port = port_of(service);
    const std::string token = service.sign_in("heads@example.com");
    const std::string auth = "Authorization: Bearer " + token;
    auto fields = [&](size_t count, size_t value_size) {
        std::vector<std::string> list{auth};
        // The start value is worked out once, as 1 + 2 = 3. For a count of 100 the loop adds 97
        // fillers, which with the token, Host and Connection make exactly 100 fields. A count
        // below 3 adds no filler.
        for (size_t i = list.size() + 2; i < count; ++i)  // Host and Connection are two more
            list.push_back("X-Filler-" + std::to_string(i) + ": " + std::string(value_size, 'v'));
        return list;
    };
    struct Case {
        const char* name;
        std::vector<std::string> fields;
        int status;
    };
    // The size cases stay at 20 fields, far from the limit on their number. Of those, 17 are
    // fillers: 17 * 3400 is 57800 bytes and 17 * 4200 is 71400, before names and line ends.
    const Case cases[] = {
        {"100 fields", fields(100, 10), 200},
        {"101 fields", fields(101, 10), 431},
        {"58 KB in 20 fields", fields(20, 3400), 200},
        {"72 KB in 20 fields", fields(20, 4200), 431},
        {"one field of 1 MB", {auth, "X-Big: " + std::string(1024 * 1024, 'v')}, 431},
        {"10000 small fields", fields(10000, 1), 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = round_trip(port, head("GET /credits", c.fields, port));
        EXPECT_EQ(reply.status, c.status) << reply.text.substr(0, 300);
    }
    EXPECT_EQ(service.client().Get("/credits", bearer(token))->status, 200) << "the service still answers";
}

// While 150 unfinished heads keep trickling in, an ordinary client asks five times and must be
// answered within its read timeout each time.
TEST(ServiceHttp, SlowSendersDoNotKeepOthersWaiting) {
    ServiceProcess service;
    const int port = port_of(service);
    const std::string token = service.sign_in("patient@example.com");
    // Each holds a connection open and sends a line of its head now and then, never ending it.
    std::vector<UniqueFd> senders;
    for (int i = 0; i < 150; ++i) {
        auto fd = connect_to(port);
        ASSERT_TRUE(fd);
        // The blank line that would end the head is left out, so the service has no complete
        // request to answer.
        send_all(fd.get(), "GET /credits HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        senders.push_back(std::move(fd));
    }
    // Atomic because this thread sets it while the trickle thread reads it.
    std::atomic<bool> done = false;
    // Each round sends one line on every connection and then waits about a second in steps of 100
    // ms, so that a set flag is noticed quickly. The jthread is declared after the senders and the
    // flag, so it is joined before they are destroyed. Sixty rounds bound its life even if the
    // flag were never set.
    std::jthread trickle([&] {
        for (int line = 0; !done && line < 60; ++line) {
            for (auto& fd : senders) send_all(fd.get(), "X-Slow-" + std::to_string(line) + ": 1\r\n");
            for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(100ms);
        }
    });
    auto client = service.client();
    client.set_read_timeout(10s);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto res = client.Get("/credits", bearer(token));
        EXPECT_TRUE(res) << "no answer while slow senders hold connections";
        // Leaving the loop, where an ASSERT would leave the test, still reaches the line that
        // stops the trickle thread. Without that the join would wait for the remaining rounds.
        if (!res) break;
        EXPECT_EQ(res->status, 200);
        std::this_thread::sleep_for(200ms);
    }
    done = true;
}

TEST(ServiceHttp, LargeBodiesSentTogetherAllGetTheirTurn) {
    ServiceProcess service;
    const std::string token = service.sign_in("many@example.com");
    // A 320x180 PNG header and 1.2 MB behind it: past 1 MB, a body that waits for one of the few
    // turns. One account's bodies take their turns one after another, each within the same 30 s
    // wait, so the test keeps them few and small enough for a sanitizer build on a loaded machine.
    const std::string frame = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\x40\0\0\0\xb4", 24) +
                              std::string(1200 * 1024, '\0');
    // Base64 turns three bytes into four characters, so the 1228824 bytes of the frame become
    // 1638432 in the request.
    const std::string body = json{{"frame_base64", "data:image/png;base64," + orvix_lib::util::base64_encode(frame)}}.dump();
    // One slot for each sender, all made before the threads start. Each thread writes only its own
    // element and the vector is not resized meanwhile, so no lock is needed.
    std::vector<int> statuses(5, 0);
    {
        // The enclosing block ends the life of these threads: leaving it joins them all, so every
        // status is written before the checks below read it.
        std::vector<std::jthread> senders;
        for (size_t i = 0; i < statuses.size(); ++i)
            senders.emplace_back([&, i] {
                // Every thread asks for a client of its own, so the requests do not wait on one
                // shared connection. A request without any reply is noted as -1, which no HTTP
                // status can equal.
                auto res = service.client().Post("/upload-frame", bearer(token), body, "application/json");
                statuses[i] = res ? res->status : -1;
            });
    }
    for (size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], 200) << i;
    EXPECT_EQ(service.client().Get("/credits", bearer(token))->status, 200);
}

// Every listed route is tried with every wrong type, 9 * 5 = 45 requests, so a route that skips
// the check is named by its trace.
TEST(ServiceHttp, JsonRoutesTakeOnlyJsonBodies) {
    ServiceProcess service;
    const std::string token = service.sign_in("typed@example.com");
    const char* routes[] = {"/auth/login", "/auth/verify", "/credits/checkout", "/upload-frame", "/generate",
                            "/generate/poll", "/upscale", "/upscale/poll", "/telemetry/error"};
    // The last entry begins with "application/json", so a check that compares only the start of
    // the type would let it through.
    const std::pair<const char*, const char*> wrong_types[] = {
        {"plain text", "text/plain"},
        {"form", "application/x-www-form-urlencoded"},
        {"multipart", "multipart/form-data; boundary=x"},
        {"none", ""},
        {"json look-alike", "application/jsonp"},
    };
    // The body is sound JSON with an address for the sign-in route and a message for the report
    // route. That leaves the declared type as the reason for refusal.
    const std::string body = R"({"email":"page@example.com","message":"m"})";
    for (const char* route : routes) {
        for (const auto& [name, type] : wrong_types) {
            SCOPED_TRACE(std::string(route) + ": " + name);
            httplib::Headers headers = bearer(token);
            auto client = service.client();
            auto res = *type ? client.Post(route, headers, body, type)
                             : client.Post(route, headers, body.data(), body.size(), std::string());
            orvix_test::expect_refusal(res, 415);
        }
    }
    EXPECT_EQ(outbox_count(service), 1u) << "no mail for a body of another type";

    // Parameters and letter case of the media type do not matter.
    for (const char* type : {"application/json; charset=utf-8", "Application/JSON"}) {
        SCOPED_TRACE(type);
        auto res = service.client().Post("/auth/login", R"({"email":"typed@example.com"})", type);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
    }
}

TEST(ServiceHttp, ASecondServiceCannotShareThePort) {
    ServiceProcess first;
    // The address is taken from the running service, so the port is certain to be in use when the
    // second one tries it.
    const std::string listen = "127.0.0.1:" + std::to_string(port_of(first));
    orvix_test::TempDir dir;
    const std::string binary = std::getenv("ORVIX_SERVICE");
    const auto log = dir / "second.log";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The shell only sets up the redirection, so that both output streams of the second
        // service end up in the log read below.
        const std::string redirect = binary + " --listen " + listen + " --data-dir " + (dir / "data").string() + " >" +
                                     log.string() + " 2>&1";
        // With "exec" the service replaces the shell and keeps its process id. The signal and the
        // wait below therefore reach the service itself, and the exit status is its own. The cast
        // gives the variadic call a null of pointer type to end its arguments.
        execl("/bin/sh", "sh", "-c", ("exec " + redirect).c_str(), static_cast<char*>(nullptr));
        // Reached only if the shell could not be started. _exit leaves without running the exit
        // handlers or flushing the buffers that the child copied from the test process.
        _exit(127);
    }
    int status = 0;
    bool ended = false;
    // Polls for up to 100 * 50 ms = 5 s. With WNOHANG, waitpid returns 0 while the child still
    // runs, so a service that wrongly keeps the port fails the test and does not hang it.
    for (int i = 0; i < 100 && !ended; ++i) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(50ms);
    }
    // The child is killed and reaped before the assertion below can leave the test, so neither a
    // running service nor a zombie stays behind.
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "the second service kept running on a port in use";
    // The exit must be an orderly one with status 1. A death by signal fails the first half, and
    // 127 would mean that the program was never run.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_NE(orvix_test::read_file(log).find("cannot listen on " + listen + ": Address already in use"), std::string::npos)
        << orvix_test::read_file(log);
    EXPECT_EQ(first.client().Get("/credits")->status, 401) << "the first service still answers";
}

TEST(ServiceHttp, LongTargetsAreRefusedWith414AndTheServiceLives) {
    ServiceProcess service;
    const int port = port_of(service);
    const std::string long_path(26 * 1024 + 512, 'a');
    struct Case {
        const char* name;
        std::string target;
        int status;
    };
    // The last target is 7 + 8185 = 8192 characters long and gets 404: it was read and looked up,
    // and only the file is missing. The long ones must stop earlier, with 414, whichever route
    // their path begins with.
    const Case cases[] = {
        {"a file", "/files/" + long_path, 414},
        {"a release", "/releases/" + long_path, 414},
        {"an update", "/update/" + long_path, 414},
        {"a file named by 1 MB", "/files/" + std::string(1024 * 1024, 'a'), 414},
        {"a target of 8 KB", "/files/" + std::string(8 * 1024 - 7, 'a'), 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = round_trip(port, head("GET " + c.target, {}, port));
        EXPECT_EQ(reply.status, c.status) << reply.text.substr(0, 300);
        expect_error_body(reply);
    }
    EXPECT_EQ(service.client().Get("/credits")->status, 401) << "the service lives";
}

TEST(ServiceHttp, ThousandsOfConnectionsFromOneAddressLeaveRoomForAnother) {
    // This test's own side of the connections needs descriptors too.
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    // Raises the soft limit as far as an unprivileged process may. The change holds for the whole
    // test process, so tests that run later in it keep the higher limit.
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    // Leaves 200 descriptors for everything else the test opens. A limit of 1024 gives 824
    // connections, a large one gives the full 2500, and a limit of 300 or less falls back to 100.
    const size_t count = std::min<size_t>(2500, files.rlim_cur > 300 ? files.rlim_cur - 200 : 100);

    ServiceProcess service;
    const int port = port_of(service);
    const std::string token = service.sign_in("crowded@example.com");
    // Each holds a connection with a head it never finishes, all from the same address.
    std::vector<UniqueFd> holders;
    // The connections stay open until the test ends because the vector owns them. An index is
    // printed on failure to show how many were reached.
    for (size_t i = 0; i < count; ++i) {
        holders.push_back(connect_to(port));
        ASSERT_TRUE(holders.back()) << i;
        send_all(holders.back().get(), "GET /credits HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    auto client = service.client();
    client.set_read_timeout(10s);
    auto res = client.Get("/credits", bearer(token));
    ASSERT_TRUE(res) << "no room for a normal client among " << count << " connections";
    EXPECT_EQ(res->status, 200);
}

// The first three cases are sound and must give 200. They show that the token, the version rule
// and the stored frame work, so each 400 after them comes from the one thing that its case
// changes.
TEST(ServiceHttp, HeadsThatAProxyCouldReadOtherwiseAreRefused) {
    ServiceProcess service;
    const int port = port_of(service);
    const std::string token = service.sign_in("strict@example.com");
    const std::string auth = "Authorization: Bearer " + token;
    std::filesystem::create_directories(service.data_dir() / "files" / "frames");
    orvix_test::write_file(service.data_dir() / "files" / "frames" / "X.png", "frame bytes");
    // Heads that need a missing, doubled or misplaced part are put together from these pieces,
    // because head() adds Host and Connection by itself.
    const std::string line = "GET /credits HTTP/1.1\r\n";
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string close = "Connection: close\r\n";
    const std::string json_type = "Content-Type: application/json";
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    // Host is required by version: the HTTP/1.0 request without it passes, while the HTTP/1.1 one
    // is refused. The decoded NUL case names a frame that does exist, so a reader that cut the
    // name at the NUL would answer 200.
    const Case cases[] = {
        {"a valid token", head("GET /credits", {auth}, port), 200},
        {"HTTP/1.0 without Host", "GET /credits HTTP/1.0\r\n" + auth + "\r\n\r\n", 200},
        {"a stored frame", head("GET /files/frames/X.png", {}, port), 200},
        {"a valid token, then NUL and more", line + host + close + auth + std::string(1, '\0') + "junk\r\n\r\n", 400},
        {"a control character in a value", line + host + close + auth + "\r\nX-Note: a\x01" "b\r\n\r\n", 400},
        {"NUL decoded in a file's name", head("GET /files/frames/X.png%00.txt", {}, port), 400},
        {"a line end decoded in a path", head("GET /x%0a127.0.0.1%20POST%20/credits/checkout%20200", {}, port), 400},
        {"whitespace before a colon", line + host + close + "Authorization : Bearer " + token + "\r\n\r\n", 400},
        {"a folded field", line + host + close + auth + "\r\n x\r\n\r\n", 400},
        {"no Host", line + close + auth + "\r\n\r\n", 400},
        {"two Hosts", line + host + "Host: elsewhere.example\r\n" + close + auth + "\r\n\r\n", 400},
        {"bare LF line ends", "GET /credits HTTP/1.1\nHost: 127.0.0.1\nConnection: close\n" + auth + "\n\n", 400},
        {"Content-Length -1", head("POST /auth/login", {json_type, "Content-Length: -1"}, port) + login_body, 400},
        {"Content-Length abc", head("POST /auth/login", {json_type, "Content-Length: abc"}, port) + login_body, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = round_trip(port, c.request);
        EXPECT_EQ(reply.status, c.status) << reply.text.substr(0, 300);
        if (c.status != 400) continue;
        expect_error_body(reply);
        // One reply, whose length is that of its body.
        const std::string head_text = reply.text.substr(0, reply.text.find("\r\n\r\n"));
        // The search starts at 1 to pass over the reply's own status line at 0. A match further on
        // would be a second reply, made from bytes left over from the refused request.
        EXPECT_EQ(reply.text.find("HTTP/1.", 1), std::string::npos) << reply.text;
        EXPECT_NE(head_text.find("Content-Length: " + std::to_string(reply.body().size())), std::string::npos)
            << reply.text;
    }
    EXPECT_EQ(outbox_count(service), 1u) << "only the sign-in of this test was mailed";

    // No client writes a line of its own into the request log.
    service.stop();
    const std::string log = orvix_test::read_file(service.data_dir().parent_path() / "service.log");
    EXPECT_EQ(log.find("\n127.0.0.1 POST /credits/checkout"), std::string::npos) << log;
}

TEST(ServiceHttp, BodiesNestedDeeperThan128LevelsAreRefused) {
    ServiceProcess service;
    const std::string token = service.sign_in("nested@example.com");
    const std::string frame =
        std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\x40\0\0\0\xb4", 24) + std::string(16, '\0');
    const std::string frame_member =
        json{{"frame_base64", "data:image/png;base64," + orvix_lib::util::base64_encode(frame)}}.dump();
    // The frame's object and `levels` more arrays inside it.
    const auto nested = [&](int levels) {
        // Drops the closing brace of the frame's object, adds a member "x" holding the arrays and
        // closes the object again. The object counts as a level too: nested(127) is 1 + 127 = 128
        // levels deep and nested(128) is 129.
        return frame_member.substr(0, frame_member.size() - 1) + R"(,"x":)" + std::string(static_cast<size_t>(levels), '[') +
               std::string(static_cast<size_t>(levels), ']') + "}";
    };
    struct Case {
        const char* name;
        std::string body;
        int status;
    };
    // The two passing and failing neighbours fix the limit exactly. The last two bodies never
    // close what they open, so they are malformed as well as deep.
    const Case cases[] = {
        {"128 levels", nested(127), 200},
        {"129 levels", nested(128), 400},
        {"2 MB of opening brackets", std::string(2 * 1024 * 1024, '['), 400},
        {"2 MB of nested objects", [] {
             std::string text;
             for (int i = 0; i < 200000; ++i) text += R"({"a":)";
             return text;
         }(), 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = orvix_test::post_json(service, "/upload-frame", c.body, bearer(token));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
        // The status alone would not tell depth from a syntax error, as both can give 400, so the
        // message must name the limit.
        if (c.status == 400) {
            EXPECT_NE(res->body.find("deeper than 128"), std::string::npos) << res->body;
        }
    }
}

TEST(ServiceHttp, ClientsThatCloseMidHeadAreLetGoAtOnce) {
    ServiceProcess service({"--max-connections", "50"});
    const int port = port_of(service);
    // Each sends part of a head and closes at once, its data and its end in one go. Six times the
    // connection limit: were they held, the later ones and the normal client would find no room.
    for (int wave = 0; wave < 6; ++wave) {
        for (int i = 0; i < 50; ++i) {
            // The descriptor is closed at the end of each round of the loop, right after the
            // partial head is sent. The head stops inside a field name.
            const UniqueFd fd = connect_to(port);
            ASSERT_TRUE(fd);
            send_all(fd.get(), "GET /credits HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Part");
        }
        // Gives the service a moment to notice the closed connections before the next fifty
        // arrive, since fifty is all it may hold at a time.
        std::this_thread::sleep_for(100ms);
    }
    // The request carries no token, so 401 is the answer of a service that had room and handled
    // it. A 0 would mean that five seconds of attempts found none.
    EXPECT_EQ(status_once_room(port), 401) << "no room for a normal client";
}

TEST(ServiceHttp, PastTheConnectionLimitAClientIsClosedAtOnce) {
    ServiceProcess service({"--max-connections", "10"});
    const int port = port_of(service);
    std::vector<UniqueFd> holders;
    for (int i = 0; i < 10; ++i) {
        holders.push_back(connect_to(port));
        ASSERT_TRUE(holders.back());
        send_all(holders.back().get(), "GET /credits HTTP/1.1\r\n");
    }
    // Connecting succeeds as soon as the kernel has queued the connection. The pause lets the
    // service accept all ten, so that the next client is really the eleventh.
    std::this_thread::sleep_for(200ms);
    // Refused, not left in the queue of connections to accept: the read ends before its wait does.
    const UniqueFd late = connect_to(port, 5s);
    ASSERT_TRUE(late);
    send_all(late.get(), head("GET /credits", {}, port));
    char byte;
    errno = 0;
    // A return of 0 is an orderly close. A reset is accepted too, because closing a socket that
    // still has unread data makes TCP send one, and the late client's request may be such data. A
    // read that merely times out gives a different errno and fails.
    const ssize_t n = ::recv(late.get(), &byte, 1, 0);
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "read " << n << ", errno " << errno;
    // Closing the ten holders frees their places. The service may need a moment to see this, so
    // the check after it keeps asking.
    holders.clear();
    EXPECT_EQ(status_once_room(port), 401);
}

TEST(ServiceHttp, RequestsForAnotherHostAreRefusedBeforeAnyRoute) {
    ServiceProcess service;
    const int port = port_of(service);
    const std::string token = service.sign_in("rebound@example.com");
    const std::string p = std::to_string(port);
    // Writes the head by hand so that the Host value goes out exactly as given. The rest is a
    // sound sign-in, which would send a mail if the request reached its route.
    const auto login = [&](const std::string& host) {
        return round_trip(port, "POST /auth/login HTTP/1.1\r\nHost: " + host +
                                    "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                    std::to_string(login_body.size()) + "\r\n\r\n" + login_body);
    };
    struct Case {
        std::string host;
        int status;
    };
    // A page whose name now points at 127.0.0.1 sends that name; nothing else can.
    const Case foreign[] = {{"rebound.example:" + p, 421}, {"127.0.0.1", 421}, {"localhost:" + std::to_string(port + 1), 421}};
    // Without a port the name means port 80, and the third entry is off by one, so a right name
    // with a wrong port is refused like a foreign name.
    for (const auto& c : foreign) {
        SCOPED_TRACE(c.host);
        const auto reply = login(c.host);
        EXPECT_EQ(reply.status, c.status) << reply.text;
        expect_error_body(reply);
    }
    EXPECT_EQ(outbox_count(service), 1u) << "a sign-in link was sent for a request to another host";

    // The service's own names, as clients write them, reach every route.
    for (const std::string& host : {"127.0.0.1:" + p, "localhost:" + p, "LOCALHOST.:" + p, "[::1]:" + p}) {
        SCOPED_TRACE(host);
        // The names cover upper case, the trailing dot of a fully qualified name and the IPv6
        // loopback. They differ only in the field: all of them are sent to the same port.
        const auto reply = round_trip(port, "GET /credits HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer " +
                                                token + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(reply.status, 200) << reply.text;
    }
    EXPECT_EQ(login("localhost:" + p).status, 200);
    EXPECT_EQ(outbox_count(service), 2u);

    // Behind a proxy, the public URL's name is the service's too.
    ServiceProcess proxied({"--public-url", "https://orvix.example"});
    const int proxied_port = port_of(proxied);
    // These requests have no token, so 401 means that the host was accepted and 421 that it was
    // not. An https URL implies port 443, so the public name passes with or without it, but not
    // with the local port.
    for (const auto& [host, status] : std::vector<std::pair<std::string, int>>{
             {"orvix.example", 401}, {"orvix.example:443", 401}, {"127.0.0.1:" + std::to_string(proxied_port), 401},
             {"orvix.example:" + std::to_string(proxied_port), 421}, {"rebound.example", 421}}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(round_trip(proxied_port, "GET /credits HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n").status,
                  status);
    }
}

TEST(ServiceHttp, ATargetInAbsoluteFormIsRoutedByItsPathAndItsSiteIsChecked) {
    ServiceProcess service;
    const int port = port_of(service);
    const std::string token = service.sign_in("absolute@example.com");
    const std::string p = std::to_string(port);
    struct Case {
        std::string target;
        std::string host;  // empty: no Host field
        int status;
    };
    // The token is valid in every case, so the status depends on the target and Host alone. A
    // wrong site gives 421, while a wrong scheme or a missing Host gives 400.
    const Case cases[] = {
        {"http://127.0.0.1:" + p + "/credits", "127.0.0.1:" + p, 200},
        {"HTTP://LocalHost:" + p + "/credits?from=absolute", "localhost:" + p, 200},
        {"http://[::1]:" + p + "/credits", "[::1]:" + p, 200},
        // The target's site is the request's: Host is not asked, only still required.
        {"http://127.0.0.1:" + p + "/credits", "rebound.example:" + p, 200},
        {"http://127.0.0.1:" + p + "/credits", "", 400},
        {"http://rebound.example:" + p + "/credits", "127.0.0.1:" + p, 421},
        {"http://127.0.0.1/credits", "127.0.0.1:" + p, 421},
        {"http://localhost:" + std::to_string(port + 1) + "/credits", "127.0.0.1:" + p, 421},
        {"https://127.0.0.1:" + p + "/credits", "127.0.0.1:" + p, 400},
        {"ftp://127.0.0.1:" + p + "/credits", "127.0.0.1:" + p, 400},
    };
    // Refused requests are counted too, since they must be logged by their path as well. The ten
    // cases make four lines with 200, three with 400 and three with 421.
    std::map<int, size_t> logged;  // how many "GET /credits" lines each status should have
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " with Host " + c.host);
        const std::string host = c.host.empty() ? "" : "Host: " + c.host + "\r\n";
        const auto reply = round_trip(port, "GET " + c.target + " HTTP/1.1\r\n" + host + "Authorization: Bearer " +
                                                token + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(reply.status, c.status) << reply.text;
        if (c.status != 200) expect_error_body(reply);
        ++logged[c.status];
    }
    // Behind a proxy that speaks TLS, https targets name the public URL's site.
    ServiceProcess proxied({"--public-url", "https://orvix.example"});
    const int proxied_port = port_of(proxied);
    // The scheme is part of the site: the same name is accepted with https, where only the token
    // is missing, and refused with http.
    for (const auto& [target, status] : std::vector<std::pair<std::string, int>>{
             {"https://orvix.example/credits", 401}, {"http://orvix.example/credits", 421}}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(round_trip(proxied_port, "GET " + target + " HTTP/1.1\r\nHost: orvix.example\r\nConnection: close\r\n\r\n").status,
                  status);
    }

    // The log names the path that routed each request, whatever site it named.
    service.stop();
    const std::string log = orvix_test::read_file(service.data_dir().parent_path() / "service.log");
    for (const auto& [status, count] : logged) {
        SCOPED_TRACE(status);
        // The space before GET and the line end after the status pin the whole record. The target
        // with "?from=absolute" is among the four expected with 200, so its query must not appear
        // in the log.
        const std::string line = " GET /credits " + std::to_string(status) + "\n";
        size_t found = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++found;
        EXPECT_EQ(found, count) << log;
    }
    EXPECT_EQ(log.find("GET http"), std::string::npos) << log;
}

TEST(ServiceHttp, TheRequestLogStaysAsciiWhateverAClientSends) {
    ServiceProcess service;
    const int port = port_of(service);
    EXPECT_EQ(round_trip(port, head("GET /files/%ff%c3%a9.png", {}, port)).status, 404);
    EXPECT_EQ(round_trip(port, head("GET /checkout/0123456789abcdef0123", {}, port)).status, 404);
    service.stop();
    const std::string log = orvix_test::read_file(service.data_dir().parent_path() / "service.log");
    // The path is decoded first and its bytes are then written as escapes: %ff%c3%a9 becomes the
    // text \xff\xc3\xa9. The last two bytes are valid UTF-8 together and are still escaped.
    EXPECT_NE(log.find(" /files/\\xff\\xc3\\xa9.png 404\n"), std::string::npos) << log;
    // What follows /checkout/ is replaced by dots, so the identifier that was requested is not
    // kept in the log.
    EXPECT_NE(log.find(" /checkout/... 404\n"), std::string::npos) << log;
    // The cast matters where char is signed: there the byte 0xff would compare as -1 and pass as
    // smaller than 0x80.
    EXPECT_TRUE(std::ranges::all_of(log, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) << log;
}
