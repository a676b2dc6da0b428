/*
 * Builds complete HTML pages as strings: a checkout with pay and cancel forms, and a notice with a
 * link back. Each public function escapes the label, texts or links it is given, formats them into
 * a fragment and hands that to a shared wrapper, which adds the document frame and the style.
 * Nothing is kept between calls.
 */
#include "checkout_page.hpp"

#include <fmt/core.h>

namespace orvix_service {

namespace {

// Goes over the source once and appends to a separate string, so the ampersands of the entities it
// writes are not escaped again. Both kinds of quote are covered because results also land inside
// quoted attributes.
std::string escape_html(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

constexpr std::string_view style = R"css(
body{font-family:system-ui,sans-serif;background:#0f1115;color:#e8e8ea;display:flex;min-height:100vh;
margin:0;align-items:center;justify-content:center}
main{background:#181b22;border:1px solid #2a2f3a;border-radius:14px;padding:32px 40px;min-width:320px;text-align:center}
h1{font-size:1.2rem;margin:0 0 4px}.price{font-size:2.6rem;font-weight:700;margin:12px 0 4px}
.muted{color:#9aa0ab;font-size:.9rem}form{display:inline}.row{margin-top:24px;display:flex;gap:12px;justify-content:center}
button{font:inherit;border-radius:8px;padding:10px 22px;cursor:pointer;border:1px solid #2a2f3a;background:transparent;color:inherit}
button.pay{background:#6d5dfc;border-color:#6d5dfc;color:#fff}a{color:#8f84ff}
)css";

// The title is escaped here, but content goes in as markup, so callers must escape whatever text
// they put in it. The style is passed as an argument because its braces would be read as
// placeholders in the format string.
std::string page(std::string_view title, const std::string& content) {
    return fmt::format(
        "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width,initial-scale=1\"><title>{}</title><style>{}</style></head>"
        "<body><main>{}</main></body></html>\n",
        escape_html(title), style, content);
}

}  // namespace

std::string checkout_page(const Pack& pack, std::string_view action_base) {
    // A base of "/buy/7" makes the forms post to "/buy/7/cancel" and "/buy/7/pay"; the slash is
    // added here.
    const std::string base = escape_html(action_base);
    return page("Orvix checkout",
                fmt::format("<h1>{} credit pack</h1><div class=\"price\">${}</div>"
                            "<div class=\"muted\">{} credits · credits never expire</div>"
                            "<div class=\"row\"><form method=\"post\" action=\"{}/cancel\"><button type=\"submit\">"
                            "Cancel</button></form><form method=\"post\" action=\"{}/pay\"><button class=\"pay\" "
                            "type=\"submit\">Pay ${}</button></form></div>",
                            escape_html(pack.label), pack.price_usd, pack.credits, base, base, pack.price_usd));
}

std::string notice_page(std::string_view title, std::string_view text, std::string_view app_link) {
    // The title is passed on raw, since the wrapper escapes it for the title element; the heading
    // needs its own escaping.
    return page(title, fmt::format("<h1>{}</h1><p class=\"muted\">{}</p><p><a href=\"{}\">Return to Orvix</a></p>",
                                   escape_html(title), escape_html(text), escape_html(app_link)));
}

}  // namespace orvix_service
