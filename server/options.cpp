/*
 * Turns the argument list into an Options value or a failure whose text can be printed as it
 * stands. Flags are read in pairs of name and value, each value is stored over its default, and
 * the rule that ties several flags together is checked once the whole list is read. The first
 * problem ends the parse, so no half-filled Options reaches the caller.
 */
#include "options.hpp"

#include <charconv>
#include <string_view>

namespace orvix_service {

using orvix_lib::fail;

// main() compares the parse error with this text to tell a request for help (standard output, exit
// code 0) from a mistake (standard error, exit code 2), so the help answer must be exactly this
// text with nothing added.
const char* const usage_text =
    "usage: orvix-service [--listen HOST:PORT] [--data-dir DIR] [--public-url URL]\n"
    "                     [--link-ttl SECONDS] [--session-ttl SECONDS]\n"
    "                     [--smtp-url smtp://HOST:PORT] [--mail-from ADDRESS] [--workers N]\n"
    "                     [--link-opener PROGRAM]\n"
    "                     [--max-connections N] [--max-connections-per-address N]\n"
    "                     [--frame-quota MB] [--frame-retention SECONDS]\n"
    "  --listen       address to bind (default 127.0.0.1:8787; port 0 picks a free one)\n"
    "  --data-dir     folder for the database, stored files, outbox, releases and downloads\n"
    "  --public-url   scheme and host under which clients reach the service (default http://HOST:PORT);\n"
    "                 requests must name it, the listening address or a loopback name in Host\n"
    "  --link-ttl     lifetime of a sign-in link (default 900)\n"
    "  --session-ttl  lifetime of a bearer token (default 2592000)\n"
    "  --smtp-url     send sign-in mail through this SMTP server (credentials from ~/.netrc)\n"
    "  --mail-from    sender address of sign-in mail\n"
    "  --workers      generation and upscale jobs rendered at the same time, 1 to 16 (default 2)\n"
    "  --link-opener  also open each sign-in link on this machine with PROGRAM (such as xdg-open);\n"
    "                 only with the outbox and loopback --listen and --public-url addresses\n"
    "  --max-connections  connections served at once; further ones are closed (default 10000)\n"
    "  --max-connections-per-address  connections at once from one client address, an IPv6 /64 counting\n"
    "                 as one (default 0: no limit of its own; clients behind one proxy or on loopback\n"
    "                 share an address)\n"
    "  --frame-quota  megabytes of stored frames per user (default 512)\n"
    "  --frame-retention  seconds after upload when a frame that no queued or running job needs is removed\n"
    "                 (default 3600)\n";

namespace {

Result<std::int64_t> parse_number(const std::string& flag, const std::string& text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars() takes no leading space or plus sign and stops at the first character that is
    // not a digit, so the end check refuses "12x", which would otherwise pass as 12. Empty text
    // and values beyond 64 bits come back through ec.
    if (ec != std::errc() || end != text.data() + text.size() || value < 0)
        return fail(flag + " needs a non-negative whole number, not \"" + text + "\"");
    return value;
}

Result<void> parse_listen(const std::string& text, Options& options) {
    // The last colon splits host from port, so "[::1]:8787" gives "[::1]" and 8787. A colon in
    // first place means an empty host, which is refused.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return fail("--listen needs HOST:PORT, not \"" + text + "\"");
    auto port = parse_number("--listen", text.substr(colon + 1));
    if (!port || *port > 65535) return fail("--listen needs a port from 0 to 65535, not \"" + text + "\"");
    options.host = text.substr(0, colon);
    options.port = static_cast<int>(*port);
    return {};
}

bool loopback_host(std::string_view host) {
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    if (!host.starts_with("127.")) return false;
    return host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// The host of "scheme://host[:port][/path]"; empty when the text has no "://".
std::string_view url_host(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // An IPv6 host is full of colons, so it ends at its bracket instead; loopback_host() knows
    // "[::1]" in that form.
    if (rest.starts_with('[')) return rest.substr(0, rest.find(']') + 1);
    return rest.substr(0, rest.rfind(':'));
}

// A link opened on this machine signs its desktop in: only a service that nobody else can reach
// may do that, or a stranger's sign-in would land in the operator's window.
Result<void> check_link_opener(const Options& options) {
    if (options.link_opener.empty()) return {};
    if (!options.smtp_url.empty()) return fail("--link-opener works only with the outbox, not with --smtp-url");
    if (!loopback_host(options.host)) return fail("--link-opener needs a loopback --listen address, not " + options.host);
    // An empty public URL needs no check, since main() then builds it from the host that passed
    // above.
    if (!options.public_url.empty() && !loopback_host(url_host(options.public_url)))
        return fail("--link-opener needs a loopback --public-url, not " + options.public_url);
    return {};
}

}  // namespace

Result<Options> parse_options(const std::vector<std::string>& args) {
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Help is looked for before the missing-value check, since it takes no value and may be
        // the last argument.
        if (flag == "--help" || flag == "-h") return fail(usage_text);
        if (i + 1 >= args.size()) return fail("unknown option or missing value: " + flag + "\n" + usage_text);
        // The value is taken whatever it looks like, even when it starts with dashes; the extra
        // step of i keeps it from being read as a flag.
        const std::string& value = args[++i];
        // Only --listen stores its outcome here; the other branches return their failures
        // directly.
        Result<void> done;
        if (flag == "--listen") {
            done = parse_listen(value, options);
        } else if (flag == "--data-dir") {
            options.data_dir = value;
        } else if (flag == "--public-url") {
            // A value of slashes alone ends up empty, which means the default URL.
            options.public_url = value;
            while (!options.public_url.empty() && options.public_url.back() == '/') options.public_url.pop_back();
        } else if (flag == "--link-ttl" || flag == "--session-ttl") {
            auto seconds = parse_number(flag, value);
            if (!seconds) return fail(seconds.error());
            (flag == "--link-ttl" ? options.link_ttl_seconds : options.session_ttl_seconds) = *seconds;
        } else if (flag == "--smtp-url") {
            options.smtp_url = value;
        } else if (flag == "--mail-from") {
            options.mail_from = value;
        } else if (flag == "--link-opener") {
            options.link_opener = value;
        } else if (flag == "--workers") {
            auto count = parse_number(flag, value);
            if (!count || *count < 1 || *count > 16) return fail("--workers needs a number from 1 to 16, not \"" + value + "\"");
            options.workers = static_cast<int>(*count);
        } else if (flag == "--max-connections" || flag == "--max-connections-per-address") {
            auto count = parse_number(flag, value);
            const bool total = flag == "--max-connections";
            // The two limits share a branch but not a lower bound: 0 is valid per address, where
            // it means no limit, but not for the total.
            if (!count || *count > 100000 || (total && *count < 1))
                return fail(flag + " needs a number from " + (total ? "1" : "0") + " to 100000, not \"" + value + "\"");
            (total ? options.max_connections : options.max_connections_per_address) = static_cast<unsigned>(*count);
        } else if (flag == "--frame-quota") {
            auto megabytes = parse_number(flag, value);
            if (!megabytes || *megabytes < 1) return fail("--frame-quota needs a number of megabytes from 1, not \"" + value + "\"");
            options.frame_quota_mb = *megabytes;
        } else if (flag == "--frame-retention") {
            auto seconds = parse_number(flag, value);
            if (!seconds || *seconds < 1) return fail("--frame-retention needs a number of seconds from 1, not \"" + value + "\"");
            options.frame_retention_seconds = *seconds;
        } else {
            return fail("unknown option: " + flag + "\n" + usage_text);
        }
        if (!done) return fail(done.error());
    }
    // This waits for the end of the list because flags may come in any order and a later one may
    // replace an earlier value.
    if (auto checked = check_link_opener(options); !checked) return fail(checked.error());
    return options;
}

}  // namespace orvix_service
