#pragma once
// Which kind of renderer the engine would draw with, so the browser views can choose their
// hardware-acceleration policy: with a software renderer (a display without a GPU, such as a virtual
// framebuffer) the engine's accelerated path only costs, drawing canvases several times slower and
// printing them as black boxes, so it is turned off; with a GPU the engine's default stays.

#include <string>
#include <vector>

namespace quillet::platform {

enum class RendererKind { hardware, software, unknown };

// One rendering device as the system's EGL reports it.
struct RenderDevice {
    std::string extensions;    // the device's extension list, space-separated
    bool has_drm_file = false; // a DRM device node stands behind it
};

// Hardware when any device is a real GPU (a DRM node that is not a software device), software when
// every device is a software one, unknown when none is reported.
RendererKind classify_render_devices(const std::vector<RenderDevice>& devices);

// The devices of this system, looked up once (the first call costs a few milliseconds); also software
// when the environment forces software GL (LIBGL_ALWAYS_SOFTWARE), unknown when EGL cannot say.
RendererKind renderer_kind();

// Whether the environment asks the engine to composite whatever the renderer (the engine's own
// WEBKIT_FORCE_COMPOSITING_MODE): that choice stands over the software renderer's policy. Automated
// screenshots need it, since the engine takes them from the composited surface.
bool compositing_forced();

// Whether the environment turns the engine's compositing off (the engine's own
// WEBKIT_DISABLE_COMPOSITING_MODE), as the end-to-end tests do.
bool compositing_disabled();

} // namespace quillet::platform
