#include "platform/folder_item.h"

// Filled in with the file layer.
