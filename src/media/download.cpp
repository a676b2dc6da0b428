#include "media/download.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include <fmt/core.h>

#include "net/reason_phrase.hpp"
#include "util/files.hpp"
#include "util/unique_fd.hpp"
#include "util/os_error.hpp"

namespace orvix_lib::media {

namespace {

namespace fs = std::filesystem;

// The folders that one download had to create, so that a failed download can take them away again.
class MadeFolders {
public:
    Result<void> create(const fs::path& folder) {
        // Note what is missing first; a link, even a dangling one, is there and is never removed.
        for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
            std::error_code ignored;
            if (fs::exists(fs::symlink_status(p, ignored))) break;
            made_.push_back(p);
            if (p == p.parent_path()) break;
        }
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) {
            undo();
            return fail(error.message());
        }
        return {};
    }

    // Deepest first; a folder that meanwhile holds something else stays.
    void undo() {
        for (const auto& p : made_) {
            std::error_code ignored;
            fs::remove(p, ignored);
        }
        made_.clear();
    }

private:
    std::vector<fs::path> made_;
};

// Streams the body into a temporary file beside the target. Nothing reaches the disk before a
// 2xx head has arrived, and unless commit() succeeds the destructor removes what was written.
class VideoFile : public net::Sink {
public:
    explicit VideoFile(fs::path target) : target_(std::move(target)) {}
    ~VideoFile() override {
        if (committed_) return;
        if (file_) {
            file_.reset();
            ::unlink(temp_.c_str());
        }
        folders_.undo();
    }
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    bool head(const net::Response& head) override {
        if (head.status < 200 || head.status > 299) {
            failure_ = fmt::format("Download failed: HTTP {}", net::status_text(head.status));
            return false;
        }
        const fs::path folder = target_.parent_path();
        if (!folder.empty()) {
            if (auto made = folders_.create(folder); !made) {
                failure_ = fmt::format("Failed to create output dir: {}", made.error());
                return false;
            }
        }
        if (auto opened = open_temp(folder); !opened) {
            failure_ = fmt::format("Failed to write video: {}", opened.error());
            return false;
        }
        return true;
    }

    bool data(std::string_view chunk) override {
        if (!file_) {
            failure_ = "Failed to write video: the reply had no head";
            return false;
        }
        if (auto written = util::write_all(file_.get(), chunk); !written) {
            failure_ = fmt::format("Failed to write video: {}", written.error());
            return false;
        }
        size_ += chunk.size();
        return true;
    }

    // Puts the complete file in place of the target, replacing whatever was there.
    Result<void> commit() {
        if (auto closed = close_temp(); !closed) return closed;
        return move_into(target_);
    }

    // Puts the complete file at the first free name of the target's numbered names, replacing
    // nothing: the name is claimed with O_EXCL first, so that no other writer takes it meanwhile.
    Result<std::string> commit_as_new() {
        if (auto closed = close_temp(); !closed) return fail(closed.error());
        for (int number = 1; number <= kMostNumberedNames; ++number) {
            std::string name = numbered(target_.native(), number);
            util::UniqueFd claim(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (!claim) {
                if (errno == EEXIST) continue;
                const int error = errno;
                ::unlink(temp_.c_str());
                return fail(fmt::format("Failed to write video: {}", util::os_error_text(error)));
            }
            claim.reset();
            if (auto moved = move_into(name); !moved) {
                ::unlink(name.c_str());
                return fail(moved.error());
            }
            return name;
        }
        ::unlink(temp_.c_str());
        return fail(fmt::format("Failed to write video: {}", util::os_error_text(EEXIST)));
    }

    const std::string& failure() const { return failure_; }
    std::uint64_t size() const { return size_; }

private:
    // Enough for every upscale that one run's folder could be given.
    static constexpr int kMostNumberedNames = 1000;

    // "{stem}-{number}{ext}" for a number above 1, the path itself for 1.
    static std::string numbered(const std::string& path, int number) {
        if (number == 1) return path;
        const size_t name_start = path.rfind('/') + 1;  // 0 when there is no "/"
        const size_t dot = path.rfind('.');
        if (dot == std::string::npos || dot < name_start) return fmt::format("{}-{}", path, number);
        return fmt::format("{}-{}{}", path.substr(0, dot), number, path.substr(dot));
    }

    Result<void> close_temp() {
        // The client hands every successful reply's head over before it returns.
        if (!file_) return fail("Failed to write video: the reply had no head");
        if (file_.close() != 0) return fail(fmt::format("Failed to write video: {}", util::last_os_error_text()));
        return {};
    }

    Result<void> move_into(const fs::path& name) {
        if (::rename(temp_.c_str(), name.c_str()) != 0) {
            const int error = errno;
            ::unlink(temp_.c_str());
            return fail(fmt::format("Failed to write video: {}", util::os_error_text(error)));
        }
        committed_ = true;
        return {};
    }

    Result<void> open_temp(const fs::path& folder) {
        static std::atomic<unsigned> counter{0};
        const fs::path base = folder.empty() ? fs::path(".") : folder;
        for (int attempt = 0; attempt < 100; ++attempt) {
            // Not derived from the target's name, which may already be as long as a name can be.
            temp_ = base / fmt::format(".orvix-download-{}-{}.part", ::getpid(), counter++);
            file_ = util::UniqueFd(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (file_) return {};
            if (errno != EEXIST) return fail(util::last_os_error_text());
        }
        return fail(util::os_error_text(EEXIST));
    }

    fs::path target_;
    fs::path temp_;
    util::UniqueFd file_;
    MadeFolders folders_;
    std::string failure_;
    std::uint64_t size_ = 0;
    bool committed_ = false;
};

}  // namespace

std::string size_text(std::uint64_t bytes) {
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

namespace {

// Fetches the whole body into the file's temporary place; nothing is at the target yet.
Result<void> fetch(const AppState& state, const std::string& url, VideoFile& file) {
    auto sent = state.client.send({.method = "GET", .url = url, .headers = {}, .body = {}}, file);
    if (sent) return {};
    switch (sent.error().stage) {
        case net::Error::Stage::send: return fail(fmt::format("Download failed: {}", sent.error().message));
        case net::Error::Stage::body: return fail(fmt::format("Failed to read video bytes: {}", sent.error().message));
        case net::Error::Stage::aborted: break;
    }
    return fail(file.failure());
}

}  // namespace

Result<std::string> download_video(const AppState& state, const std::string& url, const std::string& output_path) {
    VideoFile file{fs::path(output_path)};
    if (auto fetched = fetch(state, url, file); !fetched) return fail(fetched.error());
    if (auto committed = file.commit(); !committed) return fail(committed.error());
    return size_text(file.size());
}

Result<SavedVideo> download_video_to_new_file(const AppState& state, const std::string& url,
                                              const std::string& output_path) {
    VideoFile file{fs::path(output_path)};
    if (auto fetched = fetch(state, url, file); !fetched) return fail(fetched.error());
    auto written = file.commit_as_new();
    if (!written) return fail(written.error());
    return SavedVideo{std::move(*written), size_text(file.size())};
}

}  // namespace orvix_lib::media
