#include "cli/verbs.h"

int RunInfo(int, char**) { return CliFail("not available yet"); }
int RunDump(int, char**) { return CliFail("not available yet"); }
int RunExportText(int, char**) { return CliFail("not available yet"); }
int RunExportGm(int, char**) { return CliFail("not available yet"); }
