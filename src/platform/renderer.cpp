/*
 * Finds out what would do the drawing on this system by asking the environment first, then the EGL
 * device list, and keeps the answer for the life of the process. The list goes from the EGL lookup
 * to the classifier together with a flag that tells "EGL could not say" from a usable answer. The
 * two compositing switches are separate and read the environment at each call.
 */
#include "platform/renderer.h"

#include <cstdlib>
#include <string_view>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

namespace quillet::platform {

namespace {

// Compares whole space-separated names, since a plain substring search would find
// "EGL_EXT_device_drm" inside "EGL_EXT_device_drm_render_node".
bool has_extension(std::string_view list, std::string_view name) {
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t end = list.find(' ', at);
        if (end == std::string_view::npos)
            end = list.size();
        if (list.substr(at, end - at) == name)
            return true;
        at = end + 1;
    }
    return false;
}

// A variable set to anything but empty, "0" or "false".
bool env_flag(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' && std::string_view(v) != "0" && std::string_view(v) != "false";
}

// The system's EGL, opened at run time so the program does not depend on it to start; it stays loaded
// (the engine loads it too).
std::vector<RenderDevice> egl_devices(bool& known) {
    known = false;
    void* lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
        return {};
    auto get_proc = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(lib, "eglGetProcAddress"));
    if (get_proc == nullptr)
        return {};
    auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(get_proc("eglQueryDevicesEXT"));
    auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(get_proc("eglQueryDeviceStringEXT"));
    if (query_devices == nullptr || query_string == nullptr)
        return {};
    EGLint count = 0;
    // With a null array the query only gives the number of devices. The second call below
    // overwrites count with the number written, so the loop runs to count and not to the size of
    // handles.
    if (query_devices(0, nullptr, &count) != EGL_TRUE || count <= 0)
        return {};
    std::vector<EGLDeviceEXT> handles(static_cast<std::size_t>(count));
    if (query_devices(count, handles.data(), &count) != EGL_TRUE)
        return {};
    known = true;
    std::vector<RenderDevice> out;
    for (EGLint i = 0; i < count; ++i) {
        RenderDevice d;
        EGLDeviceEXT device = handles[static_cast<std::size_t>(i)];
        // The query may return null, which must not be assigned to a std::string.
        if (const char* ext = query_string(device, EGL_EXTENSIONS))
            d.extensions = ext;
        d.has_drm_file = has_extension(d.extensions, "EGL_EXT_device_drm") &&
                         query_string(device, EGL_DRM_DEVICE_FILE_EXT) != nullptr;
        out.push_back(std::move(d));
    }
    return out;
}

} // namespace

bool compositing_forced() {
    return env_flag("WEBKIT_FORCE_COMPOSITING_MODE");
}

bool compositing_disabled() {
    return env_flag("WEBKIT_DISABLE_COMPOSITING_MODE");
}

RendererKind classify_render_devices(const std::vector<RenderDevice>& devices) {
    bool any_software = false;
    for (const auto& d : devices) {
        const bool software = has_extension(d.extensions, "EGL_MESA_device_software");
        // One hardware device decides at once, whatever came before it. A device that is neither
        // software nor backed by a DRM file changes nothing, so a list of only such devices gives
        // unknown.
        if (!software && d.has_drm_file)
            return RendererKind::hardware;
        any_software = any_software || software;
    }
    return any_software ? RendererKind::software : RendererKind::unknown;
}

RendererKind renderer_kind() {
    // The static's initializer runs once even with several threads calling, so later changes of
    // the environment are not noticed.
    static const RendererKind kind = [] {
        if (env_flag("LIBGL_ALWAYS_SOFTWARE"))
            return RendererKind::software;
        bool known = false;
        const auto devices = egl_devices(known);
        return known ? classify_render_devices(devices) : RendererKind::unknown;
    }();
    return kind;
}

} // namespace quillet::platform
