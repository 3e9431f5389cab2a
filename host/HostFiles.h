// File access by UTF-8 path: widened for the wide-char Windows calls, so any
// path a user can type reaches the file system unchanged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace oruhost {

#if defined(_WIN32)
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);
#endif

// fopen with a UTF-8 path; mode as for fopen ("rb", "wb").
std::FILE* openFile(const std::string& pathUtf8, const char* mode);

bool readFile(const std::string& pathUtf8, std::vector<uint8_t>& bytes, std::string& error);
bool writeFile(const std::string& pathUtf8, const std::vector<uint8_t>& bytes, std::string& error);

#if !defined(_WIN32)
// Reads two pipes from a child process until both are closed, closing them;
// reading both at once keeps a child that fills one from blocking.
void readUntilClosed(int first, int second, std::string& fromFirst, std::string& fromSecond);
#endif

}  // namespace oruhost
