#include "state/app_config.h"

#include <utility>

namespace quillet {

namespace {

using Directive = std::pair<const char*, std::vector<const char*>>;

// Scripts may come from the app itself and from HTTPS; plain HTTP is not a script source, so a page on
// an untrusted network cannot have code injected into the app's own origin.
const std::vector<Directive> kPolicy = {
    {"default-src", {"'self'"}},
    {"script-src", {"'self'", "'unsafe-inline'", "'unsafe-eval'", "'wasm-unsafe-eval'", "https:"}},
    {"style-src", {"'self'", "'unsafe-inline'", "http:", "https:"}},
    {"img-src", {"'self'", "quillet-stream:", "data:", "blob:", "http:", "https:"}},
    {"font-src", {"'self'", "data:", "http:", "https:"}},
    {"media-src", {"'self'", "data:", "blob:", "http:", "https:"}},
    {"connect-src",
     {"'self'", "ipc:", "quillet-stream:", "quillet-upload:", "http:", "https:", "ws:", "wss:"}},
    {"worker-src", {"'self'", "blob:"}},
    {"frame-src", {"'self'", "quillet-stream:", "blob:", "http:", "https:"}},
    // No page may frame an app page: a framed app page would run beside the framing page with the
    // app's rights.
    {"frame-ancestors", {"'none'"}},
};

// The shell services granted to the app's own windows, by service. Operations the shell here does not
// offer are listed all the same: the table is what each window may do, not what exists.
std::vector<std::string> granted_services() {
    return {
        // application information
        "app.name",
        "app.version",
        "app.identifier",
        "app.bundleType",
        "app.shellVersion",
        "app.multiWindow",
        "app.listen",
        "app.unlisten",
        // events
        "event.listen",
        "event.unlisten",
        "event.emit",
        "event.emitTo",
        // window queries
        "window.title",
        "window.theme",
        "window.scaleFactor",
        "window.innerPosition",
        "window.outerPosition",
        "window.innerSize",
        "window.outerSize",
        "window.currentMonitor",
        "window.primaryMonitor",
        "window.availableMonitors",
        "window.monitorFromPoint",
        "window.cursorPosition",
        "window.all",
        "window.isFullscreen",
        "window.isMinimized",
        "window.isMaximized",
        "window.isFocused",
        "window.isDecorated",
        "window.isResizable",
        "window.isMaximizable",
        "window.isMinimizable",
        "window.isClosable",
        "window.isVisible",
        "window.isEnabled",
        "window.isAlwaysOnTop",
        "window.activityName",
        "window.sceneIdentifier",
        // window changes
        "window.show",
        "window.focus",
        "window.setSize",
        "window.center",
        "window.minimize",
        "window.toggleMaximize",
        "window.startDrag",
        "window.internalToggleMaximize",
        "window.close",
        "window.destroy",
        "window.setBackgroundColor",
        "window.interceptClose",
        // web views
        "webview.all",
        "webview.position",
        "webview.size",
        "webview.toggleDevtools",
        "webview.print",
        // paths
        "path.resolveDirectory",
        "path.resolve",
        "path.normalize",
        "path.join",
        "path.dirname",
        "path.extname",
        "path.basename",
        "path.isAbsolute",
        // images
        "image.new",
        "image.fromBytes",
        "image.fromPath",
        "image.rgba",
        "image.size",
        // menus and tray icons
        "menu.default",
        "tray.default",
        // resources
        "resources.close",
        // updater
        "updater.check",
        "updater.download",
        "updater.install",
        "updater.downloadAndInstall",
        // process
        "process.restart",
    };
}

// The print-preview window shows its page, prints and closes; it needs nothing more of the shell, and a
// document's markup it prints is not to reach anything more.
std::vector<std::string> print_preview_services() {
    return {"event.listen", "event.unlisten", "window.show",
            "window.focus", "window.close",   "window.destroy"};
}

} // namespace

std::string content_security_policy() {
    std::string out;
    for (const auto& [name, sources] : kPolicy) {
        if (!out.empty())
            out += "; ";
        out += name;
        for (const char* s : sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

AppConfig app_config() {
    AppConfig c;
    c.product_name = "Quillet";
    c.version = QUILLET_VERSION;
    c.identifier = "app.quillet.Quillet";

    platform::WindowConfig main;
    main.label = "main";
    main.title = "Quillet";
    main.page = "/index.html";
    main.width = 1100;
    main.height = 750;
    main.min_width = 360;
    main.min_height = 420;
    main.resizable = true;
    main.visible = false; // the page shows it once painted
    main.centered = true;
    main.decorations = false; // the page draws its own title bar
    main.drag_drop = true;

    c.shell.app_id = c.identifier;
    c.shell.product_name = c.product_name;
    c.shell.version = c.version;
    c.shell.windows = {main};
    c.shell.content_security_policy = content_security_policy();
    const auto services = granted_services();
    c.shell.permissions.services_by_window = {{"main", services},
                                              {"print-preview", print_preview_services()}};

    c.updates.endpoints = {
        "https://updates.quillet.app/v1/apps/quillet/releases/latest.json?platform={{target}}"};
    // The release signing key is installed with the release pipeline; until then no update verifies.
    c.updates.public_key = "";

    c.category = "Productivity";
    c.short_description = "A local-first document and image workstation.";
    c.long_description =
        "Quillet is a local-first desktop workspace for viewing and editing Markdown, TXT, HTML, "
        "DOCX, PDF and image files.";
    c.associations = {
        {"Quillet Markdown Document", "Editor", {"md", "mdx", "markdown"}},
        {"Quillet Text and Code Document",
         "Editor",
         {"txt",          "text",   "log",    "csv",          "tsv",        "json",
          "jsonc",        "xml",    "yml",    "yaml",         "toml",       "ini",
          "cfg",          "conf",   "config", "env",          "gitignore",  "gitattributes",
          "editorconfig", "npmrc",  "css",    "scss",         "sass",       "less",
          "js",           "jsx",    "ts",     "tsx",          "mjs",        "cjs",
          "vue",          "svelte", "astro",  "py",           "rb",         "php",
          "java",         "kt",     "kts",    "cs",           "c",          "h",
          "cpp",          "cc",     "cxx",    "hpp",          "rs",         "go",
          "swift",        "sh",     "bash",   "zsh",          "fish",       "sql",
          "lua",          "pl",     "r",      "jsonl",        "ndjson",     "json5",
          "properties",   "srt",    "vtt",    "dockerignore", "dockerfile", "makefile"}},
        {"Quillet PDF Document", "Viewer", {"pdf"}},
        {"Quillet HTML Document", "Editor", {"html", "htm"}},
        {"Quillet Word Document", "Editor", {"docx"}},
        {"Quillet Image Document",
         "Editor",
         {"png", "jpg", "jpeg", "webp", "gif", "bmp", "svg", "ico", "avif"}},
    };
    return c;
}

} // namespace quillet
