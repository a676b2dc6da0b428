/*
 * Sign-in by mailed link, with bearer sessions. request_link checks an address, stores the hash of
 * a fresh random token and mails the token itself; verify trades that token for a session,
 * creating the user if needed; authenticate turns an Authorization header back into a user. Links
 * and sessions are both looked up by secret_hash, so the plain tokens are never written to the
 * database here. Database work runs under db_.lock(), which find_or_create_user expects its caller
 * to hold already.
 */
#include "accounts.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "secrets.hpp"

namespace orvix_service {

nlohmann::json user_json(const User& user) {
    return {{"credits", user.credits}, {"email", user.email}, {"id", user.id}};
}

namespace {

// Syntax check only, with no DNS lookup: at least two dot-separated labels of 1 to 63 letters,
// digits or hyphens, none starting or ending with a hyphen.
bool domain_plausible(std::string_view domain) {
    if (domain.size() < 3 || domain.find('.') == std::string_view::npos) return false;
    size_t start = 0;
    // The bound includes domain.size() so that a trailing dot is caught: for "a.b." the last pass
    // starts at 4, finds an empty label and refuses. For "a.bc" the last label ends at 4, start
    // becomes 5 and the loop ends.
    while (start <= domain.size()) {
        const size_t dot = std::min(domain.find('.', start), domain.size());
        const auto label = domain.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        start = dot + 1;
    }
    return true;
}

// Accepts unquoted ASCII local parts only: spaces, control characters, bytes from 0x7f up and the
// listed punctuation are refused.
bool local_plausible(std::string_view local) {
    if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.') return false;
    return std::all_of(local.begin(), local.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && std::string_view("\"(),:;<>@[\\]").find(c) == std::string_view::npos;
    });
}

}  // namespace

