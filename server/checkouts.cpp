/*
 * Sells credit packs through rows of the checkouts table, which start as pending and end as paid
 * or cancelled. Paying and cancelling both go through settle_claim(), where a conditional UPDATE
 * picks one winner and the others poll until the row is free. A Pay marks the row with
 * paying_since, lets go of the database lock while the processor answers, then takes the lock
 * again to settle the row and add the credits in one transaction. recover() belongs before the
 * first request, since it clears those marks whoever set them.
 */
#include "checkouts.hpp"

#include <chrono>
#include <thread>

#include "secrets.hpp"

namespace orvix_service {

namespace {

CheckoutState state_from(const std::string& text) {
    if (text == "paid") return CheckoutState::paid;
    if (text == "cancelled") return CheckoutState::cancelled;
    return CheckoutState::pending;
}

}  // namespace

Outcome<std::string> Checkouts::open(const User& user, std::string_view pack_id) {
    const Pack* pack = find_pack(pack_id);
    if (!pack) return refuse(400, "Unknown pack: " + std::string(pack_id.substr(0, 64)));
    std::string id = random_secret();
    auto lock = db_.lock();
    auto insert = db_.query(
        "INSERT INTO checkouts (id_hash, user_id, pack, credits, price_usd, state, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 'pending', ?6)");
    // The credits are copied into the row, so pay() grants what the pack held at opening even if
    // the pack changes later.
    insert.bind(1, secret_hash(id)).bind(2, user.id).bind(3, pack->id).bind(4, pack->credits);
    if (auto done = insert.bind(5, pack->price_usd).bind(6, now_seconds()).run(); !done) return internal(done.error());
    return id;
}

// Takes the database lock itself, and the mutex is not recursive: call it without holding the
// lock.
Outcome<Checkout> Checkouts::find_hashed(const std::string& id_hash) {
    auto lock = db_.lock();
    auto select = db_.query("SELECT user_id, pack, state FROM checkouts WHERE id_hash = ?1");
    select.bind(1, id_hash);
    auto row = select.step();
    if (!row) return internal(row.error());
    if (!*row) return refuse(404, "Checkout not found");
    const Pack* pack = find_pack(select.text(1));
    if (!pack) return internal("The checkout names a pack that is no longer sold");
    return Checkout{id_hash, select.integer(0), pack, state_from(select.text(2))};
}

Outcome<Checkout> Checkouts::find(std::string_view id) { return find_hashed(secret_hash(id)); }

// Where a checkout stands: its state, and whether a Pay is asking the processor about it.
struct Checkouts::Standing {
    CheckoutState state = CheckoutState::pending;
    bool paying = false;
};

// The caller holds the database lock. An empty optional means there is no such row; an error means
// the read failed.
Outcome<std::optional<Checkouts::Standing>> Checkouts::standing(const std::string& id_hash) {
    auto select = db_.query("SELECT state, paying_since IS NOT NULL FROM checkouts WHERE id_hash = ?1");
    select.bind(1, id_hash);
    auto row = select.step();
    if (!row) return internal(row.error());
    if (!*row) return std::optional<Standing>();
    return std::optional<Standing>(Standing{state_from(select.text(0)), select.integer(1) != 0});
}

Outcome<CheckoutState> Checkouts::settle_claim(const std::string& id_hash, std::string_view claim_sql) {
    // A checkout that a Pay is asking the processor about is left alone until that Pay is done.
    const auto deadline = std::chrono::steady_clock::now() + claim_wait_;
    for (;;) {
        {
            auto lock = db_.lock();
            // claim_sql has to be null-terminated, as a string literal is, because query() reads
            // it as a C string.
            auto claim = db_.query(claim_sql.data());
            if (auto done = claim.bind(1, id_hash).bind(2, now_seconds()).run(); !done) return internal(done.error());
            if (db_.changes() == 1) return CheckoutState::pending;  // this request holds it now
            // Read under the same lock as the failed claim: a pending row that nobody held would
            // have been claimed, so the state returned below is a settled one, distinct from the
            // pending that means success.
            auto now = standing(id_hash);
            if (!now) return std::unexpected(now.error());
            if (!*now) return refuse(404, "Checkout not found");
            if (!(*now)->paying) return (*now)->state;
        }
        // Checked after a try, so even a zero wait makes one attempt. The sleep is outside the
        // lock's block, or the Pay being waited for could not settle; a 10 s wait at 10 ms a turn
        // is about 1000 tries at most.
        if (std::chrono::steady_clock::now() >= deadline)
            return refuse(409, "This checkout is being paid right now. Reload this page in a moment.");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Outcome<CheckoutState> Checkouts::pay(std::string_view id) {
    auto checkout = find(id);
    if (!checkout) return std::unexpected(checkout.error());
    // Claiming the checkout is one statement: of all the Pays sent at once, one asks the processor.
    auto claimed = settle_claim(checkout->id_hash,
                                "UPDATE checkouts SET paying_since = ?2 WHERE id_hash = ?1 AND state = 'pending' AND "
                                "paying_since IS NULL");
    // Paid or cancelled goes straight back: a second Pay on a paid checkout answers paid without
    // another charge.
    if (!claimed || *claimed != CheckoutState::pending) return claimed;

    // The processor is asked without holding the database: a real one talks to the network.
    const Charge charge{checkout->id_hash, checkout->user_id, checkout->pack->price_usd,
                        std::string(checkout->pack->label) + " credit pack"};
    auto confirmed = processor_.confirm(charge);

    auto lock = db_.lock();
    // A refused payment drops the claim and leaves the state pending, so a waiting or later Pay
    // can try again.
    if (!confirmed) {
        auto release = db_.query("UPDATE checkouts SET paying_since = NULL WHERE id_hash = ?1");
        if (auto done = release.bind(1, checkout->id_hash).run(); !done) return internal(done.error());
        return refuse(402, confirmed.error());
    }
    // Declared after the lock and before the queries: on an early return the statements are reset
    // first, then the rollback runs, still under the lock.
    Transaction transaction(db_);
    if (auto begun = transaction.begun(); !begun) return internal(begun.error());
    auto settle = db_.query(
        "UPDATE checkouts SET state = 'paid', settled_at = ?2, paying_since = NULL WHERE id_hash = ?1 AND "
        "state = 'pending' RETURNING user_id, credits");
    settle.bind(1, checkout->id_hash).bind(2, now_seconds());
    auto row = settle.step();
    if (!row) return internal(row.error());
    if (!*row) return internal("The checkout changed while it was being paid");
    // Both values are read before run() steps past the row. That run() is needed because SQLite
    // refuses to COMMIT while a writing statement is unfinished.
    const std::int64_t user_id = settle.integer(0);
    const std::int64_t credits = settle.integer(1);
    if (auto rest = settle.run(); !rest) return internal(rest.error());
    auto credit = db_.query("UPDATE users SET credits = credits + ?2 WHERE id = ?1");
    if (auto done = credit.bind(1, user_id).bind(2, credits).run(); !done) return internal(done.error());
    if (auto committed = transaction.commit(); !committed) return internal(committed.error());
    return CheckoutState::paid;
}

Outcome<CheckoutState> Checkouts::cancel(std::string_view id) {
    auto cancelled = settle_claim(secret_hash(id),
                                  "UPDATE checkouts SET state = 'cancelled', settled_at = ?2 WHERE id_hash = ?1 AND "
                                  "state = 'pending' AND paying_since IS NULL");
    // Pending from settle_claim() means this UPDATE did the cancelling; a checkout that was
    // already paid comes back as paid.
    if (cancelled && *cancelled == CheckoutState::pending) return CheckoutState::cancelled;
    return cancelled;
}

Result<void> Checkouts::recover(Database& db) {
    // A Pay cut off by a stop never heard back from the processor; the next Pay asks again, with
    // the same checkout as the processor's key against charging twice.
    auto lock = db.lock();
    auto release = db.query("UPDATE checkouts SET paying_since = NULL WHERE paying_since IS NOT NULL");
    if (auto done = release.run(); !done) return orvix_lib::fail(done.error());
    return {};
}

}  // namespace orvix_service
