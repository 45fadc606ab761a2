#pragma once
// A served folder for command tests: a temporary base folder holding the home directory
// "ftp" and, beside it, entries a confined session must never reach. A real server on
// 127.0.0.1 and a logged-in line client come with it.

#include "ftp/core/FtpServer.h"
#include "tests/support/RawFtpClient.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

class FtpSite {
public:
    explicit FtpSite(ftp::TFtpsOptions options = {ftp::ftpsCdupHome}) {
        namespace fs = std::filesystem;
        fs::create_directories(native("ftp/sub"));
        fs::create_directories(native("ftp2"));
        write("outside.txt", "outside");
        write("ftp2/secret.txt", "secret");
#ifndef _WIN32
        // Windows names ignore case: there "FTP" is the home folder itself.
        fs::create_directories(native("FTP"));
        write("FTP/x.txt", "case");
#endif
        write("ftp/a.txt", "hello");
        ts.server->Options = options;
        const std::string homeDir = home();
        ts.server->OnAuthenticate = [homeDir](ftp::TFtpServer&, ftp::TFtpCtrlSocket& session,
                                              const std::string& user, const std::string& pass,
                                              bool& ok) {
            ok = user == "QX" && pass == "zq";
            if (ok)
                session.HomeDir = homeDir;
        };
    }

    // Connects and logs in; the test fails when that does not work.
    testsupport::RawFtpClient& login() {
        EXPECT_TRUE(client.connect(ts.port()));
        EXPECT_EQ(client.readReply().substr(0, 4), "220 ");
        EXPECT_TRUE(client.login());
        return client;
    }
    std::string cmd(const std::string& line) {
        return client.cmd(line);
    }

    // The base folder, native ("/tmp/x/...") and local ("C:\tmp\x\...").
    std::string native(const std::string& rel = "") const {
        return ts.rootNative() + "/" + rel;
    }
    std::string local(const std::string& rel = "") const {
        std::string path = ts.rootLocal() + "\\" + rel;
        for (char& c : path)
            if (c == '/')
                c = '\\';
        return path;
    }
    std::string home() const {
        return ts.rootLocal() + "\\ftp";
    } // as the host gives it
    std::string homeDir() const {
        return home() + "\\";
    } // as Directory holds it
    std::string inHome(const std::string& rel) const {
        return local("ftp/" + rel);
    }
    // The base folder as a client writes it: "/C:/tmp/x/".
    std::string clientPath(const std::string& rel = "") const {
        std::string path = "/" + local(rel);
        for (char& c : path)
            if (c == '\\')
                c = '/';
        return path;
    }

    void write(const std::string& rel, const std::string& content) const {
        std::ofstream(native(rel), std::ios::binary) << content;
    }
    std::string read(const std::string& rel) const {
        std::ifstream in(native(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& rel) const {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(native(rel), ec));
    }

    // Everything outside the home directory: names, kinds, sizes, times and small contents.
    std::map<std::string, std::string> outsideSnapshot() const {
        namespace fs = std::filesystem;
        std::map<std::string, std::string> snap;
        const fs::path base = ts.rootNative();
        for (auto it = fs::recursive_directory_iterator(base); it != fs::end(it); ++it) {
            const fs::path rel = fs::relative(it->path(), base);
            if (rel == "ftp") {
                it.disable_recursion_pending();
                continue;
            }
            std::string facts = it->is_directory() ? "dir" : "file " + read(rel.string());
            facts += " " + std::to_string(it->last_write_time().time_since_epoch().count());
            snap[rel.string()] = facts;
        }
        return snap;
    }

    testsupport::TestServer ts;
    testsupport::RawFtpClient client;
};
