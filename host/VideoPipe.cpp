/*
 * Passes video between the host and child processes of ffprobe and ffmpeg, as raw RGBA bytes over
 * pipes. A probe supplies the size, rate and frame count that a reader is then opened with; the
 * reader takes one fixed-size frame from the decoder per call. The writer feeds an encoder that
 * fills a hidden temporary file, and only finish moves that file onto the output's name, once the
 * encoder has ended well. While the temporary exists it is noted with stopcleanup, and a failed or
 * dropped write goes through abandon, which kills the encoder and deletes it.
 */
#include "VideoPipe.h"

#include "HostText.h"
#include "StopCleanup.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "HostFiles.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace oruhost {

namespace {

// A dot counts only after the last slash: "Take.MP4" gives "mp4", while "clips.v2/take" gives an
// empty string.
std::string lowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    // tolower is undefined for negative values, which a plain char can hold in UTF-8 names, hence
    // the cast to unsigned char.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Extensions for which the writer asks for libx264 and insists on an even size; with other
// extensions the codec is left to ffmpeg.
bool isH264Path(const std::string& path) {
    const std::string ext = lowerExtension(path);
    return ext == "mp4" || ext == "m4v" || ext == "mov" || ext == "mkv";
}

}  // namespace

// Goes by the name alone and opens nothing; a path without an extension matches no entry.
bool isVideoPath(const std::string& path) {
    static const char* const kExtensions[] = {"mp4", "m4v", "mov", "mkv", "webm", "avi", "mpg", "mpeg",
                                              "ts",  "mts", "m2ts", "flv", "wmv",  "ogv", "nut", "apng"};
    const std::string ext = lowerExtension(path);
    return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* e) { return ext == e; });
}

