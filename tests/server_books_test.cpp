// The service's books driven in-process: the checkout book with a payment processor that counts
// its calls (the processor is asked once per checkout, whatever arrives together, and never after
// a Cancel), and the frame book's sweep, whose file removals this program sees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "checkouts.hpp"
#include "database.hpp"
#include "frame_book.hpp"
#include "schema.hpp"
#include "secrets.hpp"
#include "support/gate.hpp"
#include "support/temp_dir.hpp"

using namespace orvix_service;
using namespace std::chrono_literals;

namespace {

// Called with each path that this program removes while it is set.
std::function<void(const char*)> on_remove;

}  // namespace

// Every file this program removes through the C library goes through here (std::filesystem's
// remove does), so that a test can look at what else can go on while a file is removed.
extern "C" int remove(const char* path) {
    if (on_remove) on_remove(path);
    if (::unlink(path) == 0) return 0;
    return errno == EISDIR ? ::rmdir(path) : -1;
}

namespace {

// A fresh database in `dir` with one user, who has 5 credits.
std::unique_ptr<Database> open_books(const orvix_test::TempDir& dir, User& user) {
    auto opened = Database::open(dir / "orvix.db");
    EXPECT_TRUE(opened) << opened.error();
    if (!opened || !create_schema(**opened)) return nullptr;
    auto lock = (*opened)->lock();
    EXPECT_TRUE((*opened)->query("INSERT INTO users (email, credits, created_at) VALUES ('buyer@example.com', 5, 0)").run());
    user = User{(*opened)->last_insert_id(), "buyer@example.com", 5};
    return std::move(*opened);
}

class CountingProcessor final : public PaymentProcessor {
public:
    Result<void> confirm(const Charge&) override {
        ++confirms;
        if (during) during();
        std::this_thread::sleep_for(delay);
        if (declines.fetch_sub(1) > 0) return orvix_lib::fail("The card was declined");
        return {};
    }

    std::atomic<int> confirms = 0;
    std::atomic<int> declines = 0;
    std::chrono::milliseconds delay = 20ms;
    std::function<void()> during;
};

// A Pay on a thread of its own whose processor is held in its call until the test lets it go:
// what the test does meanwhile meets the Pay's claim, however slowly a loaded machine runs either
// thread. Whichever way the test ends, the processor is let go first, then the thread joined.
class HeldPay {
public:
    HeldPay(Checkouts& book, CountingProcessor& processor, std::string id) : processor_(processor) {
        processor_.during = [this] {
            asking_.open();
            released_.wait();
        };
        thread_ = std::thread([this, &book, id = std::move(id)] { answer_ = book.pay(id); });
    }
    ~HeldPay() { finish(); }
    HeldPay(const HeldPay&) = delete;
    HeldPay& operator=(const HeldPay&) = delete;

    // Whether the Pay holds its claim and is asking the processor.
    bool asking() { return asking_.wait(); }
    // Lets the processor answer, and answers what the Pay got.
    Outcome<CheckoutState> finish() {
        released_.open();
        if (thread_.joinable()) thread_.join();
        processor_.during = nullptr;
        return answer_;
    }

private:
    CountingProcessor& processor_;
    // Only a fault holds either for long; a machine at load 40 needs far less.
    orvix_test::Gate asking_{2min};
    orvix_test::Gate released_{2min};
    Outcome<CheckoutState> answer_ = refuse(0, "not answered");
    std::thread thread_;
};

class CheckoutBook : public ::testing::Test {
protected:
    void SetUp() override {
        db = open_books(dir, user);
        ASSERT_TRUE(db);
    }

    std::int64_t balance() {
        auto lock = db->lock();
        auto select = db->query("SELECT credits FROM users WHERE id = ?1");
        select.bind(1, user.id);
        return select.step().value_or(false) ? select.integer(0) : -1;
    }

    // Sends `count` Pays at once and answers what each got.
    std::vector<Outcome<CheckoutState>> pay_together(Checkouts& book, const std::string& id, int count) {
        std::vector<Outcome<CheckoutState>> answers(static_cast<size_t>(count), refuse(0, "not answered"));
        std::atomic<bool> go = false;
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] {
                while (!go) std::this_thread::yield();
                answers[static_cast<size_t>(i)] = book.pay(id);
            });
        go = true;
        for (auto& thread : threads) thread.join();
        return answers;
    }

    orvix_test::TempDir dir;
    std::unique_ptr<Database> db;
    User user;
    CountingProcessor processor;
};

}  // namespace

TEST_F(CheckoutBook, SixtyFourPaysAtOnceAskTheProcessorOnce) {
    Checkouts book(*db, processor);
    auto id = book.open(user, "studio");
    ASSERT_TRUE(id);
    for (const auto& answer : pay_together(book, *id, 64)) {
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(*answer, CheckoutState::paid) << "a Pay that waited reports the payment it waited for";
    }
    EXPECT_EQ(processor.confirms, 1);
    EXPECT_EQ(balance(), 5 + 170);
    EXPECT_EQ(book.pay(*id).value(), CheckoutState::paid);
    EXPECT_EQ(processor.confirms, 1) << "a later Pay asks nothing";
}

