// The local web service's data folder is its user's alone: what the service writes there is made
// private whatever the umask, a folder that an older version left open is closed at start, and a
// folder that other users share or own is refused as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "support/service_process.hpp"
#include "util/encoding.hpp"

namespace fs = std::filesystem;
using orvix_test::bearer;
using orvix_test::ServiceProcess;

namespace {

// The umask most systems give their users, for the services this test starts (they inherit it).
class UsualUmask {
public:
    UsualUmask() : before_(::umask(022)) {}
    ~UsualUmask() { ::umask(before_); }

private:
    mode_t before_;
};

mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Every file and folder under `folder` (the folder included) with its mode, links not followed.
std::map<fs::path, mode_t> modes_under(const fs::path& folder) {
    std::map<fs::path, mode_t> modes{{folder, mode_of(folder)}};
    for (const auto& entry : fs::recursive_directory_iterator(folder)) modes[entry.path()] = mode_of(entry.path());
    return modes;
}

void upload_frame(const ServiceProcess& service, const std::string& token) {
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\x40\0\0\0\xb4", 24) + std::string(16, '\0');
    const auto body = nlohmann::json{{"frame_base64", "data:image/png;base64," + orvix_lib::util::base64_encode(png)}};
    auto res = orvix_test::post_json(service, "/upload-frame", body.dump(), bearer(token));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
}

size_t notices_in(const ServiceProcess& service) {
    const std::string log = orvix_test::read_file(service.data_dir().parent_path() / "service.log");
    size_t count = 0;
    for (size_t at = log.find("was open to other users"); at != std::string::npos;
         at = log.find("was open to other users", at + 1))
        ++count;
    return count;
}

}  // namespace

TEST(ServiceDataFolder, WhatTheServiceWritesIsItsUsersAloneWhateverTheUmask) {
    UsualUmask umask;
    ServiceProcess service;
    // The database with its -wal and -shm, a mail with a sign-in link, a stored frame.
    upload_frame(service, service.sign_in("private@example.com"));
    const fs::path data = service.data_dir();
    for (const char* expected : {"orvix.db", "orvix.db-wal", "orvix.db-shm", "outbox", "files/frames", "files/videos",
                                 "downloads", "releases"})
        ASSERT_TRUE(fs::exists(data / expected)) << expected;
    size_t files = 0;
    for (const auto& [path, mode] : modes_under(data)) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(mode, fs::is_directory(path) ? 0700u : 0600u);
        files += fs::is_regular_file(path);
    }
    EXPECT_GE(files, 5u);
    EXPECT_EQ(notices_in(service), 0u) << "a folder made private from the start needs no notice";
}

TEST(ServiceDataFolder, AnOpenDataFolderIsClosedAtStartAndWhatTheOperatorPlacedStaysAsPlaced) {
    UsualUmask umask;
    orvix_test::TempDir outside;
    ServiceProcess service;
    const std::string token = service.sign_in("earlier@example.com");
    upload_frame(service, token);
    service.stop();
    // As an older version left it: everything readable by every user of the machine.
    const fs::path data = service.data_dir();
    for (const auto& [path, mode] : modes_under(data))
        fs::permissions(path, fs::is_directory(path) ? fs::perms(0755) : fs::perms(0644));
    // What an operator placed (to be served to anyone, or a note of their own), and a link to a
    // file elsewhere.
    orvix_test::write_file(data / "downloads" / "ffmpeg7intel.zip", "PK\3\4 archive");
    orvix_test::write_file(data / "notes.txt", "the operator's");
    fs::permissions(data / "notes.txt", fs::perms(0644));
    fs::create_directories(data / "releases" / "1.0.3");
    orvix_test::write_file(data / "releases" / "1.0.3" / "manifest.json", "{}");
    orvix_test::write_file(outside / "elsewhere.txt", "not the service's");
    fs::permissions(outside / "elsewhere.txt", fs::perms(0644));
    fs::create_symlink(outside / "elsewhere.txt", data / "files" / "link");
    const std::map<fs::path, mode_t> placed = {
        {data / "downloads", 0755},
        {data / "downloads" / "ffmpeg7intel.zip", 0644},
        {data / "releases", 0755},
        {data / "releases" / "1.0.3", 0755},
        {data / "releases" / "1.0.3" / "manifest.json", 0644},
        {data / "notes.txt", 0644},
    };

    service.start();
    EXPECT_EQ(notices_in(service), 1u) << orvix_test::read_file(data.parent_path() / "service.log");
    for (const auto& [path, mode] : modes_under(data)) {
        SCOPED_TRACE(path.string());
        if (fs::is_symlink(path)) continue;
        if (const auto it = placed.find(path); it != placed.end()) EXPECT_EQ(mode, it->second);
        else EXPECT_EQ(mode, fs::is_directory(path) ? 0700u : 0600u);
    }
    EXPECT_EQ(mode_of(outside / "elsewhere.txt"), 0644u) << "a link was followed out of the data folder";
    // Everything still works: the archive is served, the database and the outbox take more.
    auto client = service.client();
    auto archive = client.Get("/ffmpeg7intel.zip");
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->status, 200);
    EXPECT_EQ(client.Get("/credits", bearer(token))->status, 200);
    service.sign_in("later@example.com");

    // Closed once, it needs no notice again.
    service.stop();
    service.start();
    EXPECT_EQ(notices_in(service), 0u);
}

