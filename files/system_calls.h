#pragma once

// Every call to the system, one header per topic. This header only gathers them: include the topic
// headers themselves where you can.
#include "files/file_identity.h"
#include "files/file_locks.h"
#include "files/file_system.h"
#include "files/folder_events.h"
#include "files/local_socket.h"
#include "files/opened_files.h"
#include "files/private_files.h"
#include "files/processes.h"
#include "files/system_message.h"
#include "files/tree_walk.h"
