// Where the frame log looks for its "perf_on" marker and writes "perf.log":
// the user's OruFX folders, and the file calls that reach them. Paths are
// byte strings; on Windows every file call widens them to UTF-16 first, so a
// folder whose name is not in the ANSI code page still works.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace perf {

// Looks a variable up: true when it exists (also empty), value filled.
using EnvLookup = std::function<bool(const char* name, std::string* value)>;

// The Windows rules: the shell's documents folder (UTF-8, may be empty) +
// "\OruFX\", then "OneDrive", "USERPROFILE" and "PUBLIC", each +
// "\Documents\OruFX\". Variables that are missing or empty add nothing.
std::vector<std::string> windowsPerfCandidates(const std::string& documents, const EnvLookup& env);

// The Linux rules: the documents folder (XDG_DOCUMENTS_DIR, else
// $HOME/Documents) + "/OruFX/", then $HOME + "/OruFX/".
std::vector<std::string> linuxPerfCandidates(const EnvLookup& env);

// This platform's candidates, in order, each ending in a separator. Built
// on each call while it comes out empty; once it holds an entry it stays the
// same for the rest of the process. The shell is asked once per process.
const std::vector<std::string>& perfFolderCandidates();

// Strict UTF-8 to UTF-16: false for any invalid, overlong, surrogate or
// truncated sequence, out then holding only part of the text.
bool utf8ToUtf16(const std::string& bytes, std::u16string* out);

// The UTF-16 form of a path: strict UTF-8 first, else the system's ANSI code
// page (Windows). Empty for an empty path, or when neither reading works.
std::u16string toWidePath(const std::string& path);

// The file system reports a status for path (a file or a folder).
bool perfPathExists(const std::string& path);

// Appends line to the file at path, creating it, in one write so that lines
// from several writers never mix. False when the file does not open or the
// line was not written whole.
bool perfAppendLine(const std::string& path, const std::string& line);

}  // namespace perf
