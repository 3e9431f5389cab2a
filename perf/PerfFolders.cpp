#include "PerfFolders.h"

#include <cstdint>
#include <cwchar>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Platform.h"
#endif

namespace perf {

namespace {

// Adds value + tail when the variable holds something: an empty value would
// turn the tail into a path from the root of the drive.
void addFromVariable(std::vector<std::string>& list, const EnvLookup& env, const char* name, const char* tail) {
    std::string value;
    if (env(name, &value) && !value.empty()) list.push_back(value + tail);
}

}  // namespace

std::vector<std::string> windowsPerfCandidates(const std::string& documents, const EnvLookup& env) {
    std::vector<std::string> list;
    if (!documents.empty()) list.push_back(documents + "\\OruFX\\");
    for (const char* name : {"OneDrive", "USERPROFILE", "PUBLIC"})
        addFromVariable(list, env, name, "\\Documents\\OruFX\\");
    return list;
}

std::vector<std::string> linuxPerfCandidates(const EnvLookup& env) {
    std::vector<std::string> list;
    std::string home;
    const bool haveHome = env("HOME", &home) && !home.empty();
    std::string documents;
    if (!(env("XDG_DOCUMENTS_DIR", &documents) && !documents.empty()) && haveHome) documents = home + "/Documents";
    if (!documents.empty()) list.push_back(documents + "/OruFX/");
    if (haveHome) list.push_back(home + "/OruFX/");
    return list;
}

bool utf8ToUtf16(const std::string& bytes, std::u16string* out) {
    out->clear();
    out->reserve(bytes.size());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const uint32_t b0 = static_cast<unsigned char>(bytes[i]);
        uint32_t cp = 0;
        size_t more = 0;
        uint32_t lowest = 0;
        if (b0 < 0x80) {
            cp = b0;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            cp = b0 & 0x1F;
            more = 1;
            lowest = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            cp = b0 & 0x0F;
            more = 2;
            lowest = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            cp = b0 & 0x07;
            more = 3;
            lowest = 0x10000;
        } else {
            return false;  // a continuation byte first, C0, C1 or F5 and above
        }
        if (more > n - i - 1) return false;
        for (size_t k = 1; k <= more; ++k) {
            const uint32_t b = static_cast<unsigned char>(bytes[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(cp));
        }
        i += more + 1;
    }
    return true;
}

#if defined(_WIN32)

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");

const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

std::string toUtf8(const wchar_t* text, int length) {
    if (length <= 0) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], n, nullptr, nullptr) != n) return std::string();
    return out;
}

// Read wide and kept as UTF-8: the ANSI form of a variable loses every
// character its code page lacks (a Cyrillic user name on a Western system).
bool envUtf8(const char* name, std::string* value) {
    std::u16string wname;
    if (!utf8ToUtf16(name, &wname)) return false;
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wide(wname), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        if (value) value->clear();
        return true;
    }
    std::wstring buffer(n, L'\0');
    const DWORD m = GetEnvironmentVariableW(wide(wname), &buffer[0], n);
    if (m >= n) return false;  // it changed in between
    if (value) *value = toUtf8(buffer.c_str(), static_cast<int>(m));
    return true;
}

// The shell's documents folder, from shell32 loaded at run time so the
// module imports nothing beyond the system's core libraries. The library
// stays loaded.
std::string shellDocumentsFolder() {
    using GetFolderPathFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
    constexpr int kPersonalFolder = 5;  // CSIDL_PERSONAL
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    if (!shell) return std::string();
    const auto getFolderPath =
        reinterpret_cast<GetFolderPathFn>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathW")));
    if (!getFolderPath) return std::string();
    wchar_t path[MAX_PATH] = {};
    if (FAILED(getFolderPath(nullptr, kPersonalFolder, nullptr, 0, path))) return std::string();
    path[MAX_PATH - 1] = L'\0';
    return toUtf8(path, static_cast<int>(wcslen(path)));
}

}  // namespace

const std::vector<std::string>& perfFolderCandidates() {
    static std::vector<std::string> list;
    static bool shellAsked = false;
    static std::string documents;
    if (list.empty()) {
        if (!shellAsked) {
            shellAsked = true;
            documents = shellDocumentsFolder();
        }
        list = windowsPerfCandidates(documents, envUtf8);
    }
    return list;
}

std::u16string toWidePath(const std::string& path) {
    std::u16string out;
    if (path.empty() || utf8ToUtf16(path, &out)) return out;
    const int length = static_cast<int>(path.size());
    const int n = MultiByteToWideChar(CP_ACP, 0, path.data(), length, nullptr, 0);
    if (n <= 0) return std::u16string();
    out.assign(static_cast<size_t>(n), u'\0');
    if (MultiByteToWideChar(CP_ACP, 0, path.data(), length, reinterpret_cast<wchar_t*>(&out[0]), n) != n)
        return std::u16string();
    return out;
}

bool perfPathExists(const std::string& path) {
    const std::u16string w = toWidePath(path);
    return !w.empty() && GetFileAttributesW(wide(w)) != INVALID_FILE_ATTRIBUTES;
}

bool perfAppendLine(const std::string& path, const std::string& line) {
    const std::u16string w = toWidePath(path);
    if (w.empty() || line.empty()) return false;
    // Append-only access: the system puts each write at the end of the file
    // as it is then, so writers in other processes cannot overwrite a line.
    HANDLE file = CreateFileW(wide(w), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == line.size();
}

#else

const std::vector<std::string>& perfFolderCandidates() {
    static std::vector<std::string> list;
    if (list.empty()) list = linuxPerfCandidates([](const char* name, std::string* value) {
        return platform::getEnv(name, value);
    });
    return list;
}

// Linux paths are bytes: there is no code page to fall back to.
std::u16string toWidePath(const std::string& path) {
    std::u16string out;
    if (!utf8ToUtf16(path, &out)) out.clear();
    return out;
}

bool perfPathExists(const std::string& path) {
    struct stat status;
    return !path.empty() && stat(path.c_str(), &status) == 0;
}

bool perfAppendLine(const std::string& path, const std::string& line) {
    if (path.empty() || line.empty()) return false;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // No second write for a short first one: the rest would land after
    // another writer's line.
    const ssize_t written = write(fd, line.data(), line.size());
    close(fd);
    return written == static_cast<ssize_t>(line.size());
}

#endif

}  // namespace perf
