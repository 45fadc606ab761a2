/*
 * Creates a uniquely named directory under the system temporary folder on construction and deletes
 * it with all its contents on destruction. Each test gets its own scratch tree this way. Tests
 * name entries relative to it, in native form through native() or in the engine's local form
 * through local(), and read, write or probe them directly.
 */
#pragma once
// A temporary directory for one test, removed with everything in it at the end.

#include "platform/LocalPath.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

class TempDir {
public:
    TempDir() {
#ifdef _WIN32
        std::random_device random;
        // A random suffix is tried until create_directory makes a new folder; it returns false
        // when the name already exists, so a collision costs one more attempt, up to 100.
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const auto candidate =
                std::filesystem::temp_directory_path() / ("tessaro-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate))
                path_ = candidate.string();
        }
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaro-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer with the chosen name, which is why the string
        // is passed as mutable data and then kept.
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
#endif
    }
    ~TempDir() {
        std::error_code ec;
        // Owner permissions are added back to the root first, so remove_all can delete its entries
        // after a test took write access away; the error_code keeps the destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& native() const {
        return path_;
    }
    std::string native(const std::string& name) const {
        return path_ + "/" + name;
    }
    // The local form with a trailing backslash, "C:\tmp\tessaro-abc\".
    std::string local() const {
        return platform::toLocalPath(path_ + "/");
    }
    std::string local(const std::string& name) const {
        return local() + name;
    }

    void writeFile(const std::string& name, const std::string& content) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before any later read.
        std::ofstream(native(name), std::ios::binary) << content;
    }
    std::string readFile(const std::string& name) const {
        std::ifstream in(native(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& name) const {
#ifdef _WIN32
        std::error_code ec;
        // The link itself is checked and not followed, so a dangling symbolic link still counts as
        // present.
        return std::filesystem::exists(std::filesystem::symlink_status(native(name), ec));
#else
        struct stat st {};
        return lstat(native(name).c_str(), &st) == 0;
#endif
    }

private:
    std::string path_;
};