TEST_F(CheckoutBook, NoPayAsksTheProcessorOnceACancelHasWon) {
    Checkouts book(*db, processor);
    auto id = book.open(user, "pro");
    ASSERT_TRUE(id);
    ASSERT_EQ(book.cancel(*id).value(), CheckoutState::cancelled);
    for (const auto& answer : pay_together(book, *id, 64)) {
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(*answer, CheckoutState::cancelled);
    }
    EXPECT_EQ(processor.confirms, 0);
    EXPECT_EQ(balance(), 5);
}

TEST_F(CheckoutBook, ACancelDuringAPayWaitsAndFindsItPaid) {
    Checkouts book(*db, processor);
    auto id = book.open(user, "creator");
    ASSERT_TRUE(id);
    Outcome<CheckoutState> cancelled = refuse(0, "not answered");
    std::thread canceller;
    // The Cancel arrives while the processor is taking the money.
    processor.delay = 200ms;
    processor.during = [&] { canceller = std::thread([&] { cancelled = book.cancel(*id); }); };
    const auto paid = book.pay(*id);
    canceller.join();
    ASSERT_TRUE(paid) << paid.error().message;
    EXPECT_EQ(*paid, CheckoutState::paid);
    ASSERT_TRUE(cancelled) << cancelled.error().message;
    EXPECT_EQ(*cancelled, CheckoutState::paid) << "the Cancel must not report that nothing was charged";
    EXPECT_EQ(processor.confirms, 1);
    EXPECT_EQ(balance(), 5 + 12);
}

TEST_F(CheckoutBook, ADeclinedPayLeavesTheCheckoutOpenForAnother) {
    Checkouts book(*db, processor);
    auto id = book.open(user, "starter");
    ASSERT_TRUE(id);
    processor.declines = 1;
    const auto declined = book.pay(*id);
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error().status, 402);
    EXPECT_EQ(declined.error().message, "The card was declined");
    EXPECT_EQ(balance(), 5);
    EXPECT_EQ(book.pay(*id).value(), CheckoutState::paid);
    EXPECT_EQ(processor.confirms, 2);
    EXPECT_EQ(balance(), 10);
}

TEST_F(CheckoutBook, APayThatWaitsTooLongIsToldToComeBackAndAStopReleasesTheClaim) {
    Checkouts book(*db, processor, 50ms);
    auto id = book.open(user, "editor");
    ASSERT_TRUE(id);
    HeldPay first(book, processor, *id);
    ASSERT_TRUE(first.asking()) << "the processor was never asked";
    const auto second = book.pay(*id);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().status, 409);
    const auto cancel = book.cancel(*id);
    ASSERT_FALSE(cancel);
    EXPECT_EQ(cancel.error().status, 409);
    const auto paid = first.finish();
    ASSERT_TRUE(paid) << paid.error().message;
    EXPECT_EQ(*paid, CheckoutState::paid);
    EXPECT_EQ(processor.confirms, 1);
    EXPECT_EQ(balance(), 5 + 28);

    // A service stopped while a Pay was asking leaves the claim behind; the next start drops it.
    auto stuck = book.open(user, "starter");
    ASSERT_TRUE(stuck);
    {
        auto lock = db->lock();
        ASSERT_TRUE(db->query("UPDATE checkouts SET paying_since = 1 WHERE state = 'pending'").run());
    }
    EXPECT_FALSE(book.cancel(*stuck));
    ASSERT_TRUE(Checkouts::recover(*db));
    EXPECT_EQ(book.cancel(*stuck).value(), CheckoutState::cancelled);
}

TEST(FrameSweep, FilesAreRemovedWithoutHoldingTheDatabase) {
    orvix_test::TempDir dir;
    User user;
    const auto db = open_books(dir, user);
    ASSERT_TRUE(db);
    FileStore files(dir / "files");
    std::filesystem::create_directories(dir / "files" / "frames");
    const std::vector<std::string> expired{"frames/a.png", "frames/b.png", "frames/c.png"};
    for (const auto& relative : expired) {
        orvix_test::write_file(dir / "files" / relative, "frame");
        auto lock = db->lock();
        ASSERT_TRUE(db->query("INSERT INTO frames (path, user_id, bytes, created_at) VALUES (?1, ?2, 5, 0)")
                        .bind(1, relative)
                        .bind(2, user.id)
                        .run());
    }
    FrameBook frames(*db, files, 1 << 30, 60);

    // While each file goes, another thread asks for the database: a request would, meanwhile.
    int usable = 0;
    std::vector<std::future<void>> others;
    on_remove = [&](const char* path) {
        if (std::string_view(path).find("/frames/") == std::string_view::npos) return;
        others.push_back(std::async(std::launch::async, [&] { auto lock = db->lock(); }));
        if (others.back().wait_for(std::chrono::seconds(5)) == std::future_status::ready) ++usable;
    };
    const auto removed = frames.sweep(now_seconds());
    on_remove = nullptr;
    others.clear();
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, 3);
    EXPECT_EQ(usable, 3) << "the database was held while files were removed";
    for (const auto& relative : expired) EXPECT_FALSE(std::filesystem::exists(dir / "files" / relative)) << relative;
    auto lock = db->lock();
    auto left = db->query("SELECT count(*) FROM frames");
    ASSERT_TRUE(left.step().value_or(false));
    EXPECT_EQ(left.integer(0), 0);
}
