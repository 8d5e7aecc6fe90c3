#pragma once
// The compiled-in application configuration: identity, the one window declared up front, the content
// security policy of every page, the shell services each window may call, update settings and the
// installer's file associations. Built once at start-up; nothing changes it afterwards. The front end
// carries the same values in frontend/src/appConfig.ts; the two are changed together.

#include <string>
#include <vector>

#include "platform/shell.h"

namespace quillet {

struct UpdateSettings {
    std::vector<std::string> endpoints; // "{{target}}" is replaced by the platform name per request
    std::string public_key;             // minisign public key (base64 of the two-line key file)
};

struct FileAssociation {
    std::string name;
    std::string role; // "Editor" or "Viewer"
    std::vector<std::string> extensions;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    platform::ShellConfig shell;
    UpdateSettings updates;
    std::string category;
    std::string short_description;
    std::string long_description;
    std::vector<FileAssociation> associations;
};

// The one function that answers the complete record.
AppConfig app_config();

// The content security policy text of the app's pages.
std::string content_security_policy();

} // namespace quillet