// "/dev/video0" passes, "/dev/video" and "/dev/video0/x" do not. The size test is needed because
// all_of is true for an empty range.
bool isCameraPath(const std::string& path) {
    static const std::string kPrefix = "/dev/video";
    if (path.size() <= kPrefix.size() || path.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    return std::all_of(path.begin() + static_cast<std::ptrdiff_t>(kPrefix.size()), path.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The explicit protocol keeps ffmpeg from taking a name that starts with a dash as an option, or
// one with a colon as another protocol.
std::string ffmpegFileArgument(const std::string& path) { return "file:" + path; }

// ffmpeg names the file it talks about; our message already does.
std::string withoutFileName(const std::string& message, const std::string& path) {
    const std::string prefix = printable(ffmpegFileArgument(path)) + ": ";
    // rfind from position 0 can match only at the very start, so a file name further on in the
    // message stays.
    return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
}

// Kept as a fraction, so a rate such as 30000/1001 reaches ffmpeg without rounding.
std::string FrameRate::text() const { return std::to_string(numerator) + "/" + std::to_string(denominator); }

namespace {

// Takes only "n/d" with both parts positive, so the "0/0" ffprobe prints for an unknown rate gives
// nothing. Rates above 1000 are refused as well, which lets probeVideo fall back on its other
// rate.
std::optional<FrameRate> parseRate(const std::string& text) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::optional<long long> n = parseInteger(text.substr(0, slash));
    const std::optional<long long> d = parseInteger(text.substr(slash + 1));
    if (!n || !d || *n <= 0 || *d <= 0) return std::nullopt;
    FrameRate rate{*n, *d};
    if (rate.value() > 1000.0) return std::nullopt;
    return rate;
}

// The input options: a camera by its device (the name is only digits after
// /dev/video, so nothing else can hide in it), anything else as a local file.
std::vector<std::string> inputArguments(const std::string& path) {
    if (isCameraPath(path)) return {"-f", "v4l2", "-i", path};
    return {"-i", ffmpegFileArgument(path)};
}

// How long a child that closed its pipe gets to say why and end.
constexpr double kGraceSeconds = 5.0;

// The file operations of a video written under a temporary name.
#if defined(_WIN32)
constexpr const char* kSeparators = "/\\";

bool isFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass for a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// `stem` + six random letters + `ext`, made new and empty.
bool makeTemporary(const std::string& stem, const std::string& ext, std::string& made, std::string& error) {
    // Counter and process id make two hosts started together likely to try different names; that
    // the file is new rests on CREATE_NEW below, not on this seed.
    LARGE_INTEGER seed{};
    QueryPerformanceCounter(&seed);
    unsigned long long state = static_cast<unsigned long long>(seed.QuadPart) ^ GetCurrentProcessId();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = stem;
        for (int k = 0; k < 6; ++k) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // The letter comes from the high bits, because the low bits of such a generator repeat
            // after a short cycle.
            name.push_back(static_cast<char>('a' + (state >> 33) % 26));
        }
        name += ext;
        // CREATE_NEW checks and creates in one step, so a file that already has this name is never
        // opened or emptied.
        HANDLE h = CreateFileW(widen(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            made = name;
            return true;
        }
        // Only a name already taken is worth another try; an error such as a missing folder would
        // come back on each attempt.
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    error = "cannot make a file beside it";
    return false;
}

// Gives -1 when the file cannot be queried, so finish catches a missing and an empty file with one
// test.
long long fileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) return -1;
    // The high half is widened before the shift, or it would be lost: 5 GiB arrives as high 1 and
    // low 1073741824.
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool replaceFile(const std::string& from, const std::string& to, std::string& error) {
    if (MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    error = "cannot rename the finished video onto it (error " + std::to_string(GetLastError()) + ")";
    return false;
}

void removeFile(const std::string& path) { DeleteFileW(widen(path).c_str()); }

void ignoreBrokenPipes() {}
#else
constexpr const char* kSeparators = "/";

bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeTemporary(const std::string& stem, const std::string& ext, std::string& made, std::string& error) {
    std::string pattern = stem + "XXXXXX" + ext;
    // mkstemps writes the chosen letters over the six X in place and must be told how long the
    // suffix is, 4 for ".mp4".
    const int fd = mkstemps(pattern.data(), static_cast<int>(ext.size()));
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // mkstemps makes the file private; the video gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    // With the common mask 022 this gives 0666 & ~022 = 0644.
    fchmod(fd, 0666 & ~mask);
    ::close(fd);
    made = pattern;
    return true;
}

long long fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool replaceFile(const std::string& from, const std::string& to, std::string& error) {
    // rename replaces an existing output in one step, so a reader finds either the old video or
    // the whole new one.
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    error = std::strerror(errno);
    return false;
}

void removeFile(const std::string& path) { unlink(path.c_str()); }

// A broken pipe must come back as EPIPE from write, not end the host.
void ignoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }
#endif

}  // namespace

// Reads the first video stream's properties as key=value lines. On failure error is set, but
// info's width and height may already have changed.
bool probeVideo(const std::string& path, VideoInfo& info, std::string& error) {
    ChildProcess probe;
    std::vector<std::string> args{"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "stream=width,height,avg_frame_rate,r_frame_rate,nb_frames,duration:"
                                  "stream_side_data=rotation",
                                  "-of", "default=noprint_wrappers=1"};
    for (const std::string& a : inputArguments(path)) args.push_back(a);
    if (!probe.start(args, ChildProcess::Pipe::Stdout, error))
        return false;
    std::string text;
    char buffer[4096];
    // The pipe is drained before the wait; a child blocked on a full pipe would never end.
    for (size_t n; (n = readFully(probe.fd(), buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
    if (!probe.wait()) {
        error = "cannot read the video " + printable(path) + ": " + withoutFileName(probe.failure(), path);
        return false;
    }
    std::optional<FrameRate> average;
    std::optional<FrameRate> real;
    double duration = 0.0;
    long long frames = 0;
    long long rotation = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // ffprobe on Windows ends its lines in CR LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        // A value that does not parse, such as "N/A", counts as 0: for a size that ends in the
        // error below, for nb_frames in the estimate from the duration.
        if (key == "width") info.width = static_cast<int>(parseInteger(value).value_or(0));
        if (key == "height") info.height = static_cast<int>(parseInteger(value).value_or(0));
        if (key == "avg_frame_rate") average = parseRate(value);
        if (key == "r_frame_rate") real = parseRate(value);
        if (key == "duration") duration = parseNumber(value).value_or(0.0);
        if (key == "nb_frames") frames = parseInteger(value).value_or(0);
        if (key == "rotation") rotation = parseInteger(value).value_or(0);
    }
    if (info.width <= 0 || info.height <= 0 || (!average && !real)) {
        error = "cannot read the video " + printable(path) + ": it has no video stream ffmpeg can decode";
        return false;
    }
    // ffmpeg turns the picture upright as it decodes.
    if (std::llabs(rotation) % 180 == 90) std::swap(info.width, info.height);
    info.rate = average ? *average : *real;
    // Without a frame count it is estimated: 10 s at 30000/1001 is 299.7, so 300. It stays 0 when
    // the duration is unknown too.
    info.frames = frames > 0 ? frames : static_cast<long long>(std::llround(duration * info.rate.value()));
    return true;
}

// Only starts the decoder; a file ffmpeg cannot decode is reported by read.
bool VideoReader::open(const std::string& path, const FrameRate& rate, long long first, long long count, int width,
                       int height, std::string& error) {
    path_ = path;
    width_ = width;
    height_ = height;
    // Constant frames at the host's rate, so frame n is at time n / rate, then
    // at the size probed, so a stream that changes size cannot desynchronise us.
    const std::string scale = "scale=" + std::to_string(width) + ":" + std::to_string(height) + ",format=rgba";
    // fps comes before trim, so first counts frames at the host's rate: at 25/1, first = 50 starts
    // 2 s in. A camera is live, so rate and first are not used for it.
    const std::string filters = isCameraPath(path) ? scale
                                                   : "fps=" + rate.text() + ",trim=start_frame=" +
                                                         std::to_string(first) + "," + scale;
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error"};
    for (const std::string& a : inputArguments(path)) args.push_back(a);
    // trim leaves the timestamps as they were; passthrough keeps ffmpeg from repeating or dropping
    // frames to even them out.
    for (const std::string& a : {std::string("-map"), std::string("0:v:0"), std::string("-an"), std::string("-sn"),
                                 std::string("-dn"), std::string("-vf"), filters, std::string("-frames:v"),
                                 std::to_string(count), std::string("-fps_mode"), std::string("passthrough"),
                                 std::string("-f"), std::string("rawvideo"), std::string("-pix_fmt"),
                                 std::string("rgba"), std::string("pipe:1")})
        args.push_back(a);
    return decoder_.start(args, ChildProcess::Pipe::Stdout, error);
}

// False with an empty error means the video has ended; false with a text means it failed. Callers
// must look at both.
bool VideoReader::read(Image& frame, std::string& error) {
    error.clear();
    frame.width = width_;
    frame.height = height_;
    frame.rgba.resize(static_cast<size_t>(width_) * height_ * 4);
    if (!decoder_.running()) return false;
    const size_t got = readFully(decoder_.fd(), frame.rgba.data(), frame.rgba.size());
    if (got == frame.rgba.size()) return true;
    // A proper end is no bytes at all and a child that exits well within the grace time. Part of a
    // frame is an error even when the exit was good.
    if (!decoder_.wait(kGraceSeconds) || got != 0) error = "cannot decode the video " + printable(path_) + ": " + withoutFileName(decoder_.failure(), path_);
    return false;
}

void VideoReader::close() { decoder_.kill(); }

// A writer dropped before finish leaves no partial file; after a successful finish temporary_ is
// empty and nothing is deleted.
VideoWriter::~VideoWriter() { abandon(); }

bool VideoWriter::open(const std::string& path, int width, int height, const FrameRate& rate, std::string& error) {
    const bool h264 = isH264Path(path);
    // yuv420p halves the colour planes both ways, so an odd size is refused here, before a file is
    // made.
    if (h264 && (width % 2 != 0 || height % 2 != 0)) {
        error = "H.264 video needs an even width and height, not " + std::to_string(width) + "x" +
                std::to_string(height) + ": give an even --size";
        return false;
    }
    // Otherwise the rename in finish would be the first to fail, after all the encoding.
    if (isFolder(path)) {
        error = "cannot write " + printable(path) + ": it is a folder";
        return false;
    }
    // Beside the output, so the rename cannot cross file systems, with the
    // output's extension, which tells ffmpeg the format.
    const size_t slash = path.find_last_of(kSeparators);
    // The folder keeps its separator: "out/clip.mp4" splits into "out/" and "clip.mp4", and the
    // temporary becomes "out/.clip.partial-", six letters, ".mp4".
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string ext = "." + lowerExtension(name);
    std::string made;
    {
        stopcleanup::Hold hold;
        if (!makeTemporary(folder + "." + name.substr(0, name.size() - ext.size()) + ".partial-", ext, made, error)) {
            error = "cannot write " + printable(path) + ": " + error;
            return false;
        }
        // From here until finish or abandon forgets it, a stop from outside deletes this file.
        stopcleanup::noteFile(made.c_str());
    }
    temporary_ = made;
    path_ = path;
    width_ = width;
    height_ = height;
    // Needed before the first write, so that an encoder that died makes writeFully fail and its
    // message gets reported.
    ignoreBrokenPipes();
    // Raw video has no header, so format, size and rate must stand before -i and match the bytes
    // write sends.
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgba",
                                  "-s", std::to_string(width) + "x" + std::to_string(height), "-r", rate.text(),
                                  "-i", "pipe:0", "-an"};
    if (h264) {
        // This -pix_fmt follows the input and so sets the encoded format; the earlier one
        // describes the pipe.
        for (const char* a : {"-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p"})
            args.emplace_back(a);
        // faststart moves the index to the front of MP4-type files; Matroska has no such option.
        if (lowerExtension(name) != "mkv")
            for (const char* a : {"-movflags", "+faststart"}) args.emplace_back(a);
    }
    // makeTemporary has already created the file, and without -y ffmpeg would refuse to overwrite
    // it.
    for (const std::string& a : {std::string("-y"), ffmpegFileArgument(temporary_)}) args.push_back(a);
    if (!encoder_.start(args, ChildProcess::Pipe::Stdin, error)) {
        abandon();
        return false;
    }
    return true;
}

// Frame must hold at least width_ * height_ * 4 floats, as its own size is not checked here.
bool VideoWriter::write(const PremultipliedImage& frame, std::string& error) {
    bytes_.resize(static_cast<size_t>(width_) * height_ * 4);
    for (size_t i = 0; i < bytes_.size(); ++i) {
        // Premultiplied colour with alpha forced to 1 is the picture over black: half-transparent
        // white, stored as 0.5, becomes 128 with alpha 255.
        const float c = (i % 4 == 3) ? 1.0f : frame.rgba[i];
        bytes_[i] = static_cast<uint8_t>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f));
    }
    if (!encoder_.running() || !writeFully(encoder_.fd(), bytes_.data(), bytes_.size()))
        return encoderFailed("stopped taking frames", error);
    return true;
}