TEST(ServiceDataFolder, AFolderThatOtherUsersShareOrOwnIsRefusedAsItIs) {
    enum class Named { folder, link_to_folder, file };
    // Who else has a part in it; only root can hand a folder or a link to another user or group.
    enum class Others { none, owner, group, link_owner };
    struct Case {
        const char* name;
        Named named;
        mode_t mode;  // of the folder (or file), or of the folder that the link names
        const char* refusal;  // what the one line says of it; none: the service runs
        mode_t after = 0;     // the folder's mode once the service ran
        Others others = Others::none;
    };
    const Case cases[] = {
        {"shared like the system's temporary folder", Named::folder, 01777, "is open to every user's writing (mode 1777)"},
        {"open to everyone", Named::folder, 0777, "is open to every user's writing (mode 0777)"},
        {"open to others' writing, not its group's", Named::folder, 0757, "is open to every user's writing (mode 0757)"},
        {"open to another group's writing", Named::folder, 0770,
         "is open to the writing of another group (gid 65534, mode 0770)", 0, Others::group},
        {"sticky", Named::folder, 01700, "is marked as shared (the sticky bit, mode 1700)"},
        {"another user's", Named::folder, 0700, "belongs to another user (uid 65534)", 0, Others::owner},
        {"a link to a shared folder", Named::link_to_folder, 01777, "is open to every user's writing (mode 1777)"},
        {"another user's link to a folder of its own", Named::link_to_folder, 0700,
         "is a link that belongs to another user (uid 65534)", 0, Others::link_owner},
        {"a file", Named::file, 0600, "is not a folder"},
        {"its own, readable by everyone (as an older version left it)", Named::folder, 0755, nullptr, 0700},
        {"its own, open to the writing of its own group (as umask 002 leaves it)", Named::folder, 0775, nullptr, 0700},
        {"a link of its own to a folder of its own", Named::link_to_folder, 0755, nullptr, 0700},
        {"its own", Named::folder, 0700, nullptr, 0700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.others != Others::none && ::geteuid() != 0) {
            std::cout << "[ SKIPPED  ] \"" << c.name << "\": only root can give a folder to another user or group\n";
            continue;
        }
        orvix_test::TempDir dir;
        const fs::path data = dir / "data";
        const fs::path made = c.named == Named::link_to_folder ? dir / "elsewhere" : data;
        if (c.named == Named::file) {
            orvix_test::write_file(made, "not a folder");
        } else {
            fs::create_directory(made);
            orvix_test::write_file(made / "someone's.txt", "theirs");
            ASSERT_EQ(::chmod((made / "someone's.txt").c_str(), 0644), 0);
        }
        if (c.named == Named::link_to_folder) fs::create_symlink(made, data);
        ASSERT_EQ(::chmod(made.c_str(), c.mode), 0);
        if (c.others == Others::owner) {
            ASSERT_EQ(::chown(made.c_str(), 65534, 65534), 0);
        }
        if (c.others == Others::group) {
            ASSERT_EQ(::chown(made.c_str(), ::geteuid(), 65534), 0);
        }
        if (c.others == Others::link_owner) {
            ASSERT_EQ(::lchown(data.c_str(), 65534, 65534), 0);
        }
        const auto before = modes_under(dir.path());

        const auto end = orvix_test::start_and_stop({"--data-dir", data.string()}, dir / "service.log");
        if (!c.refusal) {
            EXPECT_TRUE(end.ran) << end.output;
            EXPECT_EQ(mode_of(made), c.after);
            EXPECT_EQ(end.output.find("was open to other users") != std::string::npos, c.mode != c.after) << end.output;
            continue;
        }
        EXPECT_FALSE(end.ran);
        EXPECT_EQ(end.exit_status, 1);
        const std::string line = "orvix-service: refusing the data folder " + data.string() + ", which " + c.refusal + ":";
        EXPECT_TRUE(end.output.starts_with(line)) << end.output;
        EXPECT_EQ(std::ranges::count(end.output, '\n'), 1) << end.output;
        fs::remove(dir / "service.log");
        EXPECT_EQ(modes_under(dir.path()), before) << "a refused folder was changed";
    }
}
