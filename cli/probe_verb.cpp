#include "cli/verbs.h"

int RunProbe(int, char**) { return CliFail("not available yet"); }