bool VideoWriter::finish(std::string& error) {
    if (!encoder_.running() || !encoder_.wait()) return encoderFailed("failed", error);
    // The temporary began empty, so size 0 means the encoder ended well without writing anything.
    if (fileSize(temporary_) <= 0) return encoderFailed("wrote nothing", error);
    {
        // Renamed and forgotten at once: a stop now keeps the finished video.
        stopcleanup::Hold hold;
        if (!replaceFile(temporary_, path_, error)) {
            error = "cannot write " + printable(path_) + ": " + error;
            abandon();
            return false;
        }
        // forgetFile takes a Hold of its own, which puts back the mask it found, so the stops stay
        // blocked until the outer one ends. It matches by name, so it must run before temporary_
        // is cleared.
        stopcleanup::forgetFile(temporary_.c_str());
    }
    temporary_.clear();
    return true;
}

bool VideoWriter::encoderFailed(const std::string& what, std::string& error) {
    // Gives the encoder time to end by itself, so that failure() can tell its reason; the text is
    // taken before abandon kills it.
    encoder_.wait(kGraceSeconds);
    error = "the video encoder " + what + " writing " + printable(path_) + ": " + encoder_.failure();
    abandon();
    return false;
}

void VideoWriter::abandon() {
    // Killed first, so nothing is still writing the file when it is deleted.
    encoder_.kill();
    if (!temporary_.empty()) {
        // Deleted before it is forgotten: a stop in between merely tries to delete it again, while
        // the other order could leave it behind.
        removeFile(temporary_);
        stopcleanup::forgetFile(temporary_.c_str());
    }
    temporary_.clear();
}

}  // namespace oruhost
