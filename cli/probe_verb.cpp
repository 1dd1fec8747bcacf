/*
 * Checks that a handset answers on a port: it opens the link, asks for the version and prints the
 * number and the text. On failure it closes the port without ending a session. On success it ends
 * the session before closing. It uses no worker thread and no Ctrl+C handling.
 */
#include "cli/port_args.h"
#include "cli/verbs.h"
#include "link/device_commands.h"
#include "link/serial_link.h"
#include "store/cp1251.h"

#include <cstdio>

int RunProbe(int argc, char** argv)
{
    PortArgs args;
    std::string error = ParsePortArgs(argc, argv, args);
    if (!error.empty())
        return CliFail("probe: " + error);
    if (!args.rest.empty())
        return CliFail("probe: unexpected argument '" + args.rest.front() + "'");

    SerialLink link;
    if (link.OpenPort(args.port.c_str(), args.baud) <= 0)
        return CliFail("cannot open port " + args.port + " at " + std::to_string(args.baud) + " bit/s");
    // Zero-filled so the printed text is terminated even if GetVersion writes fewer bytes than the
    // buffer holds.
    char text[FIRMWARE_VERSION_SIZE] = {};
    int version = GetVersion(link, text, sizeof text);
    // A negative return is a link error code, shown both as text and as its number.
    if (version < 0) {
        link.ClosePort();
        return CliFail("no handset answered on " + args.port + ": version request failed, " +
                       LinkErrorText(version) + " (" + std::to_string(version) + ")");
    }
    // Leave the handset as a disconnect would; its answer does not matter.
    EndSession(link);
    link.ClosePort();
    std::printf("version: %d\ntext: %s\n", version, Cp1251ToUtf8(text).c_str());
    return 0;
}
