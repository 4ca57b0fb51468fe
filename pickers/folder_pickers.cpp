#include "folder_pickers.h"
