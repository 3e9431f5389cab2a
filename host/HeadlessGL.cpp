/*
 * Creates an OpenGL 4.1 core context that needs no visible window, and loads GLEW's entry points
 * for it. Each platform has its own Impl, which owns the native handles, and its own create, which
 * fills Impl step by step. A handle is stored there as soon as it exists, so a return at any later
 * step frees what was made so far. The context is left current on the calling thread, which
 * loadGLEntryPoints and versionText depend on.
 */
#include "HeadlessGL.h"

#if defined(_WIN32)
#include <windows.h>
#endif
#include <GL/glew.h>

#if !defined(_WIN32)
#include <EGL/egl.h>
#include <EGL/eglext.h>
#endif

namespace oruhost {

bool loadGLEntryPoints(std::string& error) {
    // Makes GLEW load entry points even where the extension string does not announce them, as can
    // happen with core contexts.
    glewExperimental = GL_TRUE;
    const GLenum status = glewInit();
#if !defined(_WIN32)
    // GLEW built for GLX finds no GLX display under EGL but has loaded every
    // entry point by then.
    if (status == GLEW_ERROR_NO_GLX_DISPLAY) {
        // Empties the error queue, so that errors from GLEW's probing are not blamed on the
        // caller's first GL call.
        while (glGetError() != GL_NO_ERROR) {
        }
        return true;
    }
#endif
    if (status != GLEW_OK) {
        error = std::string("glewInit failed: ") + reinterpret_cast<const char*>(glewGetErrorString(status));
        return false;
    }
    // glewInit may leave an error from its own probing; it is nobody's fault.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
    return true;
}

#if defined(_WIN32)

namespace {
// WGL attribute names and values, defined here so that no WGL extension header is needed.
constexpr int kWglContextMajorVersion = 0x2091;
constexpr int kWglContextMinorVersion = 0x2092;
constexpr int kWglContextProfileMask = 0x9126;
constexpr int kWglContextCoreProfileBit = 0x0001;
using CreateContextAttribsFn = HGLRC(WINAPI*)(HDC, HGLRC, const int*);
const wchar_t kWindowClass[] = L"OruHostHiddenGL";
}  // namespace

// Members may be null when create stops early, so each is tested. The order matters: the context
// is made not current before it is deleted, and the device context is released before its window
// goes.
struct HeadlessGL::Impl {
    HWND window = nullptr;
    HDC dc = nullptr;
    HGLRC context = nullptr;

    ~Impl() {
        if (context) {
            wglMakeCurrent(nullptr, nullptr);
            wglDeleteContext(context);
        }
        if (window && dc) ReleaseDC(window, dc);
        if (window) DestroyWindow(window);
    }
};

std::unique_ptr<HeadlessGL> HeadlessGL::create(std::string& error) {
    auto impl = std::make_unique<Impl>();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    // Gives the window a device context of its own, which keeps its pixel format for as long as
    // the GL context uses it.
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClass;
    RegisterClassW(&wc);  // fails harmlessly when a second context registers it again
    // Without WS_VISIBLE the window never appears; it exists only to supply a device context.
    impl->window = CreateWindowExW(0, kWindowClass, L"oruhost", WS_OVERLAPPEDWINDOW, 0, 0, 16, 16, nullptr, nullptr,
                                   instance, nullptr);
    if (!impl->window) {
        error = "cannot create a hidden window for the GL context";
        return nullptr;
    }
    impl->dc = GetDC(impl->window);
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof(pfd);
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cAlphaBits = 8;
    pfd.cDepthBits = 24;
    pfd.cStencilBits = 8;
    const int format = ChoosePixelFormat(impl->dc, &pfd);
    // Windows lets a window's pixel format be set only once, and a GL context can only be created
    // after that.
    if (format == 0 || !SetPixelFormat(impl->dc, format, &pfd)) {
        error = "cannot set a pixel format for the GL context";
        return nullptr;
    }
    // wglCreateContextAttribsARB is only reachable through a current legacy context.
    HGLRC legacy = wglCreateContext(impl->dc);
    // The legacy context is not yet owned by Impl, so this path has to delete it itself.
    if (!legacy || !wglMakeCurrent(impl->dc, legacy)) {
        if (legacy) wglDeleteContext(legacy);
        error = "cannot create a temporary OpenGL context";
        return nullptr;
    }
    PROC proc = wglGetProcAddress("wglCreateContextAttribsARB");
    auto createContextAttribs = reinterpret_cast<CreateContextAttribsFn>(reinterpret_cast<void (*)()>(proc));
    // Name and value pairs ended by 0: version 4.1, core profile.
    const int attribs[] = {kWglContextMajorVersion, 4, kWglContextMinorVersion, 1, kWglContextProfileMask,
                           kWglContextCoreProfileBit, 0};
    // Has to run while the legacy context is still current. A missing function gives a null
    // `core`, so both failures share the error below.
    HGLRC core = createContextAttribs ? createContextAttribs(impl->dc, nullptr, attribs) : nullptr;
    // The legacy context has done its work whether or not `core` exists. It shares nothing with
    // the new one, so it can go first.
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(legacy);
    if (!core) {
        error = "cannot create an OpenGL 4.1 core context (wglCreateContextAttribsARB)";
        return nullptr;
    }
    // Stored before it is made current, so a failure there still deletes it.
    impl->context = core;
    if (!wglMakeCurrent(impl->dc, core)) {
        error = "cannot make the OpenGL 4.1 core context current";
        return nullptr;
    }
    if (!loadGLEntryPoints(error)) return nullptr;
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<HeadlessGL>(new HeadlessGL(std::move(impl)));
}

#else

// Holds the display only once it is initialized, so the destructor never terminates one that
// failed to open. The context is released from the thread before it is destroyed, and the display
// goes last.
struct HeadlessGL::Impl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;

