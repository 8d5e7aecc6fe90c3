#pragma once
// Includes the full definitions of the managed-state types. Each module that defines one replaces its
// placeholder below with an include of its own header.

#include "channel/uploads.h"
#include "documents/page_bytes.h"
#include "files/path_broker.h"
#include "files/watcher.h"
#include "platform/dialogs.h"
#include "state/pending_open_paths.h"
#include "store/database.h"
