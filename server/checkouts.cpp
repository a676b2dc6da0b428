#include "checkouts.hpp"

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
    insert.bind(1, secret_hash(id)).bind(2, user.id).bind(3, pack->id).bind(4, pack->credits);
    if (auto done = insert.bind(5, pack->price_usd).bind(6, now_seconds()).run(); !done) return internal(done.error());
    return id;
}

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

Outcome<CheckoutState> Checkouts::pay(std::string_view id) {
    auto checkout = find(id);
    if (!checkout) return std::unexpected(checkout.error());
    if (checkout->state != CheckoutState::pending) return checkout->state;

    // The processor is asked without holding the database: a real one talks to the network.
    const Charge charge{checkout->id_hash, checkout->user_id, checkout->pack->price_usd,
                        std::string(checkout->pack->label) + " credit pack"};
    if (auto confirmed = processor_.confirm(charge); !confirmed) return refuse(402, confirmed.error());

    auto lock = db_.lock();
    Transaction transaction(db_);
    if (auto begun = transaction.begun(); !begun) return internal(begun.error());
    // Only the request that moves the checkout out of "pending" credits it.
    auto settle = db_.query(
        "UPDATE checkouts SET state = 'paid', settled_at = ?2 WHERE id_hash = ?1 AND state = 'pending' "
        "RETURNING user_id, credits");
    settle.bind(1, checkout->id_hash).bind(2, now_seconds());
    auto row = settle.step();
    if (!row) return internal(row.error());
    if (!*row) {
        // Another request settled it first.
        auto state = db_.query("SELECT state FROM checkouts WHERE id_hash = ?1");
        state.bind(1, checkout->id_hash);
        auto found = state.step();
        if (!found) return internal(found.error());
        return *found ? state_from(state.text(0)) : CheckoutState::cancelled;
    }
    const std::int64_t user_id = settle.integer(0);
    const std::int64_t credits = settle.integer(1);
    if (auto rest = settle.run(); !rest) return internal(rest.error());
    auto credit = db_.query("UPDATE users SET credits = credits + ?2 WHERE id = ?1");
    if (auto done = credit.bind(1, user_id).bind(2, credits).run(); !done) return internal(done.error());
    if (auto committed = transaction.commit(); !committed) return internal(committed.error());
    return CheckoutState::paid;
}

Outcome<CheckoutState> Checkouts::cancel(std::string_view id) {
    const std::string id_hash = secret_hash(id);
    {
        auto lock = db_.lock();
        auto update = db_.query(
            "UPDATE checkouts SET state = 'cancelled', settled_at = ?2 WHERE id_hash = ?1 AND state = 'pending'");
        if (auto done = update.bind(1, id_hash).bind(2, now_seconds()).run(); !done) return internal(done.error());
    }
    auto checkout = find_hashed(id_hash);
    if (!checkout) return std::unexpected(checkout.error());
    return checkout->state;
}

}  // namespace orvix_service
