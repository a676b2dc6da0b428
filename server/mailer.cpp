/*
 * Delivers a mail in one of three ways behind the Mailer interface: as a file in a folder, over
 * SMTP with libcurl, or through another mailer followed by opening the mail's link. The file and
 * SMTP mailers refuse line breaks in header values and build their text with message_text().
 * Failures come back as a Result, and the opening mailer passes on its inner mailer's failure
 * without opening anything.
 */
#include "mailer.hpp"

#include <curl/curl.h>
#include <fmt/core.h>

#include <cstring>

#include "private_files.hpp"
#include "secrets.hpp"
#include "util/process.hpp"
#include "util/handle.hpp"

namespace orvix_service {

using orvix_lib::fail;

namespace {

// Header values come from our own texts and a checked address, but a line break in one would
// let it add headers; refuse rather than send such a mail.
bool header_safe(const std::string& value) { return value.find_first_of("\r\n") == std::string::npos; }

// Lines end in CRLF, and the empty line parts the headers from the body. The recipient gets its
// brackets here, while from is used as it stands because it may already carry a name and brackets.
// Callers check the values with header_safe() first.
std::string message_text(const std::string& from, const Mail& mail) {
    return fmt::format("From: {}\r\nTo: <{}>\r\nSubject: {}\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: text/plain; charset=utf-8\r\n\r\n{}\r\n",
                       from, mail.to, mail.subject, mail.body);
}

// Stores each mail as a file of its own and prints its link; nothing is sent.
class OutboxMailer final : public Mailer {
public:
    explicit OutboxMailer(std::filesystem::path dir) : dir_(std::move(dir)) {}

    Result<void> send(const Mail& mail) override {
        if (!header_safe(mail.to) || !header_safe(mail.subject)) return fail("Refusing a mail header with a line break");
        // The random part keeps two mails of the same second apart.
        const auto path = dir_ / fmt::format("{}-{}.eml", now_seconds(), random_secret(9));
        // Written in the same folder as the final name, so that the rename stays within one file
        // system and the mail appears in one step.
        const auto partial = path.string() + ".part";
        // A mail holds a sign-in link: no other user of the machine may read it.
        std::error_code ec;
        if (auto written = write_private_file(partial, message_text("Orvix <no-reply@localhost>", mail)); !written) {
            std::filesystem::remove(partial, ec);
            return fail("Cannot write to the outbox " + dir_.string() + ": " + written.error());
        }
        // Readers of the outbox only ever see whole mails.
        std::filesystem::rename(partial, path, ec);
        if (ec) return fail("Cannot write to the outbox: " + ec.message());
        fmt::print("mail to {} written to {}: {}\n", mail.to, path.string(), mail.link);
        return {};
    }

private:
    std::filesystem::path dir_;
};

// Wraps another mailer and owns it: the inner one delivers first, and only then is the link
// printed and opened.
class OpeningMailer final : public Mailer {
public:
    OpeningMailer(std::unique_ptr<Mailer> inner, std::string opener)
        : inner_(std::move(inner)), opener_(std::move(opener)) {}

    Result<void> send(const Mail& mail) override {
        if (auto sent = inner_->send(mail); !sent) return sent;
        fmt::print(stderr, "Sign-in link for {} (opening it with {}): {}\n", mail.to, opener_, mail.link);
        // The opener may wait for the window it starts; the reply to the sign-in request must not.
        // The mail is delivered either way, so an opener that cannot start is only reported.
        if (auto started = orvix_lib::util::start_detached(opener_, {mail.link}); !started)
            fmt::print(stderr, "Cannot open the sign-in link with {}: {}\n", opener_, started.error());
        return {};
    }

private:
    std::unique_ptr<Mailer> inner_;
    std::string opener_;
};

// The message and how much of it libcurl has taken; offset never passes the text's size.
struct Upload {
    std::string text;
    size_t offset = 0;
};

size_t read_upload(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    // A text of 2500 bytes and a buffer of 1000 give 1000, 1000 and 500; the next call gives 0,
    // which tells libcurl that the upload is complete.
    const size_t n = std::min(size * count, upload->text.size() - upload->offset);
    std::memcpy(buffer, upload->text.data() + upload->offset, n);
    upload->offset += n;
    return n;
}

class SmtpMailer final : public Mailer {
public:
    SmtpMailer(std::string url, std::string from) : url_(std::move(url)), from_(std::move(from)) {}

    Result<void> send(const Mail& mail) override {
        if (!header_safe(mail.to) || !header_safe(mail.subject) || !header_safe(from_))
            return fail("Refusing a mail header with a line break");
        const orvix_lib::util::Handle<CURL, curl_easy_cleanup> curl(curl_easy_init());
        if (!curl) return fail("Cannot start the mail transfer");
        Upload upload{message_text(from_, mail)};
        const std::string envelope_from = address_of(from_);
        curl_slist* rcpt = curl_slist_append(nullptr, ("<" + mail.to + ">").c_str());
        // libcurl keeps a pointer to the list rather than a copy, so the list has to live until
        // the transfer is over; the same goes for upload and error.
        const orvix_lib::util::Handle<curl_slist, curl_slist_free_all> recipients(rcpt);
        char error[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl.get(), CURLOPT_URL, url_.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_MAIL_FROM, envelope_from.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_MAIL_RCPT, recipients.get());
        curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, read_upload);
        curl_easy_setopt(curl.get(), CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
        // Lets login details come from a netrc file when the URL has none.
        curl_easy_setopt(curl.get(), CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
        curl_easy_setopt(curl.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
        // Keeps libcurl from using signals, which act on the whole process and would disturb its
        // other threads.
        curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
        const CURLcode rc = curl_easy_perform(curl.get());
        // The buffer stays empty when libcurl has no detail to add; the general text for the code
        // is used then.
        if (rc != CURLE_OK) return fail(std::string("Mail delivery failed: ") + (*error ? error : curl_easy_strerror(rc)));
        return {};
    }

private:
    // "Name <a@b>" -> "<a@b>"; a bare address gets its brackets.
    static std::string address_of(const std::string& from) {
        const auto open = from.find('<');
        if (open != std::string::npos) return from.substr(open);
        return "<" + from + ">";
    }

    std::string url_;
    std::string from_;
};

}  // namespace

std::unique_ptr<Mailer> make_outbox_mailer(std::filesystem::path outbox_dir) {
    return std::make_unique<OutboxMailer>(std::move(outbox_dir));
}

// The wrapper takes over inner, so the caller keeps only the mailer returned here.
std::unique_ptr<Mailer> make_opening_mailer(std::unique_ptr<Mailer> inner, std::string opener) {
    return std::make_unique<OpeningMailer>(std::move(inner), std::move(opener));
}

std::unique_ptr<Mailer> make_smtp_mailer(std::string smtp_url, std::string from) {
    return std::make_unique<SmtpMailer>(std::move(smtp_url), std::move(from));
}

}  // namespace orvix_service
