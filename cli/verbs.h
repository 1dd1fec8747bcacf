// Verbs of molvar-cli. Each takes the arguments after the verb and returns the exit status.
#pragma once

#include <cstdio>
#include <string>

int RunInfo(int argc, char** argv);
int RunDump(int argc, char** argv);
int RunExportText(int argc, char** argv);
int RunExportGm(int argc, char** argv);
int RunExportGpx(int argc, char** argv);
int RunImportGpx(int argc, char** argv);
// Through the table of file formats (app/file_formats.h).
int RunImport(int argc, char** argv);
int RunExportFormat(int argc, char** argv);
int RunFormats(int argc, char** argv);
int RunProbe(int argc, char** argv);
int RunSync(int argc, char** argv);
int RunUpload(int argc, char** argv);
int RunDelete(int argc, char** argv);
int RunTraceScrub(int argc, char** argv);
int RunStats(int argc, char** argv);
int RunSimplify(int argc, char** argv);
// Runs a verb (argv[0] is its name) with every byte of its ports recorded to the trace at path.
int RunTraced(const char* path, int argc, char** argv, int (*run)(int, char**));
// In molvar-cli-render, which molvar-cli runs for the render verb.
int RunRender(int argc, char** argv);

// One line on stderr, exit status 1.
inline int CliFail(const std::string& message)
{
    std::fprintf(stderr, "molvar-cli: %s\n", message.c_str());
    return 1;
}
