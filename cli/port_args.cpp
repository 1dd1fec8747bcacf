/*
 * Splits a verb's arguments into port, baud rate and everything else. "--port" and "--baud" take
 * the next argument as their value wherever they stand, and a later occurrence overrides an
 * earlier one. All other arguments are appended to rest in their order. A missing or bad value, or
 * no "--port" at all, returns an error text.
 */
#include "cli/port_args.h"

#include <charconv>
#include <cstring>

std::string ParsePortArgs(int argc, char** argv, PortArgs& out)
{
    bool havePort = false;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        const bool isPort = std::strcmp(arg, "--port") == 0;
        const bool isBaud = std::strcmp(arg, "--baud") == 0;
        if (!isPort && !isBaud) {
            out.rest.emplace_back(arg);
            continue;
        }
        if (i + 1 >= argc)
            return std::string(arg) + " needs a value";
        const char* value = argv[++i];
        if (isPort) {
            if (*value == '\0')
                return "--port needs a port name";
            out.port = value;
            havePort = true;
        } else {
            const char* end = value + std::strlen(value);
            int baud = 0;
            auto [ptr, ec] = std::from_chars(value, end, baud);
            // Rejects trailing characters, out-of-range numbers and zero: "9600x" stops before 'x'
            // so ptr != end, and "0" fails baud <= 0.
            if (ec != std::errc() || ptr != end || baud <= 0)
                return "--baud needs a positive whole number, not '" + std::string(value) + "'";
            out.baud = baud;
        }
    }
    if (!havePort)
        return "missing --port PORT";
    return {};
}
