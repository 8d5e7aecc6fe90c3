/*
 * Feeds lists of render devices, each an extension string and a flag, to classify_render_devices
 * and compares the renderer kind it picks.
 */
#include "platform/renderer.h"

#include <gtest/gtest.h>

using namespace quillet::platform;

TEST(Renderer, DevicesDecideTheKind) {
    const RenderDevice gpu{"EGL_EXT_device_drm EGL_EXT_device_drm_render_node", true};
    const RenderDevice software{"EGL_MESA_device_software", false};
    // A software device that still names a DRM node (a virtual GPU driven in software) stays software.
    const RenderDevice software_on_drm{"EGL_EXT_device_drm EGL_MESA_device_software", true};
    const RenderDevice bare{"", false};
    struct Case {
        const char* what;
        std::vector<RenderDevice> devices;
        RendererKind kind;
    };
    // One hardware device outweighs a software one listed before it, while an empty list or an
    // unmarked device stays unknown. The software mark must match as a whole word, so
    // "EGL_MESA_device_softwarex" does not count.
    const std::vector<Case> cases = {
        {"no devices", {}, RendererKind::unknown},
        {"only a software device", {software}, RendererKind::software},
        {"a software device on a DRM node", {software_on_drm}, RendererKind::software},
        {"a GPU beside the software device", {software, gpu}, RendererKind::hardware},
        {"a device that says nothing", {bare}, RendererKind::unknown},
        {"a name that only starts like the software mark",
         {{"EGL_MESA_device_softwarex", false}},
         RendererKind::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_render_devices(c.devices), c.kind) << c.what;
}