std::optional<std::string> normalize_email(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    if (text.size() > 254) return std::nullopt;
    std::string email(text);
    std::transform(email.begin(), email.end(), email.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = email.find('@');
    // Exactly one @ is allowed. One at position 0 passes here, but leaves an empty local part that
    // local_plausible refuses.
    if (at == std::string::npos || email.find('@', at + 1) != std::string::npos) return std::nullopt;
    if (!local_plausible(std::string_view(email).substr(0, at))) return std::nullopt;
    if (!domain_plausible(std::string_view(email).substr(at + 1))) return std::nullopt;
    return email;
}

Outcome<void> Accounts::request_link(std::string_view email_text, const std::string& client) {
    const auto email = normalize_email(email_text);
    if (!email) return refuse(400, "Invalid email address");
    const std::int64_t now = now_seconds();
    const std::string token = random_secret();
    const std::string hash = secret_hash(token);
    {
        // The count and the insert share one lock, so parallel requests can't all pass the count
        // before one of them is recorded. The block ends before mailing, so a slow mail server
        // doesn't hold up the database.
        auto lock = db_.lock();
        auto recent = db_.query("SELECT count(*) FROM sign_in_links WHERE email = ?1 AND created_at > ?2");
        // Spent links count too, since the query doesn't look at used_at.
        recent.bind(1, *email).bind(2, now - link_window_seconds);
        auto row = recent.step();
        if (!row) return internal(row.error());
        if (*row && recent.integer(0) >= links_per_window)
            return refuse(429, "Too many sign-in links requested for this address. Try again in 15 minutes.");
        // Asked after the address limit, so a request refused there takes nothing from the
        // client's allowance.
        if (!client_links_.take(client, now))
            return refuse(429, "Too many sign-in links requested from this network address. Try again in an hour.");
        auto insert = db_.query(
            "INSERT INTO sign_in_links (token_hash, email, created_at, expires_at) VALUES (?1, ?2, ?3, ?4)");
        if (auto done = insert.bind(1, hash).bind(2, *email).bind(3, now).bind(4, now + link_ttl_).run(); !done)
            return internal(done.error());
    }
    // The host label is ignored by the application; "auth" keeps the link readable.
    const std::string link = "orvix://auth/auth/verify?token=" + token;
    Mail mail{*email, "Your Orvix sign-in link",
              "Open this link on the computer where Orvix runs to sign in:\r\n\r\n" + link +
                  "\r\n\r\nThe link works once and expires in 15 minutes. If you did not ask for it, ignore this "
                  "mail.",
              link};
    if (auto sent = mailer_.send(mail); !sent) {
        // The first lock is gone by now, so it is taken again. Removing the row keeps an
        // undelivered link from counting towards the address's limit.
        auto lock = db_.lock();
        (void)db_.query("DELETE FROM sign_in_links WHERE token_hash = ?1").bind(1, hash).run();
        return refuse(502, "Could not send the sign-in email: " + sent.error());
    }
    return {};
}

// Runs inside verify's lock and transaction, so a new account is kept only if the session is
// stored as well.
Outcome<User> Accounts::find_or_create_user(const std::string& email, std::int64_t now, const std::string& client) {
    auto existing = db_.query("SELECT count(*) FROM users WHERE email = ?1");
    existing.bind(1, email);
    auto found = existing.step();
    if (!found) return internal(found.error());
    const bool known = *found && existing.integer(0) > 0;
    if (auto rest = existing.run(); !rest) return internal(rest.error());
    // Only unknown addresses draw on the client's account allowance; returning users can sign in
    // even when it is used up.
    if (!known && !client_accounts_.take(client, now))
        return refuse(429, "Too many new accounts from this network address. Try again tomorrow.");
    // For a known address the insert does nothing, so existing credits are not reset to
    // free_credits.
    auto insert = db_.query(
        "INSERT INTO users (email, credits, created_at) VALUES (?1, ?2, ?3) ON CONFLICT (email) DO NOTHING");
    if (auto done = insert.bind(1, email).bind(2, free_credits).bind(3, now).run(); !done)
        return internal(done.error());
    // Read back rather than built from the inserted values, because a returning user has an
    // earlier id and possibly a different balance.
    auto select = db_.query("SELECT id, email, credits FROM users WHERE email = ?1");
    select.bind(1, email);
    auto row = select.step();
    if (!row) return internal(row.error());
    if (!*row) return internal("The new account is missing");
    return User{select.integer(0), select.text(1), select.integer(2)};
}

Outcome<SignIn> Accounts::verify(std::string_view link_token, const std::string& client) {
    const std::int64_t now = now_seconds();
    const std::string bearer = random_secret();
    auto lock = db_.lock();
    // Declared after the lock and so destroyed before it: an early return rolls back while the
    // database is still held.
    Transaction transaction(db_);
    if (auto begun = transaction.begun(); !begun) return internal(begun.error());
    // Spending the link and reading its address is one statement, so a link works exactly once.
    auto spend = db_.query(
        "UPDATE sign_in_links SET used_at = ?2 WHERE token_hash = ?1 AND used_at IS NULL AND expires_at > ?2 "
        "RETURNING email");
    // The expiry is exclusive: a link with expires_at 1900 still works at 1899 and is refused at
    // 1900.
    spend.bind(1, secret_hash(link_token)).bind(2, now);
    auto row = spend.step();
    if (!row) return internal(row.error());
    if (!*row) return refuse(401, "This sign-in link is invalid, used or expired. Request a new one.");
    const std::string email = spend.text(0);
    if (auto rest = spend.run(); !rest) return internal(rest.error());

    // Refused, the transaction rolls back and the link stays unspent.
    auto user = find_or_create_user(email, now, client);
    if (!user) return std::unexpected(user.error());
    auto session = db_.query(
        "INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?1, ?2, ?3, ?4)");
    if (auto done = session.bind(1, secret_hash(bearer)).bind(2, user->id).bind(3, now).bind(4, now + session_ttl_).run();
        !done)
        return internal(done.error());
    // The bearer is handed out only after the commit, so a client never receives a token whose
    // session was not saved.
    if (auto committed = transaction.commit(); !committed) return internal(committed.error());
    return SignIn{bearer, *user};
}

Outcome<User> Accounts::authenticate(std::string_view authorization) {
    // The scheme name is case-insensitive; the token is taken exactly as sent.
    constexpr std::string_view scheme = "bearer ";
    // The strict size test keeps std::equal within the header and rules out an empty token:
    // "Bearer " is refused, while "BEARER x" yields "x".
    const bool bearer = authorization.size() > scheme.size() &&
                        std::equal(scheme.begin(), scheme.end(), authorization.begin(), [](char a, char b) {
                            return a == std::tolower(static_cast<unsigned char>(b));
                        });
    if (!bearer) return refuse(401, "Unauthorized");
    const std::string hash = secret_hash(authorization.substr(scheme.size()));
    auto lock = db_.lock();
    auto select = db_.query(
        "SELECT users.id, users.email, users.credits FROM sessions JOIN users ON users.id = sessions.user_id "
        "WHERE sessions.token_hash = ?1 AND sessions.expires_at > ?2");
    // Expiry is tested on each request against the time set at sign-in; using a session doesn't
    // extend it here.
    select.bind(1, hash).bind(2, now_seconds());
    auto row = select.step();
    if (!row) return internal(row.error());
    if (!*row) return refuse(401, "Unauthorized");
    return User{select.integer(0), select.text(1), select.integer(2)};
}

}  // namespace orvix_service
