#include "daemon/main_app_locator.h"

// Filled in with the locator.