    ~Impl() {
        if (display == EGL_NO_DISPLAY) return;
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
        eglTerminate(display);
    }
};

std::unique_ptr<HeadlessGL> HeadlessGL::create(std::string& error) {
    auto impl = std::make_unique<Impl>();
    // This is an extension function, so it is fetched at run time and may be absent.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        error = "EGL has no eglGetPlatformDisplayEXT";
        return nullptr;
    }
    // The surfaceless platform needs no X or Wayland server.
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0;
    EGLint minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        error = "cannot open the EGL surfaceless display";
        return nullptr;
    }
    impl->display = display;
    // EGL starts out with OpenGL ES as the current API on each thread, so desktop GL has to be
    // bound before the context is created.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error = "EGL offers no desktop OpenGL";
        return nullptr;
    }
    // Surfaceless configs offer pbuffers only; the default surface type (window) would match none.
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig also succeeds when nothing matches, hence the test of count.
    if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count < 1) {
        error = "EGL has no config for desktop OpenGL";
        return nullptr;
    }
    // Name and value pairs ended by EGL_NONE, asking for the same 4.1 core profile as on Windows.
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION_KHR,
                                     4,
                                     EGL_CONTEXT_MINOR_VERSION_KHR,
                                     1,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT_KHR,
                                     EGL_NONE};
    impl->context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (impl->context == EGL_NO_CONTEXT) {
        error = "cannot create an OpenGL 4.1 core context with EGL";
        return nullptr;
    }
    // Surfaceless: the host draws only into its own framebuffers.
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, impl->context)) {
        error = "cannot make the OpenGL context current without a surface";
        return nullptr;
    }
    // GLEW can only load once a context is current, so this comes last.
    if (!loadGLEntryPoints(error)) return nullptr;
    return std::unique_ptr<HeadlessGL>(new HeadlessGL(std::move(impl)));
}

#endif

HeadlessGL::HeadlessGL(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
HeadlessGL::~HeadlessGL() = default;

// Needs the context to be current. A missing version gives "?", and a missing renderer just drops
// the " on ..." part.
std::string HeadlessGL::versionText() const {
    const GLubyte* version = glGetString(GL_VERSION);
    const GLubyte* renderer = glGetString(GL_RENDERER);
    std::string text = version ? reinterpret_cast<const char*>(version) : "?";
    if (renderer) text += std::string(" on ") + reinterpret_cast<const char*>(renderer);
    return text;
}

}  // namespace oruhost
