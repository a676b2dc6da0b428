#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "database.hpp"
#include "failure.hpp"
#include "mailer.hpp"
#include "rate_limit.hpp"

namespace orvix_service {

struct User {
    std::int64_t id = 0;
    std::string email;
    std::int64_t credits = 0;
};

// The user record as clients read it: {credits, email, id}.
nlohmann::json user_json(const User& user);

// A plausible address, trimmed and lower-cased; none when the text cannot be one.
std::optional<std::string> normalize_email(std::string_view text);

struct SignIn {
    std::string token;  // the bearer token, handed out once and stored only as its hash
    User user;
};

// Magic-link sign-in, bearer tokens and the user records behind them.
class Accounts {
public:
    static constexpr std::int64_t free_credits = 5;
    static constexpr int links_per_window = 5;
    static constexpr std::int64_t link_window_seconds = 15 * 60;
    // What one client address may ask for across all e-mail addresses: every new account is free
    // credits, and every link is a mail that the service sends.
    static constexpr int links_per_client_hour = 20;
    static constexpr int new_accounts_per_client_day = 5;

    Accounts(Database& db, Mailer& mailer, std::int64_t link_ttl, std::int64_t session_ttl)
        : db_(db), mailer_(mailer), link_ttl_(link_ttl), session_ttl_(session_ttl) {}

    // Mails a single-use sign-in link to the address. `client` is the asking network address.
    Outcome<void> request_link(std::string_view email_text, const std::string& client);
    // Spends a link token: the account (made on first sight) and a new bearer token.
    Outcome<SignIn> verify(std::string_view link_token, const std::string& client);
    // The user behind an "Authorization" header value; "Unauthorized" (401) when there is none.
    Outcome<User> authenticate(std::string_view authorization);

private:
    Outcome<User> find_or_create_user(const std::string& email, std::int64_t now, const std::string& client);

    Database& db_;
    Mailer& mailer_;
    std::int64_t link_ttl_;
    std::int64_t session_ttl_;
    RateLimit client_links_{links_per_client_hour, 60 * 60};
    RateLimit client_accounts_{new_accounts_per_client_day, 24 * 60 * 60};
};

}  // namespace orvix_service
