#include "cli/verbs.h"

int RunSync(int, char**) { return CliFail("not available yet"); }
int RunUpload(int, char**) { return CliFail("not available yet"); }
int RunDelete(int, char**) { return CliFail("not available yet"); }
