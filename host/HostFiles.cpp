/*
 * Reads and writes whole files named by UTF-8 paths, and drains two pipes at once. openFile hides
 * the platform difference: Windows needs the path widened to UTF-16, elsewhere the bytes go to
 * fopen as they are. readFile and writeFile both build on it and report failure as false with a
 * short reason.
 */
#include "HostFiles.h"

#include <cerrno>
#include <cstring>
#include <memory>

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace oruhost {

#if defined(_WIN32)
std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    // The first call only measures, the second converts. Bytes that are not valid UTF-8 make it
    // fail, and the result is then empty.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    if (n <= 0) return {};
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}
#endif

std::FILE* openFile(const std::string& pathUtf8, const char* mode) {
#if defined(_WIN32)
    const std::wstring path = widen(pathUtf8);
    // Empty stands for an empty path as well as one that is not valid UTF-8; neither is opened.
    if (path.empty()) return nullptr;
    return _wfopen(path.c_str(), widen(mode).c_str());
#else
    return std::fopen(pathUtf8.c_str(), mode);
#endif
}

namespace {
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
}  // namespace

bool readFile(const std::string& pathUtf8, std::vector<uint8_t>& bytes, std::string& error) {
    FilePtr f(openFile(pathUtf8, "rb"));
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    // Reached only once the file is open, so a failed open leaves the caller's bytes alone. A read
    // error further down leaves those read so far.
    bytes.clear();
    uint8_t chunk[65536];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof(chunk), f.get());
        bytes.insert(bytes.end(), chunk, chunk + n);
        // A short read means the end or an error, which ferror tells apart afterwards. A file of
        // 70000 bytes comes as 65536 and then 4464.
        if (n < sizeof(chunk)) break;
    }
    if (std::ferror(f.get())) {
        error = "read error";
        return false;
    }
    return true;
}

bool writeFile(const std::string& pathUtf8, const std::vector<uint8_t>& bytes, std::string& error) {
    FilePtr f(openFile(pathUtf8, "wb"));
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
        error = "write error";
        return false;
    }
    // Closing flushes what stdio still buffers, so a full disk may show only here. release() hands
    // the file over, so that FileCloser does not close it a second time.
    if (std::fclose(f.release()) != 0) {
        error = "write error";
        return false;
    }
    return true;
}

#if !defined(_WIN32)
// Takes over both descriptors and closes them. Reading them together keeps a writer from blocking
// on one full pipe while this side waits on the other.
void readUntilClosed(int first, int second, std::string& fromFirst, std::string& fromSecond) {
    pollfd fds[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
    std::string* sinks[2] = {&fromFirst, &fromSecond};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up also leads to read, since data may still be queued; only a read that
            // returns nothing ends that side.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the other side can go on alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Closes what is still open when poll failed and ended the loop early.
    for (const pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
}
#endif

}  // namespace oruhost
