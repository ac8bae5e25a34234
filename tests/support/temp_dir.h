// A fresh temporary directory for one test, removed with everything in it
// when it goes out of scope (unless kept for a look after a failure).
// Directories whose permissions a test took away are opened up again first,
// so that the removal cannot fail on them.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

class TempDir {
public:
    // `prefix` names the directory's owner in the listing of the temporary
    // folder ("vosk-test" gives vosk-test-XXXXXX).
    explicit TempDir(std::string_view prefix = "test") {
        std::string t = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(t.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + t);
        path_ = t;
    }
    ~TempDir() {
        if (keep_) return;
        std::error_code ec;
        namespace fs = std::filesystem;
        ::chmod(path_.c_str(), 0755);
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

    // Leaves the directory in place when this object goes.
    void keep() { keep_ = true; }

    // Writes a file below the directory, making its folders; returns its path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const {
        const std::filesystem::path p = path_ / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), std::streamsize(bytes.size()));
        if (!f) throw std::runtime_error("cannot write " + p.string());
        return p;
    }
    std::filesystem::path write(const std::filesystem::path& relative, const std::vector<uint8_t>& bytes) const {
        return write(relative, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

private:
    std::filesystem::path path_;
    bool keep_ = false;
};

}  // namespace test_support
