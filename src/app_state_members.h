#pragma once
// Includes the full definitions of the managed-state types. Each module that defines one replaces its
// placeholder below with an include of its own header.

#include "path_broker.h"
#include "pending_open_paths.h"
#include "persistence.h"
#include "watcher.h"
